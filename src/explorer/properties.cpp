/*
 * Builds the read-only rows of the Properties pane for one table, function, variable or unresolved
 * entity, and runs the pane's navigation around them. CQEntityPropertyGrid::fill turns an entity
 * into groups of rows: short rows are added at once, and long name lists are queued in pending_,
 * which addPending drains one slice per event-loop turn before emitting filled().
 * CPropertiesWnd::ShowEntity resets the pane's state, calls fill, and works out the query text and
 * the file location. A double-click reaches Activate, where targetOf and isFileRow choose between
 * a jump and opening a file. Back, Forward and jump move names between two stacks, and only after
 * the host has selected the target.
 */
#include "explorer/properties.h"

#include "explorer/class_view_q.h"
#include "kdb/format_k.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace tolvex {

namespace {

// Lookup string for a field's type letter. The letter's index in this string is used as the index
// into LetterTypes below.
const char *const TypeLetters = " bgxhijefcspmdznuvt";
// Maps an index in TypeLetters to the type code given to KTypeName. Indices 0 to 2 map to
// themselves and every later index maps to index + 1. KTypeLetterWidth in q_entity.cpp uses the
// same shift, so names and widths stay in step.
const int LetterTypes[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// Group titles whose rows lead somewhere. targetOf compares a row's group title against each of
// these, so renaming one here changes which rows can be jumped from. Index 1 is the group for
// callers, added after the kind-specific rows.
const QString ReferenceGroups[] = {QStringLiteral("Referenced Globals"), QStringLiteral("Used in functions"),
                                   QStringLiteral("Globals ref'd from nested"),
                                   QStringLiteral("Globals ref'd by sym")};

} // namespace

CQEntityPropertyGrid::CQEntityPropertyGrid(QWidget *parent) : CPropertyGrid(parent) {
    setObjectName(QStringLiteral("entityProperties"));
}

QString CQEntityPropertyGrid::VariableTypeText(int type) {
    QString t;
    if (type < 0)
        t = KTypeName(type); // "long (Scalar)"
    else if (type >= 77 && type <= 97)
        t = KTypeName(type - 77) + QStringLiteral(" (Nested)");
    else if (type >= 20 && type <= 76)
        t = KTypeName(type) + QStringLiteral(" (%1h)").arg(type);
    else
        t = KTypeName(type);
    const qsizetype slash = t.indexOf(u'/');
    return slash >= 0 ? t.left(slash) : t;
}

QString CQEntityPropertyGrid::FieldTypeText(QChar letter) {
    // Lookup is case-insensitive. The original case only decides between a list and a sized atom.
    const QChar lower = letter.toLower();
    const char *p = lower.unicode() < 128 ? std::strchr(TypeLetters, char(lower.unicode())) : nullptr;
    // strchr finds the string's terminating NUL when searching for 0. That would give index 19,
    // one past the end of LetterTypes, so a zero character is turned away here. Letters not in the
    // table give an empty text.
    if (!p || lower.unicode() == 0) return QString();
    const int type = LetterTypes[p - TypeLetters];
    const QString name = KTypeName(type);
    // Worked example: 'j' sits at index 6, so LetterTypes[6] = 7. Lowercase 'j' gives KTypeName(7)
    // plus the formatted size of KTypeLetterWidth('j') = 8 in brackets. Uppercase 'J' gives
    // KTypeName(7) + " list".
    if (letter.isUpper()) return name + QStringLiteral(" list");
    return name + QStringLiteral(" (") + FormatByteSize(KTypeLetterWidth(letter)) + u')';
}

// Kind codes 0 to 5 have names. Any other code gives an empty string, so the Type row shows blank.
QString CQEntityPropertyGrid::TableKindText(int kind) {
    switch (kind) {
    case 0:
        return QStringLiteral("In-memory");
    case 1:
        return QStringLiteral("Keyed (in-memory)");
    case 2:
        return QStringLiteral("On disk");
    case 3:
        return QStringLiteral("Splayed (on disk)");
    case 4:
        return QStringLiteral("Partitioned (on disk)");
    case 5:
        return QStringLiteral("Segmented (on disk)");
    default:
        return QString();
    }
}

// Codes 100 to 112 have names. Anything else, including codes below 100, shows "Undefined".
QString CQEntityPropertyGrid::FunctionTypeText(int type) {
    switch (type) {
    case 100:
        return QStringLiteral("Lambda");
    case 101:
        return QStringLiteral("Primitive (unary)");
    case 102:
        return QStringLiteral("Primitive (binary)");
    case 103:
        return QStringLiteral("Primitive (ternary)");
    case 104:
        return QStringLiteral("Projection");
    case 105:
        return QStringLiteral("Composition");
    case 106:
        return QStringLiteral("f'");
    case 107:
        return QStringLiteral("f/");
    case 108:
        return QStringLiteral("f\\");
    case 109:
        return QStringLiteral("f':");
    case 110:
        return QStringLiteral("f/:");
    case 111:
        return QStringLiteral("f\\:");
    case 112:
        return QStringLiteral("Dynamic load (external)");
    default:
        return QStringLiteral("Undefined");
    }
}

void CQEntityPropertyGrid::fill(const NamespaceTree *tree, const CQEntity *entity) {
    // Bumping the generation makes any addPending already queued by an earlier fill do nothing.
    // Without it, rows of the old entity would be appended to the new one.
    ++generation_;
    pending_.clear();
    next_ = 0;
    clear();
    // With no entity the grid stays empty and nothing is queued.
    if (!entity) return;
    // Adds one text row that cannot be edited and returns its id.
    auto row = [this](int group, const QString &name, const QString &value, const QString &description) {
        const int id = addProperty(group, Text, name, value, description);
        setReadOnly(id, true);
        return id;
    };
    // The rows of a list of names: added after the others, in slices.
    auto listRow = [this](int group, const QString &name, const QString &value, const QString *description) {
        // Only a pointer to the description is kept, and it is read on a later event-loop turn. So
        // every description passed here must outlive the fill, which is why the refs table and
        // usedIn are static.
        pending_.push_back({group, name, value, description});
    };
    // With no tree there is no model, so every reference name resolves to "Not found".
    const NamespaceModel *model = tree ? tree->Model().get() : nullptr;

    switch (entity->Kind()) {
    case EntityKind::Table: {
        const auto &t = static_cast<const CQTable &>(*entity);
        const int g = addGroup(QStringLiteral("Table"));
        row(g, QStringLiteral("Namespace"), t.Namespace(), QStringLiteral("Namespace table defined in"));
        row(g, QStringLiteral("Name"), t.Name(), QStringLiteral("Table name"));
        if (!t.Description().isEmpty())
            row(g, QStringLiteral("Description"), t.Description(), QStringLiteral("Description"));
        row(g, QStringLiteral("Type"), TableKindText(t.TableKindCode()), QStringLiteral("Table type"));
        // A negative count shows no row, except -13, which CQTable stores when asking the server
        // for the count failed.
        if (t.Count() >= 0)
            row(g, QStringLiteral("Row count"), t.CountText(), QStringLiteral("Table row count"));
        else if (t.Count() == -13)
            row(g, QStringLiteral("Status"), QStringLiteral("Damaged (?)"),
                QStringLiteral("There was exception during requesting count"));
        row(g, QStringLiteral("Size"), FormatByteSize(t.MemorySize()),
            QStringLiteral("Table size (sum of column counts by type sizes - less than real size in case of "
                           "nested lists, including strings)"));
        row(g, QStringLiteral("IPC Size"), FormatByteSize(t.IpcSize()),
            QStringLiteral("Table IPC size (differs from real in memory size by symbols resolution)"));
        if (!t.ProblemText().isEmpty())
            row(g, QStringLiteral("Error"), t.ProblemText(), QStringLiteral("Error getting meta."));
        const QStringList &cols = t.ColumnNames();
        bool anyAttr = false, anyFk = false;
        // Scans first so that the Attributes and Foreign keys groups are only created when at
        // least one column has an entry. QStringList::value returns an empty string past the end,
        // so a shorter list counts as having no entries.
        for (qsizetype i = 0; i < cols.size(); ++i) {
            anyAttr = anyAttr || !t.Attributes().value(i).isEmpty();
            anyFk = anyFk || !t.ForeignKeys().value(i).isEmpty();
        }
        if (anyAttr) {
            const int a = addGroup(QStringLiteral("Attributes"), g);
            for (qsizetype i = 0; i < cols.size(); ++i) {
                const QString attr = t.Attributes().value(i);
                if (attr.isEmpty()) continue;
                // Only the first character of the attribute text is used to look up the name.
                const QString name = KAttributeName(attr.front());
                row(a, name, cols[i], name + QStringLiteral(" by attribute"));
            }
        }
        const int f = addGroup(QStringLiteral("Fields"), g);
        for (qsizetype i = 0; i < cols.size(); ++i) {
            const QString letter = t.ColumnTypes().value(i);
            QString value;
            // The first column of a partitioned table is the partition column, so it is labelled
            // instead of typed.
            if (i == 0 && t.TableKindCode() == CQTable::Partitioned)
                value = QStringLiteral("Physical partitioning");
            else if (!letter.isEmpty())
                value = FieldTypeText(letter.front());
            row(f, cols[i], value, QStringLiteral("Field type (size)"));
        }
        if (anyFk) {
            const int k = addGroup(QStringLiteral("Foreign keys"), g);
            for (qsizetype i = 0; i < cols.size(); ++i)
                if (!t.ForeignKeys().value(i).isEmpty())
                    row(k, cols[i], t.ForeignKeys().value(i), QStringLiteral("Foreign key relation"));
        }
        break;
    }
    case EntityKind::Function: {
        const auto &fn = static_cast<const CQFunction &>(*entity);
        const int g = addGroup(QStringLiteral("Function"));
        row(g, QStringLiteral("Namespace"), fn.Namespace(), QStringLiteral("Namespace function defined in"));
        row(g, QStringLiteral("Name"), fn.Name(), QStringLiteral("Function name"));
        if (!fn.Description().isEmpty())
            row(g, QStringLiteral("Description"), fn.Description(), QStringLiteral("Description"));
        row(g, QStringLiteral("Type"), FunctionTypeText(fn.FunctionType()), QStringLiteral("Function type"));
        if (!fn.Parameters().isEmpty())
            row(g, QStringLiteral("Parameters"), fn.Parameters(), QStringLiteral("Function parameters"));
        if (!fn.Locals().isEmpty())
            row(g, QStringLiteral("Locals"), fn.Locals(), QStringLiteral("Locals used in function"));
        // Each entry pairs a CQFunction getter, called through a member pointer below, with its
        // group title and row description. ReferenceGroups[1] is left out here because the callers
        // group is built from UsersText for every kind.
        static const struct {
            const QString &(CQFunction::*list)() const;
            QString group, description;
        } refs[] = {
            {&CQFunction::Globals, ReferenceGroups[0],
             QStringLiteral("Referenced in function (Double-click to jump to)")},
            {&CQFunction::NestedGlobals, ReferenceGroups[2],
             QStringLiteral("Referenced from nested (Double-click to jump to)")},
            {&CQFunction::SymbolReferences, ReferenceGroups[3],
             QStringLiteral("Referenced by symbol (Double-click to jump to)")},
        };
        for (const auto &r : refs) {
            // Lists that are empty after splitting create no group.
            const QStringList names = SplitNames((fn.*r.list)());
            if (names.isEmpty()) continue;
            const int rg = addGroup(r.group, g);
            for (const QString &raw : names) {
                // Worked example: "x" in context "ns" becomes ".ns.x". "a.b" with no context
                // becomes ".a.b". A bare "x" with no context stays "x".
                const QString name = CQFunction::Qualify(raw, fn.ContextNamespace());
                // Resolution order: a model entity decides Table, Function or Variable. Failing
                // that, a tree node whose image is a namespace gives "Namespace". Anything else
                // shows "Not found".
                const CQEntity *target = model ? model->Find(name) : nullptr;
                QString value;
                if (target && target->Kind() == EntityKind::Table)
                    value = QStringLiteral("Table");
                else if (target && target->Kind() == EntityKind::Function)
                    value = QStringLiteral("Function");
                else if (target && target->Kind() == EntityKind::Variable)
                    value = QStringLiteral("Variable");
                else if (tree && tree->Find(name) >= 0 &&
                         tree->node(tree->Find(name)).image == tree_image::Namespace)
                    value = QStringLiteral("Namespace");
                else
                    value = QStringLiteral("Not found");
                listRow(rg, name, value, &r.description);
            }
        }
        if (!fn.ProjectedArguments().isEmpty())
            row(g, QStringLiteral("Projected to"), fn.ProjectedArguments(), QStringLiteral("Projected to"));
        if (!fn.MatchedLambda().isEmpty())
            row(g, QStringLiteral("Matched to"), fn.MatchedLambda(),
                QStringLiteral("Possibly projection of (Double-click to jump to)"));
        if (!fn.AssignedName().isEmpty()) {
            QString a = fn.AssignedName();
            // Worked example: "..f@" loses its leading ".." and then its trailing '@', giving a
            // "Defined in" row with value "f". "..g" gives an "Original name" row with value "g".
            if (a.startsWith(QLatin1String(".."))) a = a.mid(2);
            if (a.endsWith(u'@'))
                row(g, QStringLiteral("Defined in"), a.chopped(1),
                    QStringLiteral("A function this lambda was defined in"));
            else
                row(g, QStringLiteral("Original name"), a,
                    QStringLiteral("A name this lambda was originally assigned to"));
        }
        if (!fn.FileName().isEmpty())
            row(g, QStringLiteral("File name"), fn.FileName(),
                QStringLiteral("Function is loaded from file"));
        // -1 is the value for no known line; integerOf in q_entity.cpp also returns it for a
        // missing item.
        if (fn.FileLine() != -1)
            row(g, QStringLiteral("File line"), QString::number(fn.FileLine()),
                QStringLiteral("Function starts at this line in the file"));
        if (!fn.Body().isEmpty()) row(g, QStringLiteral("Body"), fn.Body(), QStringLiteral("Function body"));
        break;
    }
    case EntityKind::Variable: {
        const int g = addGroup(QStringLiteral("Variable"));
        row(g, QStringLiteral("Namespace"), entity->Namespace(),
            QStringLiteral("Namespace variable defined in"));
        row(g, QStringLiteral("Name"), entity->Name(), QStringLiteral("Variable name"));
        if (!entity->Description().isEmpty())
            row(g, QStringLiteral("Description"), entity->Description(), QStringLiteral("Description"));
        row(g, QStringLiteral("Type"), VariableTypeText(entity->ValueType()),
            QStringLiteral("Variable type"));
        if (entity->ValueType() >= 0)
            row(g, QStringLiteral("Count"), entity->CountText(), QStringLiteral("List variable count"));
        row(g, QStringLiteral("Size"), FormatByteSize(entity->MemorySize()),
            QStringLiteral("Variable size (less than real size in case of nested lists, including strings)"));
        row(g, QStringLiteral("IPC Size"), FormatByteSize(entity->IpcSize()),
            QStringLiteral("Variable IPC size (differs from real in memory size by symbols resolution)"));
        break;
    }
    case EntityKind::Unresolved: {
        const int g = addGroup(QStringLiteral("Unresolved"));
        row(g, QStringLiteral("Name"), entity->Name(), QStringLiteral("Variable name"));
        break;
    }
    }

    // Callers are listed for every kind of entity, after the kind's own rows, in the group that
    // targetOf treats as a jump source.
    const QStringList users = SplitNames(entity->UsersText());
    if (!users.isEmpty()) {
        static const QString usedIn = QStringLiteral("Referenced in function (Double-click to jump to)");
        const int u = addGroup(ReferenceGroups[1]);
        for (QString name : users) {
            // A dotted name gets a leading '.' to match the qualified form of tree names: "ns.f"
            // becomes ".ns.f". "f" and ".ns.f" are left as they are.
            if (name.indexOf(u'.', 1) > 0 && !name.startsWith(u'.')) name.prepend(u'.');
            listRow(u, name, QString(), &usedIn);
        }
    }
    // Everything above is in place before the first slice of list rows is added in this same call;
    // later slices follow on later turns.
    expandAll();
    addPending();
}

// Adds up to SliceRows queued rows, then schedules itself again until the queue is empty. Example:
// 2500 queued rows go in as 1000, 1000 and 500 over three turns, and filled() is emitted after the
// third.
void CQEntityPropertyGrid::addPending() {
    const size_t end = std::min(pending_.size(), next_ + SliceRows);
    // Rows of one group with one description go in together.
    while (next_ < end) {
        const PendingRow &head = pending_[next_];
        QList<std::pair<QString, QString>> rows;
        // Consecutive rows of the same group with the same description pointer are passed in one
        // addReadOnlyRows call. The description is compared as a pointer, not as text, and a batch
        // never crosses the slice end.
        for (; next_ < end && pending_[next_].group == head.group &&
               pending_[next_].description == head.description;
             ++next_)
            rows.append({pending_[next_].name, pending_[next_].value});
        addReadOnlyRows(head.group, rows, *head.description);
    }
    if (next_ < pending_.size()) {
        // The captured generation makes the callback a no-op if fill has run again since. Passing
        // this as the context drops the callback if the grid is destroyed first.
        QTimer::singleShot(0, this, [this, generation = generation_] {
            if (generation == generation_) addPending();
        });
        return;
    }
    // The queue is reset only after the last slice, so filling() stays true until filled() is
    // emitted.
    pending_.clear();
    next_ = 0;
    emit filled();
}

// Returns the name to select for a row, or an empty string when the row leads nowhere. A row
// inside one of the reference groups leads to its own name. A "Matched to", "Defined in" or
// "Original name" row leads to its value.
QString CQEntityPropertyGrid::targetOf(int id) const {
    if (id < 0 || id >= count()) return QString();
    const int g = groupOf(id);
    if (g >= 0) {
        const QString group = groupName(g);
        for (const QString &r : ReferenceGroups)
            if (group == r) return name(id);
    }
    const QString n = name(id);
    if (n == QLatin1String("Matched to") || n == QLatin1String("Defined in") ||
        n == QLatin1String("Original name"))
        return value(id).toString();
    return QString();
}

bool CQEntityPropertyGrid::isFileRow(int id) const {
    if (id < 0 || id >= count()) return false;
    const int g = groupOf(id);
    // The file rows only count inside the Function group, so a column or reference row with the
    // same name is not taken for one.
    if (g < 0 || groupName(g) != QLatin1String("Function")) return false;
    return name(id) == QLatin1String("File name") || name(id) == QLatin1String("File line");
}

// --- the pane ---

CPropertiesWnd::CPropertiesWnd(PropertiesHost host, QWidget *parent)
    : QDockWidget(QStringLiteral("Properties"), parent), host_(std::move(host)) {
    // The body is a vertical stack with no margins: the toolbar, the server label, then the grid.
    // The grid is the only part with a stretch factor, so it takes the spare height.
    setObjectName(QStringLiteral("Properties"));
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QToolBar(body);
    bar->setObjectName(QStringLiteral("propertiesToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    back_a_ = bar->addAction(QStringLiteral("Back"), this, &CPropertiesWnd::Back);
    back_a_->setObjectName(QStringLiteral("PropertiesBack"));
    back_a_->setToolTip(QStringLiteral("Go to dependent/caller entity you've jumped from"));
    forward_a_ = bar->addAction(QStringLiteral("Forward"), this, &CPropertiesWnd::Forward);
    forward_a_->setObjectName(QStringLiteral("PropertiesForward"));
    forward_a_->setToolTip(QStringLiteral("Go to the entity you've came Back from"));
    query_a_ = bar->addAction(QStringLiteral("Query"), this, &CPropertiesWnd::Query);
    query_a_->setObjectName(QStringLiteral("PropertiesQuery"));
    query_a_->setToolTip(QStringLiteral("Query this entity from server"));
    layout->addWidget(bar);
    serverLabel_ = new QLabel(body);
    serverLabel_->setObjectName(QStringLiteral("serverLabel"));
    serverLabel_->setWordWrap(true);
    serverLabel_->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(serverLabel_);
    grid_ = new CQEntityPropertyGrid(body);
    layout->addWidget(grid_, 1);
    setWidget(body);
    // Queued: a jump rebuilds the grid, which must not happen inside the
    // grid's own double-click.
    connect(grid_, &CPropertyGrid::activated, this, &CPropertiesWnd::Activate, Qt::QueuedConnection);
    // The actions start disabled because both stacks and the query text are empty, and the label
    // shows its hint text.
    updateActions();
    UpdateServerLabel();
}

QString CPropertiesWnd::ServerText() const {
    return serverLabel_->text();
}

// The label has four states: a hint when nothing is shown, the plain server name, "disconnected"
// when there is no active server, or a prompt to refresh when the shown tree came from a server
// other than the active one. Missing host callbacks count as an empty server name.
void CPropertiesWnd::UpdateServerLabel() {
    const QString active = host_.activeServer ? host_.activeServer() : QString();
    // Without a held tree there is no shown server, so the label falls back to the hint.
    const QString shown = tree_ && host_.shownServer ? host_.shownServer() : QString();
    QString text;
    if (current_.isEmpty() || shown.isEmpty())
        text = QStringLiteral("Select an entity in the Namespace Explorer and its properties show here.");
    else if (shown == active)
        text = QStringLiteral("Server: %1").arg(shown);
    else if (active.isEmpty())
        text = QStringLiteral("Server: %1 (disconnected)").arg(shown);
    else
        text = QStringLiteral(
                   "Server: %1 (not the active server: press Refresh in the Namespace Explorer for %2)")
                   .arg(shown, active);
    serverLabel_->setText(text);
}

void CPropertiesWnd::updateActions() {
    back_a_->setEnabled(CanBack());
    forward_a_->setEnabled(CanForward());
    query_a_->setEnabled(CanQuery());
}

void CPropertiesWnd::ShowEntity(std::shared_ptr<const NamespaceTree> tree, const CQEntity *entity,
                                bool activate) {
    // activate comes from the tree's double-click or Enter; it shows a hidden pane and, at the
    // end, runs the query.
    if (activate && isHidden()) show();
    // All per-entity state is cleared before filling, so a null entity leaves no stale query, name
    // or file location.
    fileName_.clear();
    fileLine_ = -1;
    query_.clear();
    current_.clear();
    tree_ = std::move(tree);
    grid_->fill(tree_.get(), entity);
    if (entity) {
        bool queryable = true;
        // The limits keep a query from pulling a large value. A table needs a known count below
        // QueryRowLimit, and the limit itself is excluded. A variable needs a known IPC size of at
        // most QueryIpcLimit, and the limit itself is included. Functions of type BuiltinNotSet
        // are not queried. Unresolved entities are always queryable.
        if (entity->Kind() == EntityKind::Table)
            queryable = entity->Count() >= 0 && entity->Count() < QueryRowLimit;
        else if (entity->Kind() == EntityKind::Variable)
            queryable = entity->IpcSize() >= 0 && entity->IpcSize() <= QueryIpcLimit;
        else if (entity->Kind() == EntityKind::Function)
            queryable = static_cast<const CQFunction *>(entity)->FunctionType() != CQFunction::BuiltinNotSet;
        if (queryable) query_ = explorer_q::ValueOf(entity->Namespace(), entity->Name());
        current_ = entity->FullName();
        if (entity->Kind() == EntityKind::Function) {
            const auto *f = static_cast<const CQFunction *>(entity);
            fileName_ = f->FileName();
            fileLine_ = f->FileLine();
        }
    }
    // Actions and the label are refreshed after current_ and query_ are set, because CanQuery and
    // the label read them.
    updateActions();
    UpdateServerLabel();
    if (activate) Query();
}

// A null tree, or the tree already held, changes nothing. Otherwise the current entity is looked
// up by full name in the new tree; if it is gone, the pane is emptied. The Back and Forward stacks
// are kept as they are, and no query runs.
void CPropertiesWnd::TreeReplaced(std::shared_ptr<const NamespaceTree> tree) {
    if (!tree || tree == tree_) return;
    const CQEntity *e = nullptr;
    if (!current_.isEmpty()) {
        const int node = tree->Find(current_);
        e = node >= 0 ? tree->node(node).entity : nullptr;
    }
    ShowEntity(std::move(tree), e);
}

bool CPropertiesWnd::CanQuery() const {
    // Needs query text, a canQuery callback that returns true, and a runQuery callback.
    return !query_.isEmpty() && host_.canQuery && host_.canQuery() && host_.runQuery;
}

void CPropertiesWnd::Query() {
    if (CanQuery()) host_.runQuery(query_);
}

// current_ is read before selectEntity, because selecting may show another entity and replace it.
// The stacks move only if the host selected the target, so a failed selection leaves history
// unchanged.
void CPropertiesWnd::Back() {
    if (back_.isEmpty() || !host_.selectEntity) return;
    const QString target = back_.last();
    const QString from = current_;
    if (!host_.selectEntity(target)) return;
    if (!from.isEmpty()) forward_.append(from);
    back_.removeLast();
    updateActions();
}

// Mirror of Back: the entity being left goes onto the Back stack.
void CPropertiesWnd::Forward() {
    if (forward_.isEmpty() || !host_.selectEntity) return;
    const QString target = forward_.last();
    const QString from = current_;
    if (!host_.selectEntity(target)) return;
    if (!from.isEmpty()) back_.append(from);
    forward_.removeLast();
    updateActions();
}

// A new jump clears the Forward stack. Back and Forward move between existing entries and never
// clear it.
bool CPropertiesWnd::jump(const QString &target) {
    const QString from = current_;
    if (!host_.selectEntity || !host_.selectEntity(target)) return false;
    if (!from.isEmpty()) back_.append(from);
    forward_.clear();
    updateActions();
    return true;
}

// Jump targets take precedence. Only rows with no target are checked for being a file row, and a
// file opens only when a name is known and a showFile callback is set.
void CPropertiesWnd::Activate(int id) {
    const QString target = grid_->targetOf(id);
    if (!target.isEmpty()) {
        jump(target);
        return;
    }
    if (grid_->isFileRow(id) && host_.showFile && !fileName_.isEmpty()) host_.showFile(fileName_, fileLine_);
}

// Back and Forward entries are joined with single spaces, one line each, followed by the grid's
// own text.
QString CPropertiesWnd::dumpText() const {
    QString out = QStringLiteral("entity: ") + current_ + u'\n';
    out += QStringLiteral("query: ") + query_ + u'\n';
    out += QStringLiteral("back: ") + back_.join(u' ') + u'\n';
    out += QStringLiteral("forward: ") + forward_.join(u' ') + u'\n';
    return out + grid_->text();
}

} // namespace tolvex

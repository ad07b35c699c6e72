/*
 * Builds the three inventory dialogs over the NamespaceService's current model: Variables and
 * Functions as sortable, filterable tables, Remote Files as a folder tree of the model's file
 * texts with each file's functions under it. InventoryListModel makes its rows, and later each
 * sort or filter result, on the global thread pool; results come back by queued call to qApp and
 * apply only if their generation number is still the latest. The dialogs answer filled() and
 * arranged() by restoring the selected name. Inventories makes each dialog once, runs it modally,
 * and on an accepted jump looks the chosen name up in the namespace tree.
 */
#include "explorer/inventory.h"

#include "explorer/class_view_model.h"
#include "explorer/class_view_tree.h"

#include "editor/korvane_view_host.h"
#include "explorer/namespace_service.h"
#include "kdb/format_k.h"
#include "ui/fonts_colors.h"
#include "ui/syntax_highlighting.h"
#include "ui/window_lifetime.h"
#include "workbench/workbench.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableView>
#include <QTextBlock>
#include <QThreadPool>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvex {

// --- images ---------------------------------------------------------------------

QIcon EntityImage(int index) {
    // The inventories take their icons from the namespace tree's model, so both views share one
    // image set.
    return CClassViewModel::icon(index);
}

// --- filters --------------------------------------------------------------------

bool InventoryFilter::Passes(const QString &s, const QString &lower) const {
    // An empty filter passes everything. Without match case the caller passes its own lowercased
    // copy of s, so rows lower their text once when made rather than on each keystroke; lowered_
    // is refreshed by Prepared() after each filter change.
    if (text.isEmpty()) return true;
    return matchCase ? s.contains(text) : lower.contains(lowered_);
}

// --- the list rows ------------------------------------------------------------------

InventoryListModel::InventoryListModel(Kind kind, QObject *parent)
    : QAbstractTableModel(parent), kind_(kind) {}

// Runs on a pool thread. Variables take every entity that is not a function and has an empty
// description; Functions take only functions. Each row holds a raw entity pointer, valid while the
// model travelling with the rows lives, plus a lowercase name and body for case-blind filtering,
// then gets the order of the sort code SetModel captured.
void InventoryListModel::makeRows(Kind kind, const NamespaceModel &model, Made &made) {
    made.rows->reserve(model.Entities().size());
    for (const auto &[fullName, entity] : model.Entities()) {
        const bool function = entity->Kind() == EntityKind::Function;
        if (kind == Variables && (function || !entity->Description().isEmpty())) continue;
        if (kind == Functions && !function) continue;
        Row r{entity.get(), fullName, fullName.toLower(), {}};
        if (function) r.bodyLower = static_cast<const CQFunction &>(*entity).Body().toLower();
        made.rows->push_back(std::move(r));
    }
    sortRows(kind, made.sort, *made.rows, *made.order);
}

// Each call bumps generation_, so rows still being made for an earlier model are dropped in
// take(). A null model is taken at once, with no pool thread; self is a QPointer because this
// object may be destroyed before the queued call runs.
void InventoryListModel::SetModel(std::shared_ptr<const NamespaceModel> model) {
    const quint64 generation = ++generation_;
    if (!model) {
        Made none;
        take(nullptr, none, generation);
        return;
    }
    making_ = true;
    QPointer<InventoryListModel> self(this);
    auto made = std::make_shared<Made>();
    made->sort = sort_;
    // The model goes into the job and comes back to take(), keeping the entities alive until this
    // object owns the model its rows point into.
    QThreadPool::globalInstance()->start([self, model = std::move(model), made, kind = kind_, generation] {
        makeRows(kind, *model, *made);
        QMetaObject::invokeMethod(
            qApp,
            [self, model, made, generation] {
                if (self) self->take(model, *made, generation);
            },
            Qt::QueuedConnection);
    });
}

void InventoryListModel::take(std::shared_ptr<const NamespaceModel> model, Made &made, quint64 generation) {
    // A newer SetModel was made meanwhile; these rows are discarded with the job.
    if (generation != generation_) return;
    // The rows replaced (and the model they point into) are freed off this
    // thread; an arrangement still running holds its own references.
    auto old =
        std::make_shared<std::pair<std::shared_ptr<const Rows>, std::shared_ptr<const NamespaceModel>>>(
            std::move(rows_), std::move(model_));
    beginResetModel();
    model_ = std::move(model);
    rows_ = std::move(made.rows);
    order_ = std::move(made.order);
    orderSort_ = made.sort;
    // Shown unfiltered until the dialog asks for its filters (filled()).
    shown_ = *order_;
    ++arranging_;
    arranged_ = arranging_; // an arrangement of the old rows is dropped
    endResetModel();
    // making_ turns off only here, so Refill() calls during a build wait for filled().
    making_ = false;
    if (old->first || old->second) QThreadPool::globalInstance()->start([old]() mutable { old.reset(); });
    // No filled() for a null model; CInventoryListDialog::SetModel refills by itself in that case.
    if (model_) emit filled();
}

bool InventoryListModel::passes(Kind kind, const InventoryFilter &name, const InventoryFilter &body,
                                const Row &r) {
    // The name filter is tested first; the body filter counts only for functions and only when it
    // has text, so a Variables list ignores it.
    if (!name.Passes(r.name, r.nameLower)) return false;
    if (kind != Functions || body.text.isEmpty()) return true;
    return body.Passes(static_cast<const CQFunction &>(*r.entity).Body(), r.bodyLower);
}

void InventoryListModel::SetFilters(const InventoryFilter &name, const InventoryFilter &body) {
    // A filter that only grew can only take rows away: look at the rows
    // shown, not at all of them.
    auto narrows = [](const InventoryFilter &was, const InventoryFilter &now) {
        // Example: "ab" to "abc" with match case off narrows, since any name holding "abc" holds
        // "ab"; "abc" back to "ab", or a change of match case, does not. With the same match case
        // an empty old filter narrows, as it passed every row.
        return was.matchCase == now.matchCase &&
               now.text.contains(was.text, now.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
    };
    // Only while what is shown is what the old filters passed.
    const bool narrower = !Filling() && narrows(name_, name) && narrows(body_, body);
    name_ = name;
    body_ = body;
    // Cut to 255 characters, the limit the dialog's edits also set; narrower was decided on the
    // text before cutting.
    name_.text.truncate(255);
    body_.text.truncate(255);
    name_.Prepared();
    body_.Prepared();
    arrange(narrower);
}

void InventoryListModel::arrange(bool narrower) {
    // Each arrangement takes a new number and only the latest applies its result. The job holds
    // shared pointers to the rows, order and model, so the pool thread reads them while this
    // thread may take new rows.
    const quint64 generation = ++arranging_;
    struct Job {
        Kind kind;
        std::shared_ptr<const NamespaceModel> model; // keeps the entities alive
        std::shared_ptr<const Rows> rows;
        std::shared_ptr<const Order> order;
        int orderSort, sort;
        InventoryFilter name, body;
        std::vector<int> from; // narrower: the rows shown
        bool narrower;
        std::vector<int> shown;
    };
    auto job = std::make_shared<Job>(Job{kind_,
                                         model_,
                                         rows_,
                                         order_,
                                         orderSort_,
                                         sort_,
                                         name_,
                                         body_,
                                         narrower ? shown_ : std::vector<int>{},
                                         narrower,
                                         {}});
    QPointer<InventoryListModel> self(this);
    QThreadPool::globalInstance()->start([self, job, generation] {
        Job &j = *job;
        // The sort code changed since the order was made, so the rows are sorted again here before
        // filtering.
        if (j.rows && j.orderSort != j.sort) {
            auto order = std::make_shared<Order>();
            sortRows(j.kind, j.sort, *j.rows, *order);
            j.order = std::move(order);
            j.narrower = false; // a new order: every row is looked at again
        }
        if (j.rows) {
            // A narrower filter tests only the rows already shown, which are already in order;
            // otherwise every row in order is tested.
            const std::vector<int> &from = j.narrower ? j.from : *j.order;
            j.shown.reserve(from.size());
            for (int i : from)
                if (passes(j.kind, j.name, j.body, (*j.rows)[size_t(i)])) j.shown.push_back(i);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, job, generation] {
                // Dropped if this object is gone, a newer arrangement was started, or take()
                // installed other rows meanwhile.
                if (!self || generation != self->arranging_ || job->rows != self->rows_) return;
                self->beginResetModel();
                self->order_ = std::move(job->order);
                self->orderSort_ = job->sort;
                // Swapping leaves the previous shown list in the job, so it is freed with the job
                // off this thread.
                self->shown_.swap(job->shown);
                self->arranged_ = generation;
                self->endResetModel();
                // The rows no longer shown are freed off this thread.
                QThreadPool::globalInstance()->start([job]() mutable { job.reset(); });
                emit self->arranged();
            },
            Qt::QueuedConnection);
    });
}

// Sort codes are signed 1-based columns, positive ascending and negative descending. A click on
// the sorted column flips the sign; another column starts ascending for the name column and
// descending for the rest. Example: code 3, column 3 gives -3; code -3, column 1 gives 1; code 1,
// column 4 gives -4.
int InventoryListModel::NextSortCode(int code, int column) {
    if (std::abs(code) == column) return -code;
    return column == 1 ? 1 : -column;
}

void InventoryListModel::SortBy(int code) {
    // Code 0 names no column, so it becomes name ascending; arrange(false) because a new order
    // makes the shown list's order stale.
    if (code == 0) code = 1;
    sort_ = code;
    arrange(false);
}

void InventoryListModel::sortRows(Kind kind, int sort, const Rows &rows, Order &order) {
    order.resize(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // Names of the root namespace before the dotted ones, then by character
    // code.
    auto byName = [&rows](int a, int b) {
        const QString &x = rows[size_t(a)].name, &y = rows[size_t(b)].name;
        const bool dx = x.startsWith(u'.'), dy = y.startsWith(u'.');
        // Undotted names come first, then plain string order: "zeta" sorts before ".a.x", and
        // ".a.x" before ".b".
        if (dx != dy) return !dx;
        return x < y;
    };
    const int column = std::abs(sort);
    // Gives a row either a number or a string key by column. Variables: 2 value type, 3 count, 4
    // memory size, 5 IPC size. Functions: 2 value type, 3 file name as a string, 4 file line. The
    // numbers are one above the view's column index, as HeaderClicked builds them.
    auto key = [&rows, kind, column](int i, int64_t *n, const QString **s) {
        const CQEntity &e = *rows[size_t(i)].entity;
        *s = nullptr;
        if (column == 2) {
            *n = e.ValueType();
        } else if (kind == Variables) {
            *n = column == 3 ? e.Count() : column == 4 ? e.MemorySize() : e.IpcSize();
        } else if (column == 3) {
            *s = &static_cast<const CQFunction &>(e).FileName();
        } else {
            *n = static_cast<const CQFunction &>(e).FileLine();
        }
    };
    // Column 1 sorts by name alone. Other columns compare the key and fall back to the name on
    // ties; both rows of one sort get the same kind of key, so sa and sb are both set or both
    // null.
    auto less = [&](int a, int b) {
        if (column <= 1) return byName(a, b);
        int64_t na = 0, nb = 0;
        const QString *sa, *sb;
        key(a, &na, &sa);
        key(b, &nb, &sb);
        if (sa) {
            if (*sa != *sb) return *sa < *sb;
        } else if (na != nb) {
            return na < nb;
        }
        return byName(a, b);
    };
    // Descending swaps the arguments of the whole comparison, so rows with equal keys also run by
    // name descending.
    if (sort > 0)
        std::sort(order.begin(), order.end(), less);
    else
        std::sort(order.begin(), order.end(), [&](int a, int b) { return less(b, a); });
}

int InventoryListModel::RowOf(const QString &fullName) const {
    // A linear scan of the shown rows; the result is a view row, not an index into all rows. An
    // empty name, or one filtered out, gives -1.
    if (fullName.isEmpty()) return -1;
    for (size_t r = 0; r < shown_.size(); ++r)
        if ((*rows_)[size_t(shown_[r])].name == fullName) return int(r);
    return -1;
}

const CQEntity *InventoryListModel::EntityAt(int row) const {
    // Rows outside the shown range give null, so callers may pass -1.
    return row >= 0 && row < int(shown_.size()) ? (*rows_)[size_t(shown_[size_t(row)])].entity : nullptr;
}

QString InventoryListModel::FullNameAt(int row) const {
    return row >= 0 && row < int(shown_.size()) ? (*rows_)[size_t(shown_[size_t(row)])].name : QString();
}

int InventoryListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(shown_.size());
}

int InventoryListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : (kind_ == Variables ? 5 : 4);
}

QString InventoryListModel::CellText(int row, int column) const {
    const CQEntity *e = EntityAt(row);
    if (!e) return {};
    // Column 0 is the full name for both kinds.
    if (column == 0) return OneLineText(FullNameAt(row));
    if (kind_ == Variables) {
        switch (column) {
        case 1:
            return KTypeName(e->ValueType());
        case 2:
            return e->CountText();
        case 3:
            return FormatByteSize(e->MemorySize());
        default:
            return FormatByteSize(e->IpcSize());
        }
    }
    const auto &f = static_cast<const CQFunction &>(*e);
    switch (column) {
    case 1:
        // A function with no description shows the name of its function type instead.
        return f.Description().isEmpty() ? KTypeName(f.FunctionType()) : f.Description();
    case 2:
        return f.FileName();
    default:
        // A file line of -1 shows an empty cell.
        return f.FileLine() == -1 ? QString() : QString::number(f.FileLine());
    }
}

QVariant InventoryListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    // Only the name column has an icon; a function with problem text shows the unresolved image.
    if (role == Qt::DecorationRole && index.column() == 0) {
        const CQEntity *e = EntityAt(index.row());
        if (!e) return {};
        if (kind_ == Variables)
            return EntityImage(e->Kind() == EntityKind::Table ? tree_image::Table : tree_image::Variable);
        return EntityImage(e->ProblemText().isEmpty() ? tree_image::Function
                                                      : tree_image::FunctionUnresolved);
    }
    return {};
}

QVariant InventoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char *const variables[] = {"Full name", "Type", "Count", "Size", "IPC Size"};
    static const char *const functions[] = {"Name", "Type/Desc.", "File", "Line"};
    // Sections past this kind's column count give no header.
    if (section < 0 || section >= columnCount()) return {};
    return QString::fromLatin1(kind_ == Variables ? variables[section] : functions[section]);
}

// --- the dialogs' common part ---------------------------------------------------------

CInventoryDialog::CInventoryDialog(const QString &caption, const QString &nameLabel, bool withBody,
                                   const QString &clearText, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(caption);
    setSizeGripEnabled(true);
    // Makes one labelled filter row. The case box refills only when its edit has text, since case
    // cannot change what an empty filter passes. edit points at the member pointer, which lives as
    // long as the dialog.
    auto filterRow = [this](const QString &label, QLabel **l, QLineEdit **edit, QCheckBox **box) {
        *l = new QLabel(label, this);
        *edit = new QLineEdit(this);
        (*edit)->setMaxLength(255);
        (*l)->setBuddy(*edit);
        *box = new QCheckBox(QStringLiteral("Match case"), this);
        connect(*edit, &QLineEdit::textChanged, this, [this] { Refill(); });
        connect(*box, &QCheckBox::toggled, this, [this, edit] {
            if (!(*edit)->text().isEmpty()) Refill();
        });
    };
    filterRow(nameLabel, &nameLabel_, &nameEdit_, &nameCase_);
    nameEdit_->setObjectName(QStringLiteral("NameFilter"));
    // Without a body row the code below treats bodyEdit_ as absent and BodyFilter() gives an empty
    // filter.
    if (withBody) {
        filterRow(QStringLiteral("Filter body:"), &bodyLabel_, &bodyEdit_, &bodyCase_);
        bodyEdit_->setObjectName(QStringLiteral("BodyFilter"));
    }
    clear_ = new QPushButton(clearText, this);
    jump_ = new QPushButton(QStringLiteral("Close && Jump To"), this);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    // Jump stays off until a name is selected; SetSelected keeps it in step.
    jump_->setEnabled(false);
    connect(clear_, &QPushButton::clicked, this, &CInventoryDialog::clearFilters);
    connect(jump_, &QPushButton::clicked, this, &QDialog::accept);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // No button becomes default by taking focus, so Enter in a filter edit reaches only a default
    // button set explicitly.
    for (QPushButton *b : {clear_, jump_, close_}) b->setAutoDefault(false);
}

void CInventoryDialog::Compose(QWidget *content) {
    auto *grid = new QGridLayout;
    grid->addWidget(nameLabel_, 0, 0);
    grid->addWidget(nameEdit_, 0, 1);
    grid->addWidget(nameCase_, 0, 2);
    if (bodyEdit_) {
        grid->addWidget(bodyLabel_, 1, 0);
        grid->addWidget(bodyEdit_, 1, 1);
        grid->addWidget(bodyCase_, 1, 2);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    buttons->addWidget(jump_);
    buttons->addWidget(close_);
    auto *v = new QVBoxLayout(this);
    v->addLayout(grid);
    // The content takes all spare height; the filter rows and buttons keep their size.
    v->addWidget(content, 1);
    v->addLayout(buttons);
    resize(720, 520);
}

InventoryFilter CInventoryDialog::NameFilter() const {
    return InventoryFilter(nameEdit_->text(), nameCase_->isChecked());
}

InventoryFilter CInventoryDialog::BodyFilter() const {
    return bodyEdit_ ? InventoryFilter(bodyEdit_->text(), bodyCase_->isChecked()) : InventoryFilter();
}

void CInventoryDialog::SetSelected(const QString &name) {
    selected_ = name;
    jump_->setEnabled(!name.isEmpty());
}

void CInventoryDialog::clearFilters() {
    // Signals are blocked so clearing both edits refills once, by the call below, instead of once
    // per edit.
    const QSignalBlocker a(nameEdit_);
    const QSignalBlocker b(bodyEdit_);
    nameEdit_->clear();
    if (bodyEdit_) bodyEdit_->clear();
    Refill();
}

QString CInventoryDialog::FiltersDump() const {
    // One dump line per filter: label, text, and a marker when match case is on.
    auto line = [](const QLabel *l, const QLineEdit *e, const QCheckBox *c) {
        return l->text() + u' ' + e->text() + (c->isChecked() ? QStringLiteral(" [Match case]") : QString()) +
               u'\n';
    };
    QString s = windowTitle() + u'\n' + line(nameLabel_, nameEdit_, nameCase_);
    if (bodyEdit_) s += line(bodyLabel_, bodyEdit_, bodyCase_);
    return s;
}

// --- Variables and Functions ------------------------------------------------------------

CInventoryListDialog::CInventoryListDialog(InventoryListModel::Kind kind, const QString &caption,
                                           const QString &nameLabel, bool withBody, const QString &clearText,
                                           QWidget *parent)
    : CInventoryDialog(caption, nameLabel, withBody, clearText, parent), rows_(kind) {
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("InventoryList"));
    list_->setModel(&rows_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    list_->horizontalHeader()->setSortIndicatorShown(true);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setStretchLastSection(true);
    // Column widths follow the rows in view, so a fill costs the same for
    // ten rows or a hundred thousand.
    list_->horizontalHeader()->setResizeContentsPrecision(0);
    list_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &CInventoryListDialog::HeaderClicked);
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { RowSelected(current.isValid() ? current.row() : -1); });
    connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        if (!i.isValid()) return;
        // A double-click selects the row's name and closes as accepted, like Close && Jump To.
        SetSelected(rows_.FullNameAt(i.row()));
        accept();
    });
    JumpButton()->setDefault(true);
    // filled() means new rows; they show only after Refill applies the filters to them.
    connect(&rows_, &InventoryListModel::filled, this, &CInventoryListDialog::Refill);
    connect(&rows_, &InventoryListModel::arranged, this, &CInventoryListDialog::Arranged);
}

void CInventoryListDialog::SetModel(std::shared_ptr<const NamespaceModel> model) {
    // The rows follow by filled(); the list shows them then.
    const bool none = !model;
    rows_.SetModel(std::move(model));
    // A null model emits no filled(), so the list is refilled here to show no rows.
    if (none) Refill();
}

void CInventoryListDialog::HeaderClicked(int column) {
    // Header columns are 0-based, sort codes 1-based.
    const int code = InventoryListModel::NextSortCode(rows_.SortCode(), column + 1);
    // The name to reselect is taken only at the start of a run of sort and filter requests, so a
    // second click before the first arrangement lands still restores the first selection.
    if (!keeping_) keep_ = selected_;
    keeping_ = true;
    rows_.SortBy(code);
    list_->horizontalHeader()->setSortIndicator(column, code > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CInventoryListDialog::Refill() {
    if (rows_.Making()) return; // the filters are read again when the rows come
    if (!keeping_) keep_ = selected_;
    // refilling_ marks a filter change, which Arranged() answers by resizing columns and clearing
    // the selection if its row is gone; a sort alone does neither.
    keeping_ = refilling_ = true;
    rows_.SetFilters(NameFilter(), BodyFilter());
}

void CInventoryListDialog::Arranged() {
    if (rows_.Filling()) return; // a newer sort or filter follows
    const bool refilled = refilling_;
    keeping_ = refilling_ = false;
    if (refilled) list_->resizeColumnsToContents();
    const int row = rows_.RowOf(keep_);
    selectRow(row);
    // The selected row was filtered out, so Jump turns off; after a sort alone selected_ stays.
    if (row < 0 && refilled) SetSelected(QString());
}

void CInventoryListDialog::selectRow(int row) {
    // Row -1 clears both the current index and the selection, so no stale row stays highlighted.
    if (row < 0) {
        list_->selectionModel()->clearCurrentIndex();
        list_->clearSelection();
        return;
    }
    const QModelIndex i = rows_.index(row, 0);
    // Making a row current may emit currentRowChanged, which leads to RowSelected.
    list_->selectionModel()->setCurrentIndex(i,
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->scrollTo(i);
}

void CInventoryListDialog::RowSelected(int row) {
    // Row -1 leaves selected_ as it was; Arranged() decides when to clear it.
    if (row >= 0) SetSelected(rows_.FullNameAt(row));
}

QString CInventoryListDialog::DumpText() const {
    QString s = FiltersDump();
    QStringList header;
    for (int c = 0; c < rows_.columnCount(); ++c)
        header << rows_.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    s += header.join(u'\t') + u'\n';
    // At most the first 1000 shown rows; the line after them gives the shown and total counts.
    const int n = std::min(rows_.rowCount(), 1000);
    for (int r = 0; r < n; ++r) {
        QStringList cells;
        for (int c = 0; c < rows_.columnCount(); ++c) cells << rows_.CellText(r, c);
        s += cells.join(u'\t') + u'\n';
    }
    s += QStringLiteral("rows: %1 of %2\n").arg(rows_.rowCount()).arg(rows_.Total());
    s += QStringLiteral("selected: ") + selected_ + u'\n';
    return s;
}

CDlgVariables::CDlgVariables(QWidget *parent)
    : CInventoryListDialog(InventoryListModel::Variables, QStringLiteral("Variables Inventory"),
                           QStringLiteral("Filter substring:"), false, QStringLiteral("Clear filter"),
                           parent) {
    setObjectName(QStringLiteral("VariablesInventory"));
    // Variables have no body filter and no source pane; the list alone fills the dialog.
    Compose(list_);
}

namespace {

QPlainTextEdit *SourcePane(QWidget *parent) {
    auto *p = new QPlainTextEdit(parent);
    p->setObjectName(QStringLiteral("Source"));
    p->setReadOnly(true);
    p->setLineWrapMode(QPlainTextEdit::NoWrap);
    return p;
}

// Shows text coloured as q, every occurrence of the body filter marked.
void ShowColoured(QPlainTextEdit *pane, const QString &text, const InventoryFilter &mark) {
    // The text is recoloured in full first; the filter's occurrences are marked over it,
    // case-sensitive only when the filter asks.
    pane->setPlainText(text);
    bool colouring = false;
    FullRecolor(pane, true, &colouring);
    if (!mark.text.isEmpty()) {
        CSyntaxHighlighting h(pane, &colouring);
        h.MarkOccurrences(mark.text, FontsColors().color(ceMarkedTextBackground), 0, -1, -1,
                          mark.matchCase ? 1 : 0, 0);
    }
}

} // namespace

CDlgFunctions::CDlgFunctions(QWidget *parent)
    : CInventoryListDialog(InventoryListModel::Functions, QStringLiteral("Functions Inventory"),
                           QStringLiteral("Filter Name:"), true, QStringLiteral("Clear filters"), parent) {
    setObjectName(QStringLiteral("FunctionsInventory"));
    source_ = SourcePane(this);
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(list_);
    split->addWidget(source_);
    // The list takes three parts of the height, the source two.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    Compose(split);
}

void CDlgFunctions::Arranged() {
    if (rows_.Filling()) return;
    CInventoryListDialog::Arranged();
    // With no name to keep, the first row is selected so the source pane shows a function;
    // selectRow leads to RowSelected through the selection model.
    if (selected_.isEmpty() && rows_.rowCount() > 0) selectRow(0);
    // A row selected again has shown its source; with none the pane empties.
    if (!list_->currentIndex().isValid()) RowSelected(-1);
}

void CDlgFunctions::RowSelected(int row) {
    CInventoryListDialog::RowSelected(row);
    // The cast holds because Functions rows are made only from functions; row -1 gives null and an
    // empty pane.
    const auto *f = static_cast<const CQFunction *>(rows_.EntityAt(row));
    showSource(f ? f->Body() : QString());
}

void CDlgFunctions::showSource(const QString &text) {
    // The body filter's text is marked in the shown source.
    ShowColoured(source_, text, BodyFilter());
}

QString CDlgFunctions::DumpText() const {
    return CInventoryListDialog::DumpText() + QStringLiteral("source:\n") + source_->toPlainText() + u'\n';
}

// --- Remote Files ----------------------------------------------------------------------

void RemoteFilesModel::Reset() {
    // Nodes are built in building_ while the view still shows nodes_, until Publish() swaps them
    // in one model reset. Node 0 is the root; a node's id is its index, used as the model index's
    // internal id.
    building_.clear();
    folders_.clear();
    building_.push_back({QStringLiteral("Remote FS"), -1, 0, Root, -1, {}, {}});
}

int RemoteFilesModel::add(int parent, const QString &text, Kind kind) {
    // The new node's row is its position among the parent's children so far.
    const int id = int(building_.size());
    Node n;
    n.text = text;
    n.parent = parent;
    n.kind = kind;
    n.row = int(building_[size_t(parent)].children.size());
    building_.push_back(std::move(n));
    building_[size_t(parent)].children.push_back(id);
    return id;
}

int RemoteFilesModel::AddFile(const QString &path) {
    // Example: "/src/lib/a.q" becomes "src/lib/a.q" and splits into src, lib and a.q: folder src
    // under the root, lib under src, then file a.q under lib. Backslashes split too.
    const QStringList parts =
        CDlgRemoteFiles::DisplayedPath(path).split(QRegularExpression(QStringLiteral("[\\\\/]")));
    int parent = 0;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        // Folders are keyed by parent id and name, so equal names under different parents stay
        // apart. A new key reads 0, the root's id and never a folder's, so 0 means not yet made.
        int &folder = folders_[QString::number(parent) + u'/' + parts[i]];
        if (!folder) folder = add(parent, parts[i], Folder);
        parent = folder;
    }
    const int file = add(parent, parts.last(), File);
    building_[size_t(file)].path = path;
    return file;
}

void RemoteFilesModel::AddFunction(int file, const QString &fullName, int64_t line) {
    // A function is a child of its file node and keeps its line for the source jump.
    building_[size_t(add(file, fullName, Function))].line = line;
}

void RemoteFilesModel::Publish() {
    beginResetModel();
    // The view only ever sees a finished tree; building_ is left empty for the next Reset().
    nodes_ = std::move(building_);
    building_.clear();
    endResetModel();
}

const RemoteFilesModel::Node &RemoteFilesModel::NodeAt(const QModelIndex &index) const {
    // No bounds check: index must come from this model's current nodes.
    return nodes_[size_t(index.internalId())];
}

QModelIndex RemoteFilesModel::IndexOf(int node) const {
    if (node < 0 || node >= int(nodes_.size())) return {};
    return createIndex(nodes_[size_t(node)].row, 0, quintptr(node));
}

QModelIndex RemoteFilesModel::index(int row, int column, const QModelIndex &parent) const {
    if (column != 0 || row < 0 || nodes_.empty()) return {};
    // The top level holds only the root row, node 0.
    if (!parent.isValid()) return row == 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const Node &p = NodeAt(parent);
    return row < int(p.children.size()) ? createIndex(row, 0, quintptr(p.children[size_t(row)]))
                                        : QModelIndex();
}

QModelIndex RemoteFilesModel::parent(const QModelIndex &child) const {
    return child.isValid() ? IndexOf(NodeAt(child).parent) : QModelIndex();
}

int RemoteFilesModel::rowCount(const QModelIndex &parent) const {
    if (nodes_.empty()) return 0;
    // One top-level row, the root, whenever the tree has nodes.
    return parent.isValid() ? int(NodeAt(parent).children.size()) : 1;
}

int RemoteFilesModel::columnCount(const QModelIndex &) const {
    return 1;
}

QVariant RemoteFilesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid()) return {};
    const Node &n = NodeAt(index);
    if (role == Qt::DisplayRole) return OneLineText(n.text);
    if (role == Qt::DecorationRole) {
        static const int images[] = {tree_image::Root, tree_image::Namespace, tree_image::Category,
                                     tree_image::Function};
        // n.kind indexes these four images directly, so every Kind value must fall within the
        // table, in its order.
        return EntityImage(images[n.kind]);
    }
    return {};
}

CDlgRemoteFiles::CDlgRemoteFiles(QWidget *parent)
    : CInventoryDialog(QStringLiteral("Remote Files Inventory"), QStringLiteral("Filter Name:"), true,
                       QStringLiteral("Clear filters"), parent) {
    setObjectName(QStringLiteral("RemoteFilesInventory"));
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("FileTree"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setModel(&files_);
    source_ = SourcePane(this);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(tree_);
    split->addWidget(source_);
    split->setStretchFactor(1, 2);
    Compose(split);
    // Close is the default button here.
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Close")) b->setDefault(true);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { itemSelected(current); });
    connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        // Only function nodes can be jumped to.
        if (index.isValid() && files_.NodeAt(index).kind == RemoteFilesModel::Function) {
            SetSelected(files_.NodeAt(index).text);
            accept();
        }
    });
}

void CDlgRemoteFiles::SetInitial(const QString &file, int64_t line) {
    initialFile_ = file;
    // The line applies only with a file; it waits in pendingLine_ until that file's source is
    // shown.
    pendingLine_ = file.isEmpty() ? -1 : line;
}

void CDlgRemoteFiles::SetModel(std::shared_ptr<const NamespaceModel> model) {
    model_ = std::move(model);
    // initialFile_ guides only this first fill; later refills from filter edits keep the file
    // shown before instead.
    Refill();
    initialFile_.clear();
}

QString CDlgRemoteFiles::DisplayedPath(const QString &path) {
    QString p = path;
    // Example: ":/a/b.q" and "/a/b.q" both show as "a/b.q".
    if (p.startsWith(QLatin1String(":/"))) p.remove(0, 2);
    if (p.startsWith(u'/')) p.remove(0, 1);
    return p;
}

void CDlgRemoteFiles::Refill() {
    const InventoryFilter name = NameFilter(), body = BodyFilter();
    const QString shownBefore = shownFile_;
    // sourceShown_ off makes the next showSource reload and remark the text, since the body filter
    // may have changed.
    sourceShown_ = false;
    // A refill clears the jump target; a function selected again sets it anew.
    SetSelected(QString());
    files_.Reset();
    int chosen = -1, first = -1;
    if (model_) {
        // The functions of each file, in the order of their lines.
        using Function = std::pair<const QString *, const CQFunction *>;
        QHash<QString, std::vector<Function>> byFile;
        for (const auto &[fullName, entity] : model_->Entities()) {
            if (entity->Kind() != EntityKind::Function) continue;
            const auto *f = static_cast<const CQFunction *>(entity.get());
            if (!f->FileName().isEmpty()) byFile[f->FileName()].push_back({&fullName, f});
        }
        for (const auto &[path, text] : model_->FileTexts()) {
            // Files with no text are left out, as are those whose path fails the name filter or
            // whose text fails the body filter. Without match case each path and text is
            // lowercased here on every refill.
            if (text.isEmpty()) continue;
            if (!name.text.isEmpty() &&
                !(name.matchCase ? path.contains(name.text) : name.PassesLower(path.toLower())))
                continue;
            if (!body.text.isEmpty() &&
                !(body.matchCase ? text.contains(body.text) : body.PassesLower(text.toLower())))
                continue;
            const int file = files_.AddFile(path);
            // With an initial file only that file is chosen; otherwise the file shown before the
            // refill, or else the first file kept.
            if (!initialFile_.isEmpty()) {
                if (path == initialFile_) chosen = file;
            } else {
                if (first < 0) first = file;
                if (path == shownBefore) chosen = file;
            }
            auto it = byFile.find(path);
            if (it == byFile.end()) continue;
            std::vector<Function> &fns = it.value();
            std::sort(fns.begin(), fns.end(), [](const Function &a, const Function &b) {
                const int64_t la = a.second->FileLine(), lb = b.second->FileLine();
                // Ties on the line go by full name, so the order does not vary.
                return la != lb ? la < lb : *a.first < *b.first;
            });
            for (const Function &f : fns) files_.AddFunction(file, *f.first, f.second->FileLine());
        }
    }
    files_.Publish();
    const QModelIndex root = files_.index(0, 0);
    tree_->expand(root);
    // If the filters removed the initial file, first stays -1 too, so nothing is made current and
    // the pane keeps its text.
    const QModelIndex select = files_.IndexOf(chosen >= 0 ? chosen : first);
    if (select.isValid() && select != root) {
        // Every ancestor is expanded so the current item is visible; making it current leads to
        // itemSelected and the source.
        for (QModelIndex p = select.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
        tree_->setCurrentIndex(select);
        tree_->scrollTo(select);
    }
}

void CDlgRemoteFiles::itemSelected(const QModelIndex &index) {
    if (!index.isValid()) return;
    const RemoteFilesModel::Node &n = files_.NodeAt(index);
    QModelIndex file;
    if (n.kind == RemoteFilesModel::Function) {
        // A function shows its file's source at its own line.
        pendingLine_ = n.line;
        SetSelected(n.text);
        file = index.parent();
    } else {
        SetSelected(QString());
        // A folder or the root shows no source and leaves the pane as it was.
        if (n.kind == RemoteFilesModel::File) file = index;
    }
    if (file.isValid()) showSource(files_.NodeAt(file).path);
}

void CDlgRemoteFiles::showSource(const QString &path) {
    if (!model_) return;
    // The text is loaded and coloured only when the file changes or after a refill; moving between
    // functions of one file only moves the cursor.
    if (!sourceShown_ || path != shownFile_) {
        auto it = model_->FileTexts().find(path);
        ShowColoured(source_, it == model_->FileTexts().end() ? QString() : it->second, BodyFilter());
        shownFile_ = path;
        sourceShown_ = true;
    }
    if (pendingLine_ >= 1) {
        QTextCursor c = source_->textCursor();
        c.setPosition(source_->document()->findBlockByNumber(int(pendingLine_ - 1)).position());
        source_->setTextCursor(c);
        source_->centerCursor();
    }
    // Cleared so a later selection of the file itself does not jump again.
    pendingLine_ = -1;
}

QString CDlgRemoteFiles::DumpText() const {
    QString s = FiltersDump();
    // Every node depth-first, indented two spaces per level, from the root row down.
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &index, int depth) {
        s += QString(depth * 2, u' ') + index.data().toString() + u'\n';
        for (int i = 0; i < files_.rowCount(index); ++i) walk(files_.index(i, 0, index), depth + 1);
    };
    for (int i = 0; i < files_.rowCount(); ++i) walk(files_.index(i, 0), 0);
    s += QStringLiteral("current: ") + tree_->currentIndex().data().toString() + u'\n';
    // The cursor's line, 1-based.
    s += QStringLiteral("line: %1\n").arg(source_->textCursor().blockNumber() + 1);
    s += QStringLiteral("selected: ") + selected_ + u'\n';
    return s;
}

// --- New folder ----------------------------------------------------------------------------

CDlgNewFolder::CDlgNewFolder(QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("New folder"));
    setObjectName(QStringLiteral("NewFolder"));
    auto *label = new QLabel(QStringLiteral("Folder name:"), this);
    edit_ = new QLineEdit(this);
    label->setBuddy(edit_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *v = new QVBoxLayout(this);
    v->addWidget(label);
    v->addWidget(edit_);
    v->addWidget(buttons);
}

QString CDlgNewFolder::FolderName() const {
    return edit_->text();
}

// --- the module ------------------------------------------------------------------------------

Inventories::Inventories(Workbench &wb) : QObject(&wb), wb_(wb) {}

Inventories::~Inventories() = default;

// Null when there is no service or no model; the dialogs then show nothing.
std::shared_ptr<const NamespaceModel> Inventories::model() const {
    NamespaceService *s = wb_.service<NamespaceService>();
    return s ? s->Model() : nullptr;
}

bool Inventories::CanShowLists() const {
    const auto m = model();
    return m && !m->Entities().empty();
}

bool Inventories::CanShowFiles() const {
    const auto m = model();
    return m && !m->FileTexts().empty();
}

void Inventories::run(CInventoryDialog *dlg) {
    // The window (and this with it) may close while the inventory runs.
    QPointer<Inventories> self(this);
    QPointer<CInventoryDialog> guarded(dlg);
    // open_ lets the inventory dump and selection by text reach the dialog while it runs.
    open_ = dlg;
    const int result = ExecDialog(dlg);
    // If this object or the dialog was destroyed during the run, nothing more is touched.
    if (!self || !guarded) return;
    open_ = nullptr;
    // List dialogs let go of their rows and the model on close; take() frees the old ones on a
    // pool thread.
    if (auto *list = qobject_cast<CInventoryListDialog *>(dlg)) list->Rows().SetModel(nullptr);
    if (result != QDialog::Accepted || dlg->SelectedName().isEmpty()) return;
    // Only an accepted run with a selected name jumps; the namespace tree looks that name up.
    if (NamespaceLookup *tree = wb_.service<NamespaceLookup>()) tree->LookupInNamespaces(dlg->SelectedName());
}

void Inventories::ShowVariables() {
    // Each dialog is made once and reused, getting the current model on every opening.
    if (!variables_) variables_ = new CDlgVariables(wb_.window());
    variables_->SetModel(model());
    run(variables_);
}

void Inventories::ShowFunctions() {
    if (!functions_) functions_ = new CDlgFunctions(wb_.window());
    functions_->SetModel(model());
    run(functions_);
}

void Inventories::ShowRemoteFiles(const QString &file, int64_t line) {
    if (!files_) files_ = new CDlgRemoteFiles(wb_.window());
    files_->SetInitial(file, line);
    files_->SetModel(model());
    run(files_);
    // The closed dialog keeps no model after its run.
    files_->SetModel(nullptr);
}

QString Inventories::DumpText() const {
    return open_ ? open_->DumpText() : QString();
}

QAbstractItemView *Inventories::OpenView() const {
    // The view that selection by text acts on: a list dialog's table or the file tree.
    if (auto *list = dynamic_cast<CInventoryListDialog *>(open_)) return list->List();
    if (auto *files = dynamic_cast<CDlgRemoteFiles *>(open_)) return files->Tree();
    return nullptr;
}

void RegisterInventories(Workbench &wb) {
    auto *inv = new Inventories(wb);
    wb.provide<Inventories>(inv);
    CommandTable &t = wb.commands();
    // All three open from the Tools menu with their own shortcuts.
    t.declare({
        {"VariablesInventory", "Variables Inventory...", "Ctrl+Alt+V", InMenu, "&Tools", 0},
        {"FunctionsInventory", "Functions Inventory...", "Ctrl+Alt+F", InMenu, "&Tools", 0},
        {"RemoteFilesInventory", "Remote Files Inventory...", "Ctrl+Alt+R", InMenu, "&Tools", 0},
    });
    t.bind(QStringLiteral("VariablesInventory"), [inv] { inv->ShowVariables(); });
    t.bind(QStringLiteral("FunctionsInventory"), [inv] { inv->ShowFunctions(); });
    t.bind(QStringLiteral("RemoteFilesInventory"), [inv] { inv->ShowRemoteFiles(); });
    // The list inventories need entities; the files inventory needs file texts.
    t.onUpdate(QStringLiteral("VariablesInventory"),
               [inv](QAction *a) { a->setEnabled(inv->CanShowLists()); });
    t.onUpdate(QStringLiteral("FunctionsInventory"),
               [inv](QAction *a) { a->setEnabled(inv->CanShowLists()); });
    t.onUpdate(QStringLiteral("RemoteFilesInventory"),
               [inv](QAction *a) { a->setEnabled(inv->CanShowFiles()); });
    wb.addDump(QStringLiteral("inventory"), [inv] { return inv->DumpText(); });
    wb.addItems(QStringLiteral("inventory"), {[inv](const QString &line, bool extend) {
                                                  return SelectItemByText(inv->OpenView(), line, extend);
                                              },
                                              nullptr});
}

} // namespace tolvex

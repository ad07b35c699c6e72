/*
 * Turns static CommandSpec rows into QActions and places them in menus, a toolbar and named
 * context menus, with key bindings that a stored profile text can override per command id. declare
 * creates one disabled action per id; bind and bindSubmenu enable it and attach behaviour, while
 * onUpdate registers a state refresh run when a menu opens, when a context menu is built and
 * before trigger. User keys are stored as tab-separated id/keys lines and parsed again only when
 * that text changes. Rows keep declaration order, which sets menu, toolbar and context-menu order;
 * lookups scan them by id.
 */
#include "workbench/command_table.h"

#include "base/settings.h"

#include <QAction>
#include <QActionGroup>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QWidget>

namespace tolvex {

namespace {

const QString KeyBindingsName = QStringLiteral("KeyBindings");

// Keys are ';'-separated portable text, e.g. "Ctrl+X; Shift+Del" gives two sequences; parts that
// parse empty are dropped.
QList<QKeySequence> parseKeys(const QString &text) {
    QList<QKeySequence> keys;
    for (const QString &k : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QKeySequence seq(k.trimmed(), QKeySequence::PortableText);
        if (!seq.isEmpty()) keys << seq;
    }
    return keys;
}

// The stored choices, parsed again only when the stored text changes (every
// key the editor gets asks).
const QHash<QString, QString> &userKeys() {
    // Function-local statics: one cache shared by every caller, refreshed when the profile text
    // differs from the text last parsed.
    static QString lastText;
    static QHash<QString, QString> byId;
    const QString text = settings::profileString(KeyBindingsName);
    if (text != lastText) {
        lastText = text;
        byId.clear();
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype tab = line.indexOf(QLatin1Char('\t'));
            // Lines with no tab or with the tab first (empty id) are skipped.
            if (tab <= 0) continue;
            // Everything after the first tab is the keys text; a later line for the same id
            // replaces an earlier one.
            byId.insert(line.left(tab), line.mid(tab + 1));
        }
    }
    return byId;
}

} // namespace

QHash<QString, QString> user_keys::load() {
    return userKeys();
}

void user_keys::store(const QHash<QString, QString> &keysById) {
    QStringList ids = keysById.keys();
    // Ids are sorted so equal maps always produce the same stored text.
    ids.sort();
    QString text;
    for (const QString &id : ids) text += id + QLatin1Char('\t') + keysById.value(id) + QLatin1Char('\n');
    settings::writeProfileString(KeyBindingsName, text);
}

QList<QKeySequence> DefaultCommandKeys(const CommandSpec &spec) {
    return parseKeys(QString::fromLatin1(spec.keys));
}

QList<QKeySequence> CommandKeys(const CommandSpec &spec) {
    const QHash<QString, QString> &user = userKeys();
    if (!user.isEmpty()) {
        const auto it = user.constFind(QLatin1String(spec.id));
        // A stored entry wins even when it holds no keys, which leaves the command with no
        // shortcut at all.
        if (it != user.constEnd()) return parseKeys(*it);
    }
    return DefaultCommandKeys(spec);
}

QKeySequence KeyOfEvent(const QKeyEvent *event) {
    // The keypad flag is removed, so a digit typed on the keypad matches a binding made with the
    // main keys.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(event->key())));
}

bool MatchesKey(const CommandSpec &spec, const QKeyEvent *event) {
    const QKeySequence key = KeyOfEvent(event);
    for (const QKeySequence &k : CommandKeys(spec))
        if (k == key) return true;
    return false;
}

QString PlainCommandText(const QString &text) {
    // Text after the first tab is dropped, then single '&' marks are removed and "&&" becomes "&":
    // "Cu&t\tCtrl+X" gives "Cut", "A && B" gives "A & B".
    QString t = text.section(QLatin1Char('\t'), 0, 0);
    QString out;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i] == QLatin1Char('&')) {
            if (i + 1 < t.size() && t[i + 1] == QLatin1Char('&')) out += QLatin1Char('&'), ++i;
            continue;
        }
        out += t[i];
    }
    return out;
}

const std::vector<CommandSpec> &StandardEditCommands() {
    static const std::vector<CommandSpec> rows = {
        {"EditCut", "Cu&t", "Ctrl+X", InMenu | InEditorMenu | EditorKeys, "&Edit", 90},
        {"EditCopy", "&Copy", "Ctrl+C", InMenu | InEditorMenu | EditorKeys, "&Edit", 90},
        {"EditPaste", "&Paste", "Ctrl+V", InMenu | InEditorMenu | EditorKeys, "&Edit", 90},
        {"EditSelectAll", "Select &All", "Ctrl+A", InMenu | InEditorMenu | EditorKeys, "&Edit", 90},
    };
    return rows;
}

struct CommandTable::Row {
    CommandSpec spec;
    QAction *action = nullptr;
    bool bound = false;
    // Called with the action to refresh its enabled, checked or text state.
    std::function<void(QAction *)> update;
    std::function<void(QMenu *)> fill;
    std::function<QWidget *(QToolBar *)> makeWidget;
};

CommandTable::CommandTable(QWidget *owner) : owner_(owner) {}

CommandTable::~CommandTable() = default;

CommandTable::Row *CommandTable::row(const QString &id) const {
    for (const auto &r : rows_)
        if (QLatin1String(r->spec.id) == id) return r.get();
    return nullptr;
}

CommandTable::Row *CommandTable::known(const QString &id) {
    Row *r = row(id);
    // Each unknown id used by a binding call is recorded in problems_ rather than failing.
    if (!r) problems_ << QStringLiteral("no such command: %1").arg(id);
    return r;
}

void CommandTable::declare(const std::vector<CommandSpec> &rows) {
    for (const CommandSpec &s : rows) {
        // A repeated id keeps the first declaration and is recorded as a problem.
        if (row(QLatin1String(s.id))) {
            problems_ << QStringLiteral("declared twice: %1").arg(QLatin1String(s.id));
            continue;
        }
        auto row = std::make_unique<Row>();
        Row *r = row.get();
        r->spec = s;
        auto *a = new QAction(QString::fromUtf8(s.text), owner_);
        a->setObjectName(QString::fromLatin1(s.id));
        // Keys the focused widget handles itself are only shown.
        if (s.places & EditorKeys) a->setShortcutContext(Qt::WidgetShortcut);
        a->setShortcuts(CommandKeys(s));
        a->setCheckable(s.checkable);
        // Every action starts disabled; only bind or bindSubmenu enables it.
        a->setEnabled(false);
        // An empty group string means no group; groups are found by name and created once,
        // parented to owner_.
        if (*s.group) {
            QActionGroup *g = nullptr;
            for (const auto &[name, group] : groups_)
                if (name == QLatin1String(s.group)) g = group;
            if (!g) {
                g = new QActionGroup(owner_);
                groups_.append({QString::fromLatin1(s.group), g});
            }
            g->addAction(a);
        }
        r->action = a;
        rows_.push_back(std::move(row));
    }
}

void CommandTable::bind(const QString &id, std::function<void()> run) {
    Row *r = known(id);
    if (!r) return;
    r->bound = true;
    r->action->setEnabled(true);
    // The connection is owned by the action, so it ends when the action is destroyed.
    QObject::connect(r->action, &QAction::triggered, r->action, [run = std::move(run)] { run(); });
}

void CommandTable::onUpdate(const QString &id, std::function<void(QAction *)> update) {
    if (Row *r = known(id)) r->update = std::move(update);
}

void CommandTable::bindSubmenu(const QString &id, std::function<void(QMenu *)> fill) {
    if (Row *r = known(id)) {
        r->fill = std::move(fill);
        // Submenu rows are enabled but not marked bound, so trigger and isBound treat them as
        // unbound.
        r->action->setEnabled(true);
    }
}

void CommandTable::bindToolBarWidget(const QString &id, std::function<QWidget *(QToolBar *)> make) {
    if (Row *r = known(id)) r->makeWidget = std::move(make);
}

void CommandTable::applyKeys() {
    for (const auto &r : rows_) {
        const QList<QKeySequence> keys = CommandKeys(r->spec);
        // Shortcuts are set only when they differ from the action's current ones.
        if (r->action->shortcuts() != keys) r->action->setShortcuts(keys);
    }
}

void CommandTable::update() {
    for (const auto &r : rows_)
        if (r->update) r->update(r->action);
}

bool CommandTable::trigger(const QString &id) {
    Row *r = row(id);
    if (!r || !r->bound) return false;
    // The update runs first so the enabled check below sees the current state.
    if (r->update) r->update(r->action);
    if (!r->action->isEnabled()) return false;
    r->action->trigger();
    return true;
}

bool CommandTable::isBound(const QString &id) const {
    Row *r = row(id);
    return r && r->bound;
}

QAction *CommandTable::action(const QString &id) const {
    Row *r = row(id);
    return r ? r->action : nullptr;
}

const CommandSpec *CommandTable::spec(const QString &id) const {
    Row *r = row(id);
    return r ? &r->spec : nullptr;
}

const CommandSpec *CommandTable::findByText(const QString &text) const {
    // Spec text is tried first; action text, which an update may have changed, only when no spec
    // text matches.
    for (const auto &r : rows_)
        if (PlainCommandText(QString::fromUtf8(r->spec.text)) == text) return &r->spec;
    for (const auto &r : rows_)
        if (PlainCommandText(r->action->text()) == text) return &r->spec;
    return nullptr;
}

QStringList CommandTable::ids() const {
    QStringList out;
    for (const auto &r : rows_) out << QString::fromLatin1(r->spec.id);
    return out;
}

QMenu *CommandTable::menu(const QString &path) const {
    for (const auto &[p, m] : menus_)
        if (p == path) return m;
    return nullptr;
}

void CommandTable::buildMenus(QMenuBar *bar, const QStringList &topLevel,
                              const std::function<void(const QString &, QMenu *)> &before) {
    // The given top-level menus come first, then each other top-level menu in the order rows first
    // name it.
    QStringList order = topLevel;
    for (const auto &r : rows_) {
        if (!(r->spec.places & InMenu)) continue;
        const QString top = QString::fromUtf8(r->spec.menu).section(QLatin1Char('/'), 0, 0);
        if (!order.contains(top)) order << top;
    }
    // Finds or makes the menu of a path; submenus are added where their
    // first row falls.
    std::function<QMenu *(const QString &)> menuOf = [&](const QString &path) -> QMenu * {
        if (QMenu *m = menu(path)) return m;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        QMenu *m = nullptr;
        if (slash < 0) {
            m = bar->addMenu(path);
        } else {
            // Parents are made first by recursion: "A/B/C" creates A, then A/B, then C inside it.
            m = menuOf(path.left(slash))->addMenu(path.mid(slash + 1));
        }
        menus_.append({path, m});
        return m;
    };
    for (const QString &top : order) {
        QMenu *m = menuOf(top);
        if (before) before(top, m);
        QHash<QMenu *, int> lastSection;
        bool firstRow = true;
        for (const auto &r : rows_) {
            if (!(r->spec.places & InMenu)) continue;
            const QString path = QString::fromUtf8(r->spec.menu);
            if (path.section(QLatin1Char('/'), 0, 0) != top) continue;
            // What before() added stands apart from the rows.
            if (firstRow && !m->actions().isEmpty()) m->addSeparator();
            firstRow = false;
            QMenu *target = menuOf(path);
            auto last = lastSection.find(target);
            // Within one menu a separator falls where the section changes: sections 10, 10, 20 get
            // one before the third row.
            if (last != lastSection.end() && *last != r->spec.section) target->addSeparator();
            lastSection[target] = r->spec.section;
            if (r->fill) {
                // The row's action is not added; a submenu with its text is cleared and refilled
                // each time it opens.
                QMenu *sub = target->addMenu(r->action->text());
                sub->setObjectName(r->action->objectName());
                QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, r = r.get()] {
                    sub->clear();
                    r->fill(sub);
                });
                continue;
            }
            target->addAction(r->action);
        }
        // Opening a top-level menu refreshes the state of every row, not only the rows in it.
        QObject::connect(m, &QMenu::aboutToShow, m, [this] { update(); });
    }
}

void CommandTable::buildToolBar(QToolBar *bar) {
    bool first = true;
    int section = 0;
    for (const auto &r : rows_) {
        if (!(r->spec.places & InToolBar)) continue;
        // Same section rule as the menus; the first toolbar row never gets a separator.
        if (!first && r->spec.section != section) bar->addSeparator();
        first = false;
        section = r->spec.section;
        if (r->makeWidget) {
            // A factory that returns null adds nothing for that row.
            if (QWidget *w = r->makeWidget(bar)) bar->addWidget(w);
            continue;
        }
        bar->addAction(r->action);
    }
}

namespace {

bool inContext(const CommandSpec &spec, const QString &name) {
    // For context rows, menu holds ';'-separated context names, so one command can appear in
    // several context menus.
    return (spec.places & InContextMenu) &&
           QString::fromUtf8(spec.menu).split(QLatin1Char(';')).contains(name);
}

} // namespace

QMenu *CommandTable::contextMenu(const QString &name, QWidget *parent) {
    // The last context name built is remembered in context_.
    context_ = name;
    // The menu is parented to parent, which decides its lifetime.
    auto *menu = new QMenu(parent);
    menu->setObjectName(name);
    bool first = true;
    int section = 0;
    for (const auto &r : rows_) {
        if (!inContext(r->spec, name)) continue;
        // Each row is refreshed as it is added so the menu shows current enabled and checked
        // states.
        if (r->update) r->update(r->action);
        if (!first && r->spec.section != section) menu->addSeparator();
        first = false;
        section = r->spec.section;
        menu->addAction(r->action);
    }
    return menu;
}

QStringList CommandTable::contextIds(const QString &name) const {
    QStringList out;
    for (const auto &r : rows_)
        if (inContext(r->spec, name)) out << QString::fromLatin1(r->spec.id);
    return out;
}

} // namespace tolvex

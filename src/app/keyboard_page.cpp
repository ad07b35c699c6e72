/*
 * Keeps a working copy of every command's keys in keys_, filled from the command table by load and
 * written back by store, so edits stay inside the page until the dialog stores it. Each tree row
 * carries its command id as column 0's UserRole data. Every edit reads that id through selectedId,
 * changes keys_ and redraws the row with showRow. showRecorded checks the key in the key edit with
 * ownerOf, which looks first at the other commands' working keys and then at the reserved keys,
 * and it enables Assign only when nobody owns that key.
 */
#include "app/keyboard_page.h"

#include "workbench/command_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tolvex {
namespace {

enum Column { CommandColumn, KeysColumn, MenuColumn };

// Native text is for display only; several keys are joined with "; ", as in "Ctrl+S; F2".
QString keysText(const QList<QKeySequence> &keys) {
    QStringList out;
    for (const QKeySequence &k : keys) out << k.toString(QKeySequence::NativeText);
    return out.join(QStringLiteral("; "));
}

// PortableText keeps the stored form independent of the platform's key names; keys are joined with
// a bare ';'.
QString portable(const QList<QKeySequence> &keys) {
    QStringList out;
    for (const QKeySequence &k : keys) out << k.toString(QKeySequence::PortableText);
    return out.join(QLatin1Char(';'));
}

} // namespace

CKeyboardPage::CKeyboardPage(CommandTable &commands, QList<Reserved> reserved, QWidget *parent)
    : QWidget(parent), commands_(commands), reserved_(std::move(reserved)) {
    setObjectName(QStringLiteral("KeyboardPage"));
    tree_ = new QTreeWidget;
    tree_->setObjectName(QStringLiteral("keyTree"));
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({QStringLiteral("Command"), QStringLiteral("Keys"), QStringLiteral("Menu")});
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSortingEnabled(false);
    // Commands whose plain text is empty get no row, but load still gives them entries in keys_,
    // so ownerOf can report their keys as taken.
    for (const QString &id : commands_.ids()) {
        const CommandSpec *spec = commands_.spec(id);
        const QString text = PlainCommandText(QString::fromUtf8(spec->text));
        if (text.isEmpty()) continue;
        QString menu =
            PlainCommandText(QString::fromUtf8(spec->menu)).replace(QLatin1Char('/'), QStringLiteral(" > "));
        // A command with no menu path that is placed in the editor menu shows "Editor"; any other
        // command with no menu shows an empty cell.
        if (menu.isEmpty()) menu = (spec->places & InEditorMenu) ? QStringLiteral("Editor") : QString();
        auto *item = new QTreeWidgetItem(tree_, {text, QString(), menu});
        // The id stored here is the only link from a row back to keys_.
        item->setData(0, Qt::UserRole, id);
    }
    tree_->header()->setSectionResizeMode(CommandColumn, QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(true);

    keyEdit_ = new QKeySequenceEdit;
    keyEdit_->setObjectName(QStringLiteral("keyEdit"));
    assign_ = new QPushButton(QStringLiteral("Assign"));
    assign_->setObjectName(QStringLiteral("assignKey"));
    auto *remove = new QPushButton(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("removeKeys"));
    auto *reset = new QPushButton(QStringLiteral("Reset"));
    reset->setObjectName(QStringLiteral("resetKeys"));
    auto *resetAllButton = new QPushButton(QStringLiteral("Reset All"));
    resetAllButton->setObjectName(QStringLiteral("resetAllKeys"));
    conflict_ = new QLabel;
    conflict_->setObjectName(QStringLiteral("keyConflict"));
    conflict_->setWordWrap(true);

    auto *keyRow = new QHBoxLayout;
    keyRow->addWidget(new QLabel(QStringLiteral("Key:")));
    keyRow->addWidget(keyEdit_, 1);
    keyRow->addWidget(assign_);
    keyRow->addWidget(remove);
    keyRow->addWidget(reset);
    keyRow->addWidget(resetAllButton);
    auto *v = new QVBoxLayout(this);
    v->addWidget(tree_, 1);
    v->addLayout(keyRow);
    v->addWidget(conflict_);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { showRow(item); });
    connect(keyEdit_, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence &seq) {
        // One key combination per key: the first one recorded.
        if (seq.count() > 1) {
            // A QKeySequence can hold several combinations (Ctrl+K, Ctrl+D); only the first is
            // kept, so Ctrl+K is what gets assigned.
            keyEdit_->setKeySequence(QKeySequence(seq[0]));
            return;
        }
        showRecorded();
    });
    connect(assign_, &QPushButton::clicked, this, [this] {
        // The key edit is cleared only on success, so a refused key stays in view next to its
        // conflict message.
        if (assignKey(keyEdit_->keySequence())) keyEdit_->clear();
    });
    connect(remove, &QPushButton::clicked, this, &CKeyboardPage::removeKeys);
    connect(reset, &QPushButton::clicked, this, &CKeyboardPage::resetKeys);
    connect(resetAllButton, &QPushButton::clicked, this, &CKeyboardPage::resetAll);
    load();
}

// Rebuilds keys_ for every command, including those without a row, and then refreshes every row's
// keys column.
void CKeyboardPage::load() {
    keys_.clear();
    for (const QString &id : commands_.ids()) keys_.insert(id, CommandKeys(*commands_.spec(id)));
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree_->topLevelItem(i);
        item->setText(KeysColumn, keysText(keys_.value(item->data(0, Qt::UserRole).toString())));
    }
    keyEdit_->clear();
    showRecorded();
}

void CKeyboardPage::store() {
    QHash<QString, QString> user;
    for (const QString &id : commands_.ids()) {
        const QList<QKeySequence> keys = keys_.value(id);
        // Only overrides are stored. A command whose keys equal its defaults is left out and keeps
        // following them, while a command with all keys removed is stored with an empty string.
        if (keys != DefaultCommandKeys(*commands_.spec(id))) user.insert(id, portable(keys));
    }
    // The settings are written only when the override map differs from the stored one, but
    // applyKeys runs either way.
    if (user != user_keys::load()) user_keys::store(user);
    commands_.applyKeys();
}

QString CKeyboardPage::selectedId() const {
    QTreeWidgetItem *item = tree_->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

bool CKeyboardPage::selectCommand(const QString &id) {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        if (tree_->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) {
            tree_->setCurrentItem(tree_->topLevelItem(i));
            return true;
        }
    return false;
}

// The command itself is skipped, so giving a command a key it already has is not a conflict.
// Commands are checked in the table's id order, so the first one holding the key is named. A
// command with no text is named by its id.
QString CKeyboardPage::ownerOf(const QKeySequence &key, const QString &id) const {
    if (key.isEmpty()) return QString();
    for (const QString &other : commands_.ids()) {
        if (other == id || !keys_.value(other).contains(key)) continue;
        const QString text = PlainCommandText(QString::fromUtf8(commands_.spec(other)->text));
        return text.isEmpty() ? other : text;
    }
    // Reserved keys are checked only after every command has been checked.
    for (const Reserved &r : reserved_)
        if (r.key == key) return r.owner;
    return QString();
}

QString CKeyboardPage::conflictText() const {
    return conflict_->text();
}

bool CKeyboardPage::assignKey(const QKeySequence &key) {
    const QString id = selectedId();
    // The check on the key is needed because assignKey is public and can be called without the
    // Assign button.
    if (id.isEmpty() || key.isEmpty()) return false;
    const QString owner = ownerOf(key, id);
    if (!owner.isEmpty()) {
        conflict_->setText(
            QStringLiteral("%1 is already the key of \"%2\": choose another key or change that one first.")
                .arg(key.toString(QKeySequence::NativeText), owner));
        return false;
    }
    // The single key replaces all of the command's keys rather than being added to them.
    keys_[id] = {key};
    showRow(tree_->currentItem());
    return true;
}

void CKeyboardPage::removeKeys() {
    const QString id = selectedId();
    if (id.isEmpty()) return;
    // operator[] creates an empty entry if the id had none, so the result is the same either way.
    keys_[id].clear();
    showRow(tree_->currentItem());
}

void CKeyboardPage::resetKeys() {
    const QString id = selectedId();
    if (id.isEmpty()) return;
    const QList<QKeySequence> own = DefaultCommandKeys(*commands_.spec(id));
    // Its own keys come back only where no other command took them.
    QList<QKeySequence> back;
    // Example: defaults Ctrl+S and F2, where another command now has F2, give back only Ctrl+S and
    // show the message below.
    for (const QKeySequence &k : own)
        if (ownerOf(k, id).isEmpty()) back << k;
    keys_[id] = back;
    showRow(tree_->currentItem());
    // The message is set after showRow, because showRow's call to showRecorded rewrites the
    // conflict label.
    if (back.size() != own.size())
        conflict_->setText(QStringLiteral("Some of its keys belong to other commands now."));
}

void CKeyboardPage::resetAll() {
    // No conflict checks are needed here, because every command returns to its defaults at the
    // same time.
    for (const QString &id : commands_.ids()) keys_.insert(id, DefaultCommandKeys(*commands_.spec(id)));
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree_->topLevelItem(i);
        item->setText(KeysColumn, keysText(keys_.value(item->data(0, Qt::UserRole).toString())));
    }
    showRecorded();
}

int CKeyboardPage::filter(const QString &text) {
    int shown = 0;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree_->topLevelItem(i);
        const bool match = text.isEmpty() || item->text(CommandColumn).contains(text, Qt::CaseInsensitive) ||
                           item->text(KeysColumn).contains(text, Qt::CaseInsensitive) ||
                           item->text(MenuColumn).contains(text, Qt::CaseInsensitive);
        item->setHidden(!match);
        // match adds 0 or 1. Commands without a row are never counted.
        shown += match;
    }
    return shown;
}

void CKeyboardPage::showRow(QTreeWidgetItem *item) {
    if (item) item->setText(KeysColumn, keysText(keys_.value(item->data(0, Qt::UserRole).toString())));
    showRecorded();
}

void CKeyboardPage::showRecorded() {
    const QKeySequence key = keyEdit_->keySequence();
    const QString owner = ownerOf(key, selectedId());
    conflict_->setText(owner.isEmpty() ? QString()
                                       : QStringLiteral("%1 is already the key of \"%2\".")
                                             .arg(key.toString(QKeySequence::NativeText), owner));
    // The call to selectedId is repeated because the selection may have no row. In that case the
    // id is empty and Assign stays disabled.
    assign_->setEnabled(!selectedId().isEmpty() && !key.isEmpty() && owner.isEmpty());
}

} // namespace tolvex

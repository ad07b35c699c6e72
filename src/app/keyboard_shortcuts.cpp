/*
 * Builds one grouped list of the commands that have keys, grouped by menu path with the commands
 * outside the menus last under "Editor". It is shown in two forms: KeyboardShortcutsText gives it
 * as text, and ShowKeyboardShortcuts shows it in a two-column dialog that does not block.
 */
#include "app/keyboard_shortcuts.h"

#include "workbench/command_table.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMap>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tolvex {
namespace {

struct Group {
    QString title;
    QList<QPair<QString, QString>> rows; // command, keys
};

// The groups in menu order; commands outside the menus (the editor's own
// keys) come last under "Editor".
QList<Group> shortcutGroups(const CommandTable &commands) {
    QList<Group> groups;
    // Finds a group by title or appends it, so groups appear in the order their first command
    // comes in the table's ids.
    auto groupOf = [&groups](const QString &title) -> Group & {
        for (Group &g : groups)
            if (g.title == title) return g;
        groups.append({title, {}});
        return groups.back();
    };
    QList<QPair<QString, QString>> editorRows;
    for (const QString &id : commands.ids()) {
        const CommandSpec *spec = commands.spec(id);
        const QList<QKeySequence> keys = CommandKeys(*spec);
        const QString text = PlainCommandText(QString::fromUtf8(spec->text));
        if (keys.isEmpty() || text.isEmpty()) continue;
        QStringList keyTexts;
        for (const QKeySequence &k : keys) {
            const QString t = k.toString(QKeySequence::NativeText);
            // Two key sequences that have the same native text are shown only once.
            if (!keyTexts.contains(t)) keyTexts << t;
        }
        const QPair<QString, QString> row{text, keyTexts.join(QStringLiteral("; "))};
        if (spec->places & InMenu)
            groupOf(PlainCommandText(
                        QString::fromUtf8(spec->menu).replace(QLatin1Char('/'), QStringLiteral(" > "))))
                .rows.append(row);
        else
            editorRows.append(row);
    }
    // If a menu group is already titled "Editor", these rows are added to the end of that group.
    if (!editorRows.isEmpty()) groupOf(QStringLiteral("Editor")).rows.append(editorRows);
    return groups;
}

} // namespace

QString KeyboardShortcutsText(const CommandTable &commands) {
    QString out;
    for (const Group &g : shortcutGroups(commands)) {
        // Example: a group "File" with Save on Ctrl+S gives "File\nSave\tCtrl+S\n".
        out += g.title + QLatin1Char('\n');
        for (const auto &[text, keys] : g.rows) out += text + QLatin1Char('\t') + keys + QLatin1Char('\n');
    }
    return out;
}

void ShowKeyboardShortcuts(const CommandTable &commands, QWidget *parent) {
    auto *dlg = new QDialog(parent);
    dlg->setObjectName(QStringLiteral("KeyboardShortcuts"));
    dlg->setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    // show() returns at once, so the dialog deletes itself when closed instead of being owned by
    // the caller's scope.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    auto *tree = new QTreeWidget(dlg);
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Command"), QStringLiteral("Keys")});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    for (const Group &g : shortcutGroups(commands)) {
        auto *head = new QTreeWidgetItem(tree, {g.title});
        QFont bold = head->font(0);
        bold.setBold(true);
        head->setFont(0, bold);
        head->setFirstColumnSpanned(true);
        for (const auto &[text, keys] : g.rows)
            new QTreeWidgetItem(tree, {QStringLiteral("    ") + text, keys});
    }
    tree->resizeColumnToContents(0);
    tree->header()->setStretchLastSection(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dlg);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::close);
    auto *layout = new QVBoxLayout(dlg);
    layout->addWidget(tree);
    layout->addWidget(buttons);
    dlg->resize(520, 560);
    dlg->show();
}

} // namespace tolvex

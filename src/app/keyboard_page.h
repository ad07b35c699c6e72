// Settings > Keyboard: every command of the command table with its keys; a
// key recorded for a command is refused while another command (or one of
// the editor's and the Debugger window's own keys) has it. OK stores the
// keys that differ from the commands' own in the settings and gives the
// window's actions their new keys.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>

class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tolvex {

class CommandTable;

class CKeyboardPage : public QWidget {
    Q_OBJECT
  public:
    // Keys owned by something the user cannot rebind here, with the
    // owner's name.
    struct Reserved {
        QKeySequence key;
        QString owner;
    };
    CKeyboardPage(CommandTable &commands, QList<Reserved> reserved, QWidget *parent = nullptr);

    static QString pageTitle() { return QStringLiteral("Keyboard"); }

    // The keys in the settings, shown again.
    void load();
    // Stores what changed and gives the actions their keys.
    void store();

    // Selects a command's row; false when there is none.
    bool selectCommand(const QString &id);
    // Gives the selected command the key in place of its keys. Refused
    // (false, the reason shown) when another command has the key.
    bool assignKey(const QKeySequence &key);
    // Takes the selected command's keys away, or gives it back its own.
    void removeKeys();
    void resetKeys();
    void resetAll();
    // The command (its menu text) or the owner that has key now, other than
    // the command id; empty when none.
    QString ownerOf(const QKeySequence &key, const QString &id) const;
    // The keys of a command as they stand in the page.
    QList<QKeySequence> keysOf(const QString &id) const { return keys_.value(id); }
    QString conflictText() const;
    // Hides the commands whose text, keys or menu miss text; the number
    // shown.
    int filter(const QString &text);

    QTreeWidget *tree() const { return tree_; }
    QKeySequenceEdit *keyEdit() const { return keyEdit_; }

  private:
    QString selectedId() const;
    void showRow(QTreeWidgetItem *item);
    void showRecorded();

    CommandTable &commands_;
    QList<Reserved> reserved_;
    QHash<QString, QList<QKeySequence>> keys_;
    QTreeWidget *tree_;
    QKeySequenceEdit *keyEdit_;
    QPushButton *assign_;
    QLabel *conflict_;
};

} // namespace tolvex

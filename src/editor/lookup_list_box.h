// CLookupListBox: the auto-complete list of a q editor. A child of the
// editor that never keeps the keyboard focus: the editor drives it. Ctrl+Space
// (or a dot, with CompleteOnDots) fills it with the names the server holds
// below the namespace typed before the caret and selects the best match of
// the word being typed; each keystroke then moves the selection, and Enter,
// a double click or a delimiter typed after the word puts the entry in
// place of the word.
#pragma once

#include "editor/completion_source.h"

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>

#include <array>
#include <functional>
#include <memory>

class QKeyEvent;
class QPlainTextEdit;

namespace tolvex {

namespace lookup {
// Word delimiters: where the word being completed starts and ends.
bool IsWordDelimiter(QChar c);
// Characters that, typed after a word, accept the list's entry ("[" is not
// one of them: it accepts the name without its parameters).
bool IsTypingDelimiter(QChar c);

// The word around the caret k as auto-complete reads it: the namespace
// typed before it (".Q.", "" when none), the prefix before the caret and the
// suffix after it, and the range the entry replaces (namespace excluded).
struct Word {
    QString ns, prefix, suffix;
    int start = 0, end = 0;
};
Word WordAt(QStringView text, int k);

// The entry to select for the word: the best match of prefix and as much
// of the suffix as still finds something; 0 when nothing matches.
int SelectBest(const CompletionEntries &entries, const QString &prefix, const QString &suffix);
} // namespace lookup

class LookupListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;
    void setEntries(std::shared_ptr<const CompletionEntries> entries, std::array<QIcon, 6> icons);
    const CompletionEntries *entries() const { return entries_.get(); }
    const std::shared_ptr<const CompletionEntries> &shared() const { return entries_; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

  private:
    std::shared_ptr<const CompletionEntries> entries_;
    std::array<QIcon, 6> icons_;
};

class CLookupListBox : public QListView {
    Q_OBJECT
  public:
    // Created hidden, as a child of the editor it serves.
    explicit CLookupListBox(QPlainTextEdit *editor);

    // Called before each fill: the editor processes a change that waits for
    // its typing delay and says where the names come from now.
    void setPrepare(std::function<CompletionSource *()> prepare) { prepare_ = std::move(prepare); }

    // Ctrl+Space: reads the word at the caret, fills the list for its
    // namespace and shows it under the word (hidden when nothing matches).
    void autoComplete();
    // Accepts the selected entry: mode 1 chosen from the list, -1 a typing
    // delimiter followed the word, -2 a "[" followed it.
    void accept(int mode);

    // The editor's key hook: true when the key was the list's (only while
    // it shows).
    bool editorKeyPress(QKeyEvent *e);
    // Whether the list wants the key before the window's shortcuts.
    bool wantsKey(const QKeyEvent *e) const;
    // After the editor handled a key: keeps the list in step with the change
    // the key made.
    void editorKeyDone(const QKeyEvent *e);

    // For tests and the editor: the word range and the entries shown.
    int wordStart() const { return start_; }
    int wordEnd() const { return end_; }
    int entryCount() const { return model_.rowCount(); }
    QString entryText(int row) const;
    int currentRow() const;
    QString currentText() const { return entryText(currentRow()); }

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

  private:
    bool fill(const QString &ns, const QString &prefix, const QString &suffix);
    // Shows the entries that the prefix begins; false when there are none.
    bool narrow(const QString &prefix, const QString &suffix);
    void refresh();
    void select(int row);
    void place(const QString &prefix);
    void onContentsChange(int pos, int removed, int added);
    void onCaretMoved();
    void processChange();
    const QString &text() const;

    QPlainTextEdit *editor_;
    std::function<CompletionSource *()> prepare_;
    CompletionSource *source_ = nullptr;
    LookupListModel model_;
    // Every entry of the namespace being completed; the list shows those
    // that the typed word begins.
    std::shared_ptr<const CompletionEntries> all_;
    std::array<QIcon, 6> icons_;
    int start_ = 0, end_ = 0;
    // The text change made since the last keystroke was handled.
    int changes_ = 0, changePos_ = 0, changeRemoved_ = 0, changeAdded_ = 0;
    bool accepting_ = false;
};

} // namespace tolvex

// CFindBar: the editor's inline find bar (Ctrl+F; Ctrl+H with its replace
// row). It floats at the top right of its editor, starts with the selection
// or the word at the caret, finds as the user types, says how many matches
// the script holds ("3 of 17", counted on a worker so that a large script
// never stalls the window) and marks every match on screen (only the lines
// in sight are searched for that). Match case, whole word and regular
// expressions are toggles of the bar; F3 and Shift+F3 go on with its text.
#pragma once

#include "editor/find_replace.h"

#include <QFrame>
#include <QPointer>

#include <atomic>
#include <memory>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace tolvex {

class CKorvaneView;

class CFindBar : public QFrame {
    Q_OBJECT
  public:
    // The bar of an editor, made on first use.
    static CFindBar *of(CKorvaneView *view);
    // Shows the bar, with the replace row or not, filled with the selection
    // (one line of it) or the word at the caret, and gives it the focus.
    void open(bool replace);
    // Hides the bar and its marks; the editor gets the focus back.
    void close();

    // The options the bar stands for now.
    FindOptions options() const;
    // Selects the next (previous) match from the selection; false (and the
    // bar says so) when there is none.
    bool findNext(bool backward);
    void replaceOne();
    int replaceAll();

    // The count shown: "3 of 17", "17 matches", "No results", "1000+ matches"
    // or the pattern's error; empty while it is counted.
    QString countText() const;
    // Whether a count is under way on a worker.
    bool counting() const { return counting_; }
    // Nothing waits: no count running or due, no search as typed due.
    bool settled() const;
    // The last count (-1 while counting).
    int matchCount() const { return counting_ ? -1 : count_.total; }
    // The matches marked on screen at the last painting.
    int markedCount() const { return marked_; }
    // The most matches counted; more show as "N+".
    static constexpr int CountLimit = 100000;

    QLineEdit *findEdit() const { return find_; }
    QLineEdit *replaceEdit() const { return replace_; }
    QToolButton *matchCaseButton() const { return matchCase_; }
    QToolButton *wholeWordButton() const { return wholeWord_; }
    QToolButton *regexButton() const { return regex_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    explicit CFindBar(CKorvaneView *view);
    void place();
    void optionsChanged();
    void searchAsTyped();
    void recount();
    void showCount();
    void paintMarks(QWidget *overlay);
    void setReplaceShown(bool shown);

    CKorvaneView *view_;
    QWidget *overlay_ = nullptr;
    QLineEdit *find_, *replace_;
    QLabel *count_label_;
    QToolButton *toggleReplace_, *matchCase_, *wholeWord_, *regex_, *prev_, *next_, *close_;
    QToolButton *replaceOne_, *replaceAll_;
    QWidget *replaceRow_;
    QTimer *typing_, *recount_;
    // Where the search as typed starts: the selection's start when the bar
    // opened or the user last moved on.
    int anchor_ = 0;
    bool counting_ = false;
    korvane::MatchCount count_;
    QString error_;
    int marked_ = 0;
    std::shared_ptr<std::atomic<bool>> cancel_;
    int generation_ = 0;
};

} // namespace tolvex

// Find and Replace in the q editor: the search rules without a widget, and
// the dialog that drives them (one for the program, acting on the active
// editor).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvex {

class CKorvaneView;

struct FindOptions {
    QString what;
    QString with;
    bool matchCase = false;
    bool wholeWord = false;
    bool wrapAround = true;
    // what is a regular expression (Perl syntax); with holds \0..\9 for
    // the captured texts.
    bool regex = false;
};

struct FindMatch {
    int start = -1;
    int length = 0;
    bool wrapped = false; // found only by starting over at the other end
    bool found() const { return start >= 0; }
};

namespace korvane {
// The next match at or after from (backward: the last one that ends at or
// before from). A whole word has no letter, digit, underscore or dot of a
// name directly before or after it.
FindMatch FindIn(QStringView text, const FindOptions &o, int from, bool backward);
// Whether text[start, start + length) is a match of o.
bool IsMatchAt(QStringView text, const FindOptions &o, int start, int length);
// Every match replaced: the new text and the number of replacements.
std::pair<QString, int> ReplaceAllIn(const QString &text, const FindOptions &o);
// What replaces the match at text[start, start + length): o.with, its \N
// references filled from the match for a regular expression.
QString ReplacementAt(QStringView text, const FindOptions &o, int start, int length);
// An empty text, or the reason why o.what is no valid regular expression.
QString PatternError(const FindOptions &o);
// Each match of text[from, to) in order (a match may look one character
// either side for whole words); stops after limit matches or when visit
// returns false.
void ForEachMatch(QStringView text, const FindOptions &o, int from, int to, int limit,
                  const std::function<bool(int start, int length)> &visit);

struct MatchCount {
    int total = 0;
    int before = 0;      // matches that start before the position asked about
    bool capped = false; // stopped at the limit: total is a lower bound
};
// Counts the matches of text, and those starting before position; stops at
// limit matches or when cancel becomes true (a worker's count).
MatchCount CountMatches(QStringView text, const FindOptions &o, int position, int limit,
                        const std::atomic<bool> *cancel = nullptr);
} // namespace korvane

class CFindReplaceDialog : public QDialog {
    Q_OBJECT
  public:
    // The dialog of the program, made on first use.
    static CFindReplaceDialog *instance(QWidget *window);
    // Shows the dialog for Find (replace false) or Replace, with the
    // editor's selection (one line of it) as the text to find.
    void showFor(CKorvaneView *view, bool replace);

    // The options of the last search (Find Next and Find Previous use them).
    static FindOptions &lastOptions();

    QLineEdit *findEdit() const { return find_; }
    QLineEdit *replaceEdit() const { return replace_; }

  private:
    explicit CFindReplaceDialog(QWidget *parent);
    void takeOptions();
    QPointer<CKorvaneView> view_;
    QLineEdit *find_;
    QLineEdit *replace_;
    QLabel *replaceLabel_;
    QCheckBox *matchCase_, *wholeWord_, *wrap_;
    QPushButton *findNext_, *findPrev_, *replaceOne_, *replaceAll_;
};

} // namespace tolvex

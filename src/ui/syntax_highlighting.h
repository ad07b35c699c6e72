// CSyntaxHighlighting colours q source held in a text control: it scans the
// text with the q tokenizer, collects coloured regions and applies them in
// one batch as presentation formats (CTextColorLayer), so that colouring
// never changes the text, the undo history, the modified flag, the
// selection or the scroll position. It also marks occurrences of a string
// with a background colour.
//
// A colouriser lives for one pass: construct, ColorText, ApplyRegions,
// destroy (the destructor applies what is still pending). The owner's
// colouring-in-progress flag is set for the length of each call.
#pragma once

#include "ui/color_elements.h"
#include "ui/q_tokenizer.h"

#include <QColor>
#include <QString>
#include <QStringView>
#include <vector>

class QPlainTextEdit;
class QTextEdit;
class QTextDocument;

namespace tolvex {

// One coloured span: start..end inclusive, colour 0x00BBGGRR, bold 1/0.
struct CHiRegion {
    int bold;
    int start;
    int end;
    ColorRef colour;
};

class CSyntaxHighlighting {
  public:
    CSyntaxHighlighting(QPlainTextEdit *control, bool *inProgress = nullptr);
    CSyntaxHighlighting(QTextEdit *control, bool *inProgress = nullptr);
    CSyntaxHighlighting(QTextDocument *document, bool *inProgress = nullptr);
    virtual ~CSyntaxHighlighting();
    CSyntaxHighlighting(const CSyntaxHighlighting &) = delete;
    CSyntaxHighlighting &operator=(const CSyntaxHighlighting &) = delete;

    // Scans the whole text and appends regions for the window (-1: from the
    // start, to the end).
    void ColorText(int from = -1, int to = -1);
    // Colours one part of a code line that begins at position.
    void ColorLine(const QString &line, int position, int from, int to, int atLineStart);
    // Classifies one token that begins at position.
    void ColorElementTokens(const QString &token, int position);
    // Applies the pending regions in creation order and empties the list.
    void ApplyRegions();

    // Marks every occurrence of s that overlaps the window with a
    // background (automatic background when autoBackground is 1).
    virtual void MarkOccurrences(const QString &s, ColorRef colour, int autoBackground, int from, int to,
                                 int matchCase, int wholeWord);
    // Background of the characters start .. end - 1.
    virtual void SetBackground(int start, int end, ColorRef colour, int autoBackground, int restoreSelection);

    const std::vector<CHiRegion> &pendingRegions() const { return regions_; }

  private:
    void addRegions(const std::vector<QTokenRegion> &tokens, int offset);
    struct Flag {
        bool *flag;
        bool old;
        explicit Flag(bool *f) : flag(f), old(f ? *f : false) {
            if (flag) *flag = true;
        }
        ~Flag() {
            if (flag) *flag = old;
        }
    };

    QTextDocument *doc_;
    bool *inProgress_;
    std::vector<CHiRegion> regions_;
    // The window of the last ColorText: characters in it that no region
    // covers go back to the plain text format.
    int windowFrom_ = -1, windowTo_ = -1;
    bool hasWindow_ = false;
};

// The window to recolour after an edit, from the previous text O and the
// new text N. to = -1 means to the end of the text. suppliedP/suppliedS
// (-1 when unused) carry the change position when a key deleted or
// replaced a selection: p = the selection start, s = len N - the end of
// the inserted text. markedFrom/markedTo (-1 when unused) widen the window
// to a range that a command rewrote in one step.
struct RecolorWindow {
    int from;
    int to;
};
RecolorWindow ComputeRecolorWindow(QStringView oldText, QStringView newText, int suppliedP = -1,
                                   int suppliedS = -1, int markedFrom = -1, int markedTo = -1);

// Full recolour of an editor: background (the schema's Background, or
// criticalBackground when valid), the Source font and Default colour as the
// base format, then syntax colours when syntaxOn. Returns the text, which the
// editor keeps as its previous text.
QString FullRecolor(QPlainTextEdit *editor, bool syntaxOn, bool *inProgress = nullptr,
                    const QColor &criticalBackground = QColor());

// Recolouring after an edit: computes the window from the previous and the
// new text and colours it. Returns the new text, the next previous text.
QString RecolorAfterEdit(QPlainTextEdit *editor, const QString &oldText, bool *inProgress = nullptr,
                         int suppliedP = -1, int suppliedS = -1, int markedFrom = -1, int markedTo = -1);

} // namespace tolvex

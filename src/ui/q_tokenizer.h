// The q tokenizer: a pure function from text to coloured regions. It knows
// nothing about widgets; CSyntaxHighlighting turns its regions into colours
// and applies them to a text control.
#pragma once

#include "ui/color_elements.h"

#include <QStringList>
#include <QStringView>
#include <vector>

namespace tolvex {

// One classified span of text: characters start..end, both inclusive.
struct QTokenRegion {
    int start;
    int end;
    ColorElement element;
    bool operator==(const QTokenRegion &o) const {
        return start == o.start && end == o.end && element == o.element;
    }
};

// True when the token (exact, case-sensitive) is one of the q keywords.
bool IsQKeyword(QStringView token);
// Every q keyword, in the order of the keyword table.
QStringList QKeywords();

// Where a scan of a text can pick up again: the scanner's state at points
// it passed, every kStride characters or so. A point depends only on the
// text up to it, so it stays good while that is unchanged. The owner of a
// text keeps one beside it and drops the points at and after each edit;
// colouring after a keystroke then starts from the last point before the
// edited line instead of from position 0.
class QTokenizerCheckpoints {
  public:
    static constexpr int kStride = 4096;
    // The text changed from pos on.
    void invalidateFrom(int pos);
    void clear() { points_.clear(); }
    int count() const { return int(points_.size()); }

  private:
    friend class QTokenizer;
    struct Point {
        int k; // where the scan looks for its next event
        int i; // where the code it has not coloured yet starts
    };
    std::vector<Point> points_;
};

// Scans q text and appends regions. Positions are UTF-16 indices; a line
// break is one character ('\n' or '\r').
class QTokenizer {
  public:
    QTokenizer(QStringView text, std::vector<QTokenRegion> &out)
        : s_(text.utf16()), n_(int(text.size())), out_(out) {}

    // Scans the whole text from position 0 and appends regions for the
    // window: from = -1 means from the start, to = -1 means to the end.
    // Only spans that reach into the window get regions; the scan stops at
    // the first code line that starts after to. With checkpoints (kept for
    // this very text), the scan starts at the last one before the window
    // and records new ones as it goes; the regions are the same.
    void ColorText(int from = -1, int to = -1, QTokenizerCheckpoints *checkpoints = nullptr);
    // Colours the part of a code line from lineStart up to lineEnd
    // (exclusive); atLineStart tells whether it begins at a line start.
    void ColorLine(int lineStart, int lineEnd, int from, int to, bool atLineStart);
    // Classifies one token: the characters p .. p + n - 1, none of them a
    // line delimiter.
    void ColorElementTokens(int p, int n);

  private:
    bool isBreak(int i) const { return s_[i] == u'\n' || s_[i] == u'\r'; }
    bool atLineStart(int i) const { return i == 0 || isBreak(i - 1); }
    // The line starting at i holds only the character at i.
    bool loneLine(int i) const { return atLineStart(i) && (i + 1 == n_ || isBreak(i + 1)); }
    int lineEnd(int i) const; // first line break at or after i, or n_
    int stringEnd(int quote) const;
    int blockCommentEnd(int from) const;
    // Colours the code between two scan events; false when the window's end
    // has been passed and the scan must stop.
    bool codeStretch(int a, int b, int from, int to);
    void add(int start, int end, ColorElement e) { out_.push_back({start, end, e}); }

    const char16_t *s_;
    int n_;
    int fromLine_ = 0; // start of the line holding the window's start
    std::vector<QTokenRegion> &out_;
};

// Convenience: the regions of a whole text or of a window of it.
std::vector<QTokenRegion> TokenizeQ(QStringView text, int from = -1, int to = -1,
                                    QTokenizerCheckpoints *checkpoints = nullptr);

// Number of double quotes in the text that are not escaped (a quote is
// escaped when the run of backslashes right before it has odd length).
int CountUnescapedQuotes(QStringView text);

} // namespace tolvex

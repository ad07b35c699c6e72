#include "ui/syntax_highlighting.h"

#include "ui/color_layer.h"
#include "ui/fonts_colors.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <climits>
#include <cstring>

namespace tolvex {

CSyntaxHighlighting::CSyntaxHighlighting(QPlainTextEdit *control, bool *inProgress)
    : CSyntaxHighlighting(control->document(), inProgress) {}
CSyntaxHighlighting::CSyntaxHighlighting(QTextEdit *control, bool *inProgress)
    : CSyntaxHighlighting(control->document(), inProgress) {}
CSyntaxHighlighting::CSyntaxHighlighting(QTextDocument *document, bool *inProgress)
    : doc_(document), inProgress_(inProgress) {}

CSyntaxHighlighting::~CSyntaxHighlighting() {
    if (!regions_.empty() || hasWindow_) ApplyRegions();
}

void CSyntaxHighlighting::addRegions(const std::vector<QTokenRegion> &tokens, int offset) {
    const CFontsColors &fc = FontsColors();
    const bool keywordsBold = fc.keywordsAreBold();
    regions_.reserve(regions_.size() + tokens.size());
    for (const QTokenRegion &t : tokens)
        regions_.push_back({t.element == ceKeyword && keywordsBold ? 1 : 0, t.start + offset, t.end + offset,
                            fc.color(t.element)});
}

void CSyntaxHighlighting::ColorText(int from, int to) {
    Flag busy(inProgress_);
    CTextColorLayer *layer = CTextColorLayer::of(doc_);
    const QString &text = layer->text();
    std::vector<QTokenRegion> tokens;
    tokens.reserve(size_t(from < 0 && to < 0 ? text.size() / 3 : 256));
    QTokenizer(text, tokens).ColorText(from, to, layer->checkpoints());
    addRegions(tokens, 0);
    const int last = int(text.size()) - 1;
    windowFrom_ = from < 0 ? 0 : from;
    windowTo_ = to < 0 ? last : std::min(to, last);
    hasWindow_ = true;
}

void CSyntaxHighlighting::ColorLine(const QString &line, int position, int from, int to, int atLineStart) {
    std::vector<QTokenRegion> tokens;
    QTokenizer(line, tokens)
        .ColorLine(0, int(line.size()), from < 0 ? -1 : std::max(from - position, 0),
                   to < 0 ? -1 : std::max(to - position, 0), atLineStart != 0);
    addRegions(tokens, position);
}

void CSyntaxHighlighting::ColorElementTokens(const QString &token, int position) {
    std::vector<QTokenRegion> tokens;
    QTokenizer(token, tokens).ColorElementTokens(0, int(token.size()));
    addRegions(tokens, position);
}

void CSyntaxHighlighting::ApplyRegions() {
    Flag busy(inProgress_);
    CTextColorLayer *layer = CTextColorLayer::of(doc_);
    int lo = INT_MAX, hi = -1;
    if (hasWindow_ && windowFrom_ <= windowTo_) {
        layer->clearStyles(windowFrom_, windowTo_ + 1);
        lo = windowFrom_, hi = windowTo_ + 1;
    }
    ColorRef lastColour = 0;
    int lastBold = -1;
    QColor colour;
    for (const CHiRegion &r : regions_) {
        if (r.colour != lastColour || r.bold != lastBold)
            lastColour = r.colour, lastBold = r.bold, colour = CFontsColors::ToQColor(r.colour);
        layer->setStyle(r.start, r.end + 1, colour, r.bold != 0);
        lo = std::min(lo, r.start), hi = std::max(hi, r.end + 1);
    }
    if (hi > lo) layer->render(lo, hi);
    regions_.clear();
    hasWindow_ = false;
}

void CSyntaxHighlighting::SetBackground(int start, int end, ColorRef colour, int autoBackground, int) {
    // Presentation formats leave the selection alone, so there is nothing
    // to restore.
    Flag busy(inProgress_);
    CTextColorLayer *layer = CTextColorLayer::of(doc_);
    layer->setBackground(start, end, CFontsColors::ToQColor(colour), autoBackground != 0);
    layer->render(start, end);
}

void CSyntaxHighlighting::MarkOccurrences(const QString &s, ColorRef colour, int autoBackground, int from,
                                          int to, int matchCase, int wholeWord) {
    if (s.isEmpty()) return;
    Flag busy(inProgress_);
    CTextColorLayer *layer = CTextColorLayer::of(doc_);
    QString text = layer->text();
    QString needle = s;
    if (!matchCase) {
        // Character by character, so that positions stay those of the text.
        for (QChar &c : text) c = c.toLower();
        for (QChar &c : needle) c = c.toLower();
    }
    static const QString kWordDelims = QStringLiteral("~!@#$%^&*()-+=|\\/?<>'[]{};, \t\n\r`:\"");
    const int n = int(text.size()), len = int(needle.size());
    const int wFrom = from < 0 ? 0 : from, wTo = to < 0 ? n : to;
    const QColor qc = CFontsColors::ToQColor(colour);
    int lo = INT_MAX, hi = -1;
    for (qsizetype m = text.indexOf(needle, 0, Qt::CaseSensitive); m >= 0;
         m = text.indexOf(needle, m + len, Qt::CaseSensitive)) {
        const int e = int(m) + len;
        if (wholeWord &&
            ((m > 0 && !kWordDelims.contains(text[m - 1])) || (e < n && !kWordDelims.contains(text[e]))))
            continue;
        if (e < wFrom || m > wTo) continue;
        layer->setBackground(int(m), e, qc, autoBackground != 0);
        lo = std::min(lo, int(m)), hi = std::max(hi, e);
    }
    if (hi > lo) layer->render(lo, hi);
}

namespace {

// Length of the common prefix of a and b.
int commonPrefix(const char16_t *a, const char16_t *b, int n) {
    int i = 0;
    while (i + 64 <= n && std::memcmp(a + i, b + i, 128) == 0) i += 64;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}
// Length of the common suffix of a (length la) and b (length lb), at most n.
int commonSuffix(const char16_t *a, int la, const char16_t *b, int lb, int n) {
    int i = 0;
    while (i + 64 <= n && std::memcmp(a + la - i - 64, b + lb - i - 64, 128) == 0) i += 64;
    while (i < n && a[la - 1 - i] == b[lb - 1 - i]) ++i;
    return i;
}

bool isBreak(QChar c) {
    return c == u'\n' || c == u'\r';
}

QStringView slice(QStringView t, int x, int y) {
    x = std::clamp(x, 0, int(t.size()));
    y = std::clamp(y, x, int(t.size()));
    return t.mid(x, y - x);
}

// A lone slash or backslash line enclosed by two line breaks.
bool hasEnclosedLoneLine(QStringView s) {
    for (int i = 1; i + 1 < s.size(); ++i)
        if ((s[i] == u'/' || s[i] == u'\\') && isBreak(s[i - 1]) && isBreak(s[i + 1])) return true;
    return false;
}
bool hasBeforeBreak(QStringView s, char16_t c) {
    for (int i = 0; i + 1 < s.size(); ++i)
        if (s[i] == c && isBreak(s[i + 1])) return true;
    return false;
}
// Comment marker test; z receives the index of the slice's last line break.
bool hasCommentMarker(QStringView s, int &z) {
    z = 0;
    for (int i = int(s.size()) - 1; i >= 0; --i)
        if (isBreak(s[i])) {
            z = i;
            break;
        }
    for (int i = z; i + 1 < s.size(); ++i) {
        const QChar a = s[i], b = s[i + 1];
        if (((a == u' ' || a == u'\t') && b == u'/') || (isBreak(a) && (b == u'/' || b == u'\\')))
            return true;
    }
    return z == 0 && !s.isEmpty() && (s[0] == u'/' || s[0] == u'\\');
}
int lineStartAt(QStringView t, int i) {
    i = std::clamp(i, 0, int(t.size()));
    while (i > 0 && !isBreak(t[i - 1])) --i;
    return i;
}
int lineEndAt(QStringView t, int i) {
    i = std::clamp(i, 0, int(t.size()));
    while (i < t.size() && !isBreak(t[i])) ++i;
    return i;
}
// Some line starting in [from, to] begins with a backslash.
bool hasCommandLine(QStringView t, int from, int to) {
    for (int i = from; i <= to && i < t.size(); ++i)
        if (t[i] == u'\\' && (i == 0 || isBreak(t[i - 1]))) return true;
    return false;
}
bool hasBreak(QStringView t) {
    for (QChar c : t)
        if (isBreak(c)) return true;
    return false;
}
// A slash that starts a comment somewhere in [from, to).
bool hasCommentStart(QStringView t, int from, int to) {
    for (int i = from; i < to && i < t.size(); ++i)
        if (t[i] == u'/' && (i == 0 || isBreak(t[i - 1]) || t[i - 1] == u' ' || t[i - 1] == u'\t'))
            return true;
    return false;
}
int firstBreakFrom(QStringView t, int from) {
    for (int i = std::max(from, 0); i < t.size(); ++i)
        if (isBreak(t[i])) return i;
    return -1;
}

} // namespace

RecolorWindow ComputeRecolorWindow(QStringView O, QStringView N, int suppliedP, int suppliedS, int markedFrom,
                                   int markedTo) {
    const int lo = int(O.size()), ln = int(N.size());
    const int m = std::min(lo, ln);
    int p, s;
    if (suppliedP >= 0 && suppliedS >= 0) {
        p = suppliedP, s = suppliedS;
    } else {
        p = commonPrefix(O.utf16(), N.utf16(), m);
        s = commonSuffix(O.utf16(), lo, N.utf16(), ln, m);
        if (s == m) s = m - p; // no difference found from the end
        if (ln - s - p <= 0) {
            const int p0 = p, s0 = s;
            p = m - s0, s = m - p0;
        }
    }

    // Margins around the change.
    int a = std::max(p - 2, 0), b = std::max(s - 2, 0);
    QStringView ns = slice(N, a, ln - b), os = slice(O, a, lo - b);

    // Block comments and comment-to-end markers change everything after them.
    if (hasEnclosedLoneLine(ns) || hasEnclosedLoneLine(os) || hasBeforeBreak(ns, u'/') ||
        (a == 0 && hasBeforeBreak(ns, u'\\')) || hasBeforeBreak(os, u'\\') || hasBeforeBreak(os, u'/'))
        return {a, -1};

    // A comment marker near the change: the window reaches the line's end.
    bool commentFlag = false;
    int z = 0;
    if (hasCommentMarker(ns, z)) {
        commentFlag = true;
        const int c = firstBreakFrom(N, a + 2 + z);
        if (c >= 0 && c > a + int(ns.size())) b -= c - a;
    } else if (hasCommentMarker(os, z)) {
        commentFlag = true;
        const int c = firstBreakFrom(O, a + 2 + z);
        if (c >= 0 && c > a + int(ns.size())) b -= c - a + 1;
    }

    a = std::max(a - 1, 0);
    if (b >= 1) --b;
    ns = slice(N, a, ln - b), os = slice(O, a, lo - b);

    // An opened or closed string changes everything after it. Escapes count
    // only inside strings: in code a backslash and a quote still open one,
    // so the raw number of quotes is compared as well.
    const int pn = CountUnescapedQuotes(ns) & 1, po = CountUnescapedQuotes(os) & 1;
    const int rn = int(ns.count(u'"') & 1), ro = int(os.count(u'"') & 1);
    if (pn != po || rn != ro || (commentFlag && (pn || po || rn || ro))) return {a, -1};

    RecolorWindow w{a, ln - b};

    // System command lines are Command as a whole, quotes included, and a
    // comment runs to the end of its line. When the change touches a command
    // line, or joins or splits lines that hold a comment, the rest of the
    // line may change class, and a quote in it may open or close a string.
    const int endN = std::max(p, ln - s), endO = std::max(p, lo - s);
    const int nS = lineStartAt(N, p), nE = lineEndAt(N, endN);
    const int oS = lineStartAt(O, p), oE = lineEndAt(O, endO);
    // A line holding a comment marker may have gained or lost it (a blank
    // deleted before the slash, a line split or joined): the rest of the
    // line changes class, and a quote there may open or close a string.
    const bool breaksChanged = hasBreak(N.mid(p, endN - p)) || hasBreak(O.mid(p, endO - p));
    const bool comment = hasCommentStart(N, nS, nE) || hasCommentStart(O, oS, oE);
    if (hasCommandLine(N, nS, nE) || hasCommandLine(O, oS, oE) || comment) {
        const qsizetype qn = N.mid(nS, nE - nS).count(u'"'), qo = O.mid(oS, oE - oS).count(u'"');
        if ((qn & 1) || (qo & 1) || (comment && breaksChanged && (qn || qo))) return {a, -1};
        w.to = std::max(w.to, nE);
    }
    if (markedFrom >= 0 && markedFrom < w.from) w.from = markedFrom;
    if (markedTo >= 0 && markedTo > w.to) w.to = markedTo;
    return w;
}

QString FullRecolor(QPlainTextEdit *editor, bool syntaxOn, bool *inProgress,
                    const QColor &criticalBackground) {
    bool dummy = false;
    bool *flag = inProgress ? inProgress : &dummy;
    const bool old = *flag;
    *flag = true;
    QTextDocument *doc = editor->document();
    const bool modified = doc->isModified();
    const CFontsColors &fc = FontsColors();
    QPalette pal = editor->palette();
    pal.setColor(QPalette::Base, criticalBackground.isValid() ? criticalBackground : fc.qcolor(ceBackground));
    pal.setColor(QPalette::Text, fc.qcolor(ceDefault));
    editor->setPalette(pal);
    if (editor->font() != fc.font(SourceFont)) editor->setFont(fc.font(SourceFont));
    CTextColorLayer *layer = CTextColorLayer::of(doc);
    if (syntaxOn) {
        CSyntaxHighlighting h(editor, flag);
        h.ColorText(-1, -1);
        h.ApplyRegions();
    } else if (layer->styled()) { // a fresh text has nothing to take off
        layer->clearStyles(0, layer->length());
        layer->render(0, layer->length());
    }
    doc->setModified(modified);
    *flag = old;
    return layer->text();
}

QString RecolorAfterEdit(QPlainTextEdit *editor, const QString &oldText, bool *inProgress, int suppliedP,
                         int suppliedS, int markedFrom, int markedTo) {
    QTextDocument *doc = editor->document();
    const bool modified = doc->isModified();
    const QString newText = CTextColorLayer::of(doc)->text();
    const RecolorWindow w =
        ComputeRecolorWindow(oldText, newText, suppliedP, suppliedS, markedFrom, markedTo);
    {
        CSyntaxHighlighting h(editor, inProgress);
        h.ColorText(w.from, w.to);
        h.ApplyRegions();
    }
    doc->setModified(modified);
    return newText;
}

} // namespace tolvex

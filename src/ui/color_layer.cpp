#include "ui/color_layer.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <tuple>

namespace tolvex {

namespace {
// What a block was last drawn with: a digest of its runs of styles and
// marks, so that a block whose colours stayed is left alone without asking
// its layout for the formats it holds (a copy of every one of them).
struct DrawnRuns : QTextBlockUserData {
    quint64 digest = 0;
};
quint64 mix(quint64 h, quint64 v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}
} // namespace

CTextColorLayer *CTextColorLayer::of(QTextDocument *doc) {
    if (auto *layer = doc->findChild<CTextColorLayer *>(QString(), Qt::FindDirectChildrenOnly)) return layer;
    return new CTextColorLayer(doc);
}

CTextColorLayer::CTextColorLayer(QTextDocument *doc) : QObject(doc), doc_(doc) {
    styleFormats_.append(QTextCharFormat());
    markColors_.append(QColor());
    resync();
    connect(doc, &QTextDocument::contentsChange, this, &CTextColorLayer::onContentsChange);
}

void CTextColorLayer::resync() {
    mirror_ = doc_->toPlainText();
    checkpoints_.clear();
    rawOnly_ = !mirror_.isEmpty();
    styles_.assign(size_t(mirror_.size()), 0);
    marks_.clear();
}

// Replaces `removed` characters at pos by `added` new ones in the styles.
void CTextColorLayer::splice(int pos, int removed, int added) {
    const quint16 inherit = pos > 0 ? styles_[size_t(pos - 1)] : (pos < length() ? styles_[size_t(pos)] : 0);
    const int common = std::min(removed, added);
    // Room to grow: a full vector would be copied whole by the next key.
    if (const size_t need = styles_.size() - size_t(removed) + size_t(added); need > styles_.capacity())
        styles_.reserve(need + need / 4 + 4096);
    if (removed > common) styles_.erase(styles_.begin() + pos + common, styles_.begin() + pos + removed);
    if (added > common) styles_.insert(styles_.begin() + pos + common, size_t(added - common), inherit);
    std::fill(styles_.begin() + pos, styles_.begin() + pos + common, inherit);
    if (!marks_.empty()) {
        if (removed > common) marks_.erase(marks_.begin() + pos + common, marks_.begin() + pos + removed);
        if (added > common) marks_.insert(marks_.begin() + pos + common, size_t(added - common), quint8(0));
        std::fill(marks_.begin() + pos, marks_.begin() + pos + common, quint8(0));
    }
}

void CTextColorLayer::reserve(int n) {
    const size_t room = size_t(std::max(n, 0)) + size_t(std::max(n, 0)) / 8 + 4096;
    if (room > styles_.capacity()) styles_.reserve(room);
    if (qsizetype(room) > mirror_.capacity()) mirror_.reserve(qsizetype(room));
}

void CTextColorLayer::onContentsChange(int pos, int removed, int added) {
    const int newLen = doc_->characterCount() - 1;
    const int oldLen = int(mirror_.size());
    if (pos < 0 || removed < 0 || added < 0 || pos + removed > oldLen || oldLen - removed + added != newLen) {
        // The reported range does not fit (the document reports its closing
        // separator at times): find the change by comparing the texts.
        const QString text = doc_->toPlainText();
        const int m = int(std::min(text.size(), mirror_.size()));
        int p = 0;
        while (p < m && text[p] == mirror_[p]) ++p;
        int s = 0;
        while (s < m - p && text[text.size() - 1 - s] == mirror_[mirror_.size() - 1 - s]) ++s;
        pos = p, removed = oldLen - p - s, added = int(text.size()) - p - s;
        rawOnly_ = true; // the plain text does not tell
        splice(pos, removed, added);
        mirror_ = text;
    } else {
        QTextCursor c(doc_);
        c.setPosition(pos);
        c.setPosition(pos + added, QTextCursor::KeepAnchor);
        QString chunk = c.selectedText();
        for (QChar &ch : chunk)
            if (ch == QChar::ParagraphSeparator) {
                ch = u'\n';
            } else if (ch == QChar::LineSeparator) {
                ch = u'\n';
                rawOnly_ = true;
            } else if (ch == QChar::Nbsp) {
                ch = u' ';
                rawOnly_ = true;
            }
        // A change may be reported wider than it is: keep the styles of the
        // characters that stayed the same at both ends.
        int p = 0;
        while (p < removed && p < added && chunk[p] == mirror_[pos + p]) ++p;
        int s = 0;
        while (s < removed - p && s < added - p && chunk[added - 1 - s] == mirror_[pos + removed - 1 - s])
            ++s;
        mirror_.replace(pos + p, removed - p - s, chunk.mid(p, added - p - s));
        splice(pos + p, removed - p - s, added - p - s);
        pos += p, added -= p + s;
    }
    checkpoints_.invalidateFrom(pos);
    render(pos, pos + std::max(added, 1), true);
}

quint16 CTextColorLayer::styleId(const QColor &color, bool bold) {
    const quint32 key = (color.rgba() & 0xffffffu) | (bold ? 0x1000000u : 0u);
    auto it = styleIds_.constFind(key);
    if (it != styleIds_.constEnd()) return it.value();
    if (styleFormats_.size() >= 0xffff) {
        // Colours changed very often: start the table again. Styles in use
        // keep their formats until redrawn, which the next pass does.
        styleIds_.clear();
        styleFormats_.resize(1);
        combined_.clear();
        ++generation_;
        std::fill(styles_.begin(), styles_.end(), quint16(0));
    }
    QTextCharFormat f;
    f.setForeground(color);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    const quint16 id = quint16(styleFormats_.size());
    styleFormats_.append(f);
    styleIds_.insert(key, id);
    return id;
}

quint8 CTextColorLayer::markId(const QColor &color) {
    for (int i = 1; i < markColors_.size(); ++i)
        if (markColors_[i] == color) return quint8(i);
    if (markColors_.size() >= 0xff) markColors_.resize(1), combined_.clear(), ++generation_;
    markColors_.append(color);
    return quint8(markColors_.size() - 1);
}

QTextCharFormat CTextColorLayer::formatFor(quint16 style, quint8 mark) {
    const quint32 key = formatKey(style, mark);
    auto it = combined_.constFind(key);
    if (it != combined_.constEnd()) return it.value();
    QTextCharFormat f = styleFormats_.value(style);
    if (mark) f.setBackground(markColors_.value(mark));
    combined_.insert(key, f);
    return f;
}

void CTextColorLayer::clearStyles(int start, int end) {
    start = std::max(start, 0), end = std::min(end, length());
    if (start < end) std::fill(styles_.begin() + start, styles_.begin() + end, quint16(0));
}

void CTextColorLayer::setStyle(int start, int end, const QColor &color, bool bold) {
    start = std::max(start, 0), end = std::min(end, length());
    if (start >= end) return;
    const quint16 id = styleId(color, bold);
    std::fill(styles_.begin() + start, styles_.begin() + end, id);
}

void CTextColorLayer::setBackground(int start, int end, const QColor &color, bool automatic) {
    start = std::max(start, 0), end = std::min(end, length());
    if (start >= end) return;
    if (marks_.empty()) {
        if (automatic) return;
        marks_.assign(styles_.size(), 0);
    }
    std::fill(marks_.begin() + start, marks_.begin() + end, automatic ? quint8(0) : markId(color));
}

bool CTextColorLayer::styled() const {
    return std::any_of(styles_.begin(), styles_.end(), [](quint16 v) { return v != 0; }) ||
           std::any_of(marks_.begin(), marks_.end(), [](quint8 v) { return v != 0; });
}

void CTextColorLayer::render(int start, int end, bool force) {
    start = std::max(start, 0);
    end = std::min(end, length() + 1);
    if (start >= end) return;
    int dirtyFrom = -1, dirtyTo = -1;
    const bool hasMarks = !marks_.empty();
    struct Run {
        int from, length;
        quint16 style;
        quint8 mark;
    };
    std::vector<Run> runs;
    // Only what is on screen is drawn; the rest waits until it comes into
    // view. A changed block left for later is marked to be drawn anew.
    int shownFrom = 0, shownTo = INT_MAX;
    if (visible_) std::tie(shownFrom, shownTo) = visible_();
    for (QTextBlock b = doc_->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        const int bp = b.position();
        if (bp + b.length() <= shownFrom || bp >= shownTo) {
            if (force)
                if (auto *drawn = static_cast<DrawnRuns *>(b.userData())) drawn->digest = 0;
            if (bp >= shownTo) break;
            if (!force)
                if (QTextBlock next = doc_->findBlock(shownFrom); next.isValid() && next.position() > bp)
                    b = next.previous(); // on to the first block on screen
            continue;
        }
        const int bl = std::min(b.length() - 1, length() - bp); // without the block separator
        runs.clear();
        quint64 digest = mix(0, quint64(bl));
        int i = 0;
        while (i < bl) {
            const quint16 st = styles_[size_t(bp + i)];
            const quint8 mk = hasMarks ? marks_[size_t(bp + i)] : quint8(0);
            int j = i + 1;
            while (j < bl && styles_[size_t(bp + j)] == st && (!hasMarks || marks_[size_t(bp + j)] == mk))
                ++j;
            if (st || mk) {
                runs.push_back({i, j - i, st, mk});
                digest = mix(digest, (quint64(i) << 32) ^ (quint64(j - i) << 8));
                digest = mix(digest, quint64(formatKey(st, mk)));
            }
            i = j;
        }
        auto *drawn = static_cast<DrawnRuns *>(b.userData());
        // Styles and marks are numbered afresh when their tables fill up:
        // the digest holds the generation of the numbering.
        digest = mix(digest, generation_);
        if (!force && drawn && drawn->digest == digest) continue;
        QList<QTextLayout::FormatRange> ranges;
        ranges.reserve(qsizetype(runs.size()));
        for (const Run &r : runs) ranges.append({r.from, r.length, formatFor(r.style, r.mark)});
        b.layout()->setFormats(ranges);
        if (!drawn) {
            drawn = new DrawnRuns;
            b.setUserData(drawn);
        }
        drawn->digest = digest;
        if (dirtyFrom < 0) dirtyFrom = bp;
        dirtyTo = bp + b.length();
    }
    if (dirtyFrom >= 0) doc_->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
}

void CTextColorLayer::drawVisible() {
    if (!visible_) return;
    const auto [from, to] = visible_();
    render(from, to);
}

} // namespace tolvex

// Colours of a text document kept as presentation formats: one style per
// character (syntax colour and bold) and an optional background mark, drawn
// through the blocks' layout formats. The text, its undo history, the
// modified flag, the selection and the scroll position are never touched.
// Styles move with the text as it is edited: inserted text takes the style
// of the character before it and no mark.
#pragma once

#include "ui/q_tokenizer.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <QVector>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QTextDocument;

namespace tolvex {

class CTextColorLayer : public QObject {
    Q_OBJECT
  public:
    // The layer of a document, created on first use and owned by it.
    static CTextColorLayer *of(QTextDocument *doc);

    // Syntax styles; end is exclusive. A style is a foreground colour and a
    // bold flag; clearing gives the document's own format back.
    void clearStyles(int start, int end);
    void setStyle(int start, int end, const QColor &color, bool bold);
    // Background marks; an automatic background removes the mark.
    void setBackground(int start, int end, const QColor &color, bool automatic);
    // Draws the characters start .. end - 1 (the blocks holding them);
    // blocks whose colours are as last drawn are left alone unless forced
    // (their text changed).
    void render(int start, int end, bool force = false);

    // Limits drawing to what is on screen: a function giving the range of
    // positions shown (from, to). Blocks outside it are drawn when the
    // owner asks again, as they come into view (drawVisible). Without one,
    // every block is drawn at once.
    void setVisibleRange(std::function<std::pair<int, int>()> visible) { visible_ = std::move(visible); }
    // Draws the blocks on screen that are not drawn as they are now.
    void drawVisible();

    // Room for a text of n characters, ahead of a text put in by parts.
    void reserve(int n);
    int length() const { return int(styles_.size()); }
    // Whether any character has a style or a mark.
    bool styled() const;
    // The document's plain text as the layer last saw it (kept in step with
    // every edit, so reading it costs nothing).
    const QString &text() const { return mirror_; }
    // Whether the document may hold a character that text() shows as
    // another (a no-break space or a line separator): none was ever put in.
    bool mayHoldRawOnlyCharacters() const { return rawOnly_; }
    // Where the tokenizer can resume its scan of text(); each edit drops
    // the points that follow it.
    QTokenizerCheckpoints *checkpoints() { return &checkpoints_; }

  private:
    explicit CTextColorLayer(QTextDocument *doc);
    void onContentsChange(int pos, int removed, int added);
    void resync();
    void splice(int pos, int removed, int added);
    quint16 styleId(const QColor &color, bool bold);
    quint8 markId(const QColor &color);
    QTextCharFormat formatFor(quint16 style, quint8 mark);
    static quint32 formatKey(quint16 style, quint8 mark) { return quint32(style) | (quint32(mark) << 16); }

    QTextDocument *doc_;
    QString mirror_;              // the text the styles belong to
    std::vector<quint16> styles_; // per character; 0 = the document's own format
    std::vector<quint8> marks_;   // per character; empty until a mark is set
    QVector<QTextCharFormat> styleFormats_;
    QHash<quint32, quint16> styleIds_;
    QVector<QColor> markColors_;
    QHash<quint32, QTextCharFormat> combined_;
    quint64 generation_ = 0; // bumped when style or mark numbers are reused
    std::function<std::pair<int, int>()> visible_;
    QTokenizerCheckpoints checkpoints_;
    bool rawOnly_ = false;
};

} // namespace tolvex

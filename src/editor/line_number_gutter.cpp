/*
 * Draws line numbers in a child widget laid over the left edge of a QPlainTextEdit, and paints a
 * faint band on the caret's line. The constructor follows the editor's block count, update and
 * cursor signals and filters its resize, font, palette and style events. updateWidth sizes the
 * strip from the digit count, calls setMargin only when that width changes, and places the strip
 * over the editor's contents rect. paintEvent walks the blocks from the top of the viewport,
 * drawing each number in a colour blended between the editor's base and text colours.
 */
#include "editor/line_number_gutter.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

namespace tolvex {

namespace {
// A colour between two others: t = 0 gives a, 1 gives b.
QColor blend(const QColor &a, const QColor &b, double t) {
    // Channels are mixed linearly, so t=0.5 gives the midpoint. The alpha of a and b is not
    // carried over.
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}
} // namespace

CLineNumberGutter::CLineNumberGutter(QPlainTextEdit *editor, std::function<void(int)> setMargin)
    : QWidget(editor), editor_(editor), setMargin_(std::move(setMargin)) {
    setObjectName(QStringLiteral("LineNumbers"));
    connect(editor, &QPlainTextEdit::blockCountChanged, this, &CLineNumberGutter::updateWidth);
    connect(editor, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        // When the text scrolls, the strip scrolls by the same dy. Otherwise only the changed band
        // is repainted.
        if (dy)
            scroll(0, dy);
        else
            update(0, rect.y(), width(), rect.height());
        // An update covering the whole viewport also rechecks the width.
        if (rect.contains(editor_->viewport()->rect())) updateWidth();
    });
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, &CLineNumberGutter::highlightCurrentLine);
    editor->installEventFilter(this);
    updateWidth();
    highlightCurrentLine();
    show();
}

int CLineNumberGutter::widthNeeded() const {
    int digits = 1;
    // Counts the digits of the line count, with at least 3, plus 8 pixels of padding. For example,
    // 1234 lines give 4 digit widths.
    for (int n = std::max(1, editor_->blockCount()); n >= 10; n /= 10) ++digits;
    digits = std::max(digits, 3);
    return 8 + editor_->fontMetrics().horizontalAdvance(u'9') * digits;
}

void CLineNumberGutter::updateWidth() {
    const int w = widthNeeded();
    if (margin_ != w) {
        margin_ = w;
        setMargin_(w);
    }
    const QRect cr = editor_->contentsRect();
    setGeometry(QRect(cr.left(), cr.top(), w, cr.height()));
}

bool CLineNumberGutter::eventFilter(QObject *watched, QEvent *e) {
    if (watched == editor_ && (e->type() == QEvent::Resize || e->type() == QEvent::FontChange ||
                               e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)) {
        updateWidth();
        highlightCurrentLine();
    }
    return QWidget::eventFilter(watched, e);
}

void CLineNumberGutter::highlightCurrentLine() {
    // A faint band in the text colour over the editor's own background.
    const QPalette pal = editor_->palette();
    QTextEdit::ExtraSelection line;
    // The band is 7% of the way from the base colour toward the text colour.
    line.format.setBackground(blend(pal.color(QPalette::Base), pal.color(QPalette::Text), 0.07));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = editor_->textCursor();
    line.cursor.clearSelection();
    editor_->setExtraSelections({line});
}

std::pair<int, int> CLineNumberGutter::visibleLines() const {
    auto *e = static_cast<const QPlainTextEdit *>(editor_);
    // Returns the 1-based numbers of the blocks at the top and bottom pixel rows of the viewport.
    const QTextBlock first = e->cursorForPosition(QPoint(0, 0)).block();
    const QTextBlock last = e->cursorForPosition(QPoint(0, e->viewport()->height() - 1)).block();
    return {first.blockNumber() + 1, last.blockNumber() + 1};
}

void CLineNumberGutter::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    const QPalette pal = editor_->palette();
    const QColor base = pal.color(QPalette::Base), textColour = pal.color(QPalette::Text);
    p.fillRect(event->rect(), blend(base, textColour, 0.04));
    p.setFont(editor_->font());
    const int current = editor_->textCursor().blockNumber();
    const int h = editor_->fontMetrics().height();
    // The first block on screen, from the editor's scroll position.
    QTextBlock block = editor_->cursorForPosition(QPoint(0, 0)).block();
    // This offset converts the editor's viewport coordinates into the strip's coordinates.
    const int dy = editor_->viewport()->geometry().top() - geometry().top();
    while (block.isValid()) {
        const QRect r = editor_->cursorRect(QTextCursor(block));
        const int top = r.top() + dy;
        // Drawing stops at the first block below the repaint area.
        if (top > event->rect().bottom()) break;
        if (block.isVisible() && top + h >= event->rect().top()) {
            // The caret's line is drawn at 85% toward the text colour, and other lines at 45%.
            p.setPen(blend(base, textColour, block.blockNumber() == current ? 0.85 : 0.45));
            p.drawText(0, top, width() - 5, h, Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(block.blockNumber() + 1));
        }
        block = block.next();
    }
}

} // namespace tolvex

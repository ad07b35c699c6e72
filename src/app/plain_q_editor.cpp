/*
 * Turns Ctrl+Enter (the caret's line) and Ctrl+E (the selection, else the caret's line) into
 * runRequested, with Shift passed as runAsIs; other keys go to QPlainTextEdit.
 */
#include "app/plain_q_editor.h"

#include "editor/fonts_colors.h"

#include <QKeyEvent>
#include <QTextBlock>

namespace tolvex {

CPlainQEditor::CPlainQEditor(QWidget *parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("QEditor"));
    setFont(FontsColors().font(SourceFont));
    // Setting the background also reapplies the default text colour to the Text role.
    SetBackground(FontsColors().qcolor(ceBackground));
}

void CPlainQEditor::SetBackground(const QColor &colour) {
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Text, FontsColors().qcolor(ceDefault));
    setPalette(p);
}

QString CPlainQEditor::CurrentLine() const {
    return textCursor().block().text();
}

QString CPlainQEditor::SelectionOrLine() const {
    QString s = textCursor().selectedText();
    if (s.isEmpty()) return CurrentLine();
    // selectedText marks line breaks with U+2029; converting them gives the query real newlines.
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return s;
}

void CPlainQEditor::keyPressEvent(QKeyEvent *event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (ctrl && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        const QString q = CurrentLine();
        // The key is accepted even when the line is blank, so Ctrl+Enter never inserts a newline,
        // and nothing runs.
        if (!q.trimmed().isEmpty()) emit runRequested(q, shift);
        return;
    }
    if (ctrl && event->key() == Qt::Key_E) {
        event->accept();
        const QString q = SelectionOrLine();
        if (!q.trimmed().isEmpty()) emit runRequested(q, shift);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace tolvex

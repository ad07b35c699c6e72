/*
 * Implements the quick-connect box. CConnectComboButton is an editable combo box whose items show
 * masked connection strings, with the real strings kept as item data. CConnectEdit is its line
 * edit, and it asks the box for the active string and server path so it can paint a grey status
 * after the typed text. Both read the connection through the pointer that SetConnection stores.
 * Enter in either widget, or a choice from the drop-down, emits connectRequested. A list
 * activation counts only while hidePopup has fromList_ set.
 */
#include "servers/connect_combo.h"

#include "base/connection_string.h"
#include "workbench/active_connection.h"

#include <QFontDatabase>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolTip>

namespace tolvex::servers {

CConnectEdit::CConnectEdit(CConnectComboButton *box) : QLineEdit(box), box_(box) {
    setObjectName(QStringLiteral("QuickConnectEdit"));
    setPlaceholderText(QStringLiteral("Enter symbol to connect to..."));
}

QString CConnectEdit::StatusText() const {
    const QString active = box_->ActiveText();
    if (active.isEmpty()) return QStringLiteral("Disconnected");
    // The field usually shows the masked form (ShowConnection, list items), so both the real and
    // the masked active string count as current.
    if (text() != active && text() != MaskPassword(active)) return QStringLiteral("<- Not Current!");
    const QString path = box_->ActivePath();
    // Only the first line of a multi-line path is shown; an empty path gives an empty status,
    // which paintEvent skips.
    return path.section(QLatin1Char('\n'), 0, 0);
}

void CConnectEdit::paintEvent(QPaintEvent *event) {
    QLineEdit::paintEvent(event);
    // An empty box shows its prompt; the status bar says that nothing is
    // connected.
    if (text().isEmpty()) return;
    const QString status = StatusText();
    if (status.isEmpty()) return;
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this);
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // The status area starts 2 px past the typed text and runs to the right edge of the contents,
    // shrunk by 1 px on each side. For example, contents 10..290 and text width 200 give 213..289
    // (77 px). Text that fills the field leaves no width, and nothing is drawn.
    QRect area(contents.left() + textWidth + 2, contents.top(), 0, contents.height());
    area.setRight(contents.right());
    area.adjust(1, 1, -1, -1);
    if (area.width() <= 0) return;
    QPainter p(this);
    // The base colour is painted first so the status sits on a clean background inside the field.
    p.fillRect(area, palette().color(QPalette::Base));
    p.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    // Long statuses are cut with an ellipsis to the free width and kept against the right edge.
    const QString shown = p.fontMetrics().elidedText(status, Qt::ElideRight, area.width());
    p.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CConnectEdit::keyPressEvent(QKeyEvent *event) {
    // Enter is consumed here and not passed to QLineEdit, so only enterPressed reacts to it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit enterPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

CConnectComboButton::CConnectComboButton(QWidget *parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("QuickConnect"));
    setEditable(true);
    // With NoInsert, Enter never adds the typed text as an item; items come only from AddToList,
    // with masked display text and real data.
    setInsertPolicy(QComboBox::NoInsert);
    setFixedWidth(300);
    edit_ = new CConnectEdit(this);
    setLineEdit(edit_);
    // Without a completer, typing is not completed against the masked item texts.
    setCompleter(nullptr);
    connect(edit_, &CConnectEdit::enterPressed, this, &CConnectComboButton::connectRequested);
    // activated is also emitted when the box loses focus; it only connects when it follows a
    // closed list.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (!fromList_) return;
        fromList_ = false;
        emit connectRequested();
    });
    // The status depends on the text, so every edit repaints the field.
    connect(edit_, &QLineEdit::textChanged, edit_, qOverload<>(&QWidget::update));
}

void CConnectComboButton::AddToList(const QString &text) {
    if (text.isEmpty()) return;
    // Duplicates are judged on the normalised real strings, not on the exact text.
    const QString server = NormaliseConnectionString(text);
    for (int i = 0; i < count(); ++i)
        if (NormaliseConnectionString(itemData(i).toString()) == server) return;
    // Adding an item can change the edit text (the first item becomes current), so the typed text
    // is saved and put back.
    const QString keep = edit_->text();
    addItem(MaskPassword(text), text);
    edit_->setText(keep);
}

QStringList CConnectComboButton::List() const {
    QStringList l;
    for (int i = 0; i < count(); ++i) l << itemData(i).toString();
    return l;
}

void CConnectComboButton::ShowConnection(const QString &conn) {
    shown_ = conn;
    setEditText(MaskPassword(conn));
}

QString CConnectComboButton::RealText() const {
    const QString text = edit_->text();
    if (!shown_.isEmpty() && text == MaskPassword(shown_)) return shown_;
    // findText matches the masked display text exactly, case included, and the item's data gives
    // the real string.
    const int i = findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (i >= 0) return itemData(i).toString();
    return text;
}

void CConnectComboButton::SetList(const QStringList &items) {
    // clear() and the additions disturb the field, so its text is restored; AddToList drops empty
    // and duplicate entries.
    const QString keep = edit_->text();
    clear();
    for (const QString &s : items) AddToList(s);
    edit_->setText(keep);
}

void CConnectComboButton::ClearHistory() {
    clear();
    // Forgetting shown_ keeps RealText from returning the old string behind an equal masked text.
    shown_.clear();
    edit_->clear();
}

QString CConnectComboButton::ToolTipText() const {
    const QString path = ActivePath();
    if (!path.isEmpty()) return path;
    const QString active = ActiveText();
    return active.isEmpty() ? QStringLiteral("Disconnected") : QStringLiteral("Not in server tree");
}

bool CConnectComboButton::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        // The tool tip is computed on each request, so it always reflects the current connection.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), ToolTipText(), this);
        return true;
    }
    return QComboBox::event(event);
}

} // namespace tolvex::servers

namespace tolvex::servers {

void CConnectComboButton::hidePopup() {
    // The flag lasts until the event loop's next turn (zero timer), long enough for the activation
    // that closing the list triggers.
    fromList_ = true;
    QComboBox::hidePopup();
    QTimer::singleShot(0, this, [this] { fromList_ = false; });
}

void CConnectComboButton::keyPressEvent(QKeyEvent *event) {
    // Enter reaching the box itself, not its edit, gets the same treatment.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit connectRequested();
        return;
    }
    QComboBox::keyPressEvent(event);
}

QString CConnectComboButton::ActiveText() const {
    // With no connection set, the text is empty and the box reads as disconnected.
    return connection_ ? connection_->Active() : QString();
}

QString CConnectComboButton::ActivePath() const {
    return connection_ ? connection_->ActiveServerPath() : QString();
}

} // namespace tolvex::servers

/*
 * Builds the dump text of a dialog in two passes. First it makes a map from each field to the
 * label that names it, taken from label buddies and form rows. Then it walks every descendant
 * widget in findChildren order and writes one line for each visible widget of a known kind,
 * reading labels through labelOf, which falls back to the object name. Widgets of any other kind
 * add nothing.
 */
#include "ui/dialog_dump.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

namespace tolvex {
namespace {

// Turns a caption into plain text by dropping every '&', trimming the ends and chopping one
// trailing colon, so "&Name: " becomes "Name".
QString plain(QString text) {
    text.remove(QLatin1Char('&'));
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':'))) text.chop(1);
    return text;
}

// Newlines are replaced before the length check, so each escaped "\n" counts as two of the 200
// characters kept before "..." is added.
QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return text.size() > 200 ? text.left(200) + QStringLiteral("...") : text;
}

} // namespace

QString DialogDumpText(const QWidget *dialog) {
    if (!dialog) return QString();
    // The label of each field: a label's buddy, or the field of its form row.
    QHash<const QWidget *, QString> labels;
    // Buddies go in first; a form row inserted later for the same field replaces its buddy's
    // label, since QHash::insert overwrites.
    for (const QLabel *l : dialog->findChildren<QLabel *>())
        if (l->buddy()) labels.insert(l->buddy(), plain(l->text()));
    for (const QFormLayout *form : dialog->findChildren<QFormLayout *>())
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *li = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *fi = form->itemAt(row, QFormLayout::FieldRole);
            // Only a QLabel in the label role names a row; rows without one leave their field to a
            // buddy or to its object name.
            const auto *l = li ? qobject_cast<QLabel *>(li->widget()) : nullptr;
            if (l && fi && fi->widget()) labels.insert(fi->widget(), plain(l->text()));
        }
    auto labelOf = [&](const QWidget *w) {
        const QString l = labels.value(w);
        return l.isEmpty() ? w->objectName() : l;
    };
    QString out = QStringLiteral("caption: ") + dialog->windowTitle() + QLatin1Char('\n');
    for (const QWidget *w : dialog->findChildren<QWidget *>()) {
        // isVisibleTo judges visibility relative to the dialog, so a dialog that is not yet shown
        // still dumps its fields, while widgets on hidden pages are skipped.
        if (!w->isVisibleTo(dialog)) continue;
        // The line edit inside a combo box or spin box is the box's.
        const QWidget *p = w->parentWidget();
        if (qobject_cast<const QComboBox *>(p) || qobject_cast<const QAbstractSpinBox *>(p)) continue;
        if (const auto *e = qobject_cast<const QLineEdit *>(w)) {
            // Every echo mode other than Normal, such as Password, writes "(hidden)" in place of
            // the text.
            const QString value = e->echoMode() == QLineEdit::Normal ? e->text() : QStringLiteral("(hidden)");
            out += labelOf(w) + QStringLiteral(": ") + value + QLatin1Char('\n');
        } else if (const auto *c = qobject_cast<const QComboBox *>(w)) {
            out += labelOf(w) + QStringLiteral(": ") + c->currentText() + QLatin1Char('\n');
        } else if (const auto *s = qobject_cast<const QAbstractSpinBox *>(w)) {
            out += labelOf(w) + QStringLiteral(": ") + s->text() + QLatin1Char('\n');
        } else if (const auto *t = qobject_cast<const QPlainTextEdit *>(w)) {
            out += labelOf(w) + QStringLiteral(": ") + oneLine(t->toPlainText()) + QLatin1Char('\n');
        } else if (const auto *t = qobject_cast<const QTextEdit *>(w)) {
            out += labelOf(w) + QStringLiteral(": ") + oneLine(t->toPlainText()) + QLatin1Char('\n');
        } else if (const auto *b = qobject_cast<const QCheckBox *>(w)) {
            // Check boxes and radio buttons print their own caption and never go through the label
            // map.
            out += (b->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + plain(b->text()) +
                   QLatin1Char('\n');
        } else if (const auto *r = qobject_cast<const QRadioButton *>(w)) {
            out += (r->isChecked() ? QStringLiteral("(o) ") : QStringLiteral("( ) ")) + plain(r->text()) +
                   QLatin1Char('\n');
        } else if (const auto *b = qobject_cast<const QPushButton *>(w)) {
            // A disabled button gets " (off)" after its caption; an enabled one gets nothing
            // extra.
            out += QStringLiteral("button: ") + plain(b->text()) +
                   (b->isEnabled() ? QString() : QStringLiteral(" (off)")) + QLatin1Char('\n');
        }
    }
    return out;
}

} // namespace tolvex

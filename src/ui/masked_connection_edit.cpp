/*
 * Shows a connection string with its password masked while keeping the real string in real_;
 * Unmask splices the real password back behind the user's edits to the rest.
 */
#include "ui/masked_connection_edit.h"

#include "base/connection_string.h"

namespace tolvex {
namespace {

const QString Mask = QStringLiteral("***");

// Where the password of a connection string begins, -1 when it has none.
qsizetype passwordStart(const QString &text) {
    // The mask's offset at the end of the masked form is taken as where the password begins; text
    // already ending in the mask counts too.
    const QString masked = MaskPassword(text);
    if (masked == text && !text.endsWith(Mask)) return -1;
    return masked.size() - Mask.size();
}

} // namespace

MaskedConnectionEdit::MaskedConnectionEdit(QWidget *parent) : QLineEdit(parent) {}

QString MaskedConnectionEdit::Unmask(const QString &shown, const QString &real) {
    const qsizetype at = passwordStart(shown), realAt = passwordStart(real);
    // A tail other than exactly the mask is a password the user typed, kept as shown.
    if (at < 0 || realAt < 0 || shown.mid(at) != Mask) return shown;
    return shown.left(at) + real.mid(realAt);
}

void MaskedConnectionEdit::setConnectionText(const QString &text) {
    real_ = text;
    const QString shown = revealed_ ? text : MaskPassword(text);
    // Skips setText when the shown text already matches, so the cursor and the edit history stay.
    if (QLineEdit::text() != shown) setText(shown);
}

QString MaskedConnectionEdit::connectionText() const {
    return revealed_ ? text() : Unmask(text(), real_);
}

void MaskedConnectionEdit::setRevealed(bool revealed) {
    if (revealed == revealed_) return;
    // Read before revealed_ flips, since connectionText decides by it.
    const QString real = connectionText();
    revealed_ = revealed;
    setConnectionText(real);
}

} // namespace tolvex

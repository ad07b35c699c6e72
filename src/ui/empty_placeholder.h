// A line of grey text in the middle of an item view while its model has no
// rows: says what fills the view. Drawn over the viewport by a label that
// lets the mouse through, so the model, the view's dump and its keys stay as
// they are.
#pragma once

#include <QString>

class QAbstractItemView;
class QLabel;

namespace tolvex {

// Shows text in view's viewport whenever the view's model (set now or
// later) has no top-level rows. Calling it again changes the text.
void SetEmptyPlaceholder(QAbstractItemView *view, const QString &text);

// The text shown now ("" while the view has rows or has no placeholder).
QString EmptyPlaceholderShown(const QAbstractItemView *view);

} // namespace tolvex

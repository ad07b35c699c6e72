/*
 * Puts placeholder text in a label that is a child of the view's viewport and is found again by
 * its object name. The label watches the view's Show and the viewport's Resize through an event
 * filter, and the model's row, reset and layout signals. Each refresh checks again which model the
 * view holds, resizes the label to the viewport, and shows it only while the root has no rows and
 * the text is not empty.
 */
#include "ui/empty_placeholder.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace tolvex {
namespace {

const char *const PlaceholderName = "emptyPlaceholder";

// Keeps the label over the viewport and shown only while the model is empty.
class Placeholder : public QLabel {
  public:
    // The viewport is the parent, which is why find searches only its direct children.
    explicit Placeholder(QAbstractItemView *view) : QLabel(view->viewport()), view_(view) {
        setObjectName(QLatin1String(PlaceholderName));
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setMargin(12);
        // Mouse events go through to the view underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        QPalette p = palette();
        // Uses the palette's disabled text colour for the active state, giving the grey look.
        p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
        setPalette(p);
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
        watchModel();
    }

    void refresh() {
        // setModel sends no signal: the model is looked at again here.
        if (model_ != view_->model()) watchModel();
        resize(view_->viewport()->size());
        // Rows are counted under the view's root index; a view with no model counts as empty.
        const bool empty = !view_->model() || view_->model()->rowCount(view_->rootIndex()) == 0;
        // Empty text keeps the label hidden even when the model has no rows.
        setVisible(empty && !text().isEmpty());
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (watched == view_->viewport() && e->type() == QEvent::Resize) resize(view_->viewport()->size());
        if (watched == view_ && e->type() == QEvent::Show) refresh();
        // Returning false passes every event on to the view and viewport unchanged.
        return false;
    }

  private:
    void watchModel() {
        // The old model is disconnected so it no longer triggers refreshes; QPointer is null if
        // that model was deleted, which skips the disconnect.
        if (model_) disconnect(model_, nullptr, this, nullptr);
        model_ = view_->model();
        if (!model_) return;
        const auto r = [this] { refresh(); };
        connect(model_, &QAbstractItemModel::rowsInserted, this, r);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, r);
        connect(model_, &QAbstractItemModel::modelReset, this, r);
        connect(model_, &QAbstractItemModel::layoutChanged, this, r);
    }

    QAbstractItemView *view_;
    QPointer<QAbstractItemModel> model_;
};

Placeholder *find(const QAbstractItemView *view) {
    return view->viewport()->findChild<Placeholder *>(QLatin1String(PlaceholderName),
                                                      Qt::FindDirectChildrenOnly);
}

} // namespace

void SetEmptyPlaceholder(QAbstractItemView *view, const QString &text) {
    Placeholder *p = find(view);
    // A second call reuses the existing label and only changes its text.
    if (!p) p = new Placeholder(view);
    p->setText(text);
    p->refresh();
}

QString EmptyPlaceholderShown(const QAbstractItemView *view) {
    const Placeholder *p = find(view);
    if (!p) return {};
    // Follows the model as it is now, whether or not a paint has run yet.
    const_cast<Placeholder *>(p)->refresh();
    // Visibility is judged relative to the viewport, so the result does not depend on whether the
    // view itself is shown.
    return p->isVisibleTo(view->viewport()) ? p->text() : QString();
}

} // namespace tolvex

/*
 * Keeps two dynamic properties on each top-level window: how many nested loops it is inside, and
 * whether it has been retired. NestedLoopScope raises the count for its lifetime and lowers it on
 * destruction. When the count returns to zero on a retired window, the window is deleted at once
 * if hidden, or else when it next hides. RetireWindow deletes a window right away only when no
 * loop is running. ExecMenu and ExecDialog wrap exec() in a scope.
 */
#include "ui/window_lifetime.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QThread>

namespace tolvex {
namespace {

const char *const kBusy = "tolvexNestedLoops";
const char *const kRetired = "tolvexRetired";

bool onInterfaceThread() {
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Deletes a retired window once it is hidden (by "Close", its close
// button or hide()).
class DeleteWhenHidden : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Returning false lets the Hide event still reach the window, and deleteLater defers the
        // deletion until control is back in the event loop.
        if (watched == parent() && event->type() == QEvent::Hide) watched->deleteLater();
        return false;
    }
};

void finishRetired(QWidget *w) {
    if (!w->isVisible()) {
        w->deleteLater();
        return;
    }
    w->installEventFilter(new DeleteWhenHidden(w));
}

} // namespace

NestedLoopScope::NestedLoopScope(QWidget *widget) {
    if (!widget || !onInterfaceThread()) return;
    window_ = widget->window();
    // A property that was never set reads as 0, so the first scope sets the depth to 1.
    window_->setProperty(kBusy, window_->property(kBusy).toInt() + 1);
}

NestedLoopScope::~NestedLoopScope() {
    if (!window_) return;
    const int depth = window_->property(kBusy).toInt() - 1;
    window_->setProperty(kBusy, depth);
    // Only the outermost scope finishes a retired window. window_ becomes null if the window is
    // deleted meanwhile.
    if (depth == 0 && window_->property(kRetired).toBool()) finishRetired(window_);
}

bool NestedLoopScope::windowRetired() const {
    return !window_ || window_->property(kRetired).toBool();
}

bool WindowInNestedLoop(const QWidget *widget) {
    return widget && widget->window()->property(kBusy).toInt() > 0;
}

bool WindowRetired(const QWidget *widget) {
    return widget && widget->window()->property(kRetired).toBool();
}

void RetireWindow(QWidget *window, const std::function<void()> &sayGone) {
    // A second retirement returns here, so sayGone runs at most once.
    if (!window || window->property(kRetired).toBool()) return;
    window->setProperty(kRetired, true);
    if (!WindowInNestedLoop(window)) {
        window->hide();
        window->deleteLater();
        return;
    }
    if (sayGone) sayGone();
}

QAction *ExecMenu(QMenu *menu, const QPoint &globalPos) {
    QPointer<QMenu> guarded(menu);
    QWidget *owner = menu->parentWidget();
    NestedLoopScope scope(owner ? owner : menu);
    QPointer<QAction> chosen = menu->exec(globalPos);
    // If the menu was deleted during exec, null is returned even when an action was chosen.
    return guarded ? chosen.data() : nullptr;
}

void RunContextMenu(QMenu *menu, const QPoint &globalPos) {
    QPointer<QMenu> guarded(menu);
    ExecMenu(menu, globalPos);
    // If the menu was deleted along with its parent, guarded is null and this delete does nothing.
    delete guarded.data();
}

int ExecDialog(QDialog *dialog) {
    NestedLoopScope scope(dialog->parentWidget() ? dialog->parentWidget() : dialog);
    return dialog->exec();
}

} // namespace tolvex

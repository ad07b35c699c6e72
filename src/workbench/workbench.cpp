#include "workbench/workbench.h"

#include <QDockWidget>

#include <algorithm>

namespace tolvex {

Workbench::Workbench(QMainWindow *window)
    : QObject(window), window_(window), connection_(new ActiveConnection(this)), commands_(window) {
    connection_->setPromptParent(window);
}

Workbench::~Workbench() = default;

void Workbench::addPane(const PaneSpec &pane) {
    auto at = std::upper_bound(panes_.begin(), panes_.end(), pane.order,
                               [](int order, const PaneSpec &p) { return order < p.order; });
    panes_.insert(at, pane);
}

QVector<QDockWidget *> Workbench::panes() const {
    QVector<QDockWidget *> out;
    for (const PaneSpec &p : panes_) out << p.dock;
    return out;
}

void Workbench::addDump(const QString &name, std::function<QString()> text) {
    if (!dumps_.contains(name)) dumpOrder_ << name;
    dumps_.insert(name, std::move(text));
}

QString Workbench::dump(const QString &name) const {
    const auto it = dumps_.find(name);
    return it == dumps_.end() ? QString() : (*it)();
}

QStringList Workbench::dumpNames() const {
    return dumpOrder_;
}

} // namespace tolvex

/*
 * Implements the Workbench's registries and the item-selecting helper that panes hand to the
 * end-to-end hook. SelectItemByText searches a view's model depth first for a row whose first
 * cell, or whose tab-joined cells, equal a dump line, then makes it current or adds it to the
 * selection. The Workbench keeps its panes sorted by order and its dumps by name in the order of
 * their first adding. It queues second-phase functions until finishRegistration runs them, and
 * keeps services in a hash keyed by type.
 */
#include "workbench/workbench.h"

#include <QAbstractItemView>
#include <QDockWidget>
#include <QItemSelectionModel>

#include <algorithm>

namespace tolvex {

// With a null view or a view without a model there is nothing to search, and the result is false.
bool SelectItemByText(QAbstractItemView *view, const QString &line, bool extend) {
    const QAbstractItemModel *m = view ? view->model() : nullptr;
    if (!m) return false;
    // Joins the display text of every column of the row with tabs; a row showing "a" and "1.5"
    // gives "a\t1.5", the form a tabbed dump line takes.
    auto rowText = [m](const QModelIndex &first) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(first.parent()); ++c)
            cells << m->index(first.row(), c, first.parent()).data(Qt::DisplayRole).toString();
        return cells.join(QLatin1Char('\t'));
    };
    // Held in a std::function so the lambda can call itself; a row's children are searched before
    // its next sibling.
    std::function<QModelIndex(const QModelIndex &)> find = [&](const QModelIndex &parent) {
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            // A line matches either the first column alone (tree dumps) or the whole row joined
            // (table-like dumps).
            if (i.data(Qt::DisplayRole).toString() == line || rowText(i) == line) return i;
            if (const QModelIndex below = find(i); below.isValid()) return below;
        }
        return QModelIndex();
    };
    const QModelIndex found = find(view->rootIndex());
    if (!found.isValid()) return false;
    // Select|Rows through the selection model adds the whole row and keeps what was selected;
    // without extend, or without a selection model, the view's own setCurrentIndex decides the
    // selection.
    if (extend && view->selectionModel())
        view->selectionModel()->setCurrentIndex(found,
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    else
        view->setCurrentIndex(found);
    view->scrollTo(found);
    return true;
}

Workbench::Workbench(QMainWindow *window)
    : QObject(window), window_(window), connection_(new ActiveConnection(this)), commands_(window) {
    connection_->setPromptParent(window);
}

Workbench::~Workbench() = default;

void Workbench::addPane(const PaneSpec &pane) {
    // upper_bound puts a new pane after every pane of equal order, so equal orders keep the order
    // they were added in: with orders 10, 20, 20 a new 20 goes last.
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
    // Only a name's first adding records its place; adding it again swaps the function but keeps
    // its position in dumpNames().
    if (!dumps_.contains(name)) dumpOrder_ << name;
    dumps_.insert(name, std::move(text));
}

QString Workbench::dump(const QString &name) const {
    const auto it = dumps_.find(name);
    // An unknown name gives an empty text; the function runs on each call, so the dump shows the
    // pane as it is now.
    return it == dumps_.end() ? QString() : (*it)();
}

// Before finishRegistration the function waits in the queue; after it, the function runs at once.
void Workbench::whenAllRegistered(std::function<void()> f) {
    if (registered_)
        f();
    else
        secondPhase_.push_back(std::move(f));
}

void Workbench::finishRegistration() {
    registered_ = true;
    // A function of the phase may add another: it runs at once.
    std::vector<std::function<void()>> phase = std::move(secondPhase_);
    secondPhase_.clear();
    for (auto &f : phase) f();
}

QStringList Workbench::serviceNames() const {
    QStringList out;
    // A service provided as null keeps its key but is left out; the names come from
    // type_info::name, whose form depends on the compiler.
    for (auto it = services_.cbegin(); it != services_.cend(); ++it)
        if (it.value()) out << QString::fromLatin1(it.key().name());
    out.sort();
    return out;
}

QStringList Workbench::dumpNames() const {
    return dumpOrder_;
}

} // namespace tolvex

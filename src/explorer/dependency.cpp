/*
 * The Dependency Explorer: open shows the chosen entity as the only item, then walks the call
 * graph on a pool thread from the model the tree keeps alive and posts the result back. showGraph
 * and fillSlice make the widget items a slice per turn of the event loop, and generation_, raised
 * by forgetItems, lets each step drop what an older walk or fill posted. Selecting an item loads
 * the user's source into the upper pane and the dependency's into the lower one, marking the
 * dependency's occurrences in the upper pane.
 */
#include "explorer/dependency.h"

#include "explorer/class_view_model.h"
#include "ui/fonts_colors.h"
#include "ui/syntax_highlighting.h"
#include "ui/window_lifetime.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tolvex {

namespace {
// Marks the "... N more" items, which stand for no entity.
constexpr int MoreRole = Qt::UserRole + 1;

// Read-only panes in the source font and editor colours, without wrapping, for function text.
QTextEdit *sourcePane(QWidget *parent, const char *name) {
    auto *e = new QTextEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    e->setAcceptRichText(false);
    e->setLineWrapMode(QTextEdit::NoWrap);
    e->setFont(FontsColors().font(SourceFont));
    QPalette p = e->palette();
    p.setColor(QPalette::Base, FontsColors().qcolor(ceBackground));
    p.setColor(QPalette::Text, FontsColors().qcolor(ceDefault));
    e->setPalette(p);
    return e;
}
} // namespace

CDlgDependency::CDlgDependency(QWidget *parent) : QDialog(parent, Qt::Window) {
    setObjectName(QStringLiteral("DependencyExplorer"));
    setWindowTitle(QStringLiteral("Dependency Explorer"));
    setModal(false);
    resize(900, 600);

    graph_ = new QTreeWidget(this);
    graph_->setObjectName(QStringLiteral("callGraph"));
    graph_->setHeaderHidden(true);
    graph_->setRootIsDecorated(true);
    graph_->setUniformRowHeights(true);
    upper_ = sourcePane(this, "userSource");
    lower_ = sourcePane(this, "dependencySource");
    upperLabel_ = new QLabel(QStringLiteral("User"), this);
    upperLabel_->setObjectName(QStringLiteral("userLabel"));
    lowerLabel_ = new QLabel(QStringLiteral("Dependency"), this);
    lowerLabel_->setObjectName(QStringLiteral("dependencyLabel"));

    auto *sources = new QWidget(this);
    auto *sl = new QVBoxLayout(sources);
    sl->setContentsMargins(0, 0, 0, 0);
    auto *caption1 = new QLabel(QStringLiteral("User/Caller"), sources);
    auto *caption2 = new QLabel(QStringLiteral("Dependency"), sources);
    auto *row1 = new QHBoxLayout;
    row1->addWidget(caption1);
    row1->addWidget(upperLabel_, 1);
    auto *row2 = new QHBoxLayout;
    row2->addWidget(caption2);
    row2->addWidget(lowerLabel_, 1);
    sl->addLayout(row1);
    sl->addWidget(upper_, 1);
    sl->addLayout(row2);
    sl->addWidget(lower_, 1);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(graph_);
    split->addWidget(sources);
    split->setStretchFactor(1, 2);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("walkStatus"));

    auto *buttons = new QDialogButtonBox(this);
    auto *asText = buttons->addButton(QStringLiteral("Call graph as text"), QDialogButtonBox::ActionRole);
    auto *show = buttons->addButton(QStringLiteral("Show in &Namespaces"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    connect(asText, &QPushButton::clicked, this, &CDlgDependency::showCallGraphText);
    connect(show, &QPushButton::clicked, this, &CDlgDependency::showInNamespaces);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgDependency::reject);

    auto *l = new QVBoxLayout(this);
    l->addWidget(split, 1);
    l->addWidget(status_);
    l->addWidget(buttons);

    // Each change of current item reloads the two panes for the edge that item stands for.
    connect(graph_, &QTreeWidget::currentItemChanged, this, [this] { onSelectionChanged(); });
}

void CDlgDependency::open(std::shared_ptr<const NamespaceTree> tree, const CQEntity &entity, Mode mode) {
    // Drops a walk or fill still running for an earlier open and frees its detached items.
    forgetItems();
    tree_ = std::move(tree);
    mode_ = mode;
    graph_->clear();
    upperName_.clear();
    lowerName_.clear();
    marked_.clear();
    graphText_.clear();
    upper_->clear();
    lower_->clear();
    upperLabel_->setText(QStringLiteral("User"));
    lowerLabel_->setText(QStringLiteral("Dependency"));

    // Dependencies mode always shows the function icon; the other mode takes the entity's kind
    // value as the image index.
    const int topImage = mode == Dependencies ? tree_image::Function : int(entity.Kind());
    auto *top = new QTreeWidgetItem(graph_, {entity.FullName()});
    top->setIcon(0, CClassViewModel::icon(topImage));
    graph_->setCurrentItem(top);
    onSelectionChanged();
    hide();
    show();
    raise();
    activateWindow();

    // The walk reads the model the tree keeps alive; a newer open drops
    // what an older walk finds.
    walking_ = true;
    status_->setText(QStringLiteral("Walking the call graph..."));
    // Copied for the walk; showGraph and fillSlice compare it with generation_ to drop stale
    // results.
    const quint64 generation = generation_;
    // Dependencies are walked only for a function; any other case walks the users.
    const bool dependencies = mode == Dependencies && entity.Kind() == EntityKind::Function;
    QPointer<CDlgDependency> self(this);
    // The tree is captured by value so the model, and the entity e points into, outlive the walk;
    // self turns null if the dialog goes first.
    QThreadPool::globalInstance()->start([self, tree = tree_, e = &entity, dependencies, generation] {
        auto graph = std::make_shared<NamespaceModel::CallGraph>(tree->Model()->Walk(*e, dependencies));
        std::shared_ptr<const NamespaceModel::CallGraph> shown = graph;
        // Line ends become CRLF on the worker; showCallGraphText turns them back into LF for its
        // view.
        graph->text.replace(u'\n', QLatin1String("\r\n"));
        graph->text += QStringLiteral("\r\n");
        // Posted to qApp rather than to the dialog, so it runs on the interface thread and self is
        // checked there.
        QMetaObject::invokeMethod(
            qApp,
            [self, shown = std::move(shown), generation] {
                if (self) self->showGraph(shown, generation);
            },
            Qt::QueuedConnection);
    });
}

void CDlgDependency::showGraph(std::shared_ptr<const NamespaceModel::CallGraph> graph, quint64 generation) {
    // An emptied widget (after reject) also drops the graph.
    if (generation != generation_ || graph_->topLevelItemCount() == 0) return;
    // The items are made a slice per turn of the event loop, detached, and
    // put in place at once when all are made.
    made_.clear();
    made_.reserve(graph->nodes.size());
    madeTop_.clear();
    fillSlice(std::move(graph), generation);
}

void CDlgDependency::fillSlice(std::shared_ptr<const NamespaceModel::CallGraph> graph, quint64 generation) {
    if (generation != generation_) return; // dropped by forgetItems()
    // At most SliceItems items a turn, so N nodes take about N / SliceItems turns.
    const size_t end = std::min(graph->nodes.size(), made_.size() + SliceItems);
    while (made_.size() < end) {
        // Nodes are made in order and a child is hung on made_[parent], so a parent's index must
        // come before its children's.
        const NamespaceModel::CallGraph::Node &n = graph->nodes[made_.size()];
        auto *item = new QTreeWidgetItem(QStringList{n.name});
        if (n.image >= 0)
            item->setIcon(0, CClassViewModel::icon(n.image));
        else
            item->setData(0, MoreRole, true);
        if (n.parent < 0)
            madeTop_.append(item);
        else
            made_[size_t(n.parent)]->addChild(item);
        made_.push_back(item);
    }
    if (made_.size() < graph->nodes.size()) {
        // The timer has this as context, so it is dropped if the dialog is destroyed.
        QTimer::singleShot(0, this, [this, graph = std::move(graph), generation]() mutable {
            fillSlice(std::move(graph), generation);
        });
        return;
    }
    // All items go in at once under the one top item open made.
    QTreeWidgetItem *top = graph_->topLevelItem(0);
    top->addChildren(madeTop_);
    madeTop_.clear();
    made_.clear();
    top->setExpanded(true);
    graphText_ = graph->text;
    walking_ = false;
    status_->setText(graph->cut ? QStringLiteral("The graph is cut where it says \"... N more\".")
                                : QString());
    emit graphShown();
}

void CDlgDependency::forgetItems() {
    ++generation_;
    // Items of madeTop_ are not in the widget yet, so they must be deleted here; their children go
    // with them.
    qDeleteAll(madeTop_); // made but not yet in place
    madeTop_.clear();
    made_.clear();
    walking_ = false;
}

void CDlgDependency::reject() {
    QDialog::reject();
    forgetItems();
    status_->clear();
    graph_->clear();
    graphText_.clear();
    // Releasing the tree lets the model go while the window is closed.
    tree_.reset();
}

void CDlgDependency::onSelectionChanged() {
    QTreeWidgetItem *s = graph_->currentItem();
    if (!s || !tree_ || s->data(0, MoreRole).toBool()) return;
    QTreeWidgetItem *p = s->parent();
    // The top item is both ends of its own edge.
    const QString sText = s->text(0);
    const QString pText = p ? p->text(0) : sText;
    // In Users mode the selected item uses its parent; otherwise it is its parent's dependency.
    // For the top item both are its own name.
    const QString user = mode_ == Users ? sText : pText;
    const QString dep = mode_ == Users ? pText : sText;

    // A pane is reloaded only when its name changed.
    if (user != upperName_) showSource(upper_, user, true);
    // After the upper pane reloads, marked_ is empty, so the dependency is marked afresh in the
    // new text.
    mark(dep);
    if (dep != lowerName_) showSource(lower_, dep, false);
    upperName_ = user;
    lowerName_ = dep;
    upperLabel_->setText(user);
    lowerLabel_->setText(dep);
}

void CDlgDependency::showSource(QTextEdit *pane, const QString &name, bool onlyFunctions) {
    const NamespaceModel &model = *tree_->Model();
    const CQEntity *e = model.Find(name);
    // The upper pane shows only functions; for any other user it keeps its previous text.
    if (onlyFunctions && (!e || e->Kind() != EntityKind::Function)) return;
    QString text;
    if (!e)
        text = name + QStringLiteral(" (undefined)");
    else if (e->Kind() == EntityKind::Function)
        text = e->FullName() + u':' + static_cast<const CQFunction *>(e)->Body();
    else
        text = name;
    pane->setPlainText(text);
    CSyntaxHighlighting colour(pane);
    colour.ColorText();
    colour.ApplyRegions();
    // New text carries no marks, so nothing is marked any more.
    if (pane == upper_) marked_.clear();
}

void CDlgDependency::mark(const QString &name) {
    if (name == marked_) return;
    CSyntaxHighlighting h(upper_);
    // The previous name is painted back with the background colour before the new one is marked.
    if (!marked_.isEmpty()) h.MarkOccurrences(marked_, FontsColors().color(ceBackground), 1, -1, -1, 1, 0);
    if (!name.isEmpty())
        h.MarkOccurrences(name, FontsColors().color(ceMarkedTextBackground), 0, -1, -1, 1, 0);
    marked_ = name;
}

void CDlgDependency::showCallGraphText() {
    // The QPointer turns null when the dialog is deleted with this window during ExecDialog.
    QPointer<QDialog> dialog = new QDialog(this);
    QDialog &d = *dialog;
    d.setWindowTitle(QStringLiteral("Call graph"));
    auto *t = new QPlainTextEdit(&d);
    t->setObjectName(QStringLiteral("callGraphText"));
    t->setReadOnly(true);
    t->setPlainText(QString(graphText_).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    t->setFont(FontsColors().font(SourceFont));
    auto *b = new QDialogButtonBox(QDialogButtonBox::Close, &d);
    connect(b, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto *l = new QVBoxLayout(&d);
    l->addWidget(t);
    l->addWidget(b);
    d.resize(600, 400);
    ExecDialog(dialog);
    delete dialog.data(); // gone already when this window went meanwhile
}

void CDlgDependency::showInNamespaces() {
    QTreeWidgetItem *s = graph_->currentItem();
    // The callback may be unset, and then the button does nothing.
    if (s && !s->data(0, MoreRole).toBool() && selectInNamespaces) selectInNamespaces(s->text(0));
}

QString CDlgDependency::dumpText() const {
    QString out;
    std::vector<std::pair<QTreeWidgetItem *, int>> stack;
    // Same depth-first walk as NamespaceTree::DumpText, over the widget's items, followed by both
    // panes.
    for (int i = graph_->topLevelItemCount() - 1; i >= 0; --i) stack.emplace_back(graph_->topLevelItem(i), 0);
    while (!stack.empty()) {
        auto [item, depth] = stack.back();
        stack.pop_back();
        out += QString(depth * 2, u' ') + item->text(0) + u'\n';
        for (int i = item->childCount() - 1; i >= 0; --i) stack.emplace_back(item->child(i), depth + 1);
    }
    out += QStringLiteral("User: ") + upperName_ + u'\n' + upper_->toPlainText() + u'\n';
    out += QStringLiteral("Dependency: ") + lowerName_ + u'\n' + lower_->toPlainText() + u'\n';
    return out;
}

} // namespace tolvex

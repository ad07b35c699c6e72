/*
 * Runs the Namespace Explorer dock, which holds a toolbar, a label naming the server, a tree view
 * over CClassViewModel and a busy bar with Cancel. For each model the NamespaceService announces,
 * a NamespaceTree is built on a pool thread and posted back to the GUI thread. There a generation
 * counter lets only the latest build install, and the full name in selectedName_ is selected
 * again. Each command checks its Can* predicate first and sends at most one q query at a time
 * through ServerTask. startTask stores the completion in taskDone_, and the finished handler hides
 * the busy bar and calls that completion once.
 */
#include "explorer/class_view.h"

#include "base/connection_string.h"
#include "base/settings.h"
#include "explorer/class_view_model.h"
#include "explorer/class_view_q.h"
#include "explorer/class_view_task.h"
#include "explorer/debugger_entry.h"
#include "explorer/dependency.h"
#include "explorer/namespace_service.h"
#include "ui/icons.h"
#include "ui/prompt.h"
#include "ui/window_lifetime.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace tolvex {

namespace {
// A Yes/No question whose default (the button Enter presses) is No, where
// the prompt service lets a caller choose the default; the platform's
// choice otherwise.
template <typename P = Prompt>
QMessageBox::StandardButton askNoByDefault(const QString &text, const QString &caption, QWidget *parent) {
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    // The requires-expression is checked at compile time against P, and only the chosen branch is
    // instantiated. A prompt type without the six-argument message overload therefore still
    // compiles and gets the five-argument call.
    if constexpr (requires {
                      P::message(text, caption, buttons, QMessageBox::Warning, parent, QMessageBox::No);
                  })
        return P::message(text, caption, buttons, QMessageBox::Warning, parent, QMessageBox::No);
    else
        return P::message(text, caption, buttons, QMessageBox::Warning, parent);
}

// Reads both QNS settings on every call, and any non-zero integer counts as on. Rebuild compares a
// fresh result with options_ to decide whether a new build is needed.
NamespaceTreeOptions treeOptions() {
    NamespaceTreeOptions o;
    o.hideReserved = GetSettingInt(key::QNSHideReserved) != 0;
    o.flattenNested = GetSettingInt(key::QNSFlattenNested) != 0;
    return o;
}
} // namespace

CClassView::CClassView(NamespaceService &service, ClassViewHost host, QWidget *parent)
    : QDockWidget(QStringLiteral("Namespace Explorer"), parent), service_(service), host_(std::move(host)) {
    setObjectName(QStringLiteral("NamespaceExplorer"));
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The "Sorting" menu button: the tree is always sorted by text; the
    // choice is kept and shown.
    auto *bar = new QToolBar(body);
    bar->setIconSize(QSize(16, 16));
    sorting_ = new QToolButton(bar);
    sorting_->setObjectName(QStringLiteral("sorting"));
    sorting_->setText(QStringLiteral("Sorting"));
    sorting_->setToolTip(QStringLiteral("Sorting"));
    sorting_->setPopupMode(QToolButton::InstantPopup);
    auto *sortMenu = new QMenu(sorting_);
    auto *sortGroup = new QActionGroup(sortMenu);
    // The four entries form one exclusive action group, so checking one unchecks the others. Only
    // the entry whose literal equals "Group by t&ype" starts out checked.
    for (const char *t : {"&Sort Alphabeticaly", "Sort by &Type", "Sort by Acc&ess", "Group by t&ype"}) {
        QAction *a = sortMenu->addAction(QString::fromLatin1(t));
        a->setCheckable(true);
        sortGroup->addAction(a);
        a->setChecked(QLatin1String(t) == QLatin1String("Group by t&ype"));
    }
    sorting_->setMenu(sortMenu);
    bar->addWidget(sorting_);
    refresh_ = new QToolButton(bar);
    refresh_->setObjectName(QStringLiteral("refreshNamespace"));
    refresh_->setText(QStringLiteral("Refresh"));
    refresh_->setToolTip(QStringLiteral("Load the namespaces of the active server again"));
    refresh_->setIcon(Icons::get(QStringLiteral("view-refresh")));
    refresh_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(refresh_);
    layout->addWidget(bar);
    // Which server the tree describes, and what fills it while it is empty.
    serverLabel_ = new QLabel(body);
    serverLabel_->setObjectName(QStringLiteral("serverLabel"));
    serverLabel_->setWordWrap(true);
    serverLabel_->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(serverLabel_);

    model_ = new CClassViewModel(this);
    view_ = new QTreeView(body);
    view_->setObjectName(QStringLiteral("namespaceTree"));
    view_->setModel(model_);
    view_->setHeaderHidden(true);
    view_->setUniformRowHeights(true);
    view_->setRootIsDecorated(true);
    view_->setExpandsOnDoubleClick(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses in the tree go through eventFilter first, so Enter and "." are handled there
    // before the view's own key handling sees them.
    view_->installEventFilter(this);
    layout->addWidget(view_, 1);

    // While a command's query runs: what runs, and a way to stop it.
    busyBar_ = new QWidget(body);
    auto *bl = new QHBoxLayout(busyBar_);
    bl->setContentsMargins(4, 2, 4, 2);
    busyLabel_ = new QLabel(busyBar_);
    busyLabel_->setObjectName(QStringLiteral("commandStatus"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), busyBar_);
    cancel_->setObjectName(QStringLiteral("cancelCommand"));
    bl->addWidget(busyLabel_, 1);
    bl->addWidget(cancel_);
    busyBar_->hide();
    layout->addWidget(busyBar_);
    setWidget(body);

    task_ = new ServerTask(this);
    connect(cancel_, &QPushButton::clicked, this, &CClassView::CancelCommand);
    connect(task_, &ServerTask::finished, this,
            [this](int code, const KResult &result, const QString &error) {
                busyBar_->hide();
                // The completion is moved into a local and taskDone_ is reset to null before the
                // call. A completion that itself calls startTask can then store a new taskDone_
                // without it being wiped afterwards.
                auto done = std::move(taskDone_);
                taskDone_ = nullptr;
                if (done) done(code, result, error);
            });

    // Changing the current item feeds the Properties pane without activation. A double-click
    // activates only leaves, because on a branch the view's own expand-on-double-click applies.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CClassView::onCurrentChanged);
    connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex &i) {
        if (!model_->hasChildren(i)) activate(i);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, &CClassView::contextMenu);
    connect(&service_, &NamespaceService::modelChanged, this, &CClassView::onModelChanged);
    // One progress signal goes to two places: the root row's text in the model and the server
    // label below.
    connect(&service_, &NamespaceService::progress, model_, &CClassViewModel::setRootText);
    connect(refresh_, &QToolButton::clicked, this, &CClassView::Refresh);
    connect(&service_, &NamespaceService::progress, this, &CClassView::UpdateServerLabel);
    connect(&service_, &NamespaceService::buildFinished, this, &CClassView::UpdateServerLabel);
    connect(this, &CClassView::treeInstalled, this, &CClassView::UpdateServerLabel);
    // The placeholder tree's root is expanded at once. If the service already holds a model, it is
    // built now instead of waiting for the next modelChanged.
    view_->expand(model_->indexOf(model_->tree()->Root()));
    if (service_.Model()) onModelChanged(service_.Model());
    UpdateServerLabel();
}

QString CClassView::ServerText() const {
    return serverLabel_->text();
}

void CClassView::UpdateServerLabel() {
    // The active connection text is masked before it is compared with ModelServer(). A tree from
    // one server with another active gives the "not the active server" text naming both, and a
    // matching one gives the plain line.
    const QString active = host_.connectionString ? MaskPassword(host_.connectionString()) : QString();
    const QString shown = service_.ModelServer();
    QString text;
    // With no tree yet, or no server recorded for it, the text depends on whether a build is
    // running and whether there is an active connection.
    if (!HasTree() || shown.isEmpty()) {
        if (service_.IsBusy())
            text = QStringLiteral("Server: %1 (loading its namespaces)").arg(active);
        else if (active.isEmpty())
            text = QStringLiteral("Not connected: connect to a server and its namespaces show here.");
        else
            text = QStringLiteral("Server: %1 (press Refresh to load its namespaces)").arg(active);
    } else if (shown == active) {
        text = QStringLiteral("Server: %1").arg(shown);
    } else if (active.isEmpty()) {
        text = QStringLiteral("Server: %1 (disconnected)").arg(shown);
    } else {
        text = QStringLiteral("Server: %1 (not the active server: press Refresh for %2)").arg(shown, active);
    }
    serverLabel_->setText(text);
    // Refresh's enabled state is updated here because this runs on each progress and buildFinished
    // signal, which is when IsBusy changes.
    refresh_->setEnabled(CanRefresh());
}

CClassView::~CClassView() = default;

std::shared_ptr<const NamespaceTree> CClassView::tree() const {
    return model_->tree();
}

// --- trees ---

void CClassView::onModelChanged(std::shared_ptr<const NamespaceModel> model) {
    // Each call takes a new generation, and installTree drops any tree carrying an older one. When
    // two builds overlap, only the last requested is shown, even if an earlier build finishes
    // later.
    const quint64 generation = ++generation_;
    // The options used are stored in options_ so that Rebuild can tell later whether the settings
    // have moved since.
    const NamespaceTreeOptions options = options_ = treeOptions();
    // The pane may be destroyed while the pool thread runs. The lambda posted to qApp runs on the
    // GUI thread and checks self, and the finished tree is simply dropped when the pane is gone.
    QPointer<CClassView> self(this);
    // The tree of a large model takes a while to sort: made on a pool thread
    // and taken whole.
    QThreadPool::globalInstance()->start([self, model = std::move(model), options, generation]() mutable {
        auto tree = NamespaceTree::Build(std::move(model), options);
        QMetaObject::invokeMethod(
            qApp,
            [self, tree = std::move(tree), generation]() mutable {
                if (self) self->installTree(std::move(tree), generation);
            },
            Qt::QueuedConnection);
    });
}

void CClassView::Rebuild() {
    const NamespaceTreeOptions now = treeOptions();
    // Nothing is rebuilt when neither setting changed. Otherwise the model the current tree was
    // built from goes through the same pool-thread path as a new model.
    if (now.hideReserved == options_.hideReserved && now.flattenNested == options_.flattenNested) return;
    onModelChanged(model_->tree()->Model());
}

void CClassView::installTree(std::shared_ptr<const NamespaceTree> tree, quint64 generation) {
    if (generation != generation_) return; // a newer model is on its way
    // The name is copied before the reset, because SelectEntity below needs the entity that was
    // selected under the old tree.
    const QString keep = selectedName_;
    // setTree clears the root text, so the progress text of a build still running is read first
    // and put back after the reset.
    const QString rootText = service_.IsBusy() ? service_.ProgressText() : QString();
    {
        // Blocking the selection model's signals keeps the reset from reaching onCurrentChanged.
        // selectedName_ and the Properties pane stay unchanged until SelectEntity below selects
        // the entity again and triggers it.
        const QSignalBlocker block(view_->selectionModel());
        model_->setTree(std::move(tree));
    }
    if (!rootText.isEmpty()) model_->setRootText(rootText);
    view_->expand(model_->indexOf(model_->tree()->Root()));
    ++treesInstalled_;
    // The entity selected before the build, again, without focus.
    if (!keep.isEmpty()) SelectEntity(keep, false);
    emit treeInstalled();
}

bool CClassView::SelectEntity(const QString &fullName, bool setFocus) {
    // Find returns a negative number when the tree has no node of that name. The pane is then left
    // unshown and the caller gets false.
    const int node = model_->tree()->Find(fullName);
    if (node < 0) return false;
    show();
    // Brought to the front only when the user asked for the name, not when a
    // build selects the same entity again.
    if (setFocus) raise();
    const QModelIndex index = model_->indexOf(node);
    view_->scrollTo(index); // opens its parents
    view_->setCurrentIndex(index);
    if (setFocus)
        QTimer::singleShot(0, view_, [v = QPointer<QTreeView>(view_)] {
            if (v) v->setFocus();
        });
    return true;
}

int CClassView::selectedNode() const {
    // Gives -1 when there is no current index, because nodeOf maps an invalid index to -1.
    return model_->nodeOf(view_->currentIndex());
}

const CQEntity *CClassView::selectedEntity() const {
    const int node = selectedNode();
    return node < 0 ? nullptr : model_->tree()->node(node).entity;
}

const CQFunction *CClassView::selectedFunction() const {
    const CQEntity *e = selectedEntity();
    return e && e->Kind() == EntityKind::Function ? static_cast<const CQFunction *>(e) : nullptr;
}

void CClassView::onCurrentChanged() {
    const int node = selectedNode();
    if (node < 0) return;
    const NamespaceTree::Node &n = model_->tree()->node(node);
    // A branch such as a namespace clears the Properties pane but leaves selectedName_ alone, so
    // only leaf entities are reselected after a build.
    if (!n.children.empty()) {
        if (host_.showEntity) host_.showEntity(nullptr, false);
        return;
    }
    // A leaf with no entity changes neither the remembered name nor the Properties pane.
    if (!n.entity) return;
    selectedName_ = n.entity->FullName();
    if (host_.showEntity) host_.showEntity(n.entity, false);
}

void CClassView::activate(const QModelIndex &index) {
    const int node = model_->nodeOf(index);
    if (node < 0) return;
    const NamespaceTree::Node &n = model_->tree()->node(node);
    // Same hook as selection but with activate true. Enter and double-click on a leaf come here.
    if (n.entity && host_.showEntity) host_.showEntity(n.entity, true);
}

bool CClassView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        const QModelIndex i = view_->currentIndex();
        // Enter toggles a branch open or shut and activates a leaf, and returning true keeps the
        // view from handling the key too.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && i.isValid()) {
            if (model_->hasChildren(i))
                view_->setExpanded(i, !view_->isExpanded(i));
            else
                activate(i);
            return true;
        }
        // "." is consumed even when deletion does not apply. The delete runs after the key event
        // has finished, and CanDelete is checked again at that moment.
        if (k->text() == QLatin1String(".")) {
            QTimer::singleShot(0, this, [this] {
                if (CanDelete()) DeleteFromNamespace();
            });
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

void CClassView::contextMenu(const QPoint &pos) {
    const QModelIndex i = view_->indexAt(pos);
    if (!i.isValid()) return;
    // A right-click first makes the clicked item current, so createContextMenu and the commands
    // the menu triggers act on that item.
    view_->setCurrentIndex(i);
    if (QMenu *menu = createContextMenu(this)) RunContextMenu(menu, view_->viewport()->mapToGlobal(pos));
}

QMenu *CClassView::createContextMenu(QWidget *parent) {
    const QModelIndex i = view_->currentIndex();
    if (!i.isValid()) return nullptr;
    // menuActions_ is asked afresh for every menu, told whether the current item is the tree root.
    // No callback, or an empty list, means no menu at all.
    const bool root = model_->nodeOf(i) == model_->tree()->Root();
    const QList<QAction *> actions = menuActions_ ? menuActions_(root) : QList<QAction *>();
    if (actions.isEmpty()) return nullptr;
    auto *menu = new QMenu(parent);
    for (QAction *a : actions) {
        if (a)
            menu->addAction(a);
        else
            menu->addSeparator();
    }
    return menu;
}

QString CClassView::dumpText() const {
    QString out = model_->tree()->DumpText();
    // The root line shows the progress text while a build runs.
    const QString rootText = model_->rootText();
    // While a build runs, the model's root text differs from the tree's own first line. Everything
    // before the first newline is then replaced, so root text "Loading" and dump "ns\n  .a\n" give
    // "Loading\n  .a\n".
    if (!out.startsWith(rootText + u'\n')) out = rootText + out.mid(out.indexOf(u'\n'));
    out += QStringLiteral("selected: ") + selectedName_ + u'\n';
    if (task_->isRunning()) out += QStringLiteral("running: ") + busyLabel_->text() + u'\n';
    return out;
}

// --- commands ---

bool CClassView::CanRefresh() const {
    // Refresh needs an idle service and a connection hook that returns non-empty text. Either
    // missing turns the button and command off.
    return !service_.IsBusy() && host_.connectionString && !host_.connectionString().isEmpty();
}

void CClassView::Refresh() {
    if (!CanRefresh()) return;
    if (host_.refreshStarted) host_.refreshStarted();
    service_.Refresh();
}

bool CClassView::HasTree() const {
    // A tree holding only its root node, as the placeholder built before any model arrives, counts
    // as no tree.
    return model_->tree()->size() > 1;
}

void CClassView::FindLargest(bool ipc) {
    const auto &model = model_->tree()->Model();
    if (!model) return;
    // Largest first; ties go to the smaller name, so the answer does not
    // depend on the map's order. The first the tree shows is selected (an
    // entity of a hidden namespace such as .Q has no item).
    std::vector<std::pair<int64_t, QString>> sized;
    for (const auto &[name, e] : model->Entities()) {
        // Tables whose TableKindCode is above 1 are left out of the ranking, and so are entities
        // whose chosen size is not positive.
        if (e->Kind() == EntityKind::Table && static_cast<const CQTable &>(*e).TableKindCode() > 1) continue;
        const int64_t size = ipc ? e->IpcSize() : e->MemorySize();
        if (size > 0) sized.emplace_back(size, name);
    }
    // Sizes descend, and equal sizes order by name ascending. Entries (100,".b"), (100,".a") and
    // (50,".c") are therefore tried as .a, then .b, then .c.
    std::sort(sized.begin(), sized.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // SelectEntity fails for a name the tree does not show, so the next largest is tried. If none
    // is shown, nothing is selected.
    for (const auto &[size, name] : sized)
        if (SelectEntity(name, true)) return;
}

bool CClassView::CanAddWatch() const {
    const CQEntity *e = selectedEntity();
    return host_.addWatch && e && e->Kind() == EntityKind::Variable;
}

void CClassView::AddWatch() {
    if (!CanAddWatch()) return;
    // The watch is q text evaluated on the server again and again: a name
    // that is no plain identifier is referred to through a string.
    const QString name = selectedEntity()->FullName();
    // ValueOf returns an empty text for a name it will not turn into q. The user is then shown
    // RefusedText and no watch is added.
    const QString expression = explorer_q::ValueOf(name);
    if (expression.isEmpty()) {
        Prompt::warning(explorer_q::RefusedText(name), QStringLiteral("Add Watch"), this);
        return;
    }
    host_.addWatch(expression);
}

bool CClassView::CanShowDependencies() const {
    return selectedFunction() != nullptr;
}

bool CClassView::CanShowCallers() const {
    return selectedEntity() != nullptr;
}

void CClassView::openDependency(const CQEntity &entity, bool users) {
    // One dialog is made on demand, parented to the window. Because dependency_ is a QPointer, a
    // dialog that was destroyed is created again on next use.
    if (!dependency_) {
        dependency_ = new CDlgDependency(window());
        // From the dialog, a name selects its entity in this tree with focus, and it gets false
        // when the tree has no such name.
        dependency_->selectInNamespaces = [this](const QString &name) { return SelectEntity(name, true); };
    }
    dependency_->open(model_->tree(), entity, users ? CDlgDependency::Users : CDlgDependency::Dependencies);
}

void CClassView::ShowDependencies() {
    if (const CQFunction *f = selectedFunction()) openDependency(*f, false);
}

void CClassView::ShowCallers() {
    if (const CQEntity *e = selectedEntity()) openDependency(*e, true);
}

bool CClassView::IsCommandRunning() const {
    return task_->isRunning();
}

bool CClassView::CanGetSource() const {
    const CQFunction *f = selectedFunction();
    // Source is fetched only for functions not marked BuiltinNotSet. collecting_ blocks the
    // command while dependents are still being gathered, since task_ is not running during that
    // step.
    return f && f->FunctionType() != CQFunction::BuiltinNotSet && !task_->isRunning() && !collecting_ &&
           host_.connectionString && !host_.connectionString().isEmpty() && host_.openSource;
}

bool CClassView::startTask(const QString &what, const QString &query,
                           std::function<void(int, const KResult &, const QString &)> done) {
    const QString conn = host_.connectionString ? host_.connectionString() : QString();
    // At most one command query runs at a time, and a second request while one runs returns false
    // without touching taskDone_.
    if (conn.isEmpty() || task_->isRunning()) return false;
    // The completion is stored before start and cleared again if start refuses, so a refused start
    // leaves no completion behind and shows no busy bar.
    taskDone_ = std::move(done);
    if (!task_->start(conn, query)) {
        taskDone_ = nullptr;
        return false;
    }
    setBusy(what);
    return true;
}

void CClassView::setBusy(const QString &text) {
    busyLabel_->setText(text);
    busyBar_->show();
}

void CClassView::CancelCommand() {
    task_->cancel();
}

namespace {
// The failure of a command's query in words, "" for success or a cancel.
QString failureText(int code, const QString &error) {
    if (code == ServerTask::ConnectFailed)
        return QStringLiteral("Could not connect to the server") +
               (error.isEmpty() ? QString() : ": " + error);
    // Codes other than a failed connection use the server's error text, or a generic sentence when
    // that is empty.
    if (error.isEmpty()) return QStringLiteral("The query failed.");
    return error;
}
} // namespace

void CClassView::GetSource() {
    if (!CanGetSource()) return;
    const QString name = selectedFunction()->FullName();
    const QString query = explorer_q::ValueOf(name);
    if (query.isEmpty()) {
        Prompt::warning(explorer_q::RefusedText(name), QStringLiteral("Get source"), this);
        return;
    }
    startTask(QStringLiteral("Getting source of %1...").arg(name), query,
              [this, name](int code, const KResult &result, const QString &error) {
                  // Each completion treats Cancelled as a failure without a warning, reporting
                  // commandFinished with false. Other non-zero codes show failureText first.
                  if (code == ServerTask::Cancelled)
                      return emit commandFinished(QStringLiteral("source"), false);
                  if (code != 0) {
                      Prompt::warning(
                          QStringLiteral("Get source of %1 failed: %2").arg(name, failureText(code, error)),
                          QStringLiteral("Get source"), this);
                      return emit commandFinished(QStringLiteral("source"), false);
                  }
                  // The reply is the function's value, which FunctionSource turns into the text of
                  // a new editor.
                  if (host_.openSource) host_.openSource(explorer_q::FunctionSource(name, result.get()));
                  emit commandFinished(QStringLiteral("source"), true);
              });
}

void CClassView::GetSourceWithDependents() {
    if (!CanGetSource()) return;
    const CQFunction *f = selectedFunction();
    // The function and every function its call graph reaches, each once:
    // found on a pool thread, then asked for.
    collecting_ = true;
    setBusy(QStringLiteral("Collecting the dependents of %1...").arg(f->FullName()));
    QPointer<CClassView> self(this);
    // The current tree is captured by shared_ptr, so it stays alive for the search even if a new
    // build replaces it in the model.
    QThreadPool::globalInstance()->start([self, tree = model_->tree(), f] {
        QStringList names = tree->Model()->FunctionsReached(*f);
        QMetaObject::invokeMethod(
            qApp,
            [self, names = std::move(names)] {
                if (self) self->sourceWithDependents(names);
            },
            Qt::QueuedConnection);
    });
}

void CClassView::sourceWithDependents(const QStringList &names) {
    collecting_ = false;
    busyBar_->hide();
    // value(0) gives an empty string for an empty list instead of failing.
    const QString top = names.value(0);
    const QString query = explorer_q::DependentsQuery(names);
    // An empty query means the names cannot be put into q. The refusal then lists every name
    // collected.
    if (query.isEmpty()) {
        Prompt::warning(explorer_q::RefusedText(names.join(QStringLiteral(", "))),
                        QStringLiteral("Get source"), this);
        return;
    }
    startTask(
        QStringLiteral("Getting source of %1 and its dependents...").arg(top), query,
        [this](int code, const KResult &result, const QString &error) {
            if (code == ServerTask::Cancelled) return emit commandFinished(QStringLiteral("source"), false);
            kdb::K d = result.get();
            // The reply must be a dictionary whose keys are symbols and whose values are a mixed
            // list. Any other shape, or a non-zero code, is reported as a failure.
            if (code != 0 || !d || d->t != kdb::KDict || !kdb::dictKeys(d) ||
                kdb::dictKeys(d)->t != kdb::KSym || !kdb::dictValues(d) ||
                kdb::dictValues(d)->t != kdb::KMixed) {
                Prompt::warning(QStringLiteral("Get source failed: %1")
                                    .arg(code != 0 ? failureText(code, error)
                                                   : QStringLiteral("the server's reply is not a dictiona"
                                                                    "ry of functions.")),
                                QStringLiteral("Get source"), this);
                return emit commandFinished(QStringLiteral("source"), false);
            }
            QString text;
            kdb::K keys = kdb::dictKeys(d), values = kdb::dictValues(d);
            // Pairs are read up to the shorter of the two lengths. Each name with its value
            // becomes one function's source, appended in the reply's order.
            for (int64_t i = 0; i < keys->n && i < values->n; ++i)
                text += explorer_q::FunctionSource(QString::fromUtf8(kdb::kS(keys)[i]), kdb::kK(values)[i]);
            if (host_.openSource) host_.openSource(text);
            emit commandFinished(QStringLiteral("source"), true);
        });
}

void CClassView::CopyFullName() {
    if (const CQEntity *e = selectedEntity()) QApplication::clipboard()->setText(e->FullName());
}

bool CClassView::CanShowContainingFile() const {
    const CQFunction *f = selectedFunction();
    // Offered only for a function whose file name is known and only when some file opener has been
    // set.
    return f && !f->FileName().isEmpty() && host_.showFile;
}

void CClassView::ShowContainingFile() {
    if (CanShowContainingFile())
        host_.showFile(selectedFunction()->FileName(), selectedFunction()->FileLine());
}

bool CClassView::CanSwitchToDebugger() const {
    const CQEntity *e = selectedEntity();
    // Needs a lambda value and a debugger hook that currently returns a non-null entry.
    return e && e->ValueType() == kdb::KLambda && host_.debugger && host_.debugger();
}

void CClassView::SwitchToDebugger() {
    if (CanSwitchToDebugger()) host_.debugger()->switchToFunction(selectedEntity()->FullName());
}

bool CClassView::CanDelete() const {
    const int node = selectedNode();
    if (node < 0) return false;
    const NamespaceTree::Node &n = model_->tree()->node(node);
    // Only a leaf with an entity can be deleted, and only while no command query runs and a
    // connection exists.
    return n.children.empty() && n.entity && !task_->isRunning() && host_.connectionString &&
           !host_.connectionString().isEmpty();
}

void CClassView::DeleteFromNamespace() {
    if (!CanDelete()) return;
    const CQEntity *e = selectedEntity();
    const QString fullName = e->FullName();
    // The command is built from the namespace and the short name, and an empty result means the
    // name is refused.
    const QString command = explorer_q::DeleteCommand(e->Namespace(), e->Name());
    if (command.isEmpty()) {
        Prompt::warning(explorer_q::RefusedText(fullName), QStringLiteral("Delete from namespace"), this);
        return;
    }
    // The question quotes the exact q command that will be sent, and No is the default answer.
    const auto answer = askNoByDefault(QStringLiteral("You are about to ") + command +
                                           QStringLiteral("\n Are you absolutely sure???"),
                                       QStringLiteral("Confirmation"), this);
    if (answer != QMessageBox::Yes) return;
    // node and tree are captured when the delete starts, because node numbers are only valid for
    // that one tree.
    startTask(QStringLiteral("Deleting %1...").arg(fullName), command,
              [this, fullName, node = selectedNode(), tree = model_->tree()](int code, const KResult &,
                                                                             const QString &error) {
                  if (code == ServerTask::Cancelled)
                      return emit commandFinished(QStringLiteral("delete"), false);
                  if (code != 0) {
                      Prompt::warning(
                          QStringLiteral("Delete of %1 failed: %2").arg(fullName, failureText(code, error)),
                          QStringLiteral("Delete from namespace"), this);
                      return emit commandFinished(QStringLiteral("delete"), false);
                  }
                  // Cleared so that the install after the refresh does not look for the deleted
                  // name again.
                  if (selectedName_ == fullName) selectedName_.clear();
                  // Unless a build replaced the tree meanwhile, the item goes.
                  if (model_->tree() == tree) model_->removeNode(node);
                  // Auto-complete and the inventories read the model: a new
                  // build drops the name from them too (nothing is offered
                  // while it runs).
                  service_.Refresh();
                  emit commandFinished(QStringLiteral("delete"), true);
              });
}

} // namespace tolvex

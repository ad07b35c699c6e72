/*
 * Builds the editor subsystem on the workbench. RegisterEditor makes one EditorWorkspace, which
 * puts a tabbed document area in the main window with a CDocManager over it. It wires the
 * workspace to the active connection's signals so the editors follow its critical colour and its
 * connection string. A private EditorHost adapter gives the editors connection state, query
 * running, file opening and the optional workbench services, so they never touch the workbench
 * directly. The document commands and the editor's menu rows are declared in the workbench command
 * table and bound to closures that look up the active editor each time they run, so no editor
 * pointer is kept between calls.
 */
#include "editor/editor_module.h"

#include "base/settings.h"
#include "editor/completion_source.h"
#include "editor/doc_manager.h"
#include "editor/editor_commands.h"
#include "editor/find_replace.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"
#include "editor/korvane_view_host.h"
#include "kdb/query_runner.h"
#include "ui/dialog_dump.h"
#include "ui/fonts_colors.h"
#include "workbench/workbench.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTextBlock>

namespace tolvex {
namespace {

// What the q editors need, from the workbench.
class WorkbenchEditorHost : public EditorHost {
  public:
    // Holds references only; the workspace owns this host through host_ and is itself a child of
    // the workbench, so both referents exist while the host is in use.
    WorkbenchEditorHost(Workbench &wb, EditorWorkspace &ws) : wb_(wb), ws_(ws) {}
    bool IsConnected() const override { return wb_.connection().Link().isConnected(); }
    QString ActiveConnectionString() const override { return wb_.connection().Active(); }
    void RunQuery(const QString &query, int refreshAfter, bool runAsIs) override {
        wb_.runner().runQuery(query, refreshAfter, runAsIs);
    }
    bool LogQuery(const QString &connection, const QString &source, const QString &query) override {
        // Only a result of exactly 1 counts as logged; any other value, positive or not, gives
        // false.
        return wb_.connection().LogQuery(connection, source, query) == 1;
    }
    void ConnectToServer(const QString &connection) override { wb_.connection().PostConnect(connection); }
    void OpenFiles(const QStringList &paths) override {
        for (const QString &p : paths) ws_.docs()->openDocument(p);
    }
    void NoActiveServer() override {
        emit wb_.statusMessage(QStringLiteral("No active server: connect to a server to run queries"));
    }
    // Each Has... check asks the workbench for the service again, so a pane provided after
    // start-up is found; the returned pointer converts to true when present.
    bool HasNamespaceLookup() const override { return wb_.service<NamespaceLookup>(); }
    bool LookupInNamespaces(const QString &name) override {
        NamespaceLookup *s = wb_.service<NamespaceLookup>();
        // Without the service the lookup reports false instead of dereferencing null.
        return s && s->LookupInNamespaces(name);
    }
    bool HasWatchPane() const override { return wb_.service<WatchTarget>(); }
    void AddWatch(const QString &expression) override {
        // Without a watch pane the expression is dropped.
        if (WatchTarget *s = wb_.service<WatchTarget>()) s->AddWatch(expression);
    }
    bool HasQuickWatch() const override { return wb_.service<QuickWatchTarget>(); }
    void QuickWatch(const QString &expression) override {
        if (QuickWatchTarget *s = wb_.service<QuickWatchTarget>()) s->QuickWatch(expression);
    }
    CompletionSource *Completions() const override { return wb_.service<CompletionSource>(); }

  private:
    Workbench &wb_;
    EditorWorkspace &ws_;
};

} // namespace

EditorWorkspace::EditorWorkspace(Workbench &wb) : QObject(&wb), wb_(wb) {
    mdi_ = new QMdiArea(wb.window());
    mdi_->setObjectName(QStringLiteral("Documents"));
    mdi_->setViewMode(QMdiArea::TabbedView);
    mdi_->setTabsClosable(true);
    mdi_->setTabsMovable(true);
    wb.window()->setCentralWidget(mdi_);
    // The host is made before the document manager because the manager is given its raw pointer.
    host_ = std::make_unique<WorkbenchEditorHost>(wb, *this);
    docs_ = new CDocManager(mdi_, host_.get(), this);
}

EditorWorkspace::~EditorWorkspace() = default;

CKorvaneView *EditorWorkspace::NewEditor() {
    CKorvaneView *e = docs_->newDocument()->view();
    // A new view takes the connection string and critical colour here, because
    // ApplyEditorBackground only reaches views that exist when it runs; an invalid QColor means no
    // critical background.
    e->setConnectionString(wb_.connection().Active());
    e->setCriticalBackground(wb_.connection().IsCritical() ? EditorBackground() : QColor());
    e->setFocus();
    return e;
}

bool EditorWorkspace::OpenStartupDocuments(const QStringList &files) {
    // Stops at the first file that cannot be opened: files before it stay open, and no new editor
    // or background is applied.
    for (const QString &f : files)
        if (!docs_->openDocument(f)) return false;
    if (files.isEmpty()) docs_->restoreOpenDocuments();
    // With nothing open or no active view a new editor is made, so start-up that gets this far
    // always ends with an editor.
    if (docs_->documents().isEmpty() || !docs_->activeView()) NewEditor();
    ApplyEditorBackground();
    return true;
}

CKorvaneView *EditorWorkspace::ActiveEditor() const {
    // The one the user sees, also while the focus is outside the documents.
    if (CKorvaneView *v = docs_->activeView()) return v;
    // Fallback when the manager reports no active view: the area's first window in creation order,
    // or null when the area is empty or that window holds no q editor.
    const QList<QMdiSubWindow *> list = mdi_->subWindowList();
    return list.isEmpty() ? nullptr : qobject_cast<CKorvaneView *>(list.first()->widget());
}

QList<CKorvaneView *> EditorWorkspace::Editors() const {
    QList<CKorvaneView *> list;
    for (QMdiSubWindow *w : mdi_->subWindowList())
        if (auto *e = qobject_cast<CKorvaneView *>(w->widget())) list << e;
    return list;
}

QColor EditorWorkspace::EditorBackground() const {
    if (wb_.connection().IsCritical())
        return CFontsColors::ToQColor(static_cast<ColorRef>(GetSettingInt(key::CriticalBackground)));
    return FontsColors().qcolor(ceBackground);
}

void EditorWorkspace::ApplyEditorBackground() {
    const bool critical = wb_.connection().IsCritical();
    const QColor c = EditorBackground();
    // Non-critical connections get an invalid QColor, which returns every editor to its normal
    // background.
    for (CKorvaneView *e : Editors()) e->setCriticalBackground(critical ? c : QColor());
}

void RegisterEditor(Workbench &wb) {
    // Parented to the workbench, which therefore deletes the workspace.
    auto *ws = new EditorWorkspace(wb);
    wb.provide(ws);
    CDocManager *docs = ws->docs();
    ActiveConnection &conn = wb.connection();

    // The critical colour, and the connection the active editor belongs to.
    QObject::connect(&conn, &ActiveConnection::criticalChanged, ws, [ws] { ws->ApplyEditorBackground(); });
    // After Settings OK or "Fonts and Colors...": every open editor takes
    // the new fonts and colours, whether or not its background changed.
    QObject::connect(&wb, &Workbench::settingsChanged, ws, [ws, &conn] {
        const QColor c = ws->EditorBackground();
        const bool critical = conn.IsCritical();
        // applyColours reloads fonts and colours as a whole, unlike setCriticalBackground, which
        // only changes the background.
        for (CKorvaneView *e : ws->Editors()) e->applyColours(critical ? c : QColor());
    });
    QObject::connect(&conn, &ActiveConnection::connectFinished, ws, [ws](const QString &text, int result) {
        // Only a positive result updates the active editor; otherwise it keeps its connection
        // string.
        if (result <= 0) return;
        if (CKorvaneView *e = ws->ActiveEditor()) e->setConnectionString(text);
    });

    CommandTable &t = wb.commands();
    t.declare({
        {"NewDocument", "&New", "Ctrl+N", InMenu | InToolBar, "&File", 0},
        {"OpenDocument", "&Open...", "Ctrl+O", InMenu, "&File", 0},
        {"CloseDocument", "&Close", CDocManager::CloseKeys, InMenu, "&File", 0},
        {"SaveDocument", "&Save", "Ctrl+S", InMenu, "&File", 0},
        {"SaveDocumentAs", "Save &As...", "", InMenu, "&File", 0},
        {"RecentFiles", "Recent &Files", "", InMenu, "&File", 0},
        {"NextDocument", "Ne&xt Document", "Ctrl+PgDown", InMenu, "&View", 2},
        {"PreviousDocument", "Pre&vious Document", "Ctrl+PgUp", InMenu, "&View", 2},
    });
    // The document tabs in their order, round from the last to the first.
    QMdiArea *area = ws->area();
    t.bind(QStringLiteral("NextDocument"), [area] { area->activateNextSubWindow(); });
    t.bind(QStringLiteral("PreviousDocument"), [area] { area->activatePreviousSubWindow(); });
    t.bind(QStringLiteral("NewDocument"), [ws] { ws->NewEditor(); });
    t.bind(QStringLiteral("OpenDocument"), [docs] { docs->openWithDialog(); });
    // The document commands act on the active editor's document (the last
    // active one while another pane has the focus).
    auto activeDoc = [ws]() -> CKorvaneDoc * {
        // Null when there is no editor at all, so Save, Save As and Close then do nothing.
        CKorvaneView *e = ws->ActiveEditor();
        return e ? e->korvaneDoc() : nullptr;
    };
    t.bind(QStringLiteral("SaveDocument"), [activeDoc] {
        if (CKorvaneDoc *d = activeDoc()) d->save();
    });
    t.bind(QStringLiteral("SaveDocumentAs"), [activeDoc] {
        if (CKorvaneDoc *d = activeDoc()) d->saveAs();
    });
    t.bind(QStringLiteral("CloseDocument"), [docs, activeDoc] {
        if (CKorvaneDoc *d = activeDoc()) docs->closeDocument(d);
    });
    t.bindSubmenu(QStringLiteral("RecentFiles"), [docs](QMenu *m) { docs->fillRecentMenu(m); });

    // The editor's own commands run on the active editor. Cut, Copy, Paste
    // and Select All are the window's.
    std::vector<CommandSpec> rows;
    for (const EditorCommand &c : EditorCommands()) {
        // Rows with empty text are key-only rules and get no workbench command.
        if (!*c.spec.text) continue;
        bool standard = false;
        for (const CommandSpec &s : StandardEditCommands())
            if (QLatin1String(s.id) == QLatin1String(c.spec.id)) standard = true;
        if (!standard) rows.push_back(c.spec);
    }
    t.declare(rows);
    for (const CommandSpec &s : rows) {
        const QString id = QString::fromLatin1(s.id);
        // The id is captured by value because rows is a local; the action is looked up by id on
        // whichever editor is active when the command fires, and nothing happens when that editor
        // has no such action.
        t.bind(id, [ws, id] {
            if (CKorvaneView *e = ws->ActiveEditor())
                if (QAction *a = e->command(id)) {
                    // The editor refreshes its actions' state first, so the triggered action
                    // reflects the editor as it is now.
                    e->updateCommands();
                    a->trigger();
                }
        });
    }

    // Named text dumps: the find and replace dialog's text, and the active editor's logical text
    // with a trailing newline, or an empty string when no editor exists.
    wb.addDump(QStringLiteral("find-replace"),
               [] { return DialogDumpText(OpenWindow<CFindReplaceDialog>()); });
    wb.addDump(QStringLiteral("editor"), [ws] {
        CKorvaneView *e = ws->ActiveEditor();
        return e ? e->logicalText() + QLatin1Char('\n') : QString();
    });
}

} // namespace tolvex

/*
 * Hooks the debugger into the workbench. A module object, parented to the workbench, creates the
 * debugger window the first time it is needed, serves as the explorer's DebuggerEntry, and drives
 * the command and the dump. The window never touches the workbench directly: makeHost hands it a
 * DebuggerHost of lambdas that capture the workbench pointer and reach the active connection, the
 * editor, the namespace model and the query runner.
 */
#include "debugger/debugger_module.h"

#include "debugger/dlg_debug.h"
#include "editor/editor_module.h"
#include "editor/korvane_view.h"
#include "explorer/debugger_entry.h"
#include "explorer/namespace_service.h"
#include "kdb/query_runner.h"
#include "workbench/active_connection.h"
#include "workbench/workbench.h"

#include <QAction>
#include <QPointer>

namespace tolvex {

namespace {

// Owns the window (made on first use) and is the explorer's entry.
class DebuggerModule : public QObject, public DebuggerEntry {
  public:
    // Parented to the workbench, so the module lives as long as the workbench does.
    explicit DebuggerModule(Workbench &wb) : QObject(&wb), wb_(wb) {}

    // dlg_ is a QPointer, so if the window has been destroyed the next call creates a new one.
    debugger::CDlgDebug *window() {
        if (!dlg_) dlg_ = new debugger::CDlgDebug(makeHost(), wb_.window());
        return dlg_;
    }
    debugger::CDlgDebug *existing() const { return dlg_; }

    void open() {
        if (!wb_.connection().IsConnected()) return;
        window()->openDebugger();
    }

    // When the window is visible and already linked to the active connection, only the listing is
    // asked for. Otherwise the debugger opens and shows the function once it has connected; that
    // path returns true before the connect has succeeded.
    bool switchToFunction(const QString &fullName) override {
        if (!wb_.connection().IsConnected()) return false;
        debugger::CDlgDebug *w = window();
        if (w->isVisible() && w->session().isConnected() &&
            w->session().connection() == wb_.connection().Active())
            return w->ShowFunction(fullName, 0, true, false);
        w->openDebugger(fullName);
        return true;
    }

  private:
    debugger::DebuggerHost makeHost() {
        debugger::DebuggerHost h;
        Workbench *wb = &wb_;
        h.activeConnection = [wb] { return wb->connection().Active(); };
        h.editorSelection = [wb]() -> QString {
            auto *ws = wb->service<EditorWorkspace>();
            CKorvaneView *v = ws ? ws->ActiveEditor() : nullptr;
            if (!v) return QString();
            // selectedText marks line breaks as U+2029; they become "\n" so that a multi-line
            // selection becomes a usable q call.
            return v->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        };
        h.fullName = [wb](const QString &source) -> QString {
            auto *ns = wb->service<NamespaceService>();
            auto model = ns ? ns->Model() : nullptr;
            // A source text missing from the body map gives an empty name, and the window then
            // keeps the source itself.
            return model ? model->BodyMap().value(source) : QString();
        };
        h.runInspection = [wb](const QString &expr) {
            // Refuses while the main runner still has a query pending; otherwise returns whatever
            // runQuery returns.
            if (!wb->connection().IsConnected() || !wb->runner().pendingQuery().isEmpty()) return false;
            return wb->runner().runQuery(expr, 0, false);
        };
        h.refreshWatches = [wb](const QString &conn) { emit wb->connection().refreshWatchesRequested(conn); };
        h.focusMain = [wb] {
            wb->window()->raise();
            wb->window()->activateWindow();
        };
        h.refreshNamespace = [wb] {
            if (auto *ns = wb->service<NamespaceService>()) ns->Refresh();
        };
        return h;
    }

    Workbench &wb_;
    QPointer<debugger::CDlgDebug> dlg_;
};

} // namespace

void RegisterDebugger(Workbench &wb) {
    auto *module = new DebuggerModule(wb);
    wb.provide<DebuggerEntry>(module);
    wb.commands().declare({
        {"Debugger", "Debugger...", "Ctrl+Alt+D", InMenu, "&Server", 20},
    });
    wb.commands().bind("Debugger", [module] { module->open(); });
    ActiveConnection *conn = &wb.connection();
    // The command is enabled only while the main connection is up, which matches the check in
    // open().
    wb.commands().onUpdate("Debugger", [conn](QAction *a) { a->setEnabled(conn->IsConnected()); });
    wb.addDump("debugger", [module]() -> QString {
        debugger::CDlgDebug *w = module->existing();
        return w ? w->dumpText() : QStringLiteral("window: none");
    });
}

} // namespace tolvex

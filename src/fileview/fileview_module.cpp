#include "fileview/fileview_module.h"

#include "editor/doc_manager.h"
#include "editor/editor_module.h"
#include "editor/korvane_doc.h"
#include "editor/korvane_view.h"
#include "fileview/file_view.h"
#include "workbench/workbench.h"

#include <QAction>
#include <QCoreApplication>
#include <QTreeView>

namespace tolvex {

void RegisterFileView(Workbench &wb) {
    // "--dummyfileview" anywhere on the command line: no folder is listed.
    const bool dummy =
        QCoreApplication::arguments().join(QLatin1Char(' ')).contains(QLatin1String("--dummyfileview"));
    Workbench *w = &wb;
    // The workspace is looked up on each open; with no EditorWorkspace the open reports false.
    auto *pane = new CFileView(wb.window(), dummy, [w](const QString &path) {
        EditorWorkspace *ws = w->service<EditorWorkspace>();
        return ws && ws->docs()->openDocument(path);
    });
    wb.addPane({pane, Qt::LeftDockWidgetArea, pane_order::FileView, false});
    wb.provide(pane);

    wb.commands().declare({
        {"ShowInFileView", "Show in File View", "", InMenu, "&Tools", 0},
    });
    // Empty when there is no workspace, no active editor or no document.
    auto activePath = [w] {
        EditorWorkspace *ws = w->service<EditorWorkspace>();
        CKorvaneView *e = ws ? ws->ActiveEditor() : nullptr;
        CKorvaneDoc *d = e ? e->korvaneDoc() : nullptr;
        return d ? d->path() : QString();
    };
    wb.commands().bind(QStringLiteral("ShowInFileView"),
                       [pane, activePath] { pane->ShowPath(activePath(), true); });
    // On while the active document has a file.
    wb.commands().onUpdate(QStringLiteral("ShowInFileView"),
                           [activePath](QAction *a) { a->setEnabled(!activePath().isEmpty()); });
    wb.addDump(QStringLiteral("file-view"), [pane] {
        pane->ensureTree();
        return pane->DumpText();
    });
    wb.addItems(QStringLiteral("file-view"), {[pane](const QString &line, bool extend) {
                                                  pane->ensureTree();
                                                  return SelectItemByText(pane->tree(), line, extend);
                                              },
                                              nullptr});
}

} // namespace tolvex

/*
 * Carries out the grid's commands: copying, CSV, spreadsheet and browser exports, sending values
 * to the Grid View, and the context menu, double-click and keys that trigger them. Copies go
 * through startCopy, which puts a small copy on the clipboard at once and hands a larger one to a
 * GridCopyJob with a progress window; copyJob_ marks a running copy and endCopy ends it. Exports
 * read model_->cells(); a CSV of a source's rows is written on a detached thread and reported on
 * the interface thread. Temporary exports go to openOrOfferSaveAs, which offers Save As when
 * nothing opens the file. The hit cell, set by a right-click or a double-click, is what the cell
 * commands act on.
 */
#include "results/output_table.h"

#include "base/file_replace.h"

#include "base/settings.h"
#include "results/grid_export.h"
#include "results/kt_view.h"
#include "results/output_table_copy.h"
#include "results/output_table_hooks.h"
#include "ui/prompt.h"
#include "ui/window_lifetime.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QUrl>

#include <functional>
#include <memory>
#include <thread>

// The grid's commands: copy and export, Grid View, the context menu, mouse
// and keys.
namespace tolvex {

using namespace kdb;

namespace {

// A menu label part: at most 18 characters, "&" kept literal.
QString menuPart(const QString &text) {
    // A 20-character text becomes its first 15 characters and "...", 18 in all; "&" is doubled
    // afterwards so the menu shows it instead of taking it as a shortcut mark.
    QString t = text.size() > 18 ? text.left(15) + QStringLiteral("...") : text;
    t.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return t;
}

COutputTable *gridViewGrid() {
    // Null when there is no Grid View; the send commands then do nothing.
    CKTableView *view = CKTableView::instance();
    return view ? view->grid() : nullptr;
}

// Counted in cells, rows times columns, and shared by every grid in the process.
int64_t g_backgroundCopyCells = 200000;

} // namespace

int64_t COutputTable::backgroundCopyCells() {
    return g_backgroundCopyCells;
}

void COutputTable::setBackgroundCopyCells(int64_t cells) {
    g_backgroundCopyCells = cells;
}

// ---------------------------------------------------------------------------
// Copy and export
// ---------------------------------------------------------------------------

void COutputTable::CopyRows(bool withHeaders) {
    // Headers follow the menu choice together with the QCopyHeaders setting; the menu's label for
    // this choice changes with that setting.
    const bool headers = CopyIncludesHeaders(withHeaders, GetSettingInt(key::QCopyHeaders) != 0, false);
    startCopy(columnsInDisplayOrder(), selectedRowRanges(), headers);
}

void COutputTable::startCopy(const std::vector<int> &columns, const RowRanges &rows, bool headers) {
    // One copy per grid: a running one is cancelled, and reported as not completed, before a new
    // one starts.
    cancelCopy();
    const bool html = GetSettingInt(key::CopyInHTML) != 0;
    int64_t count = 0;
    for (const auto &[a, b] : rows) count += b - a + 1;
    // 1,000 rows of 250 columns is 250,000 cells, more than 200,000, and goes to the worker; 1,000
    // rows of 200 columns goes to the clipboard at once. No selection counts 0 and takes the quick
    // path.
    if (count * static_cast<int64_t>(columns.size()) <= g_backgroundCopyCells) {
        const QString face = font().family();
        PutOnClipboard(BuildCopyTexts(model_->cells(), columns, rows, headers, &face, {nullptr, {}, html}),
                       face, html);
        return;
    }
    copyJob_ = std::make_unique<GridCopyJob>(model_->cells(), columns, rows, headers, font().family(), html);
    // The bar runs 0 to 1000 per mille of the rows: 250 of 1,000 rows done sets 250, and the count
    // is taken as at least 1 to avoid dividing by zero. The window appears only after 300 ms and
    // stays until endCopy removes it.
    auto *dialog = new QProgressDialog(QStringLiteral("Copying %1 rows...").arg(count),
                                       QStringLiteral("Cancel"), 0, 1000, this);
    dialog->setObjectName(QStringLiteral("copyProgress"));
    dialog->setWindowTitle(QStringLiteral("Copy"));
    dialog->setWindowModality(Qt::NonModal);
    dialog->setMinimumDuration(300);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    copyProgress_ = dialog;
    connect(dialog, &QProgressDialog::canceled, this, &COutputTable::cancelCopy);
    connect(copyJob_.get(), &GridCopyJob::progress, dialog, [dialog, count](qint64 done) {
        dialog->setValue(static_cast<int>(1000 * done / qMax<int64_t>(1, count)));
    });
    connect(copyJob_.get(), &GridCopyJob::done, this, &COutputTable::endCopy);
    copyJob_->start();
}

void COutputTable::endCopy(bool completed) {
    // The job's thread has posted its last word; it ends here.
    std::unique_ptr<GridCopyJob> job = std::move(copyJob_);
    // deleteLater, because endCopy can run from inside the dialog's own canceled signal.
    if (copyProgress_) copyProgress_->deleteLater();
    copyProgress_ = nullptr;
    job.reset();
    emit copyFinished(completed);
}

void COutputTable::cancelCopy() {
    if (!copyJob_) return;
    copyJob_->cancel();
    // The copy ends here at once, without waiting for the job's done signal.
    endCopy(false);
}

void COutputTable::CopyCell() {
    // The hit cell must lie within the current rows and columns.
    if (hitRow_ < 0 || hitColumn_ < 0 || hitRow_ >= model_->rows() || hitColumn_ >= model_->columnCount())
        return;
    PutOnClipboard(BuildCellCopyTexts(*model_, hitRow_, hitColumn_), font().family(),
                   GetSettingInt(key::CopyInHTML) != 0);
}

void COutputTable::CopyColumn() {
    if (hitColumn_ < 0 || hitColumn_ >= model_->columnCount()) return;
    const bool headers = CopyIncludesHeaders(false, GetSettingInt(key::QCopyHeaders) != 0, false);
    // The same path as CopyRows, with the one hit column and the selected rows.
    startCopy({hitColumn_}, selectedRowRanges(), headers);
}

namespace {
// The folder of the last export of this run: the next one starts there.
QString &lastExportFolder() {
    // One folder for all grids and every kind of export in the process; empty until the first
    // save.
    static QString folder;
    return folder;
}

// A temporary export opened by the desktop, or, when nothing opens it, the
// user is told where it is and may save it elsewhere.
void openOrOfferSaveAs(const QString &path, const QString &what, const QString &filter, QWidget *parent) {
    // When the desktop opened the file, it stays where it was written.
    if (OpenWithDesktop(QUrl::fromLocalFile(path))) return;
    const QString shown = QDir::toNativeSeparators(path);
    const bool save = Prompt::message(QStringLiteral("No program could be started to open the %1.\n"
                                                     "It was written to %2, which is removed when Tolvex "
                                                     "ends.\n\nSave it elsewhere?")
                                          .arg(what, shown),
                                      QStringLiteral("Export"), QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::Warning, parent, QMessageBox::Yes) == QMessageBox::Yes;
    if (!save) return;
    // The Save As starts in the last export folder, or the home folder, with the temporary file's
    // name.
    const QString folder = lastExportFolder().isEmpty() ? QDir::homePath() : lastExportFolder();
    const QString target = Prompt::saveFile(
        QStringLiteral("Save As"), QDir(folder).filePath(QFileInfo(path).fileName()), filter, parent, true);
    // A cancelled dialog or a refused replace of a read-only file leaves the temporary file where
    // it is.
    if (target.isEmpty() || !Prompt::confirmReplaceReadOnly(target, parent)) return;
    QFile in(path);
    QString error;
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(shown, in.errorString());
    } else {
        files::ReplacingFile out(target);
        if (out.open(&error)) {
            QByteArray chunk;
            while (!(chunk = in.read(1 << 20)).isEmpty()) out.write(chunk);
            if (in.error() != QFileDevice::NoError) {
                out.discard();
                error = QStringLiteral("%1: %2").arg(shown, in.errorString());
            } else {
                out.commit(&error);
            }
        }
    }
    // After a failure the temporary file stays and the folder is not remembered.
    if (!error.isEmpty()) {
        Prompt::error(QStringLiteral("The %1 could not be saved.\n%2").arg(what, error),
                      QStringLiteral("Error"), parent);
        return;
    }
    // Only a successful save moves the remembered folder; the temporary file is closed before it
    // is removed.
    lastExportFolder() = QFileInfo(target).absolutePath();
    in.close();
    QFile::remove(path);
    Prompt::info(QStringLiteral("The %1 was saved to %2.").arg(what, QDir::toNativeSeparators(target)),
                 QStringLiteral("Export"), parent);
}
} // namespace

void COutputTable::ExportCsv(bool selectionOnly) {
    // A name of its own for each export, in the folder of the last one.
    const QString folder = lastExportFolder().isEmpty() ? QDir::homePath() : lastExportFolder();
    // "result-" and a yyyyMMdd-HHmmss stamp, so proposals made in different seconds get different
    // names.
    const QString proposed = QDir(folder).filePath(
        QStringLiteral("result-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    QString path =
        Prompt::saveFile(QStringLiteral("Save As"), proposed,
                         QStringLiteral("Comma separated Files (*.csv);;All Files (*)"), this, true);
    if (path.isEmpty()) return;
    // A name with no suffix gets ".csv": "out" becomes "out.csv", while "out.txt" is kept.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    if (!Prompt::confirmReplaceReadOnly(path, this)) return;
    QString separator = GetSettingString(key::CSVSeparator);
    // An empty separator setting falls back to a comma.
    if (separator.isEmpty()) separator = QStringLiteral(",");
    RowRanges rows;
    // A whole export is one range of every row; an empty grid, or an empty selection, writes no
    // rows.
    if (selectionOnly)
        rows = selectedRowRanges();
    else if (model_->rows() > 0)
        rows.emplace_back(0, model_->rows() - 1);
    int64_t count = 0;
    for (const auto &[first, last] : rows) count += last - first + 1;
    // path and count are captured by value, so the report can run later on the interface thread. A
    // count of 1 reads "1 row"; larger counts are grouped as the locale writes them.
    auto report = [path, count](bool ok, const QString &error, QWidget *parent) {
        if (!ok) {
            Prompt::error(
                QStringLiteral("The CSV file was not written; the old file, if any, is unchanged.\n%1")
                    .arg(error),
                QStringLiteral("Error"), parent);
            return;
        }
        lastExportFolder() = QFileInfo(path).absolutePath();
        Prompt::info(QStringLiteral("%1 %2 exported to %3.")
                         .arg(QLocale().toString(qlonglong(count)),
                              count == 1 ? QStringLiteral("row") : QStringLiteral("rows"),
                              QDir::toNativeSeparators(path)),
                     QStringLiteral("Export to CSV"), parent);
    };
    if (model_->source()) {
        // Rows from a source (several servers' results) can be millions:
        // written on a worker; what the grid showed is let go here.
        auto cells = std::make_shared<GridCells>(model_->cells());
        QPointer<COutputTable> self(this);
        // The worker is detached and nothing waits for it; cells travel by shared pointer, so they
        // outlive a grid that changes or is destroyed meanwhile, and report gets a null parent
        // when the grid is gone.
        std::thread([self, path, cells, rows, separator, report]() mutable {
            QString error;
            const bool ok = WriteCsvFile(path, *cells, rows, separator, &error);
            QMetaObject::invokeMethod(
                qApp,
                [self, ok, error, report, cells = std::move(cells)]() mutable {
                    cells.reset();
                    report(ok, error, self);
                },
                Qt::QueuedConnection);
        }).detach();
        return;
    }
    // Any other grid writes on the interface thread under a wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const bool ok = WriteCsvFile(path, model_->cells(), rows, separator, &error);
    QApplication::restoreOverrideCursor();
    report(ok, error, this);
}

QString COutputTable::ExportExcel() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const GridCells cells = model_->cells();
    const QString path = WriteTemporaryExport(
        QStringLiteral(".xml"), [&cells](QIODevice &out) { return WriteSpreadsheet(out, cells); }, &error);
    QApplication::restoreOverrideCursor();
    // An empty path means the temporary file could not be written; error says why.
    if (path.isEmpty()) {
        Prompt::error(QStringLiteral("The spreadsheet could not be written.\n%1").arg(error),
                      QStringLiteral("Error"), this);
        return path;
    }
    openOrOfferSaveAs(path, QStringLiteral("spreadsheet"),
                      QStringLiteral("XML Spreadsheet (*.xml);;All Files (*)"), this);
    // The temporary path is returned even when Save As has copied and removed it.
    return path;
}

QString COutputTable::OpenInBrowser() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    const GridCells cells = model_->cells();
    const QString face = font().family();
    // The page is written with the grid's font family.
    const QString path = WriteTemporaryExport(
        QStringLiteral(".html"), [&](QIODevice &out) { return WriteBrowserPage(out, cells, face); }, &error);
    QApplication::restoreOverrideCursor();
    if (path.isEmpty()) {
        Prompt::error(QStringLiteral("The page could not be written.\n%1").arg(error),
                      QStringLiteral("Error"), this);
        return path;
    }
    openOrOfferSaveAs(path, QStringLiteral("page"), QStringLiteral("HTML page (*.html);;All Files (*)"),
                      this);
    return path;
}

// ---------------------------------------------------------------------------
// Grid View
// ---------------------------------------------------------------------------

void COutputTable::SendTableToGridView() {
    COutputTable *target = gridViewGrid();
    if (!target) return;
    // The whole value: the owner when there is one, else the key table. Grids filled from a source
    // have neither and send nothing; any other grid holding nothing sends null, which clears the
    // Grid View.
    const KResult source = HoldGridValue(model_->owner() ? model_->owner() : model_->keyTable());
    // Rows that are no value of their own (a source) cannot be sent.
    if (!source && model_->source()) return;
    const CResultInfo info = model_->info();
    target->SetResult(source.get(), &info);
}

void COutputTable::SendCellToGridView() {
    COutputTable *target = gridViewGrid();
    if (!target) return;
    const KResult cell = HoldGridValue(CellValue(hitRow_, hitColumn_));
    // A function, an atom or an enumeration has no rows: the Grid View
    // keeps what it shows and whose it is.
    if (cell && !CanShowInGrid(cell.get())) return;
    // The Grid View shows the cell but keeps this grid's whole value as its owner, so Show
    // Underlying Object there returns to it; a null cell clears it instead.
    const KResult source = HoldGridValue(model_->owner() ? model_->owner() : model_->keyTable());
    const CResultInfo info = model_->info();
    target->SetResult(cell.get(), &info);
    if (cell)
        target->SetOwner(source.get());
    else
        target->ClearGrid();
}

void COutputTable::ShowUnderlyingObject() {
    if (!model_->owner()) return;
    // SetResult clears this grid, which drops its own reference to the owner; the hold keeps the
    // owner alive through that. A null info takes the active connection's information.
    const KResult owner = HoldGridValue(model_->owner());
    SetResult(owner.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Menu, mouse and keys
// ---------------------------------------------------------------------------

QMenu *COutputTable::createContextMenu(QWidget *parent) {
    // Each action is connected with the menu as context, so its handler goes when the menu is
    // deleted.
    auto *menu = new QMenu(parent ? parent : this);
    auto add = [](QMenu *m, const QString &text, const char *name, bool enabled, std::function<void()> f) {
        QAction *a = m->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, m, [f]() { f(); });
        return a;
    };
    const GridHooks &hooks = gridHooks();
    // The cell and column items are enabled only for a hit cell inside the current content.
    const bool hit =
        hitRow_ >= 0 && hitColumn_ >= 0 && hitRow_ < model_->rows() && hitColumn_ < model_->columnCount();
    // Decides whether Send to Instance and Save to binary are enabled.
    K source = model_->owner() ? model_->owner() : model_->keyTable();

    QMenu *copy = menu->addMenu(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("copyMenu"));
    add(copy,
        hit ? QStringLiteral("Copy Ce&ll (%1)").arg(menuPart(model_->cellText(hitRow_, hitColumn_)))
            : QStringLiteral("Copy Ce&ll"),
        "copyCell", hit, [this]() { CopyCell(); });
    add(copy,
        hit ? QStringLiteral("Copy Col&umn (%1)").arg(menuPart(model_->title(hitColumn_)))
            : QStringLiteral("Copy Col&umn"),
        "copyColumn", hit, [this]() { CopyColumn(); });
    add(copy, QStringLiteral("&Copy Row(s)\tCtrl+C"), "copyRows", true, [this]() { CopyRows(false); });
    // The label names the opposite of what the QCopyHeaders setting does.
    add(copy,
        GetSettingInt(key::QCopyHeaders) != 0 ? QStringLiteral("Copy Row(s) without Headers")
                                              : QStringLiteral("Copy Row(s) with Headers"),
        "copyRowsHeaders", true, [this]() { CopyRows(true); });
    menu->addSeparator();
    add(menu, QStringLiteral("Export &Selection to CSV..."), "exportSelectionCsv", true,
        [this]() { ExportCsv(true); });
    add(menu, QStringLiteral("&Export All to CSV..."), "exportAllCsv", true, [this]() { ExportCsv(false); });
    menu->addSeparator();
    add(menu, QStringLiteral("Select &All\tCtrl+A"), "selectAll", true, [this]() { selectAll(); });
    add(menu, QStringLiteral("Open in browser"), "openInBrowser", true, [this]() { OpenInBrowser(); });
    add(menu, QStringLiteral("Auto si&ze columns\tCtrl+J"), "autoSizeColumns", true,
        [this]() { AutoSizeColumns(); });
    add(menu, QStringLiteral("Show Result Properties"), "showResultProperties",
        !model_->info().query.isEmpty() && bool(hooks.showProperties), [this]() {
            if (gridHooks().showProperties) gridHooks().showProperties(model_->info());
        });
    menu->addSeparator();
    QMenu *send = menu->addMenu(QStringLiteral("Send"));
    send->setObjectName(QStringLiteral("sendMenu"));
    // Connected means the hook exists and returns a non-empty name.
    const bool connected = hooks.activeConnection && !hooks.activeConnection().isEmpty();
    add(send, QStringLiteral("Send to Instance..."), "sendToInstance",
        connected && source && bool(hooks.sendToInstance), [this]() {
            K v = model_->owner() ? model_->owner() : model_->keyTable();
            if (v && gridHooks().sendToInstance) gridHooks().sendToInstance(v, model_->info());
        });
    add(send, QStringLiteral("Send to Stash..."), "sendToStash", bool(hooks.sendToStash), [this]() {
        K v = model_->owner() ? model_->owner() : model_->keyTable();
        if (v && gridHooks().sendToStash) gridHooks().sendToStash(v, model_->info());
    });
    add(send, QStringLiteral("Send Table to Grid View"), "sendTableToGridView", true,
        [this]() { SendTableToGridView(); });
    add(send, QStringLiteral("Send Cell to Grid View"), "sendCellToGridView", hit,
        [this]() { SendCellToGridView(); });
    add(menu, QStringLiteral("Show Underlying Object"), "showUnderlyingObject", model_->owner() != nullptr,
        [this]() { ShowUnderlyingObject(); });
    menu->addSeparator();
    add(menu, QStringLiteral("Save to binary..."), "saveToBinary", source && bool(hooks.saveBinary),
        [this]() {
            if (gridHooks().saveBinary) gridHooks().saveBinary(this);
        });
    add(menu, QStringLiteral("Load from binary..."), "loadFromBinary", bool(hooks.loadBinary), [this]() {
        if (gridHooks().loadBinary) gridHooks().loadBinary(this);
    });
    add(menu, QStringLiteral("Plot result..."), "plotResult",
        hooks.canPlot && hooks.plot && hooks.canPlot(this), [this]() {
            if (gridHooks().plot) gridHooks().plot(this);
        });
    return menu;
}

void COutputTable::contextMenuEvent(QContextMenuEvent *event) {
    // A mouse right-click sets the hit cell under the pointer, or none outside the cells; a menu
    // opened from the keyboard keeps the last hit cell.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
        setHitCell(at.isValid() ? at.row() : -1, at.isValid() ? at.column() : -1);
    }
    RunContextMenu(createContextMenu(this), event->globalPos());
}

void COutputTable::mouseDoubleClickEvent(QMouseEvent *event) {
    // The base handler runs first, so the clicked cell is current before the hit cell is set.
    QAbstractItemView::mouseDoubleClickEvent(event);
    const QModelIndex at = indexAt(event->position().toPoint());
    if (!at.isValid()) return;
    setHitCell(at.row(), at.column());
    // Values with rows open in the Grid View; anything else (atoms, strings,
    // functions) is copied as its text.
    K v = CellValue(at.row(), at.column());
    // A string (a char list) could be shown as rows but is copied as text, like atoms: "abc" goes
    // to the clipboard.
    if (v && v->t != KChar && CanShowInGrid(v))
        SendCellToGridView();
    else
        CopyCell();
}

void COutputTable::keyPressEvent(QKeyEvent *event) {
    // The "Ctrl+C" and "Ctrl+J" in the menu's labels are only text; the keys are handled here.
    if (event == QKeySequence::Copy) {
        CopyRows(false);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_J && event->modifiers() == Qt::ControlModifier) {
        AutoSizeColumns();
        event->accept();
        return;
    }
    // Ctrl+Home and Ctrl+End go to the first and last row and select it, as
    // Home and End do: the row is where the user went (and what the status
    // bar reports).
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) &&
        (event->modifiers() & Qt::ControlModifier)) {
        // A copy of the event without Ctrl goes to the base class, and its acceptance is passed
        // back.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ControlModifier, event->text(),
                        event->isAutoRepeat(), static_cast<ushort>(event->count()));
        QAbstractItemView::keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void COutputTable::changeEvent(QEvent *event) {
    QAbstractItemView::changeEvent(event);
    // The font set in ApplyFontsAndColours arrives here, so row height and geometries follow it.
    if (event->type() == QEvent::FontChange) {
        updateRowHeight();
        updateGeometries();
    }
}

} // namespace tolvex

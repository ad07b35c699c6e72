// The ways a grid's contents leave the program: clipboard texts (plain and
// HTML), CSV files, the XML spreadsheet and the browser page. All of them
// take the cell texts and column titles exactly as the grid shows them, rows
// in the grid's display order. The builders are free functions over what
// the grid shows (GridCells), so that they run without a window and off the
// interface thread; files are written as they are made, a chunk at a time,
// so an export needs the same memory for ten rows as for ten million.
#pragma once

#include "results/output_table.h"
#include "results/result_model.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

class QIODevice;

namespace tolvex {

// "<" -> "&lt;", ">" -> "&gt;" and "&" -> "&amp;", so that a cell's text
// reads back as itself.
QString EscapeMarkup(const QString &text);

struct CopyTexts {
    QString text; // tab-separated, CR LF after each row
    QString html; // the rows as HTML table rows; wrapped when htmlWrapped
    bool htmlWrapped = false;
};

// How a long copy runs: progress(rows done) now and then; a set cancel flag
// stops it (the texts are then incomplete and must be dropped). Without
// html only the plain text is made.
struct CopyControl {
    const std::atomic<bool> *cancel = nullptr;
    std::function<void(int64_t rowsDone)> progress;
    bool html = true;
};

// Rows (display rows) with the given grid columns, in the given order. With
// a font face the HTML comes wrapped already (WrapHtmlFragment), so that
// no second copy of it is made.
CopyTexts BuildCopyTexts(const GridCells &cells, const std::vector<int> &columns, const RowRanges &rows,
                         bool headers, const QString *wrapFace = nullptr, const CopyControl &control = {});
CopyTexts BuildCopyTexts(const CKTableRenderer &model, const std::vector<int> &columns, const RowRanges &rows,
                         bool headers);
// One cell: its bare text, no line break.
CopyTexts BuildCellCopyTexts(const CKTableRenderer &model, int row, int column);
// Whether a copy command includes the titles: never for one cell, else when
// exactly one of the command's own choice and QCopyHeaders is on.
bool CopyIncludesHeaders(bool commandHeaders, bool copyHeadersSetting, bool singleCell);
// "<font face=...><TABLE ...>" + rows + "</TABLE></font>".
QString WrapHtmlFragment(const QString &rowsHtml, const QString &fontFace);
// The "HTML Format" clipboard document around a fragment, with its four
// byte offsets filled in (no terminating null).
QByteArray BuildHtmlClipboardDocument(const QString &fragment);
// Puts the texts on the system clipboard: the plain text always, the HTML
// (text/html, and the "HTML Format" document on Windows) when html is set.
void PutOnClipboard(const CopyTexts &texts, const QString &fontFace, bool html);

// One CSV line's cells joined by the separator; each cell that holds a
// double quote, CR, LF or a character of the separator is quoted.
QString CsvLine(const QStringList &cells, const QString &separator);
// Writes the CSV file: the titles, then the rows, each line ended by CR LF,
// UTF-8. Returns false with the error text when the file cannot be written.
bool WriteCsvFile(const QString &path, const GridCells &cells, const RowRanges &rows,
                  const QString &separator, QString *error);
bool WriteCsvFile(const QString &path, const CKTableRenderer &model, const RowRanges &rows,
                  const QString &separator, QString *error);

// The XML spreadsheet (Office 2003 schema) and the browser page, BOM
// included, CR LF for LF, written to out as they are made.
bool WriteSpreadsheet(QIODevice &out, const GridCells &cells);
bool WriteBrowserPage(QIODevice &out, const GridCells &cells, const QString &fontFace);
// The same as bytes (small grids, tests).
QByteArray BuildSpreadsheet(const CKTableRenderer &model);
QByteArray BuildBrowserPage(const CKTableRenderer &model, const QString &fontFace);

// The folder the temporary exports of this run go to ("tolvex-exports-..."
// in the system's temporary folder), made on first use and removed with
// what it holds when the program ends. A lock file in it tells other runs
// that it is in use. "" when it cannot be made.
QString ExportFolder();
void RemoveOwnExports();
// Removes the export folders of runs that are gone (a crash, a kill) from
// tempFolder (the system's when empty); returns how many.
int RemoveStaleExports(const QString &tempFolder = QString());

// A new unique file in ExportFolder() named "tolvexGrid..." + suffix,
// filled by write. Returns its path, or "" with the error text (and no file
// left behind).
QString WriteTemporaryExport(const QString &suffix, const std::function<bool(QIODevice &)> &write,
                             QString *error);

} // namespace tolvex

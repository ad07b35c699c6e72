/*
 * Turns a result grid's cells into export forms: tab-separated text with a matching HTML table for
 * the clipboard, CSV files, an XML spreadsheet and a browser page. It also runs a per-process
 * temporary folder for export files. Each writer appends a cell's text to a growing buffer and
 * then escapes or quotes only that new tail, so most cells are copied once. The file writers hand
 * their buffer to ChunkWriter, which writes UTF-8 with CR LF line ends in pieces of about half a
 * million characters. The export folder is made on first use, marked live by a lock file and
 * removed at exit; RemoveStaleExports sweeps unlocked folders left by earlier runs.
 */
#include "results/grid_export.h"

#include "base/file_replace.h"

#include "base/connection_string.h"
#include "base/csv_field.h"
#include "kdb/format_k.h"
#include "results/output_table_hooks.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLockFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace tolvex {

using namespace kdb;

namespace {

// Gives lowercase #rrggbb from the colour's channels, dropping alpha; e.g. red 255, green 128,
// blue 0 gives #ff8000.
QString hexColour(const QColor &c) {
    return QString::asprintf("#%02x%02x%02x", c.red(), c.green(), c.blue());
}

void appendTdOpen(QString &out, const QColor &c) {
    out += QLatin1String("<TD bgcolor=\"");
    out += hexColour(c);
    out += QLatin1String("\">");
}

// The few "<TD bgcolor=...>" openings of one copy, made once each.
class TdOpenings {
  public:
    // Linear search by RGB value, which suits the few colours a grid uses. The returned reference
    // points into made_, so use it before the next call, which may reallocate the vector.
    const QString &operator()(const QColor &c) {
        const QRgb rgb = c.rgb();
        for (const auto &[key, text] : made_)
            if (key == rgb) return text;
        QString text;
        appendTdOpen(text, c);
        made_.emplace_back(rgb, std::move(text));
        return made_.back().second;
    }

  private:
    std::vector<std::pair<QRgb, QString>> made_;
};

// Text written to a file a chunk at a time: UTF-8, every LF stored as CR LF
// (as a text file does). The caller appends to buf() and calls step().
class ChunkWriter {
  public:
    // The reserve leaves room above Chunk, so a row that crosses the threshold before step()
    // flushes does not reallocate.
    explicit ChunkWriter(QIODevice &device) : device_(device) { buf_.reserve(Chunk + 4096); }
    QString &buf() { return buf_; }
    bool ok() const { return ok_; }
    // Flushes only once the buffer holds at least Chunk characters, so callers can step after
    // every row at little cost.
    void step() {
        if (buf_.size() >= Chunk) flush();
    }
    // Once a write has failed, ok_ stays false and later flushes write nothing, so callers can
    // check ok() once per row. The buffer is emptied before the write, whatever its outcome.
    bool flush() {
        if (!ok_ || buf_.isEmpty()) return ok_;
        const QByteArray utf8 = buf_.toUtf8();
        buf_.truncate(0);
        const char *p = utf8.constData();
        const char *end = p + utf8.size();
        // Runs between LFs go out as they are; each LF as CR LF.
        out_.resize(0);
        while (p < end) {
            // Scanning bytes works because UTF-8 never uses the byte 0x0A inside a multi-byte
            // character; e.g. "a\nb" goes out as "a\r\nb".
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *stop = lf ? lf : end;
            out_.append(p, stop - p);
            if (!lf) break;
            out_.append("\r\n", 2);
            p = lf + 1;
        }
        // A short write counts as a failure.
        ok_ = device_.write(out_) == out_.size();
        return ok_;
    }

  private:
    // 1 << 19 is 524288.
    static constexpr qsizetype Chunk = 1 << 19; // characters
    QIODevice &device_;
    QString buf_;
    QByteArray out_;
    bool ok_ = true;
};

// Makes the text appended since `from` safe for HTML or XML: "<", ">" and
// "&" escaped; for XML also the characters XML 1.0 cannot carry at all,
// which become U+FFFD. Most cells need nothing, and cost one scan.
void escapeTail(QString &buf, qsizetype from, bool xml) {
    // The first pass only looks for a character that needs changing; when none is found, the
    // common case, nothing is copied.
    const QChar *d = buf.constData();
    const qsizetype n = buf.size();
    qsizetype i = from;
    for (; i < n; ++i) {
        const char16_t u = d[i].unicode();
        if (u == '<' || u == '>' || u == '&') break;
        // Below 0x20, XML 1.0 allows only tab, LF and CR; U+FFFE and U+FFFF are never allowed.
        if (xml && ((u < 0x20 && u != 0x09 && u != 0x0a && u != 0x0d) || u == 0xfffe || u == 0xffff)) break;
    }
    if (i == n) return;
    // From the first such character on, the tail is copied out and rebuilt; the text before it
    // stays in place.
    const QString tail = buf.mid(i);
    buf.truncate(i);
    for (QChar ch : tail) {
        const char16_t u = ch.unicode();
        if (u == '<')
            buf += QLatin1String("&lt;");
        else if (u == '>')
            buf += QLatin1String("&gt;");
        else if (u == '&')
            buf += QLatin1String("&amp;");
        else if (xml && ((u < 0x20 && u != 0x09 && u != 0x0a && u != 0x0d) || u == 0xfffe || u == 0xffff))
            buf += QChar(0xfffd);
        else
            buf += ch;
    }
}

bool isNumberType(int t) {
    // Covers booleans and every type code from KByte through KFloat.
    return t == KBool || (t >= KByte && t <= KFloat);
}

// Gives the spreadsheet style attribute for a column of type t, matching an ss:ID in
// WriteSpreadsheet's style table. Timestamps and timespans share one style, and other types get
// none.
const char *styleFor(int t) {
    switch (t) {
    case KTimestamp:
    case KTimespan:
        return "ss:StyleID=\"timestamp\"";
    case KMonth:
        return "ss:StyleID=\"month\"";
    case KDate:
        return "ss:StyleID=\"date\"";
    case KDatetime:
        return "ss:StyleID=\"datetime\"";
    case KMinute:
        return "ss:StyleID=\"minute\"";
    case KSecond:
        return "ss:StyleID=\"second\"";
    case KTime:
        return "ss:StyleID=\"time\"";
    default:
        return "";
    }
}

const QLatin1String StringOpen("<ss:Cell><ss:Data ss:Type=\"String\">");
const QLatin1String NumberOpen("<ss:Cell><ss:Data ss:Type=\"Number\">");
const QLatin1String CellClose("</ss:Data></ss:Cell>");

// What a numeric cell holds, read from the value itself: reals and floats,
// short, int and long columns all have the same nulls and infinities.
enum class NumberKind { Plain, Missing, PositiveInfinity, NegativeInfinity };

// A null vector or an index outside 0..n-1 counts as Missing. Types other than short, int, long,
// real and float, such as booleans, are Plain.
NumberKind numberKind(K v, int64_t i) {
    if (!v || i < 0 || i >= v->n) return NumberKind::Missing;
    // Integer nulls and infinities are fixed values, and negative infinity is the negation of
    // positive infinity.
    auto integral = [](int64_t x, int64_t null, int64_t inf) {
        if (x == null) return NumberKind::Missing;
        if (x == inf) return NumberKind::PositiveInfinity;
        if (x == -inf) return NumberKind::NegativeInfinity;
        return NumberKind::Plain;
    };
    auto floating = [](double x) {
        // For reals and floats, NaN is the null.
        if (std::isnan(x)) return NumberKind::Missing;
        if (std::isinf(x)) return x > 0 ? NumberKind::PositiveInfinity : NumberKind::NegativeInfinity;
        return NumberKind::Plain;
    };
    switch (v->t) {
    case KShort:
        return integral(kH(v)[i], NullShort, InfShort);
    case KInt:
        return integral(kI(v)[i], NullInt, InfInt);
    case KLong:
        return integral(kJ(v)[i], NullLong, InfLong);
    case KReal:
        return floating(double(kE(v)[i]));
    case KFloat:
        return floating(kF(v)[i]);
    default:
        return NumberKind::Plain;
    }
}

// Each range is inclusive at both ends. f returns false to stop the whole walk, not just the
// current range.
template <class F> void forEachRow(const RowRanges &rows, F f) {
    for (const auto &[first, last] : rows)
        for (int r = first; r <= last; ++r)
            if (!f(r)) return;
}

} // namespace

QString EscapeMarkup(const QString &text) {
    QString out = text;
    escapeTail(out, 0, false);
    return out;
}

bool CopyIncludesHeaders(bool commandHeaders, bool copyHeadersSetting, bool singleCell) {
    // The command's header flag flips the setting: with copy-headers on, a plain copy has headers
    // and the other command does not. A single cell is copied without headers either way.
    return !singleCell && (commandHeaders != copyHeadersSetting);
}

CopyTexts BuildCopyTexts(const GridCells &cells, const std::vector<int> &columns, const RowRanges &rows,
                         bool headers, const QString *wrapFace, const CopyControl &control) {
    CopyTexts out;
    // With a font face, the fragment is wrapped here, and htmlWrapped tells PutOnClipboard not to
    // wrap it again.
    if (wrapFace) {
        out.html = QLatin1String("<font face=\"") + *wrapFace +
                   QLatin1String("\" size=\"9\"><TABLE cellspacing=0 border=1>");
        out.htmlWrapped = true;
    }
    // Titles go to the text as they are and to the HTML escaped.
    if (headers) {
        out.html += QLatin1String("<TR>");
        bool first = true;
        for (int c : columns) {
            if (!first) out.text += QLatin1Char('\t');
            first = false;
            out.text += cells.title(c);
            out.html += QLatin1String("<TH>") + EscapeMarkup(cells.title(c)) + QLatin1String("</TH>");
        }
        out.html += QLatin1String("</TR>");
        out.text += QLatin1String("\r\n");
    }
    int64_t total = 0;
    // total is the row count over all inclusive ranges; it is used only to size the reservation
    // below.
    for (const auto &[a, b] : rows) total += b - a + 1;
    // After the first rows the texts are reserved from their average size,
    // so that they do not grow by copying themselves over and over.
    constexpr int64_t Sample = 2000;
    int64_t done = 0;
    const qsizetype textStart = out.text.size(), htmlStart = out.html.size();
    TdOpenings td;
    forEachRow(rows, [&](int r) {
        if (control.html) out.html += QLatin1String("<TR align=right>");
        bool first = true;
        for (int c : columns) {
            if (!first) out.text += QLatin1Char('\t');
            first = false;
            // The cell's text is written once, into the plain text, and the HTML copies that same
            // tail and escapes it, so the two forms always hold the same text.
            const qsizetype at = out.text.size();
            cells.appendCellText(out.text, r, c);
            if (!control.html) continue;
            out.html += td(cells.cellColour(r, c));
            const qsizetype h = out.html.size();
            out.html += QStringView(out.text).mid(at);
            escapeTail(out.html, h, false);
            out.html += QLatin1String("</TD>");
        }
        if (control.html) out.html += QLatin1String("</TR>");
        out.text += QLatin1String("\r\n");
        ++done;
        // Example: 100000 rows whose first 2000 took 60000 text characters give scale 100000 /
        // 2000 * 1.05 = 52.5, so the text reserves about 3150000 characters past its start. With
        // 4000 rows or fewer, nothing is reserved.
        if (done == Sample && total > 2 * Sample) {
            const double scale = double(total) / double(Sample) * 1.05;
            out.text.reserve(textStart + qsizetype(double(out.text.size() - textStart) * scale) + 64);
            if (control.html)
                out.html.reserve(htmlStart + qsizetype(double(out.html.size() - htmlStart) * scale) + 64);
        }
        // Every 16384 rows the cancel flag is polled and progress reported. On cancel the walk
        // stops and the rows built so far are returned, still closed by the wrap tags when
        // wrapFace is set.
        if ((done & 0x3fff) == 0) {
            if (control.cancel && control.cancel->load(std::memory_order_relaxed)) return false;
            if (control.progress) control.progress(done);
        }
        return true;
    });
    if (wrapFace) out.html += QLatin1String("</TABLE></font>");
    return out;
}

CopyTexts BuildCopyTexts(const CKTableRenderer &model, const std::vector<int> &columns, const RowRanges &rows,
                         bool headers) {
    return BuildCopyTexts(model.cells(), columns, rows, headers);
}

CopyTexts BuildCellCopyTexts(const CKTableRenderer &model, int row, int column) {
    // One cell: the plain text and a single HTML row holding one coloured, escaped cell, with no
    // headers.
    CopyTexts out;
    out.text = model.cellText(row, column);
    out.html = QLatin1String("<TR>");
    appendTdOpen(out.html, model.cellColour(row, column));
    out.html += EscapeMarkup(out.text) + QLatin1String("</TD></TR>");
    return out;
}

QString WrapHtmlFragment(const QString &rowsHtml, const QString &fontFace) {
    return QLatin1String("<font face=\"") + fontFace +
           QLatin1String("\" size=\"9\"><TABLE cellspacing=0 border=1>") + rowsHtml +
           QLatin1String("</TABLE></font>");
}

QByteArray BuildHtmlClipboardDocument(const QString &fragment) {
    // Windows clipboard HTML opens with a header of byte offsets into the document. Each offset is
    // written first as eight zeros and later overwritten in place with eight digits, so filling
    // one never moves the others. The header is 97 bytes, so StartHTML becomes 00000097.
    QByteArray doc("Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:00000000\r\n"
                   "EndFragment:00000000\r\n<html><body>\r\n<!--StartFragment -->\r\n");
    // Offsets count UTF-8 bytes, so the fragment is converted before anything is measured.
    doc += fragment.toUtf8();
    doc += "\r\n";
    doc += "<!--EndFragment-->\r\n</body>\r\n</html>";
    auto fill = [&doc](const char *field, qsizetype value) {
        // The header fields come before the fragment, so the first match of each field name is the
        // header's own.
        const qsizetype at = doc.indexOf(field) + qsizetype(strlen(field));
        const QByteArray digits = QByteArray::number(qulonglong(value)).rightJustified(8, '0');
        doc.replace(at, 8, digits.right(8));
    };
    const qsizetype startHtml = doc.indexOf("<html>");
    const qsizetype startFragment = doc.indexOf("<!--StartFragment -->");
    const qsizetype endFragment = doc.lastIndexOf("<!--EndFragment-->");
    fill("StartHTML:", startHtml);
    // EndHTML is the full document length; the fragment bounds point at the two marker comments
    // themselves.
    fill("EndHTML:", doc.size());
    fill("StartFragment:", startFragment);
    fill("EndFragment:", endFragment);
    return doc;
}

void PutOnClipboard(const CopyTexts &texts, const QString &fontFace, bool html) {
    // The clipboard takes ownership of the mime data.
    auto *mime = new QMimeData;
    mime->setText(texts.text);
    if (html) {
        // Rows from BuildCellCopyTexts, or rows built without a font face, are wrapped here.
        const QString fragment = texts.htmlWrapped ? texts.html : WrapHtmlFragment(texts.html, fontFace);
        mime->setHtml(fragment);
#ifdef Q_OS_WIN
        QByteArray doc = BuildHtmlClipboardDocument(fragment);
        // The raw Windows format is NUL-terminated.
        doc.append('\0');
        mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"HTML Format\""), doc);
#endif
    }
    QGuiApplication::clipboard()->setMimeData(mime);
}

QString CsvLine(const QStringList &cells, const QString &separator) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // Separators go between fields only, never after the last one.
        if (i) line += separator;
        AppendCsvField(line, cells[i], separator);
    }
    return line;
}

bool WriteCsvFile(const QString &path, const GridCells &cells, const RowRanges &rows,
                  const QString &separator, QString *error) {
    // The old file stays whole until the new one is complete.
    files::ReplacingFile file(path);
    if (!file.open(error)) return false;
    ChunkWriter w(file.device());
    QString &buf = w.buf();
    const int columns = cells.columnCount();
    // Lines end with LF in the buffer; ChunkWriter turns each one into CR LF.
    buf += CsvLine(cells.titles(), separator) + QLatin1Char('\n');
    // Numbers, dates and times are written with digits, letters and ". : + -"
    // alone: with a separator of other characters they never need quotes.
    bool plainSeparator = !separator.isEmpty();
    // A separator is plain only when it is non-empty and contains none of those characters and no
    // space. E.g. "," and ";" are plain, "." and " " are not.
    for (QChar ch : separator)
        if (ch.isLetterOrNumber() || ch == u'.' || ch == u':' || ch == u'+' || ch == u'-' || ch == u' ')
            plainSeparator = false;
    std::vector<bool> check(static_cast<size_t>(columns), true);
    for (int c = 0; c < columns; ++c) {
        K v = cells.columnVector(c);
        bool typed = cells.isIndexColumn(c) ||
                     (v && v->t >= KBool && v->t <= KTime && v->t != KChar && v->t != KSym && v->t != 3);
        // The locale's number format has group separators of its own.
        if (v && cells.renderSettings().NumberLocaleFormat && v->t >= KShort && v->t <= KFloat) typed = false;
        // check marks the columns whose cells go through QuoteCsvTail: every column unless it is
        // typed and the separator is plain. E.g. a long column is written unquoted with ",", but
        // checked with ".".
        check[static_cast<size_t>(c)] = !(typed && plainSeparator);
    }
    forEachRow(rows, [&](int r) {
        for (int c = 0; c < columns; ++c) {
            if (c) buf += separator;
            const qsizetype at = buf.size();
            cells.appendCellText(buf, r, c);
            // Only the cell just appended, from at to the end, is examined.
            if (check[static_cast<size_t>(c)]) QuoteCsvTail(buf, at, separator);
        }
        buf += QLatin1Char('\n');
        // The buffer is flushed as chunks fill, and a failed write stops the row walk.
        w.step();
        return w.ok();
    });
    w.flush();
    return file.commit(error);
}

bool WriteCsvFile(const QString &path, const CKTableRenderer &model, const RowRanges &rows,
                  const QString &separator, QString *error) {
    return WriteCsvFile(path, model.cells(), rows, separator, error);
}

bool WriteSpreadsheet(QIODevice &out, const GridCells &cells) {
    // The UTF-8 byte order mark goes straight to the device, ahead of any chunked text.
    if (out.write("\xEF\xBB\xBF", 3) != 3) return false;
    ChunkWriter w(out);
    QString &x = w.buf();
    x += QLatin1String("<?xml version=\"1.0\"?>");
    x += QLatin1String("<ss:Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">");
    x += QLatin1String(
        "<ss:Styles><ss:Style ss:ID=\"Default\" ss:Name=\"Normal\"><ss:Alignment ss:Vertical=\"Bottom\"/>"
        "<ss:Borders/><ss:Font/><ss:Interior/><ss:NumberFormat/><ss:Protection/></ss:Style>"
        "<ss:Style ss:ID=\"bold\"><ss:Font ss:Bold=\"1\"/></ss:Style>"
        "<ss:Style ss:ID=\"time\"><ss:NumberFormat ss:Format=\"hh:mm:ss.000\"/></ss:Style>"
        "<ss:Style ss:ID=\"minute\"><ss:NumberFormat ss:Format=\"hh:mm\"/></ss:Style>"
        "<ss:Style ss:ID=\"month\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\"/></ss:Style>"
        "<ss:Style ss:ID=\"second\"><ss:NumberFormat ss:Format=\"hh:mm:ss\"/></ss:Style>"
        "<ss:Style ss:ID=\"date\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\\-dd\"/></ss:Style>"
        "<ss:Style ss:ID=\"datetime\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\\-dd hh:mm:ss.000\"/></ss:Style>"
        "<ss:Style ss:ID=\"timestamp\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\\-dd "
        "hh:mm:ss.000\"/></ss:Style>"
        "</ss:Styles><ss:Worksheet ss:Name=\"Sheet1\">");
    x += QLatin1String("<ss:Table>");
    std::vector<int> columns;
    std::vector<int> types;
    std::vector<K> vectors;
    for (int c = 0; c < cells.columnCount(); ++c) {
        // Index columns are left out of the sheet. columns holds grid column numbers, and vectors
        // and types hold the matching data for each.
        if (cells.isIndexColumn(c)) continue;
        columns.push_back(c);
        vectors.push_back(cells.columnVector(c));
        types.push_back(ColumnType(vectors.back()));
    }
    // One column element per exported column, carrying the date or time style for its type.
    for (int t : types)
        x += QLatin1String("<ss:Column ss:AutoFitWidth=\"1\" ss:Width=\"80\" ") + QLatin1String(styleFor(t)) +
             QLatin1String("/>");
    x += QLatin1String("<ss:Row>");
    for (int c : columns) {
        x += StringOpen;
        const qsizetype at = x.size();
        x += cells.title(c);
        // Titles are escaped for XML as well, so control characters in them become U+FFFD.
        escapeTail(x, at, true);
        x += CellClose;
    }
    x += QLatin1String("</ss:Row>");
    // Numbers go in the plain form the spreadsheet reads, whatever the
    // grid's number format; nulls and infinities are read from the values.
    RenderSettings plain = cells.renderSettings();
    // Only this copy changes; the grid's own settings stay as they are.
    plain.NumberLocaleFormat = false;
    plain.NullsAreEmpty = false;
    for (int r = 0; r < cells.rows(); ++r) {
        x += QLatin1String("<ss:Row>");
        // numberKind and AppendElementText read the vectors at u, the index that grid row r shows,
        // while appendCellText takes r itself.
        const int u = cells.underlyingRow(r);
        for (size_t i = 0; i < columns.size(); ++i) {
            const int t = types[i];
            // Bytes fall to the text branch. Booleans count as numbers and, being Plain in
            // numberKind, become Number cells.
            if (isNumberType(t) && t != KByte) {
                switch (numberKind(vectors[i], u)) {
                // A null becomes an empty String cell and an infinity becomes the infinity sign as
                // text, so Number cells get only finite values.
                case NumberKind::Missing:
                    x += StringOpen;
                    break;
                case NumberKind::PositiveInfinity:
                    x += StringOpen + QLatin1String("&#8734;");
                    break;
                case NumberKind::NegativeInfinity:
                    x += StringOpen + QLatin1String("-&#8734;");
                    break;
                case NumberKind::Plain:
                    x += NumberOpen;
                    AppendElementText(x, vectors[i], u, 0, plain);
                    break;
                }
            } else {
                // Bytes show in hexadecimal: they stay as the grid shows them.
                x += StringOpen;
                const qsizetype at = x.size();
                cells.appendCellText(x, r, columns[i]);
                escapeTail(x, at, true);
            }
            x += CellClose;
        }
        x += QLatin1String("</ss:Row>");
        w.step();
        // A failed write ends the export with false, leaving what was already written.
        if (!w.ok()) return false;
    }
    x += QLatin1String("</ss:Table></ss:Worksheet></ss:Workbook>");
    return w.flush();
}

bool WriteBrowserPage(QIODevice &out, const GridCells &cells, const QString &fontFace) {
    if (out.write("\xEF\xBB\xBF", 3) != 3) return false;
    ChunkWriter w(out);
    QString &p = w.buf();
    const CResultInfo &info = cells.info();
    p +=
        QLatin1String("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
    p += QLatin1String("<style type=\"text/css\">");
    // Each rule sets the background of one cell class, turning the named grid colour into #rrggbb.
    auto rule = [&p](const char *selector, const char *colourName) {
        p += QLatin1String(selector) + QLatin1String("{background:") +
             hexColour(GridColour(QLatin1String(colourName))) + QLatin1String("}\n");
    };
    rule("*.ko ", kKeyOddRowsBackground);
    rule("*.ke ", kKeyEvenRowsBackground);
    rule("*.o ", kOddRowsBackground);
    rule("*.e ", kEvenRowsBackground);
    p += QLatin1String("</style></head><body>");
    p += QLatin1String("<table><tr><td>");
    p += QLatin1String("<table width=100% border=1 frame=void rules=cols cellpadding=1 cellspacing=0><tr>"
                       "<th align=right>Server:</th><td>") +
         EscapeMarkup(MaskPassword(info.server));
    p += QLatin1String("</td></tr><tr><th align=right>Query:</th><td>") + EscapeMarkup(info.query);
    p += QLatin1String("</td></tr><tr><th align=right>Results received:</th><td>") +
         EscapeMarkup(info.received);
    p += QLatin1String("</td></tr></table></td></tr><tr><td>");
    p += QLatin1String("<font face=\"") + fontFace +
         QLatin1String("\" size=\"9\"><TABLE width=100% cellspacing=0 border=1>");
    p += QLatin1String("<TR>");
    for (const QString &title : cells.titles())
        p += QLatin1String("<TH>") + EscapeMarkup(title) + QLatin1String("</TH>");
    p += QLatin1String("</TR>");
    p += QLatin1String("<TBODY align=right>");
    const int columns = cells.columnCount();
    // Key flags are read once per column, not once per cell.
    std::vector<bool> key(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) key[static_cast<size_t>(c)] = cells.isKeyColumn(c);
    for (int r = 0; r < cells.rows(); ++r) {
        // Stripes follow the grid row number, so row 0 is even and row 1 odd. Key columns use the
        // ko and ke classes in place of o and e.
        const bool odd = r % 2 != 0;
        p += QLatin1String("<TR>");
        for (int c = 0; c < columns; ++c) {
            p += key[static_cast<size_t>(c)]
                     ? (odd ? QLatin1String("<TD class=ko>") : QLatin1String("<TD class=ke>"))
                     : (odd ? QLatin1String("<TD class=o>") : QLatin1String("<TD class=e>"));
            const qsizetype at = p.size();
            cells.appendCellText(p, r, c);
            escapeTail(p, at, false);
            p += QLatin1String("</TD>");
        }
        p += QLatin1String("</TR>");
        w.step();
        if (!w.ok()) return false;
    }
    p += QLatin1String("</TBODY>");
    p += QLatin1String("</TABLE></font>");
    p += QLatin1String("</td><tr></table>");
    p += QLatin1String("</body></html>");
    return w.flush();
}

QByteArray BuildSpreadsheet(const CKTableRenderer &model) {
    QByteArray bytes;
    // The whole spreadsheet is built in memory by writing through a QBuffer over the returned
    // array.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    WriteSpreadsheet(buffer, model.cells());
    return bytes;
}

QByteArray BuildBrowserPage(const CKTableRenderer &model, const QString &fontFace) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    WriteBrowserPage(buffer, model.cells(), fontFace);
    return bytes;
}

namespace {
constexpr const char *ExportFolderPrefix = "tolvex-exports-";

// One instance per process, guarded by the mutex: the export folder and the lock that marks it in
// use. Both are null until ExportFolder first succeeds.
struct ExportFolderState {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QLockFile> lock;
};
ExportFolderState &exportFolder() {
    // A function-local static, made on first use.
    static ExportFolderState state;
    return state;
}
} // namespace

QString ExportFolder() {
    ExportFolderState &s = exportFolder();
    std::lock_guard l(s.mutex);
    // The folder is made on the first call only. A failure returns an empty string and leaves the
    // state unset, so the next call tries again.
    if (!s.dir) {
        auto dir = std::make_unique<QTemporaryDir>(
            QDir(QDir::tempPath()).filePath(QLatin1String(ExportFolderPrefix) + QStringLiteral("XXXXXX")));
        if (!dir->isValid()) return QString();
        // The lock tells a later start that this program still runs.
        auto lock = std::make_unique<QLockFile>(dir->filePath(QStringLiteral("lock")));
        // tryLock(0) does not wait. Its result is not used, and the folder is kept either way.
        lock->tryLock(0);
        s.lock = std::move(lock);
        s.dir = std::move(dir);
        // RemoveOwnExports then runs when the application object is destroyed.
        qAddPostRoutine(RemoveOwnExports);
    }
    return s.dir->path();
}

void RemoveOwnExports() {
    ExportFolderState &s = exportFolder();
    std::lock_guard l(s.mutex);
    // unlock deletes the lock file, and the folder reset then deletes the rest.
    if (s.lock) s.lock->unlock();
    s.lock.reset();
    s.dir.reset(); // removes the folder and what it holds
}

int RemoveStaleExports(const QString &tempFolder) {
    // An empty argument means the system temp folder.
    const QDir temp(tempFolder.isEmpty() ? QDir::tempPath() : tempFolder);
    int removed = 0;
    const QStringList folders =
        temp.entryList({QLatin1String(ExportFolderPrefix) + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : folders) {
        QDir dir(temp.filePath(name));
        const QString lockPath = dir.filePath(QStringLiteral("lock"));
        // A folder another run is making this instant has no lock yet.
        if (!QFileInfo::exists(lockPath) &&
            QFileInfo(dir.path()).lastModified().secsTo(QDateTime::currentDateTime()) < 60)
            continue;
        {
            QLockFile lock(lockPath);
            lock.setStaleLockTime(0); // stale only when its program is gone
            // A lock held by a running program makes tryLock fail and the folder stays; a lock
            // left by a program that has ended can be taken.
            if (!lock.tryLock(0)) continue;
            lock.unlock();
        }
        // Only folders removed in full are counted.
        if (dir.removeRecursively()) ++removed;
    }
    return removed;
}

QString WriteTemporaryExport(const QString &suffix, const std::function<bool(QIODevice &)> &write,
                             QString *error) {
    // Each temporary export goes into this process's folder and is deleted with it at exit.
    const QString folder = ExportFolder();
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("No folder for temporary files can be made in %1.")
                         .arg(QDir::toNativeSeparators(QDir::tempPath()));
        return QString();
    }
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("tolvexGridXXXXXX") + suffix));
    // The file must outlive the QTemporaryFile object; it is removed with the export folder rather
    // than here.
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error) *error = file.errorString();
        return QString();
    }
    // If the writer or the flush fails, the partly written file is removed and an empty path
    // returned. When error is given, it receives the file's path and error text.
    if (!write(file) || !file.flush()) {
        if (error)
            *error =
                QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        file.close();
        QFile::remove(file.fileName());
        return QString();
    }
    file.close();
    return file.fileName();
}

} // namespace tolvex

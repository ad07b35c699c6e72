#include "results/grid_export.h"

#include "base/connection_string.h"
#include "results/output_table_hooks.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryFile>

namespace tolvex {

using namespace kdb;

namespace {

QString hexColour(const QColor &c) {
    return QString::asprintf("#%02x%02x%02x", c.red(), c.green(), c.blue());
}

QString tdOpen(const QColor &c) {
    return QStringLiteral("<TD bgcolor=\"") + hexColour(c) + QStringLiteral("\">");
}

// LF is written as CR LF, as a text file does.
QByteArray textFileBytes(const QString &text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace("\n", "\r\n");
    return bytes;
}

// Characters XML 1.0 cannot carry at all become U+FFFD.
QString xmlSafe(QString text) {
    for (QChar &ch : text) {
        const ushort u = ch.unicode();
        if (u < 0x20 && u != 0x09 && u != 0x0a && u != 0x0d) ch = QChar(0xfffd);
        if (u == 0xfffe || u == 0xffff) ch = QChar(0xfffd);
    }
    return text;
}

bool isNumberType(int t) {
    return t == KBool || (t >= KByte && t <= KFloat);
}

QString styleFor(int t) {
    switch (t) {
    case KTimestamp:
    case KTimespan:
        return QStringLiteral("ss:StyleID=\"timestamp\"");
    case KMonth:
        return QStringLiteral("ss:StyleID=\"month\"");
    case KDate:
        return QStringLiteral("ss:StyleID=\"date\"");
    case KDatetime:
        return QStringLiteral("ss:StyleID=\"datetime\"");
    case KMinute:
        return QStringLiteral("ss:StyleID=\"minute\"");
    case KSecond:
        return QStringLiteral("ss:StyleID=\"second\"");
    case KTime:
        return QStringLiteral("ss:StyleID=\"time\"");
    default:
        return QString();
    }
}

QString dataCell(const QString &type, const QString &content) {
    return QStringLiteral("<ss:Cell><ss:Data ss:Type=\"") + type + QStringLiteral("\">") + content +
           QStringLiteral("</ss:Data></ss:Cell>");
}

// A cell of a numeric column: nulls empty, infinities as the sign, numbers
// as numbers the spreadsheet can read whatever the grid's number format.
QString numberCell(int type, const QString &text) {
    if (text.isEmpty() || text.endsWith(QLatin1Char('n')) || text.endsWith(QLatin1Char('N')))
        return dataCell(QStringLiteral("String"), QString());
    if (text.endsWith(QLatin1Char('w')) || text.endsWith(QLatin1Char('W')))
        return dataCell(QStringLiteral("String"),
                        text.size() == 2 ? QStringLiteral("&#8734;") : QStringLiteral("-&#8734;"));
    // Bytes show in hexadecimal: keep them as the grid shows them.
    if (type == KByte) return dataCell(QStringLiteral("String"), EscapeMarkup(xmlSafe(text)));
    bool ok = false;
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    plain.toDouble(text, &ok);
    if (ok) return dataCell(QStringLiteral("Number"), EscapeMarkup(text));
    const double v = QLocale::system().toDouble(text, &ok);
    if (ok)
        return dataCell(QStringLiteral("Number"), QString::number(v, 'g', QLocale::FloatingPointShortest));
    return dataCell(QStringLiteral("String"), EscapeMarkup(xmlSafe(text)));
}

template <class F> void forEachRow(const RowRanges &rows, F f) {
    for (const auto &[first, last] : rows)
        for (int r = first; r <= last; ++r) f(r);
}

} // namespace

QString EscapeMarkup(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        switch (ch.unicode()) {
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '&':
            out += QLatin1String("&amp;");
            break;
        default:
            out += ch;
        }
    }
    return out;
}

bool CopyIncludesHeaders(bool commandHeaders, bool copyHeadersSetting, bool singleCell) {
    return !singleCell && (commandHeaders != copyHeadersSetting);
}

CopyTexts BuildCopyTexts(const CKTableRenderer &model, const std::vector<int> &columns, const RowRanges &rows,
                         bool headers) {
    CopyTexts out;
    if (headers) {
        QStringList titles;
        out.html += QLatin1String("<TR>");
        for (int c : columns) {
            titles << model.title(c);
            out.html += QLatin1String("<TH>") + EscapeMarkup(model.title(c)) + QLatin1String("</TH>");
        }
        out.html += QLatin1String("</TR>");
        out.text += titles.join(QLatin1Char('\t')) + QLatin1String("\r\n");
    }
    forEachRow(rows, [&](int r) {
        out.html += QLatin1String("<TR align=right>");
        bool first = true;
        for (int c : columns) {
            const QString text = model.cellText(r, c);
            if (!first) out.text += QLatin1Char('\t');
            first = false;
            out.text += text;
            out.html += tdOpen(model.cellColour(r, c)) + EscapeMarkup(text) + QLatin1String("</TD>");
        }
        out.html += QLatin1String("</TR>");
        out.text += QLatin1String("\r\n");
    });
    return out;
}

CopyTexts BuildCellCopyTexts(const CKTableRenderer &model, int row, int column) {
    CopyTexts out;
    out.text = model.cellText(row, column);
    out.html = QLatin1String("<TR>") + tdOpen(model.cellColour(row, column)) + EscapeMarkup(out.text) +
               QLatin1String("</TD></TR>");
    return out;
}

QString WrapHtmlFragment(const QString &rowsHtml, const QString &fontFace) {
    return QLatin1String("<font face=\"") + fontFace +
           QLatin1String("\" size=\"9\"><TABLE cellspacing=0 border=1>") + rowsHtml +
           QLatin1String("</TABLE></font>");
}

QByteArray BuildHtmlClipboardDocument(const QString &fragment) {
    QByteArray doc("Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:00000000\r\n"
                   "EndFragment:00000000\r\n<html><body>\r\n<!--StartFragment -->\r\n");
    doc += fragment.toUtf8();
    doc += "\r\n";
    doc += "<!--EndFragment-->\r\n</body>\r\n</html>";
    auto fill = [&doc](const char *field, qsizetype value) {
        const qsizetype at = doc.indexOf(field) + qsizetype(strlen(field));
        const QByteArray digits = QByteArray::number(qulonglong(value)).rightJustified(8, '0');
        doc.replace(at, 8, digits.right(8));
    };
    const qsizetype startHtml = doc.indexOf("<html>");
    const qsizetype startFragment = doc.indexOf("<!--StartFragment -->");
    const qsizetype endFragment = doc.lastIndexOf("<!--EndFragment-->");
    fill("StartHTML:", startHtml);
    fill("EndHTML:", doc.size());
    fill("StartFragment:", startFragment);
    fill("EndFragment:", endFragment);
    return doc;
}

void PutOnClipboard(const CopyTexts &texts, const QString &fontFace, bool html) {
    auto *mime = new QMimeData;
    mime->setText(texts.text);
    if (html) {
        const QString fragment = WrapHtmlFragment(texts.html, fontFace);
        mime->setHtml(fragment);
#ifdef Q_OS_WIN
        QByteArray doc = BuildHtmlClipboardDocument(fragment);
        doc.append('\0');
        mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"HTML Format\""), doc);
#endif
    }
    QGuiApplication::clipboard()->setMimeData(mime);
}

QString CsvLine(const QStringList &cells, const QString &separator) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i) line += separator;
        const QString &cell = cells[i];
        bool quote = cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\r')) ||
                     cell.contains(QLatin1Char('\n'));
        for (QChar s : separator)
            if (!quote && cell.contains(s)) quote = true;
        if (quote) {
            QString q = cell;
            q.replace(QLatin1String("\""), QLatin1String("\"\""));
            line += QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            line += cell;
        }
    }
    return line;
}

bool WriteCsvFile(const QString &path, const CKTableRenderer &model, const RowRanges &rows,
                  const QString &separator, QString *error) {
    if (QFile::exists(path)) QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) *error = file.errorString();
        return false;
    }
    const int columns = model.columnCount();
    QString chunk;
    auto flush = [&]() {
        const QByteArray bytes = textFileBytes(chunk);
        chunk.clear();
        return file.write(bytes) == bytes.size();
    };
    chunk += CsvLine(model.titles(), separator) + QLatin1Char('\n');
    QStringList cells;
    bool ok = true;
    forEachRow(rows, [&](int r) {
        if (!ok) return;
        cells.clear();
        for (int c = 0; c < columns; ++c) cells << model.cellText(r, c);
        chunk += CsvLine(cells, separator) + QLatin1Char('\n');
        if (chunk.size() > (1 << 20)) ok = flush();
    });
    if (ok) ok = flush();
    if (ok) ok = file.flush();
    if (!ok && error) *error = file.errorString();
    file.close();
    return ok;
}

QByteArray BuildSpreadsheet(const CKTableRenderer &model) {
    QString x;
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
    for (int c = 0; c < model.columnCount(); ++c) {
        if (model.isIndexColumn(c)) continue;
        columns.push_back(c);
        types.push_back(ColumnType(model.columnVector(c)));
    }
    for (int t : types)
        x += QLatin1String("<ss:Column ss:AutoFitWidth=\"1\" ss:Width=\"80\" ") + styleFor(t) +
             QLatin1String("/>");
    x += QLatin1String("<ss:Row>");
    for (int c : columns) x += dataCell(QStringLiteral("String"), EscapeMarkup(xmlSafe(model.title(c))));
    x += QLatin1String("</ss:Row>");
    for (int r = 0; r < model.rows(); ++r) {
        x += QLatin1String("<ss:Row>");
        for (size_t i = 0; i < columns.size(); ++i) {
            const QString text = model.cellText(r, columns[i]);
            if (isNumberType(types[i]))
                x += numberCell(types[i], text);
            else
                x += dataCell(QStringLiteral("String"), EscapeMarkup(xmlSafe(text)));
        }
        x += QLatin1String("</ss:Row>");
    }
    x += QLatin1String("</ss:Table></ss:Worksheet></ss:Workbook>");
    return QByteArray("\xEF\xBB\xBF") + textFileBytes(x);
}

QByteArray BuildBrowserPage(const CKTableRenderer &model, const QString &fontFace) {
    const CResultInfo &info = model.info();
    QString p;
    p +=
        QLatin1String("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
    p += QLatin1String("<style type=\"text/css\">");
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
    for (const QString &title : model.titles())
        p += QLatin1String("<TH>") + EscapeMarkup(title) + QLatin1String("</TH>");
    p += QLatin1String("</TR>");
    p += QLatin1String("<TBODY align=right>");
    const int columns = model.columnCount();
    for (int r = 0; r < model.rows(); ++r) {
        const bool odd = r % 2 != 0;
        p += QLatin1String("<TR>");
        for (int c = 0; c < columns; ++c) {
            const char *cls = model.isKeyColumn(c) ? (odd ? "ko" : "ke") : (odd ? "o" : "e");
            p += QLatin1String("<TD class=") + QLatin1String(cls) + QLatin1Char('>') +
                 EscapeMarkup(model.cellText(r, c)) + QLatin1String("</TD>");
        }
        p += QLatin1String("</TR>");
    }
    p += QLatin1String("</TBODY>");
    p += QLatin1String("</TABLE></font>");
    p += QLatin1String("</td><tr></table>");
    p += QLatin1String("</body></html>");
    return QByteArray("\xEF\xBB\xBF") + textFileBytes(p);
}

QString WriteTemporaryExport(const QByteArray &bytes, const QString &suffix, QString *error) {
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("tolvexGridXXXXXX") + suffix));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error) *error = file.errorString();
        return QString();
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error) *error = file.errorString();
        file.close();
        QFile::remove(file.fileName());
        return QString();
    }
    file.close();
    return file.fileName();
}

} // namespace tolvex

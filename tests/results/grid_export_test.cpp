// What leaves the grid: clipboard texts, the HTML clipboard document, CSV
// files, the spreadsheet file and the browser page, from real grids.
#include "grid_fixtures.h"
#include "kdb/render_settings.h"
#include "results/grid_export.h"
#include "results/output_table.h"
#include "results/output_table_hooks.h"
#include "support/small_fs.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace tolvex;
using namespace tolvex::test;
using namespace kdb;

namespace {

// Gives an empty array when the file cannot be opened, so a missing export compares unequal to any
// expected content.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a temporary home, default render settings and a 600 by 300 grid, and every K
// value passed through keep is released with r0 in TearDown.
class ExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Hooks are reset first so nothing from an earlier test carries over; the openUrl hook
        // then records each URL and reports success without starting any program.
        gridHooks() = GridHooks{};
        gridHooks().openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        // Fixed settings give every test the same start: no index column, copies without headers,
        // HTML on the clipboard and a comma as the CSV separator.
        WriteSettingInt(key::AddHashColumn, 0);
        WriteSettingInt(key::QColNI, 0);
        WriteSettingInt(key::QCellCharsLimit, 150);
        WriteSettingInt(key::QCopyHeaders, 0);
        WriteSettingInt(key::CopyInHTML, 1);
        WriteSettingString(key::CSVSeparator, ",");
        grid.resize(600, 300);
    }
    void TearDown() override {
        gridHooks() = GridHooks{};
        for (K v : values) r0(v);
    }
    K keep(K v) {
        values.push_back(v);
        return v;
    }
    // Clears the selection, then selects each listed display row whole.
    void selectRows(std::initializer_list<int> rows) {
        grid.selectionModel()->clear();
        for (int r : rows)
            grid.selectionModel()->select(grid.renderer()->index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Answers the save dialog with path and runs the export.
    QByteArray exportCsv(bool selection, const QString &path) {
        // The handler answers only the save dialog, with path; every other prompt gets a default
        // answer, and an empty path stands for Cancel.
        Prompt::setHandler([path](const PromptRequest &r) {
            PromptAnswer a;
            if (r.kind == PromptRequest::SaveFile) a.paths << path;
            return a;
        });
        grid.ExportCsv(selection);
        // With no path no file was written, so there is nothing to read.
        return path.isEmpty() ? QByteArray() : readAll(path);
    }
    const QMimeData *clip() const { return QGuiApplication::clipboard()->mimeData(); }

    TempHome home;
    ScopedRenderSettings render{RenderSettings{}};
    COutputTable grid;
    std::vector<K> values;
    QList<QUrl> opened;
};

TEST_F(ExportTest, CopyRowsGivesTabSeparatedLinesAndHtmlWithOrWithoutTitles) {
    grid.SetResult(keep(table({"a", "b"}, {longs({1, 2, 3}), syms({"x", "y", "z"})})), nullptr);
    selectRows({0, 2});
    const QString face = grid.font().family();
    // Headers are copied exactly when the command flag and the QCopyHeaders setting differ: false
    // with 0 gives none, true with 0 gives them, and setting 1 turns both around.
    struct Case {
        bool command;
        int setting;
        QString text;
    } cases[] = {
        {false, 0, "1\tx\r\n3\tz\r\n"},
        {true, 0, "a\tb\r\n1\tx\r\n3\tz\r\n"},
        {false, 1, "a\tb\r\n1\tx\r\n3\tz\r\n"},
        {true, 1, "1\tx\r\n3\tz\r\n"},
    };
    for (const Case &c : cases) {
        WriteSettingInt(key::QCopyHeaders, c.setting);
        grid.CopyRows(c.command);
        EXPECT_EQ(clip()->text(), c.text) << c.command << c.setting;
    }
    WriteSettingInt(key::QCopyHeaders, 0);
    grid.CopyRows(true);
    // Rows 0 and 2 come out under a header row, each cell in its own TD, inside a font tag that
    // names the grid's family.
    EXPECT_EQ(clip()->html(),
              "<font face=\"" + face +
                  "\" size=\"9\"><TABLE cellspacing=0 border=1><TR><TH>a</TH><TH>b</TH></TR>"
                  "<TR align=right><TD bgcolor=\"#ffffff\">1</TD><TD bgcolor=\"#ffffff\">x</TD></TR>"
                  "<TR align=right><TD bgcolor=\"#ffffff\">3</TD><TD bgcolor=\"#ffffff\">z</TD></TR>"
                  "</TABLE></font>");
    // Dragged columns copy in the order shown; without CopyInHTML no HTML.
    grid.header()->moveSection(1, 0);
    // After column b is moved to the front, the text copy follows the shown order; with CopyInHTML
    // at 0 the clipboard holds no HTML.
    WriteSettingInt(key::CopyInHTML, 0);
    grid.CopyRows(false);
    EXPECT_EQ(clip()->text(), "x\t1\r\nz\t3\r\n");
    EXPECT_FALSE(clip()->hasHtml());
}

TEST_F(ExportTest, CopyCellAndColumnEscapeOnlyTheHtml) {
    WriteSettingInt(key::AddHashColumn, 1);
    grid.SetResult(keep(table({"s"}, {syms({"plain", "a < b & c"})})), nullptr);
    // With the index column on, column 0 is the index, so hit cell (1, 1) is the s value of the
    // second row, whose markup characters are escaped only in the HTML.
    grid.setHitCell(1, 1);
    grid.CopyCell();
    EXPECT_EQ(clip()->text(), "a < b & c");
    EXPECT_TRUE(clip()->html().contains("<TR><TD bgcolor=\"#dedcff\">a &lt; b &amp; c</TD></TR>"))
        << clip()->html().toStdString();
    // The index column is part of copies.
    selectRows({0, 1});
    grid.setHitCell(0, 0);
    // Column 0 is the index column, so copying it over the two selected rows gives their row
    // numbers 0 and 1.
    grid.CopyColumn();
    EXPECT_EQ(clip()->text(), "0\r\n1\r\n");
    EXPECT_TRUE(clip()->html().contains("<TR align=right><TD bgcolor=\"#ffffff\">1</TD></TR>"));
}

TEST_F(ExportTest, HtmlClipboardDocumentCarriesItsByteOffsets) {
    const QString fragment =
        WrapHtmlFragment("<TR><TD bgcolor=\"#ffffff\">\u00e9t\u00e9 &lt; 1</TD></TR>", "Consolas");
    // The document opens with a header of byte offsets, each written as eight digits. StartHTML is
    // 97, where <html> begins, and EndHTML is the size of the whole document.
    const QByteArray doc = BuildHtmlClipboardDocument(fragment);
    auto field = [&doc](const char *name) {
        const QRegularExpression re(QString(name) + ":(\\d{8})\\r\\n");
        const auto m = re.match(QString::fromLatin1(doc.left(97)));
        EXPECT_TRUE(m.hasMatch()) << name;
        return m.captured(1).toLongLong();
    };
    EXPECT_TRUE(doc.startsWith("Version:0.9\r\nStartHTML:00000097\r\n"));
    EXPECT_EQ(field("StartHTML"), 97);
    EXPECT_EQ(field("StartFragment"), 111);
    EXPECT_EQ(field("EndHTML"), doc.size());
    EXPECT_EQ(doc.mid(97, 6), "<html>");
    EXPECT_EQ(doc.mid(111, 21), "<!--StartFragment -->");
    const qsizetype end = field("EndFragment");
    EXPECT_EQ(doc.mid(end), "<!--EndFragment-->\r\n</body>\r\n</html>");
    // The fragment sits 23 bytes past StartFragment (the 21-byte marker plus two more bytes) and
    // ends two bytes before EndFragment. Offsets count UTF-8 bytes, so each accented letter takes
    // two.
    EXPECT_EQ(doc.mid(111 + 23, end - 111 - 23 - 2), fragment.toUtf8());
}

TEST_F(ExportTest, CsvQuotesCellsThatHoldTheSeparatorQuotesOrLineBreaks) {
    grid.SetResult(
        keep(table({"s", "n"}, {syms({"a,b", "say \"hi\"", "plain", "x;y"}), longs({1, 2, 3, 4})})), nullptr);
    // Cells that hold the separator or a quote are quoted, with inner quotes doubled; "x;y" stays
    // bare while the separator is a comma.
    const QString path = home.file("out.csv");
    Prompt::clearRecorded();
    EXPECT_EQ(exportCsv(false, path), "s,n\r\n\"a,b\",1\r\n\"say \"\"hi\"\"\",2\r\nplain,3\r\nx;y,4\r\n");
    // Two prompts are recorded: the save dialog, then the message that names the written file.
    ASSERT_EQ(Prompt::recorded().size(), 2);
    const PromptRequest &ask = Prompt::recorded().first();
    EXPECT_EQ(ask.kind, PromptRequest::SaveFile);
    EXPECT_EQ(ask.filter, "Comma separated Files (*.csv);;All Files (*)");
    // A name of its own is proposed, and the user hears where the rows went.
    EXPECT_TRUE(QFileInfo(ask.directory).fileName().startsWith("result-")) << ask.directory.toStdString();
    EXPECT_EQ(Prompt::recorded().last().text,
              QString("4 rows exported to %1.").arg(QDir::toNativeSeparators(path)));
    // The selection, in display order after a descending sort, with the same quoting.
    grid.clickHeader(1);
    grid.clickHeader(1);
    selectRows({0, 3});
    EXPECT_EQ(exportCsv(true, path), "s,n\r\nx;y,4\r\n\"a,b\",1\r\n");
    // Another separator.
    WriteSettingString(key::CSVSeparator, ";");
    // With ';' as the separator, "x;y" now needs quotes and "a,b" no longer does.
    EXPECT_EQ(exportCsv(true, path), "s;n\r\n\"x;y\";4\r\na,b;1\r\n");
    // A separator that numbers and dates are written with: they are quoted.
    grid.SetResult(keep(table({"f", "d"}, {floats({1.5, 2}), dates({0, 1})})), nullptr);
    WriteSettingString(key::CSVSeparator, ".");
    // With '.' as the separator, the float 1.5 and both dates contain it and are quoted, while 2
    // has no dot and is written bare.
    EXPECT_EQ(exportCsv(false, path), "f.d\r\n\"1.5\".\"2000.01.01\"\r\n2.\"2000.01.02\"\r\n");
    WriteSettingString(key::CSVSeparator, ",");
    // A name without extension gets ".csv"; Cancel writes nothing.
    exportCsv(false, home.file("plain"));
    EXPECT_TRUE(QFile::exists(home.file("plain.csv")));
    QFile::remove(path);
    exportCsv(false, QString());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ExportTest, CsvFileThatCannotBeWrittenIsReported) {
    grid.SetResult(keep(table({"a"}, {longs({1})})), nullptr);
    Prompt::clearRecorded();
    // The folder does not exist, so the file cannot be written and a message box follows the save
    // dialog.
    exportCsv(false, home.file("missing/folder/out.csv"));
    ASSERT_FALSE(Prompt::recorded().isEmpty());
    const PromptRequest &msg = Prompt::recorded().last();
    EXPECT_EQ(msg.kind, PromptRequest::MessageBox);
    EXPECT_FALSE(msg.text.isEmpty());
}

TEST_F(ExportTest, CsvExportReplacesAtomicallyAsksForReadOnlyTargetsAndNamesTheReason) {
    grid.SetResult(keep(table({"a"}, {longs({1, 2})})), nullptr);
    const QByteArray rows = "a\r\n1\r\n2\r\n";
    // answer is read each time the handler runs, so setting it between exports changes how the
    // read-only question is answered.
    QMessageBox::StandardButton answer = QMessageBox::No;
    QString target;
    Prompt::setHandler([&](const PromptRequest &r) {
        PromptAnswer a;
        if (r.kind == PromptRequest::SaveFile) a.paths << target;
        // Only a prompt that offers Yes gets answer; every other prompt gets Ok.
        a.button = (r.buttons & QMessageBox::Yes) ? answer : QMessageBox::Ok;
        return a;
    });
    // A read-only target: No keeps it; Yes replaces it, still read-only.
    target = home.file("ro.csv");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Only read bits are left, so the export has to ask before it replaces the file.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    Prompt::clearRecorded();
    grid.ExportCsv(false);
    EXPECT_EQ(readAll(target), "keep me");
    ASSERT_EQ(Prompt::recorded().size(), 2);
    EXPECT_TRUE(Prompt::recorded()[1].text.contains("is read-only"))
        << Prompt::recorded()[1].text.toStdString();
    // The question defaults to No, the choice that keeps the file.
    EXPECT_EQ(Prompt::recorded()[1].defaultButton, QMessageBox::No);
    answer = QMessageBox::Yes;
    grid.ExportCsv(false);
    EXPECT_EQ(readAll(target), rows);
    // The mask drops the bits Qt reports for the current user, so only the owner, group and other
    // permissions are compared.
    EXPECT_EQ(QFileInfo(target).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::ReadGroup);

    // Through a link: the file it names gets the rows, the link stays.
    const QString real = home.file("real.csv");
    target = home.file("link.csv");
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // target becomes a symbolic link to the empty real file.
    ASSERT_TRUE(QFile::link(real, target));
    grid.ExportCsv(false);
    EXPECT_TRUE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readAll(real), rows);

    // A full disk: the old file stays whole and the message says why.
    test::SmallFileSystem small(64);
    if (!small.isValid()) GTEST_SKIP() << "no small file system can be mounted here";
    K x = ktn(KLong, 100000);
    for (int i = 0; i < 100000; ++i) kJ(x)[i] = i;
    grid.SetResult(keep(table({"x"}, {x})), nullptr);
    target = small.file("full.csv");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the old export\r\n");
    }
    Prompt::clearRecorded();
    grid.ExportCsv(false);
    EXPECT_EQ(readAll(target), "the old export\r\n");
    // The failed write must leave the old content untouched and no side file named target plus
    // "~tmp".
    EXPECT_FALSE(QFile::exists(target + "~tmp"));
    ASSERT_EQ(Prompt::recorded().size(), 2);
    EXPECT_EQ(Prompt::recorded()[1].caption, "Error");
    // The message carries the system's reason for the failed write.
    EXPECT_TRUE(Prompt::recorded()[1].text.contains("No space left on device"))
        << Prompt::recorded()[1].text.toStdString();
}

TEST_F(ExportTest, AnExportNothingOpensIsOfferedForSavingAndTemporaryFilesGo) {
    grid.SetResult(keep(table({"a"}, {longs({1, 2})})), nullptr);
    // openUrl now reports failure, as when no program handles the file type.
    gridHooks().openUrl = [this](const QUrl &url) {
        opened << url;
        return false; // no program for it
    };
    const QString kept = home.file("kept.xml");
    Prompt::setHandler([&](const PromptRequest &r) {
        PromptAnswer a;
        if (r.kind == PromptRequest::SaveFile) a.paths << kept;
        // Yes accepts the offer to save the file elsewhere; other prompts get Ok.
        a.button = (r.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
        return a;
    });
    Prompt::clearRecorded();
    const QString xml = grid.ExportExcel();
    ASSERT_EQ(Prompt::recorded().size(), 3) << "the offer, Save As, where it went";
    EXPECT_TRUE(Prompt::recorded()[0].text.contains(QDir::toNativeSeparators(xml)))
        << Prompt::recorded()[0].text.toStdString();
    EXPECT_EQ(Prompt::recorded()[1].kind, PromptRequest::SaveFile);
    EXPECT_EQ(Prompt::recorded()[2].text, QString("The spreadsheet was saved to %1.").arg(kept));
    // The saved copy holds the same bytes that BuildSpreadsheet makes for the grid.
    EXPECT_EQ(readAll(kept), BuildSpreadsheet(*grid.renderer()));
    EXPECT_FALSE(QFile::exists(xml)) << "the temporary copy went";

    // Declined: the page stays where the message said, in this run's folder,
    // which goes when the program ends.
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::No, {}}; });
    // Every prompt now answers No, so the offer is declined and OpenInBrowser returns the path of
    // the page it left behind.
    const QString html = grid.OpenInBrowser();
    EXPECT_TRUE(QFile::exists(html));
    // ExportFolder is this run's folder, and the page sits directly in it.
    const QString folder = ExportFolder();
    EXPECT_EQ(QFileInfo(html).absolutePath(), folder);

    // A later start removes the folders of runs that are gone, never one in use.
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkpath("tolvex-exports-dead/x"));
    {
        // The lock of a run that is gone: a process id nobody has.
        QFile lock(temp.filePath("tolvex-exports-dead/lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // The lock lists a process id, the program name and this machine's host name, one per
        // line.
        lock.write("2147483646\ntolvex\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    // RemoveStaleExports returns how many folders it removed, here the one dead run.
    EXPECT_EQ(RemoveStaleExports(temp.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("tolvex-exports-dead")));
    // Scanning the parent of this run's folder must pass over it, because its lock belongs to the
    // running process.
    RemoveStaleExports(QFileInfo(folder).absolutePath());
    EXPECT_TRUE(QFile::exists(html)) << "this run's folder is in use";
    // RemoveOwnExports deletes this run's folder along with the page in it.
    RemoveOwnExports();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(ExportTest, SpreadsheetCellsForNumbersNullsInfinitiesAndDates) {
    WriteSettingInt(key::AddHashColumn, 1);
    grid.SetResult(
        keep(table({"f", "d", "j", "x", "s"}, {floats({1.5, kNaN, kInf, -kInf}), dates({8440, NullInt, 0, 1}),
                                               longs({NullLong, 7, InfLong, -InfLong}),
                                               bytes({0x1f, 0, 1, 0xff}), syms({"a<b", "c&d", "", "e"})})),
        nullptr);
    // The file opens with a UTF-8 byte order mark, and the markup that follows is all on one line.
    const QByteArray bytes = BuildSpreadsheet(*grid.renderer());
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF<?xml version=\"1.0\"?><ss:Workbook "
                                 "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><ss:Styles>"));
    const QString x = QString::fromUtf8(bytes.mid(3));
    EXPECT_FALSE(x.contains('\n'));
    EXPECT_TRUE(x.contains(
        "<ss:Style ss:ID=\"Default\" ss:Name=\"Normal\"><ss:Alignment "
        "ss:Vertical=\"Bottom\"/><ss:Borders/><ss:Font/>"
        "<ss:Interior/><ss:NumberFormat/><ss:Protection/></ss:Style><ss:Style ss:ID=\"bold\"><ss:Font "
        "ss:Bold=\"1\"/></ss:Style><ss:Style ss:ID=\"time\"><ss:NumberFormat "
        "ss:Format=\"hh:mm:ss.000\"/></ss:Style>"
        "<ss:Style ss:ID=\"minute\"><ss:NumberFormat ss:Format=\"hh:mm\"/></ss:Style><ss:Style "
        "ss:ID=\"month\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\"/></ss:Style><ss:Style "
        "ss:ID=\"second\"><ss:NumberFormat ss:Format=\"hh:mm:ss\"/></ss:Style><ss:Style "
        "ss:ID=\"date\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\\-dd\"/></ss:Style><ss:Style "
        "ss:ID=\"datetime\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\\-dd hh:mm:ss.000\"/></ss:Style><ss:Style "
        "ss:ID=\"timestamp\"><ss:NumberFormat ss:Format=\"yyyy\\-mm\\-dd "
        "hh:mm:ss.000\"/></ss:Style></ss:Styles>"
        "<ss:Worksheet ss:Name=\"Sheet1\"><ss:Table>"));
    // S and N wrap t in a cell of String or Number type.
    auto S = [](const QString &t) {
        return "<ss:Cell><ss:Data ss:Type=\"String\">" + t + "</ss:Data></ss:Cell>";
    };
    auto N = [](const QString &t) {
        return "<ss:Cell><ss:Data ss:Type=\"Number\">" + t + "</ss:Data></ss:Cell>";
    };
    // Every column gets the same auto-fit width; only the date column carries a style.
    const QString col = "<ss:Column ss:AutoFitWidth=\"1\" ss:Width=\"80\" ";
    // The index column is left out.
    const QString body = col + "/>" + col + "ss:StyleID=\"date\"/>" + col + "/>" + col + "/>" + col + "/>" +
                         "<ss:Row>" + S("f") + S("d") + S("j") + S("x") + S("s") + "</ss:Row>" + "<ss:Row>" +
                         N("1.5") + S("2023.02.09") + S("") + S("1f") + S("a&lt;b") + "</ss:Row>" +
                         "<ss:Row>" + S("") + S("0nd") + N("7") + S("00") + S("c&amp;d") + "</ss:Row>" +
                         "<ss:Row>" + S("&#8734;") + S("2000.01.01") + S("&#8734;") + S("01") + S("") +
                         "</ss:Row>" + "<ss:Row>" + S("-&#8734;") + S("2000.01.02") + S("-&#8734;") +
                         S("ff") + S("e") + "</ss:Row>" + "</ss:Table></ss:Worksheet></ss:Workbook>";
    // Only finite numbers become Number cells. Nulls, infinities, dates, bytes and symbols become
    // String cells in their shown text, with infinities written as the &#8734; entity and markup
    // characters escaped.
    EXPECT_TRUE(x.endsWith(body)) << x.toStdString();
}

TEST_F(ExportTest, SpreadsheetTreatsNullsAndInfinitiesOfEveryNumberTypeAlike) {
    // The real and short lists are filled by hand with a value, a null and both infinities, the
    // same pattern as the float, int and long columns.
    K e = ktn(KReal, 4);
    const float fe[4] = {2.5f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 4; ++i) kE(e)[i] = fe[i];
    K h = ktn(KShort, 4);
    const int16_t hv[4] = {3, NullShort, InfShort, -InfShort};
    for (int i = 0; i < 4; ++i) kH(h)[i] = hv[i];
    grid.SetResult(keep(table({"e", "f", "h", "i", "j"},
                              {e, floats({2.5, kNaN, kInf, -kInf}), h, ints({3, NullInt, InfInt, -InfInt}),
                               longs({3, NullLong, InfLong, -InfLong})})),
                   nullptr);
    auto S = [](const QString &t) {
        return "<ss:Cell><ss:Data ss:Type=\"String\">" + t + "</ss:Data></ss:Cell>";
    };
    auto N = [](const QString &t) {
        return "<ss:Cell><ss:Data ss:Type=\"Number\">" + t + "</ss:Data></ss:Cell>";
    };
    const QString rows[] = {
        N("2.5") + N("2.5") + N("3") + N("3") + N("3"),
        S("") + S("") + S("") + S("") + S(""),
        S("&#8734;") + S("&#8734;") + S("&#8734;") + S("&#8734;") + S("&#8734;"),
        S("-&#8734;") + S("-&#8734;") + S("-&#8734;") + S("-&#8734;") + S("-&#8734;"),
    };
    // With nulls shown empty and numbers in the locale's form as well.
    for (bool localeAndEmpty : {false, true}) {
        // Under both settings, nulls stay empty String cells and numbers stay plain Number cells,
        // so neither setting changes the spreadsheet.
        RenderSettings s;
        s.NullsAreEmpty = localeAndEmpty;
        s.NumberLocaleFormat = localeAndEmpty;
        ScopedRenderSettings scoped(s);
        const QString x = QString::fromUtf8(BuildSpreadsheet(*grid.renderer()));
        for (const QString &row : rows)
            EXPECT_TRUE(x.contains("<ss:Row>" + row + "</ss:Row>"))
                << localeAndEmpty << " " << row.toStdString();
    }
}

TEST_F(ExportTest, StreamedExportsReportAFullDisk) {
    // Writes to /dev/full fail for lack of space; where the device is missing, the test is
    // skipped.
    if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    K x = ktn(KLong, 100000);
    for (int i = 0; i < 100000; ++i) kJ(x)[i] = i;
    grid.SetResult(keep(table({"x"}, {x})), nullptr);
    QFile full("/dev/full");
    // Unbuffered, so each write goes straight to the device and its failure reaches the writer.
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Both streaming writers must report the failure by returning false.
    EXPECT_FALSE(WriteSpreadsheet(full, grid.renderer()->cells()));
    EXPECT_FALSE(WriteBrowserPage(full, grid.renderer()->cells(), "Mono"));
}

TEST_F(ExportTest, SpreadsheetNumbersStayReadableInTheLocaleFormat) {
    RenderSettings s;
    s.NumberLocaleFormat = true;
    s.NullsAreEmpty = true;
    ScopedRenderSettings scoped(s);
    grid.SetResult(keep(table({"f"}, {floats({1234.5, kNaN})})), nullptr);
    // Even with the locale format on, the number is written plainly as 1234.5 and the null as an
    // empty String cell.
    const QString x = QString::fromUtf8(BuildSpreadsheet(*grid.renderer()));
    EXPECT_TRUE(x.contains("<ss:Row><ss:Cell><ss:Data ss:Type=\"Number\">1234.5</ss:Data></ss:Cell></ss:Row>"
                           "<ss:Row><ss:Cell><ss:Data ss:Type=\"String\"></ss:Data></ss:Cell></ss:Row>"))
        << x.toStdString();
}

TEST_F(ExportTest, ExcelAndBrowserWriteTemporaryFilesAndOpenThem) {
    // A keyed table whose key part and value part are added as two tables of the same result.
    K kt = keep(keyed(table({"k"}, {longs({1, 2})}), table({"v"}, {syms({"a", "b"})})));
    // The server string ends in user and password fields; the page must show the password as ***.
    const CResultInfo info{5, 10, "`:srv:5000:user:secret", "select from t where a<2", "then"};
    grid.AddTable(dictKeys(kt), "Table", kt, &info);
    grid.AddTable(dictValues(kt), "Table", kt, &info);
    grid.setFont(QFont("Mono"));

    const QString xml = grid.ExportExcel();
    // Temporary exports are named from tolvexGrid and get the extension of their file type.
    EXPECT_TRUE(QFileInfo(xml).fileName().startsWith("tolvexGrid"));
    EXPECT_TRUE(xml.endsWith(".xml"));
    EXPECT_EQ(readAll(xml), BuildSpreadsheet(*grid.renderer()));

    const QString html = grid.OpenInBrowser();
    EXPECT_TRUE(QFileInfo(html).fileName().startsWith("tolvexGrid"));
    EXPECT_TRUE(html.endsWith(".html"));
    // Each export is handed to openUrl in turn, the spreadsheet first.
    ASSERT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(xml), QUrl::fromLocalFile(html)}));
    const QByteArray page = readAll(html);
    const QString face = grid.font().family();
    // The page has a header table with the server, the escaped query and the received text, then
    // the grid. Key cells use classes ke and ko, value cells use e and o, alternating by row.
    const QByteArray expected =
        "\xEF\xBB\xBF<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>"
        "<style type=\"text/css\">*.ko {background:#deffde}\r\n*.ke {background:#deffde}\r\n"
        "*.o {background:#dedcff}\r\n*.e {background:#ffffff}\r\n</style></head><body>"
        "<table><tr><td><table width=100% border=1 frame=void rules=cols cellpadding=1 cellspacing=0><tr>"
        "<th align=right>Server:</th><td>`:srv:5000:user:***"
        "</td></tr><tr><th align=right>Query:</th><td>select from t where a&lt;2"
        "</td></tr><tr><th align=right>Results received:</th><td>then"
        "</td></tr></table></td></tr><tr><td>"
        "<font face=\"" +
        face.toUtf8() +
        "\" size=\"9\"><TABLE width=100% cellspacing=0 border=1>"
        "<TR><TH>\xC2\xA9\xC2\xAC k</TH><TH>v</TH></TR><TBODY align=right>"
        "<TR><TD class=ke>1</TD><TD class=e>a</TD></TR><TR><TD class=ko>2</TD><TD class=o>b</TD></TR>"
        "</TBODY></TABLE></font></td><tr></table></body></html>";
    EXPECT_EQ(page, expected);
    QFile::remove(xml);
    QFile::remove(html);
}

// The spreadsheet opens in LibreOffice Calc and gives the grid's cells.
TEST_F(ExportTest, SpreadsheetLoadsInLibreOfficeCalc) {
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    grid.SetResult(
        keep(table({"f", "j", "d", "s"}, {floats({1.5, kNaN, kInf, -2}), longs({1, NullLong, 3, -InfLong}),
                                          dates({8440, 0, NullInt, 1}), syms({"a<b", "c&d", "x,y", "e"})})),
        nullptr);
    QTemporaryDir dir;
    const QString in = dir.filePath("grid.xml");
    {
        QFile f(in);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(BuildSpreadsheet(*grid.renderer()));
    }
    QProcess calc;
    // soffice gets its own profile inside the temporary folder, reads the file with its Excel 2003
    // XML filter and writes the CSV beside it.
    calc.start(soffice, {"-env:UserInstallation=file://" + dir.filePath("profile"), "--headless",
                         "--infilter=MS Excel 2003 XML", "--convert-to",
                         "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", dir.path(), in});
    ASSERT_TRUE(calc.waitForFinished(180000));
    const QString csv = QString::fromUtf8(readAll(dir.filePath("grid.csv")));
    ASSERT_FALSE(csv.isEmpty()) << calc.readAllStandardError().toStdString();
    // Both line endings are accepted and empty lines dropped before comparing.
    QStringList lines = csv.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    // Calc reads Number cells back as numbers and String cells as their text, so the infinity
    // sign, 0nd and the escaped characters come back as the grid shows them.
    EXPECT_EQ(lines, (QStringList{"f,j,d,s", "1.5,1,2023.02.09,a<b", ",,2000.01.01,c&d",
                                  "\u221e,3,0nd,\"x,y\"", "-2,-\u221e,2000.01.02,e"}));
}

} // namespace

// Fonts and colour schema: settings, schema files and the page.
#include "support/temp_home.h"
#include "ui/dialog_fonts_colors.h"
#include "ui/fonts_colors.h"
#include "ui/property_grid.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QTreeWidget>

using namespace tolvex;

namespace {
// If the file cannot be opened, readAll returns empty data. The startsWith and contains checks
// that use this helper then fail instead of crashing.
QByteArray ReadAll(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
// ASSERT_TRUE in a void helper returns only from the helper, not from the calling test; after a
// failed open nothing is written.
void Write(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

TEST(FontsColors, ExportOfTheFactorySchema) {
    CFontsColors fc;
    // There are 39 entries, each "Name:#rrggbb\r\n". Splitting on '\n' gives 40 pieces: each piece
    // keeps its '\r', and the piece after the final LF is empty.
    const QList<QByteArray> lines = fc.ExportText().split('\n');
    ASSERT_EQ(lines.size(), 40); // 39 lines, each ending in CR LF
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_EQ(lines[0], "Background:#ffffff\r");
    EXPECT_EQ(lines[1], "Brackets background:#cfcfcf\r");
    EXPECT_EQ(lines[20], "Keyword:#0000ff\r");
    EXPECT_EQ(lines[29], "Parse Error:#ff0000\r");
    EXPECT_EQ(lines[38], "Undefined/Error watch:#960000\r");
}

TEST(FontsColors, ImportTakesWhatItCanAndKeepsTheRest) {
    CFontsColors fc;
    // Names match in any case, and blanks and '#' around the value are trimmed. A value needs at
    // least six hex digits, and only the first six are used. Lines that fail are skipped one by
    // one, and the lines after them are still read.
    const int taken = fc.ImportText("keyword : #00ff00\n"             // any case, blanks and # trimmed
                                    "String:#0f0\r\n"                 // too short
                                    "Comment:#zz1122\r\n"             // not hexadecimal
                                    "no colon here\n"                 // no ':'
                                    "Nonsense:#123456\n"              // no such element
                                    "Symbol:##a0b0c0##  \n"           // extra '#' and blanks
                                    "Undefined/Error watch:#010203\n" // name with '/'
                                    "Time:#abcdef99\n"                // longer than 6: first six count
                                    "\n:\n");
    // Only keyword, Symbol, Undefined/Error watch and Time are accepted. The rest fail: a short
    // value, a non-hex value, no colon, an unknown name, and the empty and ":" lines.
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(fc.color(ceKeyword), Rgb(0, 255, 0));
    EXPECT_EQ(fc.color(ceString), CFontsColors::factoryColor(ceString));
    EXPECT_EQ(fc.color(ceComment), CFontsColors::factoryColor(ceComment));
    EXPECT_EQ(fc.color(ceSymbol), Rgb(0xa0, 0xb0, 0xc0));
    EXPECT_EQ(fc.color(ceUndefinedErrorWatch), Rgb(1, 2, 3));
    EXPECT_EQ(fc.color(ceTime), Rgb(0xab, 0xcd, 0xef));
    // Importing even one colour marks the schema changed.
    EXPECT_TRUE(fc.changed());
    // Binary junk and an empty file: nothing breaks.
    QByteArray junk(4096, '\0');
    // 131 is odd, so every run of 256 bytes holds each byte value once, '\n' and ':' included.
    // This gives the parser real line breaks and separators mixed into the junk.
    for (int i = 0; i < junk.size(); ++i) junk[i] = char((i * 131) & 0xff);
    fc.ImportText(junk);
    fc.ImportText(QByteArray());
    // Keyword still has the colour from the first import, so neither the junk nor the empty input
    // replaced it.
    EXPECT_EQ(fc.color(ceKeyword), Rgb(0, 255, 0));
}

TEST(FontsColors, ExportImportResetRoundTrip) {
    test::TempHome home;
    CFontsColors fc;
    // Every element gets a different colour, so a line that is dropped or swapped on the round
    // trip shows up as a mismatch at that element's index.
    for (int e = 0; e < ColorElementCount; ++e) fc.setColor(e, Rgb(e, 255 - e, e * 3));
    const QString path = home.file("schema.txt");
    QString error;
    ASSERT_TRUE(fc.ExportFile(path, &error)) << error.toStdString();
    // A successful export leaves no "~tmp" file beside the target.
    EXPECT_FALSE(QFile::exists(path + "~tmp"));
    fc.ResetToDefault();
    EXPECT_EQ(fc.color(ceKeyword), CFontsColors::factoryColor(ceKeyword));
    // The flag is cleared first, so the changed() check after the import proves that ImportFile
    // set it.
    fc.setChanged(false);
    ASSERT_TRUE(fc.ImportFile(path, &error));
    for (int e = 0; e < ColorElementCount; ++e) EXPECT_EQ(fc.color(e), Rgb(e, 255 - e, e * 3)) << e;
    EXPECT_TRUE(fc.changed());
    // Rewriting replaces the old file.
    fc.ResetToDefault();
    ASSERT_TRUE(fc.ExportFile(path, &error));
    // The second export replaced the first file: it now starts with the factory Background line.
    EXPECT_TRUE(ReadAll(path).startsWith("Background:#ffffff\r\n"));
    // Failures report and change nothing.
    EXPECT_FALSE(fc.ImportFile(home.file("missing.txt"), &error));
    EXPECT_FALSE(error.isEmpty());
    // Exporting into a folder that does not exist also fails.
    EXPECT_FALSE(fc.ExportFile(home.file("no/such/dir/x.txt"), &error));
}

TEST(FontsColors, SettingsRoundTripAndDefaults) {
    test::TempHome home;
    CFontsColors fc;
    // With nothing stored yet, Load gives the factory colours and the factory bold keywords.
    fc.Load(); // nothing stored: factory values
    EXPECT_EQ(fc.color(ceBackground), Rgb(255, 255, 255));
    EXPECT_EQ(fc.color(ceDefault), Rgb(0, 0, 0));
    EXPECT_TRUE(fc.keywordsAreBold());
    // "Consolas" where installed, else a fixed-width family that exists.
    EXPECT_TRUE(QFontDatabase::hasFamily(fc.font(SourceFont).family()));
    EXPECT_TRUE(QFontInfo(fc.font(SourceFont)).fixedPitch());

    // Black is stored on purpose. It must read back as black, not as the factory white that Load
    // uses when nothing is stored.
    fc.setColor(ceBackground, Rgb(0, 0, 0)); // black must survive (not taken for missing)
    fc.setColor(ceKeyword, Rgb(10, 20, 30));
    fc.setKeywordsAreBold(false);
    QFont f("Courier", 13);
    f.setItalic(true);
    fc.setFont(GridFont, f);
    fc.setChanged(true);
    fc.Store();
    // Each colour is stored as an integer under the element's name.
    EXPECT_EQ(settings::profileInt("Keyword", 0), int(Rgb(10, 20, 30)));

    CFontsColors other;
    // The flag is set before Load, so the check below shows that Load clears it.
    other.setChanged(true);
    // A value that does not parse as a number falls back to that element's factory colour.
    settings::writeProfileString("Comment", "not a number"); // malformed: default
    other.Load();
    EXPECT_FALSE(other.changed());
    EXPECT_EQ(other.color(ceBackground), Rgb(0, 0, 0));
    EXPECT_EQ(other.color(ceKeyword), Rgb(10, 20, 30));
    EXPECT_EQ(other.color(ceComment), CFontsColors::factoryColor(ceComment));
    EXPECT_FALSE(other.keywordsAreBold());
    EXPECT_EQ(other.font(GridFont).family(), "Courier");
    EXPECT_EQ(other.font(GridFont).pointSize(), 13);
    EXPECT_TRUE(other.font(GridFont).italic());
}

TEST(FontsColorsPage, GridEditsResetExportAndImport) {
    test::TempHome home;
    CFontsColors fc;
    CDialogFontsColors page(&fc);
    page.LoadFromSettings();
    CPropertyGrid *grid = page.grid();
    // 4 fonts and 39 colours, described as designed.
    EXPECT_EQ(grid->count(), 43);
    const int keyword = grid->find("Keyword");
    ASSERT_GE(keyword, 0);
    EXPECT_EQ(grid->description(keyword), "Specifies the Keyword color");
    EXPECT_EQ(grid->description(grid->find("Source Font")),
              "Specifies the default font for the source windows");
    EXPECT_EQ(grid->defaultValue(keyword).value<QColor>(), QColor(0, 0, 255));
    // Fonts is the first top-level group. The colour groups start at index 1, and "Colors -
    // Syntax" comes fourth among them.
    EXPECT_EQ(grid->tree()->topLevelItem(0)->text(0), "Fonts");
    EXPECT_EQ(grid->tree()->topLevelItem(1)->text(0), "Colors - Table");
    EXPECT_EQ(grid->tree()->topLevelItem(4)->text(0), "Colors - Syntax");

    // OK with a changed colour, and one put back to "Default".
    grid->setValue(keyword, QColor(1, 2, 3));
    fc.setColor(ceString, Rgb(9, 9, 9));
    // rebuild refills the grid from fc, which picks up the String colour set directly on the
    // schema. The Keyword edit is then made again on the rebuilt grid.
    page.rebuild();
    grid->setValue(keyword, QColor(1, 2, 3));
    // String is put back to its grid default. apply then gives fc the factory colour, and
    // StoreToSettings writes that colour as a plain number.
    grid->setValue(grid->find("String"), grid->defaultValue(grid->find("String")));
    page.apply();
    EXPECT_TRUE(page.changed());
    EXPECT_EQ(fc.color(ceKeyword), Rgb(1, 2, 3));
    EXPECT_EQ(fc.color(ceString), CFontsColors::factoryColor(ceString));
    page.StoreToSettings();
    EXPECT_EQ(settings::profileInt("String", 0),
              int(CFontsColors::factoryColor(ceString))); // a value, not a marker

    // "Keywords are bold" alone sets the change flag.
    page.LoadFromSettings();
    EXPECT_FALSE(page.changed());
    page.keywordsBold()->setChecked(false);
    page.apply();
    EXPECT_TRUE(page.changed());
    EXPECT_FALSE(fc.keywordsAreBold());

    // Reset asks first; No keeps the schema.
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::No, {}}; });
    page.resetToDefault();
    ASSERT_EQ(Prompt::recorded().size(), 1);
    EXPECT_EQ(Prompt::recorded()[0].caption, "Confirmation");
    EXPECT_EQ(Prompt::recorded()[0].text,
              "You are about to Reset your current color schema to default.\n Are you sure?");
    EXPECT_EQ(fc.color(ceKeyword), Rgb(1, 2, 3));
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Yes, {}}; });
    // Source Font is changed before the Yes reset, so the reset can be seen restoring fonts as
    // well as colours.
    fc.setFont(SourceFont, QFont(QStringLiteral("Serif"), 31, QFont::Bold, true));
    page.resetToDefault();
    EXPECT_EQ(fc.color(ceKeyword), CFontsColors::factoryColor(ceKeyword));
    EXPECT_EQ(grid->value(grid->find("Keyword")).value<QColor>(), QColor(0, 0, 255));
    EXPECT_EQ(fc.font(SourceFont), CFontsColors::DefaultFont(SourceFont)) << "fonts are reset too";
    EXPECT_EQ(grid->value(grid->find("Source Font")).value<QFont>(), CFontsColors::DefaultFont(SourceFont));
    // Cancel of the sheet: the reset stays in use until the next load.
    grid->setValue(grid->find("Symbol"), QColor(7, 7, 7));
    // Cancel keeps the reset in fc and puts the grid's Symbol row back to fc's colour. Only
    // LoadFromSettings brings back the Keyword value (1,2,3) stored earlier.
    page.cancel();
    EXPECT_EQ(fc.color(ceKeyword), CFontsColors::factoryColor(ceKeyword));
    EXPECT_EQ(grid->value(grid->find("Symbol")).value<QColor>(), fc.qcolor(ceSymbol));
    page.LoadFromSettings();
    EXPECT_EQ(fc.color(ceKeyword), Rgb(1, 2, 3));

    // Export and import through the file dialogs; Cancel does nothing.
    const QString path = home.file("mine.schema");
    // The handler gives a path only to SaveFile requests. An open request gets an empty list,
    // which importSchema treats as Cancel.
    Prompt::setHandler([&](const PromptRequest &r) {
        return PromptAnswer{QMessageBox::NoButton,
                            r.kind == PromptRequest::SaveFile ? QStringList{path} : QStringList{}};
    });
    page.exportSchema();
    EXPECT_TRUE(ReadAll(path).contains("Keyword:#010203\r\n"));
    page.importSchema(); // cancelled
    // The test file is overwritten with a single Keyword line before the import that is answered.
    Write(path, "Keyword:#aabbcc\n");
    Prompt::setHandler([&](const PromptRequest &) { return PromptAnswer{QMessageBox::NoButton, {path}}; });
    page.importSchema();
    EXPECT_EQ(fc.color(ceKeyword), Rgb(0xaa, 0xbb, 0xcc));
    EXPECT_EQ(grid->value(grid->find("Keyword")).value<QColor>(), QColor(0xaa, 0xbb, 0xcc));
    // A file that cannot be read is reported.
    Prompt::clearRecorded();
    // The open request is answered with a file that does not exist. Two requests are then
    // recorded: that open request and a Critical message box.
    Prompt::setHandler([&](const PromptRequest &r) {
        return PromptAnswer{QMessageBox::Ok, r.kind == PromptRequest::OpenFile
                                                 ? QStringList{home.file("nope")}
                                                 : QStringList{}};
    });
    page.importSchema();
    ASSERT_EQ(Prompt::recorded().size(), 2);
    EXPECT_EQ(Prompt::recorded()[1].kind, PromptRequest::MessageBox);
    EXPECT_EQ(Prompt::recorded()[1].icon, QMessageBox::Critical);
}

// A font stored without a style name opens the chooser on the family's
// upright style of its weight, so that OK without a change keeps it upright
// (the family's first style may be oblique).
TEST(FontsColorsPage, TheFontChooserKeepsAStoredFontUpright) {
    // checked counts each family and weight pair tested. It stays 0 when no installed family has
    // both kinds of style.
    int checked = 0;
    for (const QString &family : QFontDatabase::families()) {
        bool hasSlanted = false, hasUpright = false;
        for (const QString &style : QFontDatabase::styles(family))
            (QFontDatabase::italic(family, style) ? hasSlanted : hasUpright) = true;
        // Aliases ("Monospace") stand for another family.
        if (!hasSlanted || !hasUpright || QFontInfo(QFont(family)).family() != family) continue;
        for (bool bold : {false, true}) {
            QFont stored;
            // Going through toString and fromString mimics a font read back from settings. The
            // style name is then cleared, as it would be for a font stored without one.
            ASSERT_TRUE(stored.fromString(QFont(family, 11, bold ? QFont::Bold : QFont::Normal).toString()));
            stored.setStyleName(QString());
            // FontWithStyleName has to pick an upright style name of this family, even when the
            // family lists an oblique style first.
            const QFont opened = CPropertyGrid::FontWithStyleName(stored);
            EXPECT_FALSE(QFontDatabase::italic(family, opened.styleName()))
                << family.toStdString() << " " << opened.styleName().toStdString();
            QFontDialog chooser(opened);
            EXPECT_FALSE(chooser.currentFont().italic()) << family.toStdString();
            EXPECT_EQ(chooser.currentFont().bold(), bold) << family.toStdString();
            ++checked;
        }
    }
    // The test is skipped rather than passed when no family could be checked.
    if (checked == 0) GTEST_SKIP() << "no family with both upright and slanted styles installed";
    // A style chosen in the chooser is kept as it is.
    QFont italic(QStringLiteral("Serif"), 10);
    // A font that already has a style name must come back with the same name.
    italic.setStyleName(QStringLiteral("Italic"));
    EXPECT_EQ(CPropertyGrid::FontWithStyleName(italic).styleName(), "Italic");
}

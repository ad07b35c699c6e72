/*
 * Holds the application's fonts and colour schema: a table of element names with light defaults, a
 * dark palette, and for each element its current colour and whether the user chose it. Load reads
 * fonts and colours from the profile and falls back to the current look's default. Store writes a
 * colour only when the user set it or it differs from the default, so unset colours keep following
 * the look when UseDarkDefaults switches it. Export and import use lines of the form
 * "Name:#rrggbb". FontsColors() returns one shared instance.
 */
#include "ui/fonts_colors.h"

#include "base/file_replace.h"

#include "base/settings.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QList>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tolvex {
namespace {

struct ElementInfo {
    const char *name;
    ColorRef color;
};

// Indexed by element number. The names also serve as profile keys and as export names, so renaming
// one changes what is read, stored and imported.
constexpr ElementInfo kElements[ColorElementCount] = {
    {"Background", Rgb(255, 255, 255)},
    {"Brackets background", Rgb(207, 207, 207)},
    {"Brackets content background", Rgb(239, 239, 239)},
    {"Marked text background", Rgb(222, 255, 222)},
    {"Default", Rgb(0, 0, 0)},
    {"Whitespace", Rgb(0, 0, 0)},
    {"Operator", Rgb(0, 0, 0)},
    {"Comment", Rgb(128, 128, 128)},
    {"String", Rgb(20, 200, 0)},
    {"System", Rgb(240, 180, 0)},
    {"Command", Rgb(240, 180, 0)},
    {"Integer", Rgb(51, 102, 255)},
    {"Short", Rgb(51, 102, 255)},
    {"Long", Rgb(51, 102, 255)},
    {"Byte", Rgb(51, 102, 255)},
    {"Real", Rgb(51, 102, 255)},
    {"Float", Rgb(51, 102, 255)},
    {"Boolean", Rgb(51, 204, 255)},
    {"Symbol", Rgb(179, 0, 134)},
    {"Identifier", Rgb(180, 160, 0)},
    {"Keyword", Rgb(0, 0, 255)},
    {"Time", Rgb(0, 138, 184)},
    {"Month", Rgb(0, 138, 184)},
    {"Second", Rgb(0, 138, 184)},
    {"Minute", Rgb(0, 138, 184)},
    {"Date", Rgb(0, 138, 184)},
    {"Datetime", Rgb(0, 138, 184)},
    {"Timespan", Rgb(0, 138, 184)},
    {"Timestamp", Rgb(0, 138, 184)},
    {"Parse Error", Rgb(255, 0, 0)},
    {"Odd rows background", Rgb(222, 220, 255)},
    {"Even rows background", Rgb(255, 255, 255)},
    {"Key odd rows background", Rgb(222, 255, 222)},
    {"Key even rows background", Rgb(222, 255, 222)},
    {"Breakpoint background", Rgb(255, 223, 222)},
    {"Current line background", Rgb(222, 255, 222)},
    {"Changed value", Rgb(255, 0, 0)},
    {"Inactive watch", Rgb(150, 150, 150)},
    {"Undefined/Error watch", Rgb(150, 0, 0)},
};

// The colours of the dark look: q text, the editor's backgrounds and the
// grid's rows (the grid picks light text on dark rows by itself). Watch
// colours stay as they are.
ColorRef darkColor(int element) {
    switch (element) {
    case ceBackground:
        return Rgb(30, 30, 30);
    case ceBracketsBackground:
        return Rgb(80, 80, 80);
    case ceBracketsContentBackground:
        return Rgb(45, 45, 48);
    case ceMarkedTextBackground:
        return Rgb(38, 79, 120);
    case ceDefault:
    case ceWhitespace:
    case ceOperator:
        return Rgb(212, 212, 212);
    case ceComment:
        return Rgb(106, 153, 85);
    case ceString:
        return Rgb(206, 145, 120);
    case ceSystem:
    case ceCommand:
        return Rgb(220, 200, 110);
    case ceInteger:
    case ceShort:
    case ceLong:
    case ceByte:
    case ceReal:
    case ceFloat:
        return Rgb(181, 206, 168);
    case ceBoolean:
        return Rgb(86, 190, 230);
    case ceSymbol:
        return Rgb(215, 140, 205);
    case ceIdentifier:
        return Rgb(156, 220, 254);
    case ceKeyword:
        return Rgb(86, 156, 214);
    case ceTime:
    case ceMonth:
    case ceSecond:
    case ceMinute:
    case ceDate:
    case ceDatetime:
    case ceTimespan:
    case ceTimestamp:
        return Rgb(78, 201, 176);
    case ceParseError:
        return Rgb(244, 71, 71);
    case ceBreakpointBackground:
        return Rgb(90, 35, 35);
    case ceCurrentLineBackground:
        return Rgb(42, 45, 46);
    case ceOddRowsBackground:
        return Rgb(37, 37, 38);
    case ceEvenRowsBackground:
        return Rgb(48, 48, 52);
    case ceKeyOddRowsBackground:
    case ceKeyEvenRowsBackground:
        return Rgb(38, 58, 42);
    // Elements without a dark colour, such as the watch colours, keep their light default.
    default:
        return ColorElementDefault(element);
    }
}

// QFontInfo describes the font actually matched, not the one requested.
bool fixedPitch(const QFont &f) {
    return QFontInfo(f).fixedPitch();
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}
// Reads the characters at positions at and at+1, so the caller must guarantee both exist. For
// example, "1f" gives 1*16+15 = 31, and -1 if either character is not hexadecimal.
int hexByte(const QString &s, int at) {
    const int hi = hexDigit(s[at]), lo = hexDigit(s[at + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

} // namespace

const char *ColorElementName(int element) {
    // An out-of-range element gets "" here and 0 from ColorElementDefault.
    return element >= 0 && element < ColorElementCount ? kElements[element].name : "";
}
ColorRef ColorElementDefault(int element) {
    return element >= 0 && element < ColorElementCount ? kElements[element].color : 0;
}

ColorRef CFontsColors::darkDefaultColor(int element) {
    return darkColor(element);
}

ColorRef CFontsColors::defaultColor(int element) const {
    return dark_ ? darkColor(element) : ColorElementDefault(element);
}

bool CFontsColors::UseDarkDefaults(bool dark) {
    // Asking for the look already in use changes nothing and returns false.
    if (dark == dark_) return false;
    bool changed = false;
    for (int e = 0; e < ColorElementCount; ++e) {
        // A colour the user left at the old default moves to the new one.
        if (userSet_[size_t(e)] && current_[size_t(e)] != defaultColor(e)) continue;
        const ColorRef next = dark ? darkColor(e) : ColorElementDefault(e);
        changed = changed || current_[size_t(e)] != next;
        current_[size_t(e)] = next;
        // A moved colour counts as not chosen by the user, so the next switch of look moves it
        // again.
        userSet_[size_t(e)] = false;
    }
    // dark_ changes only after the loop, because the check in the loop must compare against the
    // old look's default.
    dark_ = dark;
    return changed;
}

CFontsColors::CFontsColors() {
    for (int e = 0; e < ColorElementCount; ++e) current_[size_t(e)] = kElements[e].color;
    // Fonts are left default-constructed without a GUI application, since QFontDatabase needs one.
    if (QGuiApplication::instance())
        for (int i = 0; i < FontCount; ++i) fonts_[size_t(i)] = DefaultFont(i);
}

QFont CFontsColors::ResolvedFont(const QFont &font) {
    // An empty family or an installed one is kept. Otherwise the family list is replaced by the
    // family QFontInfo reports, so the font names a face that really exists.
    if (font.family().isEmpty() || QFontDatabase::hasFamily(font.family())) return font;
    QFont f = font;
    f.setFamilies({QFontInfo(font).family()});
    return f;
}

QFont CFontsColors::DefaultFont(int index) {
    if (index == SourceFont || index == ResultFont || index == ConsoleFont) {
        // The interface font's size with the face "Consolas"; where that face
        // is missing, the system's fixed-width font, named by the family
        // that is really drawn (not an alias such as "monospace").
        const QFont ui = QGuiApplication::font();
        QFont f;
        if (QFontDatabase::hasFamily(QStringLiteral("Consolas"))) {
            f = QFont(QStringLiteral("Consolas"));
        } else {
            f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            // If the system's fixed font is not really fixed-pitch, the Monospace hint asks for a
            // fixed-pitch match.
            if (!fixedPitch(f)) f.setStyleHint(QFont::Monospace);
        }
        // pointSizeF is not positive when the interface font is sized in pixels; in that case the
        // face keeps its own size.
        if (ui.pointSizeF() > 0) f.setPointSizeF(ui.pointSizeF());
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        return ResolvedFont(f);
    }
    return ResolvedFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

void CFontsColors::Load() {
    for (int i = 0; i < FontCount; ++i) {
        const QString s = settings::profileString(FontKey(i));
        QFont f = DefaultFont(i);
        if (!s.isEmpty()) {
            QFont stored;
            // A string that QFont::fromString rejects leaves the default font in place.
            if (stored.fromString(s)) f = stored;
        }
        fonts_[size_t(i)] = f;
    }
    for (int e = 0; e < ColorElementCount; ++e) {
        // Read as text so that a missing value can be told from black.
        const QString s = settings::profileString(QString::fromLatin1(kElements[e].name));
        bool ok = false;
        const qlonglong v = s.trimmed().toLongLong(&ok);
        // Only whole numbers from 0 to 0xffffff count as stored. An empty, negative or non-numeric
        // value gives the look's default and leaves the colour marked as not user-set.
        const bool stored = ok && v >= 0 && v <= 0xffffff;
        current_[size_t(e)] = stored ? ColorRef(v) : defaultColor(e);
        userSet_[size_t(e)] = stored;
    }
    keywordsAreBold_ = GetSettingInt(key::KeywordsAreBold) != 0;
    changed_ = false;
}

void CFontsColors::Store() const {
    for (int i = 0; i < FontCount; ++i)
        settings::writeProfileString(FontKey(i), fonts_[size_t(i)].toString());
    for (int e = 0; e < ColorElementCount; ++e) {
        // The look's default is not written as the user's choice, so that
        // it keeps following the look.
        if (!userSet_[size_t(e)] && current_[size_t(e)] == defaultColor(e)) continue;
        // Written as an integer, which is the form Load reads back.
        settings::writeProfileInt(QString::fromLatin1(kElements[e].name), int(current_[size_t(e)]));
    }
    WriteSettingInt(key::KeywordsAreBold, keywordsAreBold_ ? 1 : 0);
}

void CFontsColors::ResetToDefault() {
    // Colours take the current look's defaults; fonts are reset only when a GUI application
    // exists.
    for (int e = 0; e < ColorElementCount; ++e) current_[size_t(e)] = defaultColor(e);
    if (QGuiApplication::instance())
        for (int i = 0; i < FontCount; ++i) fonts_[size_t(i)] = DefaultFont(i);
    changed_ = true;
}

QByteArray CFontsColors::ExportText() const {
    QByteArray out;
    char line[128];
    for (int e = 0; e < ColorElementCount; ++e) {
        const ColorRef c = current_[size_t(e)];
        // Each line is the element name, ":#", three two-digit lowercase hex bytes and CRLF. The
        // longest name fits the 128-byte buffer with room to spare.
        std::snprintf(line, sizeof line, "%s:#%02x%02x%02x\r\n", kElements[e].name, RedOf(c), GreenOf(c),
                      BlueOf(c));
        out += line;
    }
    return out;
}

int CFontsColors::ImportText(const QByteArray &text) {
    int taken = 0;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray raw : lines) {
        // The line is split on '\n' and a trailing '\r' is chopped, so both LF and CRLF files
        // parse.
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromLocal8Bit(raw);
        const qsizetype colon = line.indexOf(u':');
        // Lines without a colon are skipped.
        if (colon < 0) continue;
        const QString name = line.left(colon).trimmed();
        int element = -1;
        for (int e = 0; e < ColorElementCount && element < 0; ++e)
            if (name.compare(QLatin1String(kElements[e].name), Qt::CaseInsensitive) == 0) element = e;
        if (element < 0) continue;
        QString value = line.mid(colon + 1);
        // Spaces, tabs and '#' are stripped from both ends, so " #FF8000 " becomes "FF8000". Only
        // the first six characters are read, so anything after them is ignored.
        auto trimmable = [](QChar c) { return c == u' ' || c == u'\t' || c == u'#'; };
        while (!value.isEmpty() && trimmable(value.front())) value.remove(0, 1);
        while (!value.isEmpty() && trimmable(value.back())) value.chop(1);
        if (value.size() < 6) continue;
        const int r = hexByte(value, 0), g = hexByte(value, 2), b = hexByte(value, 4);
        if (r < 0 || g < 0 || b < 0) continue; // not hexadecimal: keep the current colour
        setColor(element, Rgb(r, g, b));
        ++taken;
    }
    // The change flag is set whatever the count, including when no line was taken.
    changed_ = true;
    return taken;
}

// Hands the whole replacement of the file to files::ReplaceFile, which also fills error.
bool WriteFileReplacing(const QString &path, const QByteArray &data, QString *error) {
    return files::ReplaceFile(path, data, error);
}

bool CFontsColors::ExportFile(const QString &path, QString *error) const {
    return WriteFileReplacing(path, ExportText(), error);
}

bool CFontsColors::ImportFile(const QString &path, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // When the file cannot be opened, the message comes from QFile::errorString.
        if (error) *error = f.errorString();
        return false;
    }
    // Once the file is read this reports success; lines that name no element or carry a malformed
    // colour are skipped by ImportText.
    ImportText(f.readAll());
    return true;
}

CFontsColors &FontsColors() {
    // A function-local static: created on first call and shared by every caller afterwards.
    static CFontsColors instance;
    return instance;
}

} // namespace tolvex

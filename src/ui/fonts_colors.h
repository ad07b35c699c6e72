// The program's four fonts, its colour schema of 39 named colours and the
// "Keywords are bold" option: loaded from and stored to the settings store,
// exported to and imported from schema files. Every pane that draws q text,
// results, grids, watches or the debugger reads the live instance,
// FontsColors().
#pragma once

#include "ui/color_elements.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <array>

namespace tolvex {

enum FontIndex { SourceFont = 0, ResultFont = 1, ConsoleFont = 2, GridFont = 3, FontCount = 4 };

class CFontsColors {
  public:
    CFontsColors();

    // Fonts, colours and "Keywords are bold" from the settings; a missing or
    // malformed value keeps its default. Clears the change flag.
    void Load();
    // The same back to the settings.
    void Store() const;

    ColorRef color(int element) const { return current_[size_t(element)]; }
    QColor qcolor(int element) const { return ToQColor(color(element)); }
    void setColor(int element, ColorRef value) {
        current_[size_t(element)] = value;
        userSet_[size_t(element)] = true;
    }
    static ColorRef factoryColor(int element) { return ColorElementDefault(element); }
    // The default of an element in the look in use: the factory colour, or
    // in the dark look a dark editor colour for the q text elements.
    ColorRef defaultColor(int element) const;
    static ColorRef darkDefaultColor(int element);
    // Switches the defaults between the light and the dark look; elements
    // the user has not set follow. True when any current colour changed.
    bool UseDarkDefaults(bool dark);
    bool darkDefaults() const { return dark_; }

    const QFont &font(int index) const { return fonts_[size_t(index)]; }
    void setFont(int index, const QFont &f) { fonts_[size_t(index)] = f; }
    // The source, result and console fonts are "Consolas" where it is
    // installed and the system's fixed-width font elsewhere; the grid font is
    // the interface font. The family is always one that exists.
    static QFont DefaultFont(int index);
    // A font whose family is not installed, as the family that stands in for
    // it (what the text is really drawn with).
    static QFont ResolvedFont(const QFont &font);
    static QString FontKey(int index) { return QStringLiteral("Font #%1").arg(index); }

    bool keywordsAreBold() const { return keywordsAreBold_; }
    void setKeywordsAreBold(bool on) { keywordsAreBold_ = on; }

    // Set when the schema or "Keywords are bold" was changed through the
    // page (OK with changes, import, reset); cleared by Load.
    bool changed() const { return changed_; }
    void setChanged(bool on) { changed_ = on; }

    // Every colour and font back to its default; sets the change flag.
    // "Keywords are bold" stays.
    void ResetToDefault();

    // Schema files: one "Name:#rrggbb" line per element, CR LF line ends.
    QByteArray ExportText() const;
    // Applies every well-formed "name : #rrggbb" line (name without regard
    // to case); other lines and unmentioned elements are left alone. Sets
    // the change flag. Returns the number of colours taken.
    int ImportText(const QByteArray &text);
    // File forms; on failure return false with the system's message in
    // *error and change nothing. Export writes a "~tmp" file beside the
    // target and then replaces the target in one step.
    bool ExportFile(const QString &path, QString *error) const;
    bool ImportFile(const QString &path, QString *error);

    static QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }
    static ColorRef FromQColor(const QColor &c) { return Rgb(c.red(), c.green(), c.blue()); }

  private:
    std::array<ColorRef, ColorElementCount> current_;
    // Elements whose colour came from the settings or a choice of the user.
    std::array<bool, ColorElementCount> userSet_{};
    bool dark_ = false;
    std::array<QFont, FontCount> fonts_;
    bool keywordsAreBold_ = true;
    bool changed_ = false;
};

// The live fonts and colours of the program.
CFontsColors &FontsColors();

// Writes data to path through path + "~tmp", then replaces path in one step
// (files::ReplaceFile: through links, keeping the file's mode).
bool WriteFileReplacing(const QString &path, const QByteArray &data, QString *error);

} // namespace tolvex

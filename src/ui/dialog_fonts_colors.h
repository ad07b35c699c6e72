// The "Fonts && Colors" page: the four fonts and the colour schema in a
// property grid, "Keywords are bold", and export, import and reset of the
// schema. It edits a CFontsColors (the live one by default). The Settings
// sheet hosts it as a page; the main window shows it alone through
// ShowStandalone.
//
// Host protocol: LoadFromSettings() before showing; on OK apply() then
// StoreToSettings() (changed() tells whether panes must redraw); on Cancel
// cancel(), not LoadFromSettings().
#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace tolvex {

class CFontsColors;
class CPropertyGrid;

class CDialogFontsColors : public QWidget {
    Q_OBJECT
  public:
    explicit CDialogFontsColors(CFontsColors *model = nullptr, QWidget *parent = nullptr);

    // The page's tab caption.
    static QString pageTitle() { return QStringLiteral("Fonts && Colors"); }

    // Reloads fonts, colours and "Keywords are bold" from the settings and
    // rebuilds the grid.
    void LoadFromSettings();
    // OK: the values the user changed become current; sets the change flag
    // when a colour or "Keywords are bold" changed.
    void apply();
    // Writes the current fonts and colours to the settings.
    void StoreToSettings();
    // Cancel: drops the grid's unapplied edits. An import or reset already
    // made stays in use until the next LoadFromSettings.
    void cancel();
    bool changed() const;

    // The buttons below the grid.
    void resetToDefault();
    void exportSchema();
    void importSchema();

    // Rebuilds the grid from the current values.
    void rebuild();
    CPropertyGrid *grid() const { return grid_; }
    QCheckBox *keywordsBold() const { return bold_; }

    // The page alone in a dialog with OK and Cancel; true for OK.
    static bool ShowStandalone(QWidget *parent = nullptr);

  signals:
    void schemaChanged();

  private:
    CFontsColors *model_;
    CPropertyGrid *grid_;
    QCheckBox *bold_;
    bool loadedBold_ = true;
};

} // namespace tolvex

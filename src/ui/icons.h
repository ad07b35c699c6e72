// The program's icons: one place that names them. Icons come from the Breeze
// freedesktop icon theme (breeze, or breeze-dark in the dark look) when it is
// installed, and otherwise from a bundled copy of the same pictures (the
// themes tolvex-light and tolvex-dark in the resources), so every build looks
// the same. They are SVG, drawn sharp at any device pixel ratio.
//
// Icons are theme icons: when the look changes (UseDarkIcons) every icon
// handed out follows, with no widget having to set it again.
#pragma once

#include <QIcon>
#include <QString>

class QStyle;

namespace tolvex::Icons {

// The icon of a freedesktop name ("document-open"); null for a name the
// program does not bundle.
QIcon get(const QString &name);

// Picks the themes: the installed Breeze theme when there is one (unless
// bundled is set), else the bundled set; dark chooses the light-on-dark
// pictures.
void UseTheme(bool dark, bool bundled = false);
// The theme in use ("breeze", "tolvex-dark", ...).
QString ThemeName();
// True when the installed Breeze theme is found.
bool SystemThemeInstalled();

// The icon name of a command (by its id) or of a pane (by its dock's
// objectName); empty when it has none.
QString ForCommand(const QString &id);
QString ForPane(const QString &objectName);
// The command ids and pane object names that have icons.
QStringList CommandsWithIcons();
QStringList PanesWithIcons();
// Every name the two tables above use and the standard icons below.
QStringList NamesInUse();

// The style's standard pictures that the program replaces: folders,
// servers and the computer of the trees. Null for the rest.
QIcon StandardIcon(int standardPixmap);

// Wraps a style so that its standard folder and server pictures come from
// the icon set and dialog buttons carry no pictures (the platform's plain
// buttons, not the stock tick and cross). The returned style owns base.
QStyle *ProgramStyle(QStyle *base);

} // namespace tolvex::Icons

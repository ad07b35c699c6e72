/*
 * Maps command ids, dock object names and the style's standard pictures to freedesktop icon names,
 * and loads them from the icon theme. Every public entry that touches a theme first calls
 * addSearchPaths, so the desktop's icon folders and the bundled ":/icons" resources are on the
 * search path before any lookup. UseTheme sets both the theme name and a bundled fallback theme of
 * the same look, so a name the Breeze theme lacks can still be found. ProgramProxyStyle sends the
 * style's standard pictures through StandardIcon, and NamesInUse gathers every name the three
 * tables use.
 */
#include "ui/icons.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProxyStyle>
#include <QStandardPaths>
#include <QStringList>

namespace tolvex::Icons {
namespace {

struct Named {
    const char *key;
    const char *icon;
};

// Commands by id; each names a declared command (a test checks).
constexpr Named kCommands[] = {
    {"NewDocument", "document-new"},
    {"AddServer", "list-add"},
    {"OpenDocument", "document-open"},
    {"SaveDocument", "document-save"},
    {"SaveDocumentAs", "document-save-as"},
    {"CloseDocument", "document-close"},
    {"RecentFiles", "document-open-recent"},
    {"OpenHomeFolder", "folder-open"},
    {"AppExit", "application-exit"},
    {"EditCut", "edit-cut"},
    {"EditCopy", "edit-copy"},
    {"EditPaste", "edit-paste"},
    {"EditSelectAll", "edit-select-all"},
    {"Undo", "edit-undo"},
    {"Redo", "edit-redo"},
    {"Find", "edit-find"},
    {"ExecuteLine", "media-playback-start"},
    {"ExecuteSelection", "debug-execute-from-cursor"},
    {"ExecuteStatement", "code-block"},
    {"StopQuery", "process-stop"},
    {"ConnectPrevious", "go-previous"},
    {"ConnectNext", "go-next"},
    {"Connected", "network-connect"},
    {"EnableTLS", "security-high"},
    {"AddWatch", "list-add"},
    {"QuickWatch", "view-visible"},
    {"LookupInNamespaces", "edit-find"},
    {"GoToLine", "go-jump"},
    {"QHelp", "help-contents"},
    {"Debugger", "debug-run"},
    {"ChartGrid", "office-chart-line"},
    {"ExportExcel", "x-office-spreadsheet"},
    {"AutoSizeColumns", "object-columns"},
    {"VariablesInventory", "view-list-details"},
    {"FunctionsInventory", "view-list-details"},
    {"RemoteFilesInventory", "view-list-details"},
    {"ResultsStash", "view-history"},
    {"TestSubscription", "view-refresh"},
    {"ShowInFileView", "system-file-manager"},
    {"FullScreen", "view-fullscreen"},
    {"FontsColors", "preferences-desktop-font"},
    {"Settings", "configure"},
    {"KeyboardShortcuts", "help-keybord-shortcuts"},
    {"AppAbout", "help-about"},
};

// Panes by their dock's objectName.
constexpr Named kPanes[] = {
    {"NamespaceExplorer", "code-class"}, {"ServerViewPane", "network-server"},
    {"Watch", "view-visible"},           {"ResultsHistory", "view-history"},
    {"FileView", "system-file-manager"}, {"Output", "utilities-terminal"},
    {"GridView", "view-list-details"},   {"Properties", "document-properties"},
};

// Never looked up by key: its icon column lists the names StandardIcon asks for, so that
// NamesInUse covers them too.
constexpr Named kStandard[] = {
    {"folder", "folder"},           {"server", "network-server"}, {"computer", "computer"},
    {"folder-open", "folder-open"}, {"tab-close", "tab-close"},   {"file", "text-x-generic"},
};

// Linear scan with a case-sensitive compare; the first row whose key matches wins. A miss gives a
// null string.
QString lookup(const Named *table, size_t n, const QString &key) {
    for (size_t i = 0; i < n; ++i)
        if (QLatin1String(table[i].key) == key) return QString::fromLatin1(table[i].icon);
    return QString();
}

// A theme counts as present when any folder on the search path holds <theme>/index.theme.
bool themeDirFound(const QString &theme) {
    for (const QString &dir : QIcon::themeSearchPaths())
        if (QFileInfo::exists(dir + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) return true;
    return false;
}

// The desktop's icon folders (some platform plug-ins name none) and, last,
// the bundled themes.
void addSearchPaths() {
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList before = paths;
    // Each desktop folder not yet listed goes in just before ":/icons", so the bundled themes stay
    // last; when ":/icons" is absent, indexOf gives -1 and max turns it into 0, the front. With
    // [A, ":/icons"] and a found folder B, the list becomes [A, B, ":/icons"].
    for (const QString &dir : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
        if (!paths.contains(dir))
            paths.insert(std::max<qsizetype>(0, paths.indexOf(QStringLiteral(":/icons"))), dir);
    if (!paths.contains(QStringLiteral(":/icons"))) paths << QStringLiteral(":/icons");
    // The paths are set only when the list changed, so the repeated calls from get leave QIcon's
    // search paths as they are.
    if (paths != before) QIcon::setThemeSearchPaths(paths);
}

class ProgramProxyStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override {
        // Zero for this hint keeps pictures off the buttons of dialog button boxes; every other
        // hint goes to the wrapped style.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
    QIcon standardIcon(StandardPixmap sp, const QStyleOption *option, const QWidget *widget) const override {
        // The program's picture when StandardIcon has one for sp, otherwise the wrapped style's
        // own.
        const QIcon i = StandardIcon(sp);
        return i.isNull() ? QProxyStyle::standardIcon(sp, option, widget) : i;
    }
};

} // namespace

QIcon get(const QString &name) {
    if (name.isEmpty()) return QIcon();
    addSearchPaths();
    return QIcon::fromTheme(name);
}

bool SystemThemeInstalled() {
    addSearchPaths();
    return themeDirFound(QStringLiteral("breeze")) && themeDirFound(QStringLiteral("breeze-dark"));
}

void UseTheme(bool dark, bool bundled) {
    addSearchPaths();
    const QString fallback = dark ? QStringLiteral("tolvex-dark") : QStringLiteral("tolvex-light");
    // The fallback is set even when Breeze is used, so a name Breeze lacks is taken from the
    // bundled set of the same look.
    QIcon::setFallbackThemeName(fallback);
    // Breeze is taken only when both its light and its dark folders are found; otherwise, or when
    // bundled is set, the bundled theme becomes the theme itself.
    if (!bundled && SystemThemeInstalled())
        QIcon::setThemeName(dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze"));
    else
        QIcon::setThemeName(fallback);
}

QString ThemeName() {
    return QIcon::themeName();
}

QString ForCommand(const QString &id) {
    return lookup(kCommands, std::size(kCommands), id);
}

QStringList CommandsWithIcons() {
    QStringList out;
    for (const Named &n : kCommands) out << QString::fromLatin1(n.key);
    return out;
}

QStringList PanesWithIcons() {
    QStringList out;
    for (const Named &n : kPanes) out << QString::fromLatin1(n.key);
    return out;
}

QString ForPane(const QString &objectName) {
    return lookup(kPanes, std::size(kPanes), objectName);
}

QStringList NamesInUse() {
    QStringList out;
    for (const Named &n : kCommands) out << QString::fromLatin1(n.icon);
    for (const Named &n : kPanes) out << QString::fromLatin1(n.icon);
    for (const Named &n : kStandard) out << QString::fromLatin1(n.icon);
    // Several commands and panes share a picture (list-add, view-list-details, edit-find), so
    // duplicate names are dropped.
    out.removeDuplicates();
    return out;
}

QIcon StandardIcon(int standardPixmap) {
    switch (standardPixmap) {
    // Open and closed folders share one picture.
    case QStyle::SP_DirIcon:
    case QStyle::SP_DirClosedIcon:
        return get(QStringLiteral("folder"));
    case QStyle::SP_DirOpenIcon:
        return get(QStringLiteral("folder-open"));
    case QStyle::SP_DriveNetIcon:
        return get(QStringLiteral("network-server"));
    case QStyle::SP_ComputerIcon:
        return get(QStringLiteral("computer"));
    case QStyle::SP_FileIcon:
        return get(QStringLiteral("text-x-generic"));
    case QStyle::SP_TabCloseButton:
        return get(QStringLiteral("tab-close"));
    default:
        return QIcon();
    }
}

QStyle *ProgramStyle(QStyle *base) {
    return new ProgramProxyStyle(base);
}

} // namespace tolvex::Icons

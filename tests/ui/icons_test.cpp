// The program's icons: every name in use is in the bundled set (light and
// dark) and in the Breeze theme it copies, drawn sharp at twice the pixel
// density; the program's style puts them on the trees and keeps dialog
// buttons plain.
#include "ui/icons.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QPushButton>

#include <QStyle>
#include <QStyleFactory>
#include <memory>

using namespace tolvex;

namespace {

void expectEveryNameDrawn(const char *theme) {
    for (const QString &name : Icons::NamesInUse()) {
        EXPECT_TRUE(QIcon::hasThemeIcon(name)) << theme << ": " << name.toStdString();
        const QIcon icon = Icons::get(name);
        // Sharp on a high-density screen: a 16-pixel icon at ratio 2 is a
        // 32-pixel picture, not a scaled-up 16-pixel one.
        const QPixmap pm = icon.pixmap(QSize(16, 16), 2.0);
        EXPECT_EQ(pm.size(), QSize(32, 32)) << theme << ": " << name.toStdString();
        EXPECT_FALSE(pm.toImage().allGray() && pm.toImage().pixel(16, 16) == 0 &&
                     pm.toImage().pixel(8, 8) == 0 && pm.toImage().pixel(4, 12) == 0)
            << theme << ": " << name.toStdString() << " is empty";
    }
}

} // namespace

TEST(Icons, BundledSetHoldsEveryNameInBothLooks) {
    for (bool dark : {false, true}) {
        Icons::UseTheme(dark, /*bundled=*/true);
        EXPECT_EQ(Icons::ThemeName(), dark ? "tolvex-dark" : "tolvex-light");
        expectEveryNameDrawn(dark ? "tolvex-dark" : "tolvex-light");
    }
}

TEST(Icons, BreezeThemeWhenInstalled) {
    if (!Icons::SystemThemeInstalled()) GTEST_SKIP() << "breeze-icon-theme is not installed";
    for (bool dark : {false, true}) {
        Icons::UseTheme(dark);
        EXPECT_EQ(Icons::ThemeName(), dark ? "breeze-dark" : "breeze");
        expectEveryNameDrawn(dark ? "breeze-dark" : "breeze");
    }
}

TEST(Icons, CommandsAndPanesHaveNamesInTheSet) {
    const QStringList used = Icons::NamesInUse();
    for (const char *id : {"ExecuteLine", "ExecuteSelection", "StopQuery", "NewDocument", "ConnectPrevious",
                           "ConnectNext", "Connected", "EnableTLS", "AppAbout"})
        EXPECT_TRUE(used.contains(Icons::ForCommand(QString::fromLatin1(id)))) << id;
    for (const char *pane : {"NamespaceExplorer", "ServerViewPane", "Watch", "ResultsHistory", "FileView",
                             "Output", "GridView", "Properties"})
        EXPECT_TRUE(used.contains(Icons::ForPane(QString::fromLatin1(pane)))) << pane;
    EXPECT_TRUE(Icons::ForCommand("NoSuchCommand").isEmpty());
}

TEST(Icons, ProgramStyleDrawsTreeIconsAndPlainDialogButtons) {
    Icons::UseTheme(false, true);
    std::unique_ptr<QStyle> style(Icons::ProgramStyle(QStyleFactory::create("Fusion")));
    EXPECT_EQ(style->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
    EXPECT_EQ(style->standardIcon(QStyle::SP_DirIcon).name(), "folder");
    EXPECT_EQ(style->standardIcon(QStyle::SP_DriveNetIcon).name(), "network-server");
    EXPECT_FALSE(style->standardIcon(QStyle::SP_MessageBoxWarning).isNull()); // the rest is the style's

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box.setStyle(style.get());
    EXPECT_TRUE(box.button(QDialogButtonBox::Ok)->icon().isNull());
    EXPECT_TRUE(box.button(QDialogButtonBox::Cancel)->icon().isNull());
}

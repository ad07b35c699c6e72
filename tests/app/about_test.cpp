// The About box tells the version tolvexq tells, the libraries in use and
// the files this run works with.
#include "app/about.h"

#include "base/settings.h"
#include "support/temp_home.h"
#include "tolvex_version.h"
#include "ui/prompt.h"

#include <gtest/gtest.h>

using namespace tolvex;

// TempHome gives the run its own home folder and settings file, which the text is checked against;
// the prompt handler answers OK and Prompt::recorded keeps the request, so the box's caption and
// text can be read without a dialog appearing.
TEST(About, VersionLibrariesAndFilesInUse) {
    test::TempHome home;
    Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Ok, {}}; });
    ShowAbout(nullptr);
    const QVector<PromptRequest> asked = Prompt::recorded();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].caption, "About Tolvex");
    const QString text = asked[0].text;
    // The first line is the program name and the build's version, followed by a line break.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Tolvex " TOLVEX_VERSION "\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Qt ") + qVersion())) << text.toStdString();
    EXPECT_TRUE(text.contains("OpenSSL 3")) << text.toStdString();
    EXPECT_TRUE(text.contains("Home folder: " + HomePath())) << text.toStdString();
    EXPECT_TRUE(text.contains("Settings file: " + settings::backingFile())) << text.toStdString();
}

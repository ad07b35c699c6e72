// The editor's inline find bar on a real editor: Ctrl+F and Ctrl+H, what it
// starts with, the match count and the marks on screen, match case, whole
// word and regular expressions, replacing, and a 20 MB script and a
// megabyte line, whose count runs on a worker while the window goes on.
#include "editor/find_bar.h"
#include "editor/korvane_view.h"
#include "support/temp_home.h"
#include "ui/prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace tolvex;

void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct Host : EditorHost {
    bool IsConnected() const override { return false; }
    QString ActiveConnectionString() const override { return {}; }
    void RunQuery(const QString &, int, bool) override {}
    bool LogQuery(const QString &, const QString &, const QString &) override { return true; }
    void ConnectToServer(const QString &) override {}
    void OpenFiles(const QStringList &) override {}
};

class FindBar : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteSettingInt(key::TypingDelayMS, 0);
        Prompt::clearRecorded();
        Prompt::setHandler([](const PromptRequest &) { return PromptAnswer{QMessageBox::Ok, {}}; });
        view = std::make_unique<CKorvaneView>(&host);
        view->resize(700, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override { Prompt::clearHandler(); }
    void setText(const QString &t, int caret, int anchor = -1) {
        view->setInitialText(t);
        QTextCursor c = view->textCursor();
        c.setPosition(anchor < 0 ? caret : anchor);
        c.setPosition(caret, QTextCursor::KeepAnchor);
        view->setTextCursor(c);
    }
    CFindBar *bar() { return CFindBar::of(view.get()); }
    // The count once the worker has given it.
    QString count() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->settled(); }, 20000));
        return bar()->countText();
    }
    int selectionStart() { return view->textCursor().selectionStart(); }
    QString selected() { return view->textCursor().selectedText(); }

    test::TempHome home;
    Host host;
    std::unique_ptr<CKorvaneView> view;
};

} // namespace

TEST_F(FindBar, CtrlFStartsWithTheWordAtTheCaretAndCountsAndMarksEveryMatch) {
    setText(QStringLiteral("trade:1\nx:trade+trade\ntrades:2\n"), 10);
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar()->isVisible());
    EXPECT_EQ(bar()->findEdit()->text(), "trade");
    EXPECT_TRUE(bar()->findEdit()->hasFocus());
    EXPECT_FALSE(bar()->replaceEdit()->isVisible());
    EXPECT_EQ(count(), "4 matches");
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar()->markedCount() == 4; }, 2000)) << bar()->markedCount();

    // Enter, Shift+Enter go on from the selection, wrapping round; the
    // count says which match is selected.
    QTest::keyClick(bar()->findEdit(), Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 10);
    EXPECT_EQ(count(), "2 of 4");
    QTest::keyClick(bar()->findEdit(), Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 16);
    QTest::keyClick(bar()->findEdit(), Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 22);
    QTest::keyClick(bar()->findEdit(), Qt::Key_Return);
    EXPECT_EQ(selectionStart(), 0) << "wrapped";
    EXPECT_EQ(count(), "1 of 4");
    QTest::keyClick(bar()->findEdit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(selectionStart(), 22);

    // Whole word leaves "trades" out (and the search as typed goes on to
    // the next whole word, wrapping); match case and a regular expression.
    bar()->wholeWordButton()->setChecked(true);
    EXPECT_EQ(count(), "1 of 3");
    bar()->wholeWordButton()->setChecked(false);
    bar()->findEdit()->setText("Trade");
    bar()->matchCaseButton()->setChecked(true);
    EXPECT_EQ(count(), "No results");
    bar()->matchCaseButton()->setChecked(false);
    bar()->regexButton()->setChecked(true);
    bar()->findEdit()->setText("^[a-z]+:");
    EXPECT_EQ(count(), "3 of 3") << "^ at every line";
    EXPECT_EQ(selected(), "trades:") << "searched as typed from where the last match was found";
    bar()->findEdit()->setText("tr(ade");
    EXPECT_FALSE(count().isEmpty());
    EXPECT_NE(count(), "No results") << "the pattern's error is shown";
    EXPECT_FALSE(bar()->findNext(false));

    // F3 in the editor goes on with the bar's search; Escape closes it.
    bar()->findEdit()->setText("x:");
    QTest::keyClick(bar()->findEdit(), Qt::Key_Escape);
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view.get(), Qt::Key_F3);
    EXPECT_EQ(selected(), "x:");
}

TEST_F(FindBar, ASelectionStartsTheSearchAndReplaceWorksInTheBar) {
    setText(QStringLiteral("a:1 2;b:a+1;c:a*2"), 3, 0);
    QTest::keyClick(view.get(), Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(bar()->replaceEdit()->isVisible());
    EXPECT_EQ(bar()->findEdit()->text(), "a:1");

    bar()->findEdit()->setText("a");
    bar()->wholeWordButton()->setChecked(true);
    bar()->replaceEdit()->setText("alpha");
    EXPECT_EQ(count(), "1 of 3") << "the first match from the selection's start is selected as typed";
    // Replace: the selected match, then the next is selected.
    QTextCursor c = view->textCursor();
    c.setPosition(8);
    c.setPosition(9, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    QTest::keyClick(bar()->replaceEdit(), Qt::Key_Return);
    EXPECT_EQ(view->toPlainText(), "a:1 2;b:alpha+1;c:a*2");
    EXPECT_EQ(selected(), "a");
    EXPECT_EQ(selectionStart(), 18);
    EXPECT_EQ(count(), "2 of 2");
    // All, as one undo step; the regular expression's captures.
    bar()->wholeWordButton()->setChecked(false);
    bar()->regexButton()->setChecked(true);
    bar()->findEdit()->setText("([a-z]+):");
    bar()->replaceEdit()->setText("\\1::");
    EXPECT_EQ(bar()->replaceAll(), 3);
    EXPECT_EQ(view->toPlainText(), "a::1 2;b::alpha+1;c::a*2");
    view->undoChange();
    EXPECT_EQ(view->toPlainText(), "a:1 2;b:alpha+1;c:a*2");
    bar()->findEdit()->setText("zz");
    EXPECT_EQ(bar()->replaceAll(), 0);
    EXPECT_TRUE(Prompt::recorded().isEmpty()) << "the bar says it; no message box";
    EXPECT_EQ(count(), "No results");
}

TEST_F(FindBar, BigScriptsAreCountedOnAWorkerAndMarkedOnlyOnScreen) {
    // 20 MB of script, and a line of a megabyte.
    QString big;
    big.reserve(21'000'000);
    while (big.size() < 20'000'000) big += QStringLiteral("x:select sum px by sym from trade where px>0\n");
    big += QString(500, u'a') + QStringLiteral(" needle ") + QString(999'500, u'a') + QStringLiteral("\n");
    setText(big, 0);
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    bar()->findEdit()->setText("trade");
    EXPECT_TRUE(bar()->counting()) << "counted on a worker: the window goes on meanwhile";
    QApplication::processEvents();
    const QString n = count();
    EXPECT_EQ(n, QString("%1+ matches").arg(CFindBar::CountLimit));
    view->viewport()->repaint();
    EXPECT_GT(bar()->markedCount(), 0);
    EXPECT_LT(bar()->markedCount(), 100) << "only the lines in sight";
    // A word rarer than the limit is counted whole, in the long line too.
    bar()->findEdit()->setText("needle");
    EXPECT_EQ(count(), "1 of 1");
    EXPECT_EQ(selected(), "needle");
    EXPECT_TRUE(bar()->findNext(false)) << "wraps round to itself";
    QWidget *marks = view->findChild<QWidget *>("FindMarks");
    ASSERT_TRUE(marks);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            marks->repaint();
            return bar()->markedCount() == 1;
        },
        5000))
        << bar()->markedCount() << " " << selectionStart() << " " << marks->isVisible();
}

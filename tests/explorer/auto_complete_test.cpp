// Auto-complete on a real q editor, with the names of a namespace build
// against the fake q server: what the list offers below each namespace,
// what typing a delimiter, "[", Enter or Esc does, fast typing, and the
// explorer refreshing while the list is open.
#include "editor/korvane_view.h"
#include "editor/korvane_view_host.h"
#include "editor/lookup_list_box.h"
#include "explorer/name_snapshot.h"
#include "explorer/namespace_service.h"
#include "ui/q_tokenizer.h"

#include "inventory_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

using namespace tolvex;
using namespace kdb;
using tolvex::test::Lam;
using tolvex::test::waitFor;
using FN = tolvex::test::FakeNamespace;

void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

struct Host : EditorHost {
    CompletionSource *names = nullptr;
    bool IsConnected() const override { return true; }
    QString ActiveConnectionString() const override { return {}; }
    void RunQuery(const QString &, int, bool) override {}
    bool LogQuery(const QString &, const QString &, const QString &) override { return true; }
    void ConnectToServer(const QString &) override {}
    void OpenFiles(const QStringList &) override {}
    CompletionSource *Completions() const override { return names; }
};

class AutoComplete : public tolvex::test::ServedNamespace {
  protected:
    AutoComplete() : names([this] { return service.IsBusy(); }) {
        ns.space("", {{".Tables", {"trade"}},
                      {".Functions", {"aj", "asof"}},
                      {".Variables", {"alpha", "Alpha2", "trade", "myVar"}}});
        ns.space(".Q", {{".Q.Tables", {}}, {".Q.Functions", {"en", "qp"}}, {".Q.Variables", {}}});
        ns.space(".q", {{".q.Tables", {}}, {".q.Functions", {"sv", "each"}}, {".q.Variables", {}}});
        ns.space(".app", {{".app.Tables", {}}, {".app.Functions", {"run"}}, {".app.Variables", {"cfg"}}});
        ns.function("aj", FN::lambda(Lam({"c", "t1", "t2"}, "", "{[c;t1;t2] c}")));
        ns.function("asof", FN::lambda(Lam({"t", "d"}, "", "{[t;d] t}")));
        ns.function(".Q.en", FN::lambda(Lam({"d", "t"}, "Q", "{[d;t] t}")));
        ns.function(".Q.qp", FN::lambda(Lam({"x"}, "Q", "{x}")));
        ns.function(".q.sv", FN::lambda(Lam({"x", "y"}, "q", "{x y}")));
        ns.function(".q.each", FN::lambda(Lam({"x", "y"}, "q", "{x y}")));
        ns.function(".app.run", FN::lambda(Lam({"x"}, "app", "{x}")));
        ns.variable("alpha", KLong, 3, 40);
        ns.variable("Alpha2", KLong, 3, 40);
        ns.variable("myVar", -KLong, 1, 9);
        ns.variable(".app.cfg", KDict, 2, 30);
        ns.table(
            "trade", [] { return FN::meta({"sym"}, "s"); }, KTable, 1, 10, 100);

        service.connectionString = [this] { return conn; };
        QObject::connect(&service, &NamespaceService::modelChanged, &names, &NamesCompletion::ModelChanged);
        host.names = &names;
        view = std::make_unique<CKorvaneView>(&host);
        view->resize(600, 400);
        view->show();
    }

    void SetUp() override { ASSERT_TRUE(refresh()); }

    // A namespace build through the service; true once its names are in.
    bool refresh() {
        QSignalSpy swapped(&names, &NamesCompletion::snapshotChanged);
        service.Refresh();
        return waitFor([&] { return swapped.count() > 0; });
    }

    CLookupListBox &list() { return *view->lookupList(); }
    QStringList entries() {
        QStringList out;
        for (int i = 0; i < list().entryCount(); ++i) out << list().entryText(i);
        return out;
    }
    void type(const QString &text) { QTest::keyClicks(view.get(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view.get(), k, m); }
    void ctrlSpace() { key(Qt::Key_Space, Qt::ControlModifier); }
    QString text() { return view->toPlainText(); }
    int caret() { return view->textCursor().position(); }

    NamespaceService service;
    NamesCompletion names;
    Host host;
    std::unique_ptr<CKorvaneView> view;
};

TEST_F(AutoComplete, OffersTheNamesBelowTheTypedNamespace) {
    struct Case {
        const char *typed;
        QStringList offered;
    };
    const Case cases[] = {
        // Root names and .q's without ".q."; no other dotted name. q's own
        // words are there too (below), so a typed start narrows the list.
        {"al", {"all", "alpha", "Alpha2"}},
        {"e", {"each[x;y]", "ej", "enlist", "eval", "except", "exec", "exit", "exp"}},
        {".Q.", {"en[d;t]", "qp[x]"}},
        {".app.", {"cfg", "run[x]"}},
        // .q's own names are offered below ".q." as well.
        {".q.", {"each[x;y]", "sv[x;y]"}},
        // Below "." every dotted name but those of .q, which the top level has.
        {".", {"app.cfg", "app.run[x]", "Q.en[d;t]", "Q.qp[x]"}},
    };
    for (const Case &c : cases) {
        view->setInitialText(QString());
        type(QString::fromLatin1(c.typed));
        ctrlSpace();
        ASSERT_TRUE(list().isVisible()) << c.typed;
        EXPECT_EQ(entries(), c.offered) << c.typed;
        key(Qt::Key_Escape);
        EXPECT_FALSE(list().isVisible());
    }
    // A namespace nobody has: no list.
    view->setInitialText(QString());
    type(QStringLiteral(".nope."));
    ctrlSpace();
    EXPECT_FALSE(list().isVisible());
}

TEST_F(AutoComplete, TypingDelimitersAcceptOnlyAMatchingEntry) {
    struct Case {
        const char *typed; // then Ctrl+Space, then the rest
        const char *rest;
        const char *text;
        int caret;
    };
    const Case cases[] = {
        // An unknown prefix: the character is typed and the list hides.
        {"myNewVar", ":", "myNewVar:", 9},
        {"zz", " ", "zz ", 3},
        // A blank after a partial name inserts the entry (with a function's
        // parameters) and keeps the blank, the caret after it.
        {"tra", " ", "trade ", 6},
        {"aso", " ", "asof[t;d] ", 10},
        // "[" after a function's name: the name without parameters.
        {"a", "j[", "aj[", 3},
        {".Q.q", "[", ".Q.qp[", 6},
        // "[" after a name without parameters: the name, and the typing goes on.
        {"alp", "[0]", "alpha[0]", 8},
        {"myV", "[", "myVar[", 6},
        // Case counts for a delimiter: "alpha" is not taken for "ALP".
        {"ALP", ";", "ALP;", 4},
        {"alp", ":", "alpha:", 6},
    };
    for (const Case &c : cases) {
        view->setInitialText(QString());
        type(QString::fromLatin1(c.typed));
        ctrlSpace();
        type(QString::fromLatin1(c.rest));
        EXPECT_EQ(text(), QString::fromLatin1(c.text)) << c.typed << c.rest;
        EXPECT_EQ(caret(), c.caret) << c.typed << c.rest;
        EXPECT_FALSE(list().isVisible()) << c.typed << c.rest;
    }
}

TEST_F(AutoComplete, KeysMoveAcceptAndHide) {
    type(QStringLiteral("x al"));
    ctrlSpace();
    ASSERT_TRUE(list().isVisible());
    EXPECT_EQ(list().currentText(), "all");
    key(Qt::Key_Down);
    EXPECT_EQ(list().currentText(), "alpha");
    EXPECT_EQ(text(), "x al") << "moving in the list leaves the text alone";
    key(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(list().currentText(), "Alpha2");
    key(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(list().currentText(), "all");
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(text(), "x alpha");
    EXPECT_EQ(caret(), 7);
    EXPECT_FALSE(list().isVisible());

    // Enter before a "[" that is already there: the name alone, and the
    // caret stays where it was relative to the text after the word.
    view->setInitialText(QStringLiteral("aso[1;2]"));
    QTextCursor c = view->textCursor();
    c.setPosition(3);
    view->setTextCursor(c);
    ctrlSpace();
    key(Qt::Key_Return);
    EXPECT_EQ(text(), "asof[1;2]");
    EXPECT_EQ(caret(), 4);
    // The same before a name without parameters: nothing typed is lost.
    view->setInitialText(QStringLiteral("alp[0]"));
    c = view->textCursor();
    c.setPosition(3);
    view->setTextCursor(c);
    ctrlSpace();
    ASSERT_EQ(list().currentText(), "alpha");
    key(Qt::Key_Return);
    EXPECT_EQ(text(), "alpha[0]");
    EXPECT_EQ(caret(), 5);

    // A click in the editor, and pasting several characters, hide it.
    view->setInitialText(QStringLiteral("a"));
    view->moveCursor(QTextCursor::End);
    ctrlSpace();
    ASSERT_TRUE(list().isVisible());
    QTest::mouseClick(view->viewport(), Qt::LeftButton);
    EXPECT_FALSE(list().isVisible());
    ctrlSpace();
    ASSERT_TRUE(list().isVisible());
    QApplication::clipboard()->setText(QStringLiteral("bcd"));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(text(), "abcd");
    EXPECT_FALSE(list().isVisible());
}

TEST_F(AutoComplete, FastTypingFollowsEveryKeystroke) {
    // With the typing delay on, the editor processes the burst later; the
    // list follows each key as it comes, with no event loop in between.
    WriteSettingInt(key::TypingDelayMS, 250);
    view->restartTypingTimer();
    type(QStringLiteral("a"));
    ctrlSpace();
    ASSERT_TRUE(list().isVisible());
    EXPECT_EQ(list().currentText(), "abs");
    type(QStringLiteral("lp"));
    EXPECT_EQ(list().currentText(), "alpha");
    type(QStringLiteral("ha2"));
    EXPECT_TRUE(list().isVisible());
    EXPECT_EQ(list().currentText(), "Alpha2") << "no name starts with alpha2 exactly: Alpha2 ignoring case";
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    EXPECT_TRUE(list().isVisible()) << "a deletion never accepts";
    EXPECT_EQ(text(), "alp");
    type(QStringLiteral("h "));
    EXPECT_EQ(text(), "alpha ");
    EXPECT_FALSE(list().isVisible());
    EXPECT_TRUE(view->changePending()) << "the editor's own processing still waits for the delay";
    // Ctrl+Space processed the "a" typed before it; the rest of the burst,
    // completion included, is one undo step.
    view->processPendingChange();
    view->undoChange();
    EXPECT_EQ(text(), "a");
}

TEST_F(AutoComplete, ADotOpensTheListWhenCompleteOnDotsIsSet) {
    type(QStringLiteral(".Q."));
    EXPECT_FALSE(list().isVisible());
    WriteSettingInt(key::CompleteOnDots, 1);
    view->setInitialText(QString());
    type(QStringLiteral(".Q."));
    ASSERT_TRUE(list().isVisible());
    EXPECT_EQ(entries(), QStringList({"en[d;t]", "qp[x]"}));
    type(QStringLiteral("q"));
    EXPECT_EQ(list().currentText(), "qp[x]");
    key(Qt::Key_Return);
    EXPECT_EQ(text(), ".Q.qp[x]");
}

TEST_F(AutoComplete, TheExplorerRefreshingWhileTheListIsOpen) {
    type(QStringLiteral("tr"));
    ctrlSpace();
    ASSERT_TRUE(list().isVisible());
    ASSERT_EQ(list().currentText(), "trade");

    // The server drops trade; a slow build starts while the list shows.
    FN other;
    other.space("", {{".Tables", {}}, {".Functions", {}}, {".Variables", {"total"}}});
    other.variable("total", KLong, 1, 9);
    other.delayMs(300);
    server.setResponder(other.responder());
    QSignalSpy swapped(&names, &NamesCompletion::snapshotChanged);
    service.Refresh();
    ASSERT_TRUE(service.IsBusy());
    // The list keeps the entries it was filled with and follows typing.
    type(QStringLiteral("a"));
    EXPECT_TRUE(list().isVisible());
    EXPECT_EQ(list().currentText(), "trade");

    // While the names are read again, Ctrl+Space shows no list.
    key(Qt::Key_Escape);
    ctrlSpace();
    EXPECT_FALSE(list().isVisible());

    ASSERT_TRUE(waitFor([&] { return swapped.count() > 0; }));
    ctrlSpace();
    EXPECT_FALSE(list().isVisible()) << "no name starts with tra now";
    view->setInitialText(QString());
    type(QStringLiteral("to"));
    ctrlSpace();
    ASSERT_TRUE(list().isVisible());
    EXPECT_EQ(entries(), QStringList({"total"}));
    key(Qt::Key_Return);
    EXPECT_EQ(text(), "total");
}

TEST_F(AutoComplete, OffersQWordsAndNarrowsAsTheUserTypes) {
    // Every keyword and built-in function at the top level; a name the
    // server defines comes once, as the server's (with its parameters).
    ctrlSpace();
    ASSERT_TRUE(list().isVisible());
    const QStringList all = entries();
    for (const QString &w : QKeywords()) {
        if (w == "each" || w == "sv" || w == "aj" || w == "asof") continue;
        EXPECT_EQ(all.count(w), 1) << w.toStdString();
    }
    EXPECT_EQ(all.count("each[x;y]"), 1);
    EXPECT_FALSE(all.contains("each"));
    EXPECT_TRUE(all.contains("trade"));
    // Not below a namespace.
    key(Qt::Key_Escape);
    type(QStringLiteral(".Q."));
    ctrlSpace();
    EXPECT_EQ(entries(), QStringList({"en[d;t]", "qp[x]"}));
    key(Qt::Key_Escape);

    // Each keystroke narrows the list, a deletion widens it again, and a
    // word nothing begins hides it.
    view->setInitialText(QString());
    type(QStringLiteral("s"));
    ctrlSpace();
    const int sCount = list().entryCount();
    type(QStringLiteral("e"));
    const QStringList se = entries();
    EXPECT_LT(se.size(), sCount);
    for (const QString &e : se) EXPECT_TRUE(e.startsWith("se", Qt::CaseInsensitive)) << e.toStdString();
    EXPECT_TRUE(se.contains("select"));
    type(QStringLiteral("l"));
    EXPECT_EQ(entries(), QStringList({"select"}));
    const QModelIndex sel = list().model()->index(0, 0);
    EXPECT_EQ(list().model()->data(sel, Qt::ToolTipRole).toString(), "q keyword");
    key(Qt::Key_Backspace);
    EXPECT_EQ(entries(), se);
    type(QStringLiteral("zz"));
    EXPECT_FALSE(list().isVisible());
    EXPECT_EQ(text(), "sezz");
}

TEST(AutoCompleteWords, WordAndBestEntry) {
    struct Case {
        const char *text;
        int caret;
        const char *ns, *prefix, *suffix;
        int start, end;
    };
    const Case cases[] = {
        {"x+abc", 5, "", "abc", "", 2, 5},       {"f[ab;c]", 4, "", "ab", "", 2, 4},
        {".Q.en", 5, ".Q.", "en", "", 3, 5},     {"ab.cd", 2, "", "ab", ".cd", 0, 5},
        {"(.a.b.c)", 7, ".a.b.", "c", "", 6, 7},
    };
    for (const Case &c : cases) {
        const lookup::Word w = lookup::WordAt(QString::fromLatin1(c.text), c.caret);
        EXPECT_EQ(w.ns, c.ns) << c.text;
        EXPECT_EQ(w.prefix, c.prefix) << c.text;
        EXPECT_EQ(w.suffix, c.suffix) << c.text;
        EXPECT_EQ(w.start, c.start) << c.text;
        EXPECT_EQ(w.end, c.end) << c.text;
    }
    CompletionEntries e;
    for (const char *n : {"Abc", "abd", "abx", "b"}) e.push_back({QString::fromLatin1(n), {}, 0, {}, {}});
    std::sort(e.begin(), e.end(), CompletionLess);
    EXPECT_EQ(FindCompletion(e, u"ab"), 1) << "exact case first";
    EXPECT_EQ(FindCompletion(e, u"ABC"), 0) << "then ignoring case";
    EXPECT_EQ(FindCompletion(e, u"q"), -1);
    EXPECT_EQ(lookup::SelectBest(e, QStringLiteral("ab"), QStringLiteral("xyz")), 2)
        << "as much of the suffix as still matches";
    EXPECT_EQ(lookup::SelectBest(e, QStringLiteral("zz"), QString()), 0);
}

} // namespace

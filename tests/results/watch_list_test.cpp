// The watch list without widgets: the evaluation query text, the guard, the
// watch file format, adding with toggle, and how a reply is read and
// matched to the watches it was built for.
#include "results/watch_list.h"

#include "support/temp_home.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tolvex;

namespace {

QString element(const QString &escaped) {
    // A one-character expression is enlisted: "a" alone is a character atom.
    const QString head =
        escaped.size() == 1 ? QStringLiteral("@[value;enlist\"") : QStringLiteral("@[value;\"");
    return head + escaped + QStringLiteral("\";`$\"!SIGNAL!\",]");
}

kdb::K replyOf(std::initializer_list<kdb::K> items) {
    kdb::K r = kdb::ktn(kdb::KMixed, 0);
    for (kdb::K x : items) kdb::jk(&r, x);
    kdb::jk(&r, kdb::kj(1));
    kdb::jk(&r, kdb::kh(0));
    return r;
}

QStringList textsOf(kdb::K reply, int n) {
    bool ok = false;
    QStringList t = WatchList::ReplyTexts(reply, n, &ok);
    EXPECT_TRUE(ok);
    kdb::r0(reply);
    return t;
}

} // namespace

TEST(WatchList, QueryHoldsCheckedWatchesInOrderEscapedForQ) {
    struct Case {
        const char *expression;
        const char *escaped;
    } cases[] = {
        {"a", "a"},
        {"x:\"abc\"", "x:\\\"abc\\\""},                                 // quote -> backslash quote
        {"ssr[s;\"\\\\\";\"/\"]", "ssr[s;\\\"\\\\\\\\\\\";\\\"/\\\"]"}, // backslash doubled first
        {"a\\\"", "a\\\\\\\""},        // backslash + quote -> three backslashes + quote
        {"\"a\nb\"", "\\\"a\\nb\\\""}, // a line break stays inside the string
    };
    for (const Case &c : cases) {
        WatchList list;
        list.append(QString::fromUtf8(c.expression), true);
        const WatchList::Evaluation e = list.buildEvaluation();
        EXPECT_EQ(e.query, "(" + element(QString::fromUtf8(c.escaped)) + ";1;0h)") << c.expression;
    }

    WatchList list;
    list.append("a", true);
    list.append("b", false);
    list.append("c", true);
    const WatchList::Evaluation e = list.buildEvaluation();
    EXPECT_EQ(e.query, "(" + element("a") + ";" + element("c") + ";1;0h)");
    EXPECT_EQ(e.expressions, QStringList({"a", "c"}));

    WatchList none;
    none.append("a", false);
    EXPECT_TRUE(none.buildEvaluation().query.isEmpty());
}

TEST(WatchList, GuardRefusesBareExitAndSystemCommandsAndKeepsTheText) {
    const std::pair<const char *, bool> cases[] = {
        {"exit 0", true},        {"1+exit", true},    {"{exit x}[0]", true},
        {"\\\\", true},          {"  \\l x.q", true}, {"exitPx", false},
        {".strat.exits", false}, {"`exit", false},    {"myexit", false},
        {"count trade", false},  {"a\\b", false},     {"ssr[s;\"\\\\\";\"/\"]", false},
        {".strat.exit", false},
    };
    for (const auto &[text, refused] : cases)
        EXPECT_EQ(WatchList::IsRefused(QString::fromUtf8(text)), refused) << text;

    WatchList list;
    list.append("exitPx", true);
    list.append("exit 0", true);
    list.append("a", true);
    const WatchList::Evaluation e = list.buildEvaluation();
    EXPECT_EQ(e.expressions, QStringList({"exitPx", "a"}));
    // The refused watch keeps its text and its check, and shows as failed.
    EXPECT_EQ(list.at(1).expression, "exit 0");
    EXPECT_TRUE(list.at(1).checked);
    EXPECT_TRUE(list.at(1).failed);
    EXPECT_EQ(list.at(1).value, WatchList::RefusedText);
    // A reply keeps it failed; the others take their values.
    list.applyReply(e, textsOf(replyOf({kdb::kj(5), kdb::kj(6)}), 2));
    EXPECT_TRUE(list.at(1).failed);
    EXPECT_EQ(list.at(0).value, "5j");
    EXPECT_EQ(list.at(2).value, "6j");
}

TEST(WatchList, FileLinesTabsAndLineEnds) {
    WatchList list;
    list.setFileText("\ta\r\nb\r\n\t\r\n\r\n\tc d\te\nlast");
    ASSERT_EQ(list.count(), 6);
    const std::tuple<const char *, bool> want[] = {{"a", true}, {"b", false},     {"", true},
                                                   {"", false}, {"c d\te", true}, {"last", false}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list.at(i).expression, std::get<0>(want[i])) << i;
        EXPECT_EQ(list.at(i).checked, std::get<1>(want[i])) << i;
    }
    // Written back with CR LF lines; a second round trip changes nothing.
    EXPECT_EQ(list.fileText(), QByteArray("\ta\r\nb\r\n\t\r\n\r\n\tc d\te\r\nlast\r\n"));
    WatchList again;
    again.setFileText(list.fileText());
    EXPECT_EQ(again.fileText(), list.fileText());

    WatchList empty;
    empty.setFileText(QByteArray());
    EXPECT_TRUE(empty.isEmpty());
}

TEST(WatchList, SaveReplacesTheFileAndLeavesReadOnlyFilesAlone) {
    test::TempHome home;
    const QString path = home.file("w.cfg");
    WatchList list;
    list.append("a", true);
    list.append("b", false);
    QString error;
    ASSERT_TRUE(list.save(path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\ta\r\nb\r\n"));
    f.close();
    EXPECT_FALSE(QFile::exists(path + "~tmp"));

    // Through a symbolic link: the file it names is written, the link stays.
    const QString link = home.file("link.cfg");
    ASSERT_TRUE(QFile::link(path, link));
    list.append("via link", true);
    ASSERT_TRUE(list.save(link, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\ta\r\nb\r\n\tvia link\r\n"));
    f.close();
    list.remove(2);
    ASSERT_TRUE(list.save(path, &error));

    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    list.append("c", true);
    EXPECT_FALSE(list.save(path, &error));
    EXPECT_FALSE(error.isEmpty());
    WatchList read;
    ASSERT_TRUE(read.load(path, &error));
    EXPECT_EQ(read.fileText(), QByteArray("\ta\r\nb\r\n"));

    // A file that cannot be read: the list stays as it was.
    EXPECT_FALSE(read.load(home.file("missing.cfg"), &error));
    EXPECT_EQ(read.count(), 2);
}

TEST(WatchList, AddWatchTrimsAndToggles) {
    WatchList list;
    EXPECT_EQ(list.AddWatch("", true), 0);
    EXPECT_EQ(list.AddWatch(" \t\r\n", true), 0);
    EXPECT_EQ(list.AddWatch("  x+1\r\n", true), 1);
    EXPECT_EQ(list.at(0).expression, "x+1");
    EXPECT_TRUE(list.at(0).checked);
    EXPECT_EQ(list.AddWatch("x+1", false), 0);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.AddWatch("x+1 ", true), -2);
    EXPECT_TRUE(list.isEmpty());
}

TEST(WatchList, ReplyMustBeAGeneralListOfAtLeastNPlusTwoItems) {
    bool ok = true;
    kdb::K vec = kdb::ktn(kdb::KLong, 5);
    WatchList::ReplyTexts(vec, 2, &ok);
    EXPECT_FALSE(ok);
    kdb::r0(vec);
    kdb::K shortList = kdb::knk(2, kdb::kj(1), kdb::kj(2));
    WatchList::ReplyTexts(shortList, 1, &ok);
    EXPECT_FALSE(ok);
    kdb::r0(shortList);
    WatchList::ReplyTexts(nullptr, 0, &ok);
    EXPECT_FALSE(ok);
    const QStringList t = textsOf(replyOf({kdb::kj(1), kdb::ks("!SIGNAL!type")}), 2);
    EXPECT_EQ(t, QStringList({"1j", "`!SIGNAL!type"}));
}

TEST(WatchList, ReplyGoesToTheWatchesItWasBuiltForWithFlagsPerItem) {
    WatchList list;
    list.append("a", true);
    list.append("a", true); // the same text twice: flags are still per watch
    list.append("b", true);
    list.append("c", true);
    WatchList::Evaluation e = list.buildEvaluation();
    list.applyReply(e, textsOf(replyOf({kdb::kj(1), kdb::kj(1), kdb::kj(2), kdb::kj(3)}), 4));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(list.at(i).changed) << i;

    e = list.buildEvaluation();
    // Meanwhile: the first "a" is unchecked, "b" removed, "c" edited, "d" added.
    list.setChecked(0, false);
    list.remove(2);
    list.setExpression(2, "c2");
    list.append("d", true);
    const bool changed = list.applyReply(
        e, textsOf(replyOf({kdb::kj(9), kdb::kj(1), kdb::ks("!SIGNAL!type"), kdb::kj(9)}), 4));
    EXPECT_FALSE(changed);
    // The unchecked one keeps its last value; the second "a" kept its value
    // (not changed); "c2" and "d" got nothing.
    EXPECT_EQ(list.at(0).value, "1j");
    EXPECT_FALSE(list.at(0).changed);
    EXPECT_EQ(list.at(1).value, "1j");
    EXPECT_FALSE(list.at(1).changed);
    EXPECT_EQ(list.at(2).value, "3j");
    EXPECT_EQ(list.at(3).value, "");

    // An error marks its own watch only, in both columns' colour.
    e = list.buildEvaluation();
    ASSERT_EQ(e.expressions, QStringList({"a", "c2", "d"}));
    list.applyReply(e, textsOf(replyOf({kdb::kj(1), kdb::ks("!SIGNAL!type"), kdb::kj(4)}), 3));
    EXPECT_FALSE(list.at(1).failed);
    EXPECT_TRUE(list.at(2).failed);
    EXPECT_EQ(list.at(2).value, "ERROR: 'type");
    EXPECT_FALSE(list.at(3).failed);
    EXPECT_TRUE(list.at(3).changed);
}

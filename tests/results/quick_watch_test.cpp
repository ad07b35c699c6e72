// Quick Watch with real widgets against the fake q server: labels and paths
// in both modes, dictionaries whose keys are floats, strings or symbols
// holding spaces and brackets (the q path indexes by position and runs as
// sent), an error reply, a level capped with "... N more", Cancel on a slow
// server and a failed first connect.
#include "results/quick_watch_dialog.h"

#include "kdb/server_job.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

// Builds a long vector of v's size and fills it in list order, so {1, 2, 3} gives a three-item
// KLong list.
kdb::K longs(std::initializer_list<int64_t> v) {
    kdb::K x = kdb::ktn(kdb::KLong, int64_t(v.size()));
    int i = 0;
    for (int64_t j : v) kdb::kJ(x)[i++] = j;
    return x;
}

// Builds a symbol vector in list order, interning each string through ss before storing it.
kdb::K syms(std::initializer_list<const char *> v) {
    kdb::K x = kdb::ktn(kdb::KSym, int64_t(v.size()));
    int i = 0;
    for (const char *s : v) kdb::kS(x)[i++] = kdb::ss(s);
    return x;
}

// Each test gets its own temporary home and its own fake server. By member order, home is
// constructed before server and destroyed after it.
class QuickWatchTest : public ::testing::Test {
  protected:
    QString conn() const { return QStringLiteral("`:127.0.0.1:%1").arg(server.port()); }
    // Opens Quick Watch on expression and waits for its first answer.
    std::unique_ptr<CQuickWatchDialog> open(const QString &expression) {
        // The spy exists before show(), so a queried signal emitted once the dialog shows is
        // recorded. EXPECT is used instead of ASSERT because gtest's fatal assertions need a void
        // function. On a 10 s timeout the dialog is still returned.
        auto d = std::make_unique<CQuickWatchDialog>(conn(), expression);
        QSignalSpy spy(d.get(), &CQuickWatchDialog::queried);
        d->show();
        EXPECT_TRUE(spy.wait(10000));
        return d;
    }
    // Same wait as open, but the result is returned so callers can ASSERT on it.
    static bool requery(CQuickWatchDialog &d) {
        QSignalSpy spy(&d, &CQuickWatchDialog::queried);
        d.Requery();
        return spy.wait(10000);
    }
    // Fetches first when the model can fetch more, so a lazily filled level has its rows before
    // they are counted. It then returns the label of every row under parent.
    static QStringList children(CQuickWatchDialog &d, const QModelIndex &parent) {
        QuickWatchModel *m = d.model();
        if (m->canFetchMore(parent)) m->fetchMore(parent);
        QStringList out;
        for (int r = 0; r < m->rowCount(parent); ++r) out << m->label(m->index(r, 0, parent));
        return out;
    }
    // Calls children only for its fetch, so that the row exists before index() is asked for it.
    static QModelIndex child(CQuickWatchDialog &d, const QModelIndex &parent, int row) {
        children(d, parent);
        return d.model()->index(row, 0, parent);
    }
    // The path box, expression box and detail text all follow the tree's current index, which is
    // what the tests then read.
    static void select(CQuickWatchDialog &d, const QModelIndex &i) { d.tree()->setCurrentIndex(i); }

    test::TempHome home;
    FakeQServer server;
};

} // namespace

TEST_F(QuickWatchTest, VectorsDictionariesAndTablesInBothModes) {
    server.script("1 2 3", FakeQServer::Reply::value(longs({1, 2, 3})));
    auto d = open("1 2 3");
    const QModelIndex root = d->model()->rootIndex();
    // A vector is a leaf: its label counts the items and it has no children.
    EXPECT_EQ(d->model()->label(root), "3 longs");
    EXPECT_FALSE(d->model()->hasChildren(root));
    EXPECT_EQ(d->pathBox()->text(), "kJ(p)");
    EXPECT_EQ(d->detail()->toPlainText(), "1j, 2j, 3j");

    // A dictionary of `a`b to 1 2. In the default mode its children are its key and value lists,
    // labelled by position.
    server.script("d", FakeQServer::Reply::value(kdb::xD(syms({"a", "b"}), longs({1, 2}))));
    d->expressionBox()->setEditText("d");
    ASSERT_TRUE(requery(*d));
    EXPECT_EQ(d->model()->label(d->model()->rootIndex()), "dictionary/keyed table");
    EXPECT_EQ(children(*d, d->model()->rootIndex()), QStringList({"[0] (2 symbols)", "[1] (2 longs)"}));
    select(*d, child(*d, d->model()->rootIndex(), 1));
    // The value list's path nests the parent's kK(p)[1] inside kJ.
    EXPECT_EQ(d->pathBox()->text(), "kJ(kK(p)[1])");
    // The earlier expression went to the list.
    EXPECT_GE(d->expressionBox()->findText("1 2 3"), 0);

    // Logical mode hides the path box and lists one child per dictionary entry, labelled by key.
    d->setMode(QuickWatchModel::Logical);
    EXPECT_FALSE(d->pathBox()->isVisible());
    EXPECT_EQ(children(*d, d->model()->rootIndex()), QStringList({"[`a] (long atom)", "[`b] (long atom)"}));
    select(*d, child(*d, d->model()->rootIndex(), 1));
    // In Logical mode, selecting a node writes an expression that reaches it into the expression
    // box. Selecting the root restores the typed expression.
    EXPECT_EQ(d->expressionBox()->currentText(), "(value (d))[1]");
    EXPECT_EQ(d->detail()->toPlainText(), "2");
    select(*d, d->model()->rootIndex());
    EXPECT_EQ(d->expressionBox()->currentText(), "d");

    // A table: its column dictionary, one entry per column in Logical mode.
    kdb::K t = kdb::xT(kdb::xD(syms({"sym", "px"}), kdb::knk(2, syms({"a", "b", "c"}), longs({1, 2, 3}))));
    server.script("t", FakeQServer::Reply::value(t));
    d->expressionBox()->setEditText("t");
    ASSERT_TRUE(requery(*d));
    const QModelIndex tr = d->model()->rootIndex();
    EXPECT_EQ(d->model()->label(tr), "table/flip");
    // In Logical mode the table's only child is its column dictionary, and that dictionary has one
    // entry per column.
    EXPECT_EQ(children(*d, tr), QStringList({"dictionary/keyed table"}));
    EXPECT_EQ(children(*d, child(*d, tr, 0)), QStringList({"[`sym] (3 symbols)", "[`px] (3 longs)"}));
    select(*d, child(*d, child(*d, tr, 0), 1));
    EXPECT_EQ(d->expressionBox()->currentText(), "(value (flip (t)))[1]");
    d->setMode(QuickWatchModel::Physical);
    const QModelIndex pr = d->model()->rootIndex();
    // In Physical mode the same node holds the name list [0] and the column list [1]. The column
    // list is a general list of two columns, so its label reads "2 mixed".
    EXPECT_EQ(children(*d, child(*d, pr, 0)), QStringList({"[0] (2 symbols)", "[1] (2 mixed)"}));
    select(*d, child(*d, child(*d, pr, 0), 1));
    EXPECT_EQ(d->pathBox()->text(), "kK(kK(p->k)[1])");
    select(*d, child(*d, child(*d, child(*d, pr, 0), 1), 1));
    // Three levels deep: the px column, read as longs through p->k.
    EXPECT_EQ(d->pathBox()->text(), "kJ(kK(kK(p->k)[1])[1])");

    // A general list: an empty one has no children; atoms in one.
    server.script("l",
                  FakeQServer::Reply::value(kdb::knk(3, kdb::kj(5), kdb::ktn(kdb::KMixed, 0), kdb::kf(1.5))));
    d->expressionBox()->setEditText("l");
    ASSERT_TRUE(requery(*d));
    // An empty general list is labelled "0 mixed" and an atom is labelled by its type.
    EXPECT_EQ(children(*d, d->model()->rootIndex()),
              QStringList({"[0] (long atom)", "[1] (0 mixed)", "[2] (float atom)"}));
    select(*d, child(*d, d->model()->rootIndex(), 0));
    // An atom inside a general list is reached by dereferencing the item with ->j.
    EXPECT_EQ(d->pathBox()->text(), "kK(p)[0]->j");
}

TEST_F(QuickWatchTest, LogicalPathsIndexByPositionWhateverTheKeys) {
    // Keys whose text cannot index: floats beyond 7 digits, strings, and
    // symbols holding a space or a bracket.
    kdb::K floats = kdb::ktn(kdb::KFloat, 2);
    // The two keys differ only in the tenth decimal place, so text shown with fewer digits would
    // be the same for both.
    kdb::kF(floats)[0] = 0.1234567891;
    kdb::kF(floats)[1] = 0.1234567892;
    // String keys form a general list of character vectors.
    kdb::K strings = kdb::knk(2, kdb::kp("ab"), kdb::kp("c"));
    // A null secondLabel means that case's label is not checked.
    struct Case {
        const char *expression;
        kdb::K keys;
        const char *secondLabel;
    } cases[] = {
        {"fd", floats, nullptr},
        {"sd", strings, "[enlist \"c\"] (long atom)"},
        {"yd", syms({"a b", "x]y;exit 0"}), "[`x]y;exit 0] (long atom)"},
    };
    // One dialog serves every case. The first case opens it and switches it to Logical mode; later
    // cases only requery.
    std::unique_ptr<CQuickWatchDialog> d;
    for (const Case &c : cases) {
        // Both the dictionary and its narrowed second value are scripted, so the expression built
        // from the selection has a reply.
        server.script(c.expression, FakeQServer::Reply::value(kdb::xD(c.keys, longs({10, 20}))));
        // The index is by position, so "yd" gives "(value (yd))[1]". The key text, even "x]y;exit
        // 0", never enters the query.
        const QString second = QStringLiteral("(value (%1))[1]").arg(c.expression);
        server.script(second.toStdString(), FakeQServer::Reply::value(kdb::kj(20)));
        if (!d) {
            d = open(c.expression);
            d->setMode(QuickWatchModel::Logical);
        } else {
            d->expressionBox()->setEditText(c.expression);
            ASSERT_TRUE(requery(*d));
        }
        const QModelIndex root = d->model()->rootIndex();
        const QStringList labels = children(*d, root);
        ASSERT_EQ(labels.size(), 2) << c.expression;
        if (c.secondLabel) {
            EXPECT_EQ(labels[1], c.secondLabel);
        }
        select(*d, child(*d, root, 1));
        EXPECT_EQ(d->expressionBox()->currentText(), second);
        // One Enter runs the narrowed expression as it stands.
        server.clearReceived();
        ASSERT_TRUE(requery(*d));
        ASSERT_EQ(server.received().size(), 1u);
        EXPECT_EQ(QString::fromStdString(server.received()[0].query), second);
        EXPECT_EQ(d->model()->label(d->model()->rootIndex()), "long atom");
        EXPECT_EQ(d->detail()->toPlainText(), "20j");
    }
}

TEST_F(QuickWatchTest, ErrorReplyIsTheOnlyNode) {
    server.script("1+`a", FakeQServer::Reply::error("type"));
    auto d = open("1+`a");
    const QModelIndex root = d->model()->rootIndex();
    // An invalid parent asks for the top level, which holds only the error node.
    EXPECT_EQ(d->model()->rowCount(QModelIndex()), 1);
    EXPECT_FALSE(d->model()->hasChildren(root));
    EXPECT_TRUE(d->detail()->toPlainText().startsWith("ERROR: 'type"))
        << d->detail()->toPlainText().toStdString();
    // The expression is recorded as last queried even though the reply was an error.
    EXPECT_EQ(d->lastQueried(), "1+`a");
}

TEST_F(QuickWatchTest, LargeLevelsAreCappedAndOpenedOnDemand) {
    const int n = 2500;
    kdb::K list = kdb::ktn(kdb::KMixed, n);
    for (int i = 0; i < n; ++i) kdb::kK(list)[i] = kdb::kj(i);
    server.script("big", FakeQServer::Reply::value(list));
    auto d = open("big");
    QuickWatchModel *m = d->model();
    const QModelIndex root = m->rootIndex();
    // 2500 items show as ChildCap rows plus one "more" row. Its count, 2500 − 1000 = 1500, shows
    // ChildCap is 1000 here.
    ASSERT_EQ(m->rowCount(root), QuickWatchModel::ChildCap + 1);
    const QModelIndex more = m->index(QuickWatchModel::ChildCap, 0, root);
    EXPECT_TRUE(m->isMore(more));
    EXPECT_EQ(m->label(more), "... 1500 more");
    // Nodes are created only for what is shown: the root, the shown children and the "more" row.
    EXPECT_LE(m->createdNodes(), QuickWatchModel::ChildCap + 2);
    // Enter on it opens the next thousand (and runs no query).
    server.clearReceived();
    d->tree()->setCurrentIndex(more);
    // Return on the "more" row extends the level in place; busy() staying false shows no query
    // started.
    QTest::keyClick(d->tree(), Qt::Key_Return);
    EXPECT_FALSE(d->busy());
    // The level now holds 2000 items plus a new "more" row for the remaining 2500 − 2000 = 500.
    ASSERT_EQ(m->rowCount(root), 2 * QuickWatchModel::ChildCap + 1);
    EXPECT_EQ(m->label(m->index(QuickWatchModel::ChildCap, 0, root)), "[1000] (long atom)");
    EXPECT_EQ(m->label(m->index(2 * QuickWatchModel::ChildCap, 0, root)), "... 500 more");
    // The text of the whole reply is cut.
    EXPECT_LE(d->detail()->toPlainText().size(), QuickWatchModel::TextLimit + 10);
}

TEST_F(QuickWatchTest, CancelClosesTheHandleAndKeepsTheLastTree) {
    server.script("1 2 3", FakeQServer::Reply::value(longs({1, 2, 3})));
    // "slow" is scripted to answer only after a long delay, so the request is still pending when
    // Cancel is clicked.
    server.script("slow", FakeQServer::Reply::value(kdb::kj(1), 10000));
    auto d = open("1 2 3");
    ASSERT_TRUE(server.waitForConnections(1, 2000));
    d->expressionBox()->setEditText("slow");
    d->Requery();
    EXPECT_TRUE(d->busy());
    // Two messages, the first query and "slow", must have reached the server, so Cancel happens
    // while the server is holding the reply.
    ASSERT_TRUE(server.waitForMessages(2, 5000));
    // The Cancel button is found by its object name.
    auto *cancel = d->findChild<QPushButton *>("Cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(d->busy());
    // The worker's call returned at once: its handle was shut down.
    for (int i = 0; i < 100 && d->link()->busy(); ++i) QTest::qWait(20);
    EXPECT_FALSE(d->link()->busy());
    // The tree still shows the last answer, not the cancelled one.
    EXPECT_EQ(d->model()->label(d->model()->rootIndex()), "3 longs");
    EXPECT_TRUE(d->isVisible());

    // The next Requery connects again.
    d->expressionBox()->setEditText("1 2 3");
    ASSERT_TRUE(requery(*d));
    EXPECT_EQ(d->model()->label(d->model()->rootIndex()), "3 longs");
}

TEST_F(QuickWatchTest, FailedFirstConnectClosesTheDialog) {
    QString gone;
    {
        FakeQServer closed;
        // The port belonged to a server destroyed at the end of this block, so the dialog's first
        // connect fails.
        gone = QStringLiteral("`:127.0.0.1:%1").arg(closed.port());
    }
    CQuickWatchDialog d(gone, "x");
    QSignalSpy finished(&d, &QDialog::finished);
    d.show();
    // The dialog ends itself as Rejected and hides.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
}

namespace {
// Characters of the detail text that carry a colour of their own.
std::vector<bool> Coloured(QTextEdit *edit) {
    // One flag per document character. Format ranges are relative to their block, so
    // block.position() is added to get document-wide indices.
    std::vector<bool> out(size_t(edit->document()->characterCount()), false);
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange &r : b.layout()->formats())
            if (r.format.hasProperty(QTextFormat::ForegroundBrush))
                for (int i = r.start; i < r.start + r.length; ++i) out[size_t(b.position() + i)] = true;
    return out;
}
} // namespace

TEST_F(QuickWatchTest, DetailTextIsColouredOnlyWhenItHoldsABrace) {
    // Both replies are a long and a string; only the string in fs holds a brace.
    server.script("fs", FakeQServer::Reply::value(kdb::knk(2, kdb::kj(1), kdb::kp("{x+y}"))));
    server.script("plain", FakeQServer::Reply::value(kdb::knk(2, kdb::kj(1), kdb::kp("x+y"))));
    auto d = open("plain");
    std::vector<bool> c = Coloured(d->detail());
    // Without a brace, no character has a colour of its own.
    EXPECT_EQ(std::count(c.begin(), c.end(), true), 0);

    d->expressionBox()->setEditText("fs");
    ASSERT_TRUE(requery(*d));
    const QString text = d->detail()->toPlainText();
    // Requiring brace > 0 makes c[0] a character before the brace. That character is checked
    // uncoloured, so colouring is not applied to the whole text.
    const qsizetype brace = text.indexOf('{');
    ASSERT_GT(brace, 0) << text.toStdString();
    c = Coloured(d->detail());
    EXPECT_TRUE(c[size_t(brace)]);
    EXPECT_FALSE(c[0]);
}

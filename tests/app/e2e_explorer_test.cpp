// The real tolvex program with the Namespace Explorer: a refresh from the
// command table fills the tree without stalling the window, "Find largest
// by size" reaches the Properties pane, "Lookup in Namespaces" from the
// editor selects a function and "Get source" opens its source, wrapped in
// its namespace, in a new editor.
#include "support/workbench_process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using tolvex::test::BuiltProgram;
using tolvex::test::FakeQProcess;
using tolvex::test::WorkbenchHome;

// One script drives four steps against the fake server, each dumped to its own file: connect and
// refresh the tree, Find largest by size, look up .app.add from the editor with Ctrl+D, and Get
// source.
TEST(EndToEndExplorer, RefreshPropertiesLookupAndGetSource) {
    const QString tolvexExe = BuiltProgram(QStringLiteral("../src/tolvex"));
    ASSERT_TRUE(QFileInfo(tolvexExe).isExecutable()) << tolvexExe.toStdString();
    FakeQProcess server(BuiltProgram(QStringLiteral("fakeq")));
    ASSERT_GT(server.port, 0) << "fake q server did not start";

    WorkbenchHome tmp({});
    const QString tree = tmp.file("tree.txt"), props = tmp.file("props.txt"), editor = tmp.file("editor.txt");
    const QString script = tmp.file("script.txt");
    // The refresh waits for cfg because it is the last entry of the expected tree, under .app. The
    // C++ literal writes \\d, which reaches the script as \d, so the last wait ends once the new
    // editor holds the namespace directive.
    const tolvex::test::WorkbenchRun run =
        tolvex::test::RunWorkbench(tmp,
                                   QStringLiteral("type-box 127.0.0.1:%1\n"
                                                  "key Return\n"
                                                  "wait-connected 5000\n"
                                                  "command Refresh\n"
                                                  "wait-for namespace-tree cfg 10000\n"
                                                  "dump namespace-tree %2\n"
                                                  "command Find largest by size\n"
                                                  "dump properties %3\n"
                                                  "type-editor .app.add\n"
                                                  "key Ctrl+D\n"
                                                  "command Get source\n"
                                                  "wait-for editor \\d .app 10000\n"
                                                  "dump editor %4\n"
                                                  "quit\n")
                                       .arg(server.port)
                                       .arg(tree, props, editor),
                                   60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);

    // The tree is dumped before the lookup, so selected: is empty. Functions show their parameters
    // in brackets, and the root's groups come before the .app namespace.
    EXPECT_EQ(tolvex::test::ReadAll(tree), "Namespaces\n"
                                           "  Functions\n"
                                           "    f[x]\n"
                                           "  Tables\n"
                                           "    trade\n"
                                           "  Variables\n"
                                           "    v\n"
                                           "  .app\n"
                                           "     Functions\n"
                                           "      add[x;y]\n"
                                           "     Variables\n"
                                           "      cfg\n"
                                           "selected: \n");
    // Nothing was visited before Find largest by size, so back and forward are empty. v lives in
    // the root namespace, so its Namespace field is empty too.
    const QString p = tolvex::test::ReadAll(props);
    // v (5 longs, 40 bytes) is larger than trade (3 rows of 4 + 8 bytes).
    EXPECT_EQ(p, "entity: v\nquery: v\nback: \nforward: \n"
                 "Variable\n  Namespace\t\n  Name\tv\n  Type\tlong\n  Count\t5\n  Size\t40 bytes\n  IPC "
                 "Size\t49 bytes\n");
    const QString source = tolvex::test::ReadAll(editor);
    // The source is wrapped in \d .app before and \d . after, which returns to the root namespace,
    // followed by a blank line; startsWith lets further editor text follow.
    EXPECT_TRUE(source.startsWith("\\d .app\nadd:{[x;y] x+y};\n\\d .\n\n")) << source.toStdString();
}

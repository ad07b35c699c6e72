// Servers.cfg reading and rewriting: parsing, edits that keep every other
// line, line ends, and rewrites that never lose the file.
#include "servers/conn_string.h"
#include "servers/server_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvex::servers;

// PrintTo is declared inside Qt's namespace so googletest finds it by argument-dependent lookup
// for QString and prints failing values as quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {
// Returns the marker text "<missing>" when the file cannot be opened, so a comparison with
// expected contents fails visibly instead of matching empty data.
QByteArray readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}
// Truncate makes the file hold exactly data afterwards, and the byte count is checked so a short
// write fails the test at once.
void writeAll(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}
} // namespace

// Each case gives a line, whether it is an entry, and its expected parts. For "`:h:5001::`A`B`S1"
// the connection runs to the next "`" after the leading "`:", and the rest "`A`B`S1" is the name.
// Its last segment S1 is the server and the earlier ones, A and B, are the folders. Lines that do
// not reach "`:" after blanks are not entries, such as comments, blank lines or "h:1::`A".
TEST(ServerFile, ParsesEntryLines) {
    struct Case {
        QByteArray line;
        bool entry;
        QString conn, name, server;
        QStringList folders;
    };
    // The name keeps its raw text, so "``A```B" stays as written while the server and folders see
    // "B" and "A".
    const Case cases[] = {
        {"`:h:5001::`A`B`S1", true, "`:h:5001::", "`A`B`S1", "S1", {"A", "B"}},
        {"`:host:5010::`Prod`Trade", true, "`:host:5010::", "`Prod`Trade", "Trade", {"Prod"}},
        {"  \t`:h:1::`X", true, "`:h:1::", "`X", "X", {}},
        {"```:h:1::`X", true, "`:h:1::", "`X", "X", {}},            // extra "`" at the start skipped
        {"`:h:1::``A```B", true, "`:h:1::", "``A```B", "B", {"A"}}, // runs of "`" are one separator
        {"`:h:1::", true, "`:h:1::", "", "", {}},                   // no name
        {"`:h:1:u:p:w`A", true, "`:h:1:u:p:w", "`A", "A", {}},      // password with ":"
        {"/ old servers", false, {}, {}, {}, {}},
        {"", false, {}, {}, {}, {}},
        {"   ", false, {}, {}, {}, {}},
        {"h:1::`A", false, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const auto e = ServerFile::ParseLine(c.line);
        // ASSERT here ends the whole test on the first wrong entry or non-entry verdict, and
        // continue skips the field checks for lines that are not entries.
        ASSERT_EQ(e.has_value(), c.entry);
        if (!e) continue;
        EXPECT_EQ(e->conn, c.conn);
        EXPECT_EQ(e->name, c.name);
        EXPECT_EQ(e->serverName(), c.server);
        EXPECT_EQ(e->folders(), c.folders);
    }
}

// A line ends at LF, and one CR just before it is dropped. A final line end adds no empty line and
// empty input gives no lines, while blank lines between others are kept.
TEST(ServerFile, SplitsLinesOnCrLfAndLf) {
    using L = QVector<QByteArray>;
    EXPECT_EQ(ServerFile::SplitLines("a\r\nb\nc"), (L{"a", "b", "c"}));
    EXPECT_EQ(ServerFile::SplitLines("a\r\n"), (L{"a"}));
    EXPECT_EQ(ServerFile::SplitLines(""), L{});
    EXPECT_EQ(ServerFile::SplitLines("a\n\n\r\nb"), (L{"a", "", "", "b"}));
    EXPECT_EQ(ServerFile::SplitLines("a\rb\n"), (L{"a\rb"})); // a lone CR inside a line stays
}

TEST(ServerFile, EditsKeepEveryOtherLineByteForByte) {
    // Comments, blank lines, odd bytes and a long line around two entries.
    const QByteArray longLine = "/ " + QByteArray(200000, 'x');
    // The length is given explicitly so the embedded NUL byte and the bytes after it stay in the
    // data.
    const QByteArray odd("\x01\xff\xfe\x80 bytes\x00 not text", 21);
    const QByteArray file = "/ old servers\n\n" + longLine + "\r\n`:h:1::`A`S1\r\n" + odd + "\n`:h:2::`A`S2";

    // Edited takes the file, the entry to drop, the entry to replace, the new line and a flag it
    // sets to whether the output differs from the input.
    bool changed = false;
    // Delete: the rest is written again with CR LF after every line.
    QByteArray out = ServerFile::Edited(file, EntryKey{"`:h:1::", "`A`S1"}, std::nullopt, {}, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(out, "/ old servers\r\n\r\n" + longLine + "\r\n" + odd + "\r\n`:h:2::`A`S2\r\n");

    // Replace in place.
    out = ServerFile::Edited(file, std::nullopt, EntryKey{"`:h:2::", "`A`S2"}, "`:h:3::`A`S3", &changed);
    EXPECT_EQ(out,
              "/ old servers\r\n\r\n" + longLine + "\r\n`:h:1::`A`S1\r\n" + odd + "\r\n`:h:3::`A`S3\r\n");

    // Replace and drop another entry in the same rewrite (the replace question
    // answered Yes).
    out = ServerFile::Edited(file, EntryKey{"`:h:1::", "`A`S1"}, EntryKey{"`:h:2::", "`A`S2"}, "`:h:9::`A`S1",
                             &changed);
    // The new line takes the place of the replaced S2 entry and the S1 line is dropped in the same
    // pass, so one entry remains.
    EXPECT_EQ(out, "/ old servers\r\n\r\n" + longLine + "\r\n" + odd + "\r\n`:h:9::`A`S1\r\n");

    // Nothing matches: nothing changes.
    out = ServerFile::Edited(file, EntryKey{"`:h:7::", "`A`S1"}, std::nullopt, {}, &changed);
    // With no match the input comes back untouched, its mixed LF and CR LF ends included; only a
    // real change rewrites the line ends.
    EXPECT_FALSE(changed);
    EXPECT_EQ(out, file);
}

// A key matches a line whose parsed connection and name equal it. The blanks before the first
// entry therefore do not stop its removal, and deleting the second entry leaves the first line
// with its blanks unchanged.
TEST(ServerFile, EntryMatchingIgnoresLeadingBlanksButNotTheConnection) {
    const QByteArray file = "  `:h:1::`A\r\n`:h:2::`A\r\n";
    bool changed = false;
    EXPECT_EQ(ServerFile::Edited(file, EntryKey{"`:h:1::", "`A"}, std::nullopt, {}, &changed),
              "`:h:2::`A\r\n");
    EXPECT_EQ(ServerFile::Edited(file, EntryKey{"`:h:2::", "`A"}, std::nullopt, {}, &changed),
              "  `:h:1::`A\r\n");
}

// With no key to delete or replace, the new line is appended. A line end goes before it only when
// the file is non-empty and does not already end in LF, and the appended line gets none. A file
// ending in a lone CR ends up with CR LF before the entry.
TEST(ServerFile, AppendFollowsTheLineEndRules) {
    struct Case {
        QByteArray before, after;
    };
    const Case cases[] = {
        {"", "`:n:1::`N"},
        {"`:h:1::`A", "`:h:1::`A\r\n`:n:1::`N"},     // no line end at the end: one is added first
        {"`:h:1::`A\r\n", "`:h:1::`A\r\n`:n:1::`N"}, // the added line itself has none
        {"`:h:1::`A\n", "`:h:1::`A\n`:n:1::`N"},     // LF is a line end too
        {"/", "/\r\n`:n:1::`N"},                     // a one-byte file is not glued to the entry
        {"`:h:1::`A\r", "`:h:1::`A\r\n`:n:1::`N"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        bool changed = false;
        // The flag is set for every append, the empty file included.
        EXPECT_EQ(ServerFile::Edited(c.before, std::nullopt, std::nullopt, "`:n:1::`N", &changed), c.after);
        EXPECT_TRUE(changed);
    }
    // An edit whose line has gone (the file changed meanwhile) keeps the
    // edited entry by adding it.
    EXPECT_EQ(ServerFile::Edited("`:h:1::`A", std::nullopt, EntryKey{"`:x:1::", "`Gone"}, "`:n:1::`N"),
              "`:h:1::`A\r\n`:n:1::`N");
    // The next rewrite ends every line with CR LF.
    EXPECT_EQ(
        ServerFile::Edited("`:h:1::`A\r\n`:n:1::`N", std::nullopt, EntryKey{"`:h:1::", "`A"}, "`:h:2::`A"),
        "`:h:2::`A\r\n`:n:1::`N\r\n");
}

// Only text that fits in Latin-1 with no line break or NUL can be stored: é and ÿ pass, but the
// euro sign, "\n" and a NUL do not. EntryLine joins connection and name as Latin-1 bytes, so é
// becomes the single byte 0xE9.
TEST(ServerFile, StoresOnlyWhatTheFileCanHold) {
    EXPECT_TRUE(ServerFile::CanStore(QString::fromLatin1("`Caf\xe9`\xff")));
    EXPECT_FALSE(ServerFile::CanStore(QStringLiteral("`\u20ac")));
    EXPECT_FALSE(ServerFile::CanStore(QStringLiteral("`A\nB")));
    EXPECT_FALSE(ServerFile::CanStore(QString(QChar(0))));
    EXPECT_EQ(ServerFile::EntryLine(QStringLiteral("`:h:1::"), QString::fromLatin1("`Caf\xe9")),
              QByteArray("`:h:1::`Caf\xe9"));
}

// A "*" matches any run of characters, and the pattern may match anywhere in the text, including
// the connection in parentheses. "xprod_a01(...)" matches "pr*01" through its "prod_a01", but
// "01prod" does not, because "01" must come after "pr". An empty or all-star filter matches
// everything.
TEST(ServerFile, MatchFilterIsAnUnanchoredStarPattern) {
    struct Case {
        const char *text, *filter;
        bool match;
    };
    const Case cases[] = {
        {"prod01(`:h:1)", "pr*01", true}, {"xprod_a01(`:h:1)", "pr*01", true},
        {"prod(`:h:1)", "pr*01", false},  {"01prod", "pr*01", false},
        {"anything", "", true},           {"anything", "***", true},
        {"abcabc", "c*a*c", true},        {"abc", "c*a", false},
        {"trade(`:h:1::)", "h:1", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchFilter(c.text, c.filter), c.match) << c.text << " / " << c.filter;
}

// Each test gets a new temporary folder, deleted with the fixture, and starts from the same
// two-line file old, so a write that was refused shows up as old still being there.
class AtomicWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Servers.cfg");
        writeAll(path, old);
    }
    QTemporaryDir dir;
    QString path;
    const QByteArray old = "/ keep me\r\n`:h:1::`A`S1\r\n";
    const QByteArray fresh = "`:h:2::`B`S2\r\n";
};

TEST_F(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
    QString error;
    ASSERT_TRUE(ServerFile::WriteAtomically(path, fresh, &error)) << error.toStdString();
    EXPECT_EQ(readAll(path), fresh);
    // After a successful write, the "~tmp" file next to the target must be gone.
    EXPECT_FALSE(QFile::exists(path + "~tmp"));
    // It may hold passwords: readable by its owner alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masking with 0777 keeps only the permission bits, which must be owner read and write alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The target is turned into a symbolic link to real.cfg. The write must land in real.cfg and leave
// the link in place rather than put a plain file there.
TEST_F(AtomicWrite, KeepsALinkAndWritesItsTarget) {
    const QString real = dir.filePath("real.cfg");
    ASSERT_TRUE(QFile::rename(path, real));
    ASSERT_TRUE(QFile::link(real, path));
    QString error;
    ASSERT_TRUE(ServerFile::WriteAtomically(path, fresh, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readAll(real), fresh);
}

TEST_F(AtomicWrite, FailureWhenTheTemporaryCannotBeMadeLeavesTheOldFile) {
    // A folder where the temporary file goes: fails for root too.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Servers.cfg~tmp"));
    QString error;
    EXPECT_FALSE(ServerFile::WriteAtomically(path, fresh, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), old);
}

// A file-size limit of 8 bytes is below the 14 bytes of fresh, so writing the temporary file fails
// part way. SIGXFSZ is ignored because its default action ends the process. The limit and handler
// are put back before any check so later tests write normally.
TEST_F(AtomicWrite, DiskFullLeavesTheOldFileAndNoTemporary) {
    // A file-size limit makes writes fail the way a full disk does, for root
    // too.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = ServerFile::WriteAtomically(path, fresh, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), old);
    EXPECT_FALSE(QFile::exists(path + "~tmp"));
}

TEST_F(AtomicWrite, ReadOnlyFolderLeavesTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    // With the folder read-only, no temporary can be made and no rename done there. Write
    // permission is given back before the checks so the temporary folder can be removed.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString error;
    const bool ok = ServerFile::WriteAtomically(path, fresh, &error);
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(path), old);
}

TEST_F(AtomicWrite, CrashBeforeTheReplaceLeavesTheOldFileWhole) {
    // The write runs in a child process so it can be killed without ending the test run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The hook runs once the temporary file is complete and just before the replace. SIGKILL
    // cannot be caught, so nothing after it in the write runs. If the hook never fires, _exit ends
    // the child without the test framework's cleanup.
    if (child == 0) {
        // The temporary file is complete; the process dies before replacing.
        ServerFile::SetBeforeReplaceHook([] { ::raise(SIGKILL); });
        QString error;
        ServerFile::WriteAtomically(path, fresh, &error);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died from the signal rather than returned normally, or the crash point
    // was never reached.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readAll(path), old);
    EXPECT_EQ(readAll(path + "~tmp"), fresh); // left behind by the crash
    // The next write goes through despite the leftover.
    QString error;
    // The leftover "~tmp" from the crash is still present here, so this write must cope with an
    // existing temporary file.
    ASSERT_TRUE(ServerFile::WriteAtomically(path, fresh + "/ more\r\n", &error)) << error.toStdString();
    EXPECT_EQ(readAll(path), fresh + "/ more\r\n");
    EXPECT_FALSE(QFile::exists(path + "~tmp"));
}

// Read gets the contents and whether the file can be written. A missing file is created empty, the
// old "x" in data is cleared and writable is true.
TEST(ServerFileRead, CreatesAMissingFileAndReadsAReadOnlyOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Servers.cfg");
    QByteArray data = "x";
    bool writable = false;
    QString error;
    ASSERT_TRUE(ServerFile::Read(path, &data, &writable, &error));
    EXPECT_TRUE(writable);
    EXPECT_TRUE(data.isEmpty());
    EXPECT_TRUE(QFile::exists(path));

    // A folder in its place cannot be opened at all.
    const QString folder = dir.filePath("Folder.cfg");
    ASSERT_TRUE(QDir(dir.path()).mkdir("Folder.cfg"));
    EXPECT_FALSE(ServerFile::Read(folder, &data, &writable, &error));
    // A failed read also reports the file as not writable.
    EXPECT_FALSE(writable);

    // Returning rather than skipping keeps the checks above counted when run as root.
    if (::geteuid() == 0) return; // permission bits do not stop root
    writeAll(path, "`:h:1::`A\r\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    ASSERT_TRUE(ServerFile::Read(path, &data, &writable, &error));
    EXPECT_FALSE(writable);
    EXPECT_EQ(data, "`:h:1::`A\r\n");
}

// SplitConnection drops a leading "`" and ":" and splits at ":" into server, port, login and
// password. The password takes the rest, colons included, as in "pa:ss". The port uses only its
// leading digits: "50x1" gives 50 and "abc" gives 0.
TEST(ConnString, SplitsLikeTheDialog) {
    struct Case {
        QString text;
        QString server;
        int port;
        QString login, password;
    };
    const Case cases[] = {
        {"`:h:5001:user:pa:ss", "h", 5001, "user", "pa:ss"},
        {"`:h:5001::", "h", 5001, "", ""},
        {"`:h:5001", "h", 5001, "", ""},
        {"`:h", "h", 0, "", ""},
        {"host:5001", "host", 5001, "", ""},
        {"`host:5001", "host", 5001, "", ""},
        {"`::5001", "", 5001, "", ""},
        {"`:h:50x1:u", "h", 50, "u", ""},
        {"`:h:abc", "h", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ConnFields f;
        SplitConnection(c.text, f);
        EXPECT_EQ(f.server, c.server);
        EXPECT_EQ(f.port, c.port);
        EXPECT_EQ(f.login, c.login);
        EXPECT_EQ(f.password, c.password);
    }
    // Parts the text does not reach keep their values.
    ConnFields f{"x", 7, "me", "secret"};
    SplitConnection(QString(), f);
    EXPECT_EQ(f.server, "");
    EXPECT_EQ(f.port, 0);
    EXPECT_EQ(f.login, "");
    EXPECT_EQ(f.password, "secret");
    f = {"x", 7, "me", "secret"};
    SplitConnection("`:h:5001", f);
    EXPECT_EQ(f.login, "me");
    EXPECT_EQ(f.password, "");

    // BuildConnection always writes "`:" and four fields. Port 0 leaves its field empty, and
    // trailing blanks of the password are cut, so "p w " becomes "p w".
    EXPECT_EQ(BuildConnection({"h", 5001, "", ""}), "`:h:5001::");
    EXPECT_EQ(BuildConnection({"h", 0, "", ""}), "`:h:::");
    EXPECT_EQ(BuildConnection({"h", 1, "u", "p w "}), "`:h:1:u:p w");
    // NormaliseForMatch adds a missing ":" after the "`" and one ":" after a bare port, so "`h:1"
    // becomes "`:h:1:", while a string already ending in "::" stays.
    EXPECT_EQ(NormaliseForMatch("`:h:5001"), "`:h:5001:");
    EXPECT_EQ(NormaliseForMatch("`:h:5001::"), "`:h:5001::");
    EXPECT_EQ(NormaliseForMatch("`h:1"), "`:h:1:");
    // MaskPassword replaces everything after the login with "***".
    EXPECT_EQ(MaskPassword("`:h:1:u:secret"), "`:h:1:u:***");
}

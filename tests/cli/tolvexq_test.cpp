// tolvexq, the built program, against the fake q server: what it prints and
// the exit status for a result, a q error, a refused login, an unreachable
// server, a connection that drops, a malformed reply, a server that stalls
// and a TLS mismatch; the user's settings and profile; queries from
// standard input; binary result files, also under a file-size limit.
#include "base/settings.h"
#include "kdb/cq_helper.h"
#include "kdb/format_k.h"
#include "kdb/render_settings.h"
#include "support/cli_process.h"
#include "support/fake_q_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvex;
using tolvex::test::FakeQServer;

namespace {

using Outcome = test::CliOutcome;

// Builds a symbol vector from the given C strings, interning each with ss before it is stored.
kdb::K syms(std::initializer_list<const char *> v) {
    kdb::K x = kdb::ktn(kdb::KSym, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (const char *s : v) kdb::kS(x)[i++] = kdb::ss(s);
    return x;
}

// ([] sym:`a`b; px:1.23456 2.5)
kdb::K table() {
    kdb::K px = kdb::ktn(kdb::KFloat, 2);
    kdb::kF(px)[0] = 1.23456;
    kdb::kF(px)[1] = 2.5;
    return kdb::xT(kdb::xD(syms({"sym", "px"}), kdb::knk(2, syms({"a", "b"}), px)));
}

// The program's own settings file lives under XDG_CONFIG_HOME; each test
// gets an empty one, and writes what it needs through the settings store.
class TolvexqTest : public ::testing::Test {
  protected:
    // The profile is cleared too, because settings::setProfile is global and an earlier test may
    // have left one set.
    void SetUp() override {
        ASSERT_TRUE(config.isValid() && home.isValid());
        settings::setBackingFile(config.filePath("Tamzor/yxTolvex.ini"));
        settings::setProfile(QString());
        WriteSettingInt(key::ConnectTimeoutSec, 2);
    }
    // Resets profile and backing file so one test's settings do not carry over into the next.
    void TearDown() override {
        settings::setProfile(QString());
        settings::setBackingFile(QString());
    }

    // fileSizeLimit > 0: the program runs under that limit of bytes per
    // file written (ulimit -f).
    // stdoutFile: standard output goes to that file (a terminal, /dev/full)
    // instead of a pipe.
    Outcome run(QStringList args, const QByteArray &input = QByteArray(), rlim_t fileSizeLimit = 0,
                const QString &stdoutFile = QString()) {
        test::CliRun how;
        how.configFolder = config.path();
        how.homeFolder = home.path();
        how.input = input;
        how.fileSizeLimit = fileSizeLimit;
        how.stdoutFile = stdoutFile;
        return test::RunCli(QStringLiteral(TOLVEXQ_PATH), std::move(args), how);
    }
    QString local(const FakeQServer &s, const QString &rest = QString()) const {
        return QStringLiteral("`:127.0.0.1:%1").arg(s.port()) + rest;
    }

    QTemporaryDir config;
    QTemporaryDir home;
    // One fake server per test; each script() call ties a query text to the reply it sends.
    FakeQServer server;
};

TEST_F(TolvexqTest, TablePrintsConsoleTextWithTheUsersRenderSettings) {
    // Precision 3 is written to the settings file the child reads, not set in this process, so the
    // output proves the program loads it.
    WriteSettingInt(key::QFloatPrecision, 3);
    server.script("select from t", FakeQServer::Reply::value(table()));
    const Outcome o = run({local(server), "select from t"});
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();

    // The expected text comes from the same formatter under the same precision, so the test does
    // not hang on the exact layout.
    RenderSettings r;
    r.QFloatPrecision = 3;
    ScopedRenderSettings scoped(r);
    kdb::K t = table();
    const QString expected = FormatK(t, {.console = true}) + "\n";
    // The table built here for formatting is released once the expected text exists.
    kdb::r0(t);
    EXPECT_EQ(o.out, expected);
    EXPECT_TRUE(o.out.contains("1.23")) << o.out.toStdString();
    EXPECT_FALSE(o.out.contains("1.2346")) << "precision 3 from the user's settings";
    EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();

    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    // Type 1 is a synchronous message in q's IPC; an empty function field shows the query went as
    // a plain string, not wrapped in a call.
    EXPECT_EQ(got[0].type, 1);
    EXPECT_TRUE(got[0].function.empty()) << "sent as typed";
}

TEST_F(TolvexqTest, QErrorExitsOneWithItsConsoleText) {
    server.script("1+`a", FakeQServer::Reply::error("type"));
    // --time adds the roundtrip on standard error, while the error text itself goes to standard
    // output.
    const Outcome o = run({local(server), "1+`a", "--time"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.out.startsWith("ERROR: 'type")) << o.out.toStdString();
    // The anchors make the whole of standard error exactly this one line, so nothing else is
    // printed there.
    EXPECT_TRUE(QRegularExpression("^tolvexq: roundtrip \\d\\d\\dms\\n$").match(o.err).hasMatch())
        << o.err.toStdString();
}

TEST_F(TolvexqTest, RefusedLoginExitsTwoWithoutThePassword) {
    // Only the login bob:right-pw is accepted.
    FakeQServer guarded(FakeQServer::Options().acceptUsers({"bob:right-pw"}));
    guarded.script("1", FakeQServer::Reply::value(kdb::kj(1)));

    const Outcome refused = run({local(guarded, ":bob:wrong-pw"), "1"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains("access denied")) << refused.err.toStdString();
    // The connection string in the message shows the password replaced by ***.
    EXPECT_TRUE(refused.err.contains(local(guarded, ":bob:***"))) << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains("wrong-pw"));

    // Credentials from the user's defaults, of the profile asked for.
    settings::setProfile("Work");
    WriteSettingString(key::DefUser, "bob");
    WriteSettingString(key::DefPass, "right-pw");
    settings::setProfile(QString());
    EXPECT_EQ(run({local(guarded), "1"}).exitCode, 2) << "the default profile has no credentials";
    const Outcome ok = run({"--profile:Work", local(guarded), "1"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    ASSERT_FALSE(guarded.logins().empty());
    // logins() keeps every attempt in order; the last one is the run with --profile:Work.
    EXPECT_EQ(guarded.logins().back().credentials, "bob:right-pw");
}

TEST_F(TolvexqTest, UnreachableServerExitsTwo) {
    QString address;
    {
        // The server is destroyed at the end of this block, so nothing listens at the saved
        // address when the program runs.
        FakeQServer gone;
        address = local(gone);
    }
    const Outcome o = run({address, "1"});
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_TRUE(o.err.contains("cannot connect to " + address)) << o.err.toStdString();
}

TEST_F(TolvexqTest, DroppedConnectionExitsThree) {
    // cutOffValue sends only part of a 1000-long vector and then closes, so the connection ends in
    // the middle of a message.
    server.script("big", FakeQServer::Reply::cutOffValue(kdb::ktn(kdb::KLong, 1000)));
    const Outcome o = run({local(server), "big"});
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_TRUE(o.out.isEmpty());
    EXPECT_TRUE(o.err.contains("broke during the query: the server closed the connection in the middle of a "
                               "message"))
        << o.err.toStdString();
    // Exactly one query arrives: a failure during the reply does not lead to a second attempt.
    EXPECT_EQ(server.received().size(), 1u) << "a script's query is never re-run";
}

// A whole response message around a body given as bytes.
std::shared_ptr<std::string> message(const QByteArray &body, uint32_t announced = 0) {
    // The first four header bytes are fixed; the next four hold the total message length, copied
    // in host byte order.
    std::string m("\x01\x02\x00\x00", 4);
    // The length counts the 8-byte header plus the body, so a 14-byte body gives 22; a nonzero
    // announced replaces it, letting a header claim more bytes than are ever sent.
    const uint32_t len = announced ? announced : static_cast<uint32_t>(8 + body.size());
    m.append(reinterpret_cast<const char *>(&len), 4);
    m.append(body.constData(), static_cast<size_t>(body.size()));
    return std::make_shared<std::string>(m);
}

TEST_F(TolvexqTest, MalformedReplyExitsThreeAndIsNoQError) {
    // A long vector that claims 2^31-1 items in a 14-byte body.
    server.script("bad",
                  FakeQServer::Reply::raw(message(QByteArray::fromHex("0700ffffff7f0100000000000000"))));
    const Outcome o = run({local(server), "bad"});
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_TRUE(o.out.isEmpty()) << o.out.toStdString();
    // The whole of standard error is this one line: the program names the problem in the reply and
    // is not ended by a signal.
    EXPECT_EQ(o.err, "tolvexq: malformed reply from " + local(server) + ": count exceeds the message\n");
    EXPECT_FALSE((o.out + o.err).contains("ERROR: '"));
    EXPECT_FALSE((o.out + o.err).contains("signal"));
}

TEST_F(TolvexqTest, TimeoutEndsAQueryWhoseReplyStalls) {
    // The 13-byte reply of 1i cut to 10 bytes; a header announcing almost
    // 2 GB of longs whose items then trickle in a byte a second.
    server.script("cut", FakeQServer::Reply::stall(message(QByteArray::fromHex("fa01000000")), 10));
    server.script("trickle", FakeQServer::Reply::stall(
                                 message(QByteArray::fromHex("0700ffffff0f"), 0x7ffffff6), 14, 1000));
    for (const char *query : {"cut", "trickle"}) {
        SCOPED_TRACE(query);
        QElapsedTimer clock;
        clock.start();
        // --timeout 2 sets the limit for this run only.
        const Outcome o = run({"--timeout", "2", local(server), query});
        const qint64 ms = clock.elapsed();
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_EQ(o.err, "tolvexq: no answer in 2 s from " + local(server) + "\n");
        EXPECT_TRUE(o.out.isEmpty());
        // Between 2000 and 3000 ms: the limit is kept, and the trickle of bytes does not extend
        // it.
        EXPECT_GE(ms, 2000);
        EXPECT_LT(ms, 3000) << "the process ended " << ms << " ms after it started";
    }
    // An answer inside the limit is untouched by it.
    server.script("1+1", FakeQServer::Reply::value(kdb::kj(2), 100));
    const Outcome fine = run({"--timeout", "5", local(server), "1+1"});
    EXPECT_EQ(fine.exitCode, 0) << fine.err.toStdString();
    // 2j is the console text of the long atom 2.
    EXPECT_EQ(fine.out, "2j\n");
}

TEST_F(TolvexqTest, TlsMismatchSaysTheServerMayNotSpeakIt) {
    FakeQServer silentPlain(FakeQServer::Options().neverAnswerHandshake());
    FakeQServer tlsOnly(FakeQServer::Options().tlsOnly());
    // A one-second connect timeout bounds the wait on the silent server, and the message names the
    // setting that sets it.
    WriteSettingInt(key::ConnectTimeoutSec, 1);
    WriteSettingInt(key::EnableTLS, 1);
    // With TLS on, a plain server that never answers the handshake ends in a timeout whose message
    // suggests it may not speak TLS.
    const Outcome tlsToPlain = run({local(silentPlain), "1"});
    EXPECT_EQ(tlsToPlain.exitCode, 2);
    EXPECT_TRUE(tlsToPlain.err.contains("timed out connecting to " + local(silentPlain) +
                                        " after 1 s (ConnectTimeoutSec): no TLS answer from the server in "
                                        "time: it may not speak TLS"))
        << tlsToPlain.err.toStdString();
    WriteSettingInt(key::EnableTLS, 0);
    // With TLS off, the TLS-only server makes the plain connection fail, and the message suggests
    // it may require TLS.
    const Outcome plainToTls = run({local(tlsOnly), "1"});
    EXPECT_EQ(plainToTls.exitCode, 2);
    EXPECT_TRUE(plainToTls.err.contains("the server may require TLS")) << plainToTls.err.toStdString();
}

TEST_F(TolvexqTest, QueryFromStandardInputAndShortConnectionForm) {
    server.script("til 3", FakeQServer::Reply::value(kdb::ktn(kdb::KLong, 3)));
    // The address has no leading backtick and colon, and "-" takes the query from standard input;
    // the trailing newline is not part of the query the server receives.
    const Outcome o = run({QStringLiteral("127.0.0.1:%1").arg(server.port()), "-"}, "til 3\n");
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].query, "til 3");
}

TEST_F(TolvexqTest, SaveThenLoadABinaryResultFile) {
    server.script("t", FakeQServer::Reply::value(table()));
    const QString file = home.filePath("t.bin");
    const Outcome saved = run({"--save", file, local(server), "t"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_TRUE(saved.out.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The saved file begins with these two bytes rather than with console text.
    EXPECT_EQ(f.read(2), QByteArray("\xFF\x01", 2));
    f.close();

    // No server needed to read it back.
    const Outcome loaded = run({"--load", file});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    kdb::K t = table();
    EXPECT_EQ(loaded.out, FormatK(t, {.console = true}) + "\n");
    kdb::r0(t);

    QFile text(home.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("a text file\n");
    text.close();
    const Outcome refused = run({"--load", text.fileName()});
    // Status 4 marks file and output failures, apart from 1 for q errors and 2 or 3 for connection
    // failures.
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.err, QStringLiteral("tolvexq: ") + CQHelper::BinaryRefusedText + "\n");

    // A named pipe is refused at once, not read forever.
    const QString fifo = home.filePath("pipe.bin");
    // A named pipe with no writer would block a reader; status 4 and the message below show the
    // program refuses it instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Outcome pipe = run({"--load", fifo});
    EXPECT_EQ(pipe.exitCode, 4);
    EXPECT_TRUE(pipe.err.contains("not a regular file")) << pipe.err.toStdString();

    // Under a file-size limit the save fails as a write does; the file that
    // was there stays as it was, and nothing else is left behind.
    QFile old(home.filePath("big.bin"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the previous result");
    old.close();
    server.script("big", FakeQServer::Reply::value(kdb::ktn(kdb::KLong, 100000)));
    // The file list before the save, to show that a failed save leaves no extra file behind.
    const QStringList before = QDir(home.path()).entryList(QDir::Files);
    // The 64 KiB limit is far below 100000 longs, at least 800000 bytes, so the write reaches the
    // limit.
    const Outcome limited = run({"--save", old.fileName(), local(server), "big"}, {}, 64 * 1024);
    EXPECT_EQ(limited.exitCode, 4) << limited.err.toStdString();
    // The file name, then the system's error text on a line of its own.
    EXPECT_EQ(limited.err, "tolvexq: " + QDir::toNativeSeparators(old.fileName()) + "\nFile too large\n");
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the previous result"));
    old.close();
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), before);

    // A q error is not saved.
    server.script("oops", FakeQServer::Reply::error("oops"));
    // Status 1 for the q error, and no file is created.
    EXPECT_EQ(run({"--save", home.filePath("e.bin"), local(server), "oops"}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(home.filePath("e.bin")));
}

TEST_F(TolvexqTest, UsageErrors) {
    // Each is a usage error: no arguments, a connection with no query, an unknown option, --load
    // without a file, and --load with an extra argument.
    for (const QStringList &args :
         {QStringList{}, QStringList{local(server)}, QStringList{"--bogus", "a", "b"}, QStringList{"--load"},
          QStringList{"--load", "f", "extra"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.exitCode, 64) << args.join(' ').toStdString();
        EXPECT_TRUE(o.err.contains("usage: tolvexq"));
    }
    // None of these runs reaches the server.
    EXPECT_TRUE(server.received().empty());
}

} // namespace

TEST_F(TolvexqTest, AnOutputThatCannotBeWrittenIsAFailure) {
    server.script("t", FakeQServer::Reply::value(table()));
    for (const QStringList &args : {QStringList{local(server), "t"}, QStringList{"--help"}}) {
        // /dev/full can be opened but fails every write with no space left, so both a result and
        // the help text must report the failed write and exit 4.
        const Outcome full = run(args, {}, 0, QStringLiteral("/dev/full"));
        EXPECT_EQ(full.exitCode, 4) << args.join(' ').toStdString();
        EXPECT_EQ(full.err, "tolvexq: cannot write the output: No space left on device\n");
    }
}

TEST_F(TolvexqTest, ControlCharactersFromTheServerAreEscapedOnATerminal) {
    // A string that would retitle and clear the terminal, and ring its bell.
    const char *hostile = "a\x1b]0;owned\x07\x1b[2J\tb\xc2\x9b";
    server.script("s", FakeQServer::Reply::value(kdb::kp(hostile)));
    // A pseudo-terminal: the program's standard output is the slave side, so it sees a terminal,
    // and the test reads what it wrote from the master side.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(ptsname(master));
    const Outcome shown = run({local(server), "s"}, {}, 0, terminal);
    EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    QByteArray seen;
    char buf[4096];
    pollfd pfd{master, POLLIN, 0};
    // Collects output until 200 ms pass with nothing more to read.
    while (poll(&pfd, 1, 200) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, n);
    }
    close(master);
    // Control bytes come back as \x escapes inside quotes while the tab stays as it is; the line
    // ends in \r\n because the terminal turns the newline into both.
    EXPECT_EQ(seen, QByteArray("\"a\\x1b]0;owned\\x07\\x1b[2J\tb\\x9b\"\r\n"));

    // Into a pipe the text is passed on as it is.
    const Outcome piped = run({local(server), "s"});
    EXPECT_TRUE(piped.out.contains(QStringLiteral("\x1b]0;owned"))) << piped.out.toStdString();
}

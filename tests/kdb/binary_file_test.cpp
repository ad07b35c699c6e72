// Binary result files: markers, every type through a save and a load, files
// of this layout made by hand byte by byte, and the files that are refused.
#include "kdb/cq_helper.h"

#include "kdb/format_k.h"
#include "support/small_fs.h"
#include "support/temp_home.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace tolvex;
using kdb::K;

namespace {

// The exact text LoadBinary reports for content that is not in the binary result layout. The last
// check of the refusal test ties it to CQHelper::BinaryRefusedText.
const QString Refused =
    QStringLiteral("Can't load the binary, most likely it's not a binary file saved from Tolvex.");

// An unreadable file yields an empty array, so a failed open shows up as a size check failing
// rather than as a crash.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fatal assertion inside this void helper ends only the helper, not the calling test, which then
// carries on with whatever was written.
void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The serialised bytes of x without the message header, for comparing.
std::string body(K x) {
    // Mode 3 serialisation of x. The first 8 bytes are the message header and are cut off, leaving
    // b->n - 8 bytes. A null from b9 becomes a marker string, so comparisons still fail visibly
    // instead of reading through a null pointer.
    K b = kdb::b9(3, x);
    if (!b) return "<unserialisable>";
    std::string s(reinterpret_cast<const char *>(kdb::kG(b)) + 8, static_cast<size_t>(b->n - 8));
    kdb::r0(b);
    return s;
}

// Symbol vector whose items are interned with ss, in the order given.
K syms(std::initializer_list<const char *> v) {
    K x = kdb::ktn(kdb::KSym, static_cast<int64_t>(v.size()));
    int64_t i = 0;
    for (const char *s : v) kdb::kS(x)[i++] = kdb::ss(s);
    return x;
}

// One value of every kind a result can have, with the marker it is saved
// under.
struct Case {
    const char *name;
    K value;
    // The first two bytes a saved file of this value must start with.
    uint8_t marker0, marker1;
};

// Simple vectors of fixed-size items are expected under FE 20 and everything else under FF 01,
// including symbol vectors. The caller owns each value and releases it.
std::vector<Case> everyType() {
    std::vector<Case> cases;
    auto vec = [&](const char *name, int t, int64_t n) {
        K x = kdb::ktn(t, n);
        // Fills the n * itemSize bytes with i * 7 + 1, so no value is all zeros. For example,
        // three shorts get the six bytes 1, 8, 15, 22, 29 and 36.
        for (int64_t i = 0; i < n * static_cast<int64_t>(kdb::itemSize(t)) && t != kdb::KSym; ++i)
            kdb::kG(x)[i] = static_cast<uint8_t>(i * 7 + 1);
        cases.push_back({name, x, 0xFE, 0x20});
    };
    vec("booleans", kdb::KBool, 3);
    vec("guids", kdb::KGuid, 2);
    vec("bytes", kdb::KByte, 5);
    vec("shorts", kdb::KShort, 3);
    vec("ints", kdb::KInt, 3);
    vec("longs", kdb::KLong, 3);
    vec("reals", kdb::KReal, 3);
    vec("floats", kdb::KFloat, 3);
    vec("chars", kdb::KChar, 4);
    vec("timestamps", kdb::KTimestamp, 2);
    vec("months", kdb::KMonth, 2);
    vec("dates", kdb::KDate, 2);
    vec("datetimes", kdb::KDatetime, 2);
    vec("timespans", kdb::KTimespan, 2);
    vec("minutes", kdb::KMinute, 2);
    vec("seconds", kdb::KSecond, 2);
    vec("times", kdb::KTime, 2);
    // An empty vector still counts as a simple vector and is expected under FE 20.
    vec("empty longs", kdb::KLong, 0);
    K sorted = kdb::ktn(kdb::KInt, 3);
    for (int i = 0; i < 3; ++i) kdb::kI(sorted)[i] = i;
    // Body comparison includes the attribute, so a save or load that dropped the sorted flag would
    // fail here.
    sorted->u = kdb::AttrSorted;
    cases.push_back({"sorted ints", sorted, 0xFE, 0x20});

    // Every value added through this helper is expected under FF 01.
    auto other = [&](const char *name, K x) { cases.push_back({name, x, 0xFF, 0x01}); };
    other("symbols", syms({"ab", "c"}));
    other("long atom", kdb::kj(42));
    other("float atom", kdb::kf(2.5));
    other("symbol atom", kdb::ks("IBM"));
    other("guid atom", kdb::ku(kdb::Guid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}));
    other("timestamp atom", kdb::ktj(-kdb::KTimestamp, 123456789));
    other("general list", kdb::knk(3, kdb::kj(1), kdb::kp("two"), syms({"x"})));
    other("dictionary", kdb::xD(syms({"a", "b"}), kdb::knk(2, kdb::kj(1), kdb::kf(2))));
    other("table", kdb::xT(kdb::xD(syms({"sym", "px"}), kdb::knk(2, syms({"a", "b"}), [] {
                                       K f = kdb::ktn(kdb::KFloat, 2);
                                       kdb::kF(f)[0] = 1.5;
                                       kdb::kF(f)[1] = 2.5;
                                       return f;
                                   }()))));
    // A keyed table is built as a dictionary from a table of keys to a table of values.
    K keys = kdb::xT(kdb::xD(syms({"k"}), kdb::knk(1, syms({"a", "b"}))));
    K vals = kdb::xT(kdb::xD(syms({"v"}), kdb::knk(1, kdb::kp("xy"))));
    other("keyed table", kdb::xD(keys, vals));
    // Hand-built function object of two items: an empty symbol first, then the source text.
    K lambda = kdb::kfn(kdb::KLambda, 2);
    kdb::kK(lambda)[0] = kdb::ks("");
    kdb::kK(lambda)[1] = kdb::kp("{x+y}");
    other("lambda", lambda);
    // The generic null, the same value an unscripted query returns in the IPC tests.
    other("generic null", kdb::kprim(kdb::KUnary, 0));
    other("primitive", kdb::kprim(kdb::KBinary, 1));
    K projection = kdb::kfn(kdb::KProjection, 2);
    kdb::kK(projection)[0] = kdb::r1(kdb::kprim(kdb::KBinary, 1));
    kdb::kK(projection)[1] = kdb::kj(1);
    kdb::r0(kdb::kK(projection)[0]);
    other("projection", projection);
    // An error object, which must also survive a save and a load.
    other("error", kdb::krr("type"));
    return cases;
}

// Each test gets its own temporary home; file() names a file inside it, so tests never see each
// other's files.
class BinaryFileTest : public ::testing::Test {
  protected:
    QString file(const char *name) const { return home.file(QString::fromLatin1(name)); }
    test::TempHome home;
};

// For each value, the test saves it and checks the two marker bytes and the body. It then loads
// the file into a fresh helper and compares the type, the serialised body and the console text
// with the original.
TEST_F(BinaryFileTest, EveryTypeSurvivesSaveAndLoadUnderItsMarker) {
    for (Case &c : everyType()) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.value, nullptr);
        const QString path = file("result.bin");
        QString error;
        ASSERT_TRUE(CQHelper::SaveBinary(path, c.value, &error)) << error.toStdString();
        const QByteArray bytes = readAll(path);
        ASSERT_GT(bytes.size(), 2);
        EXPECT_EQ(uint8_t(bytes[0]), c.marker0);
        EXPECT_EQ(uint8_t(bytes[1]), c.marker1);
        // The file is the two marker bytes followed by the b9 body, so its size is 2 plus the
        // serialised length less the 8-byte header.
        EXPECT_EQ(bytes.mid(2).toStdString(), body(c.value)) << "the body is the IPC form less its header";

        CQHelper loaded;
        ASSERT_TRUE(loaded.LoadBinary(path, &error)) << error.toStdString();
        ASSERT_NE(loaded.LastResult().get(), nullptr);
        EXPECT_EQ(loaded.LastResult().get()->t, c.value->t);
        EXPECT_EQ(body(loaded.LastResult().get()), body(c.value));
        // The loaded result must print exactly as FormatK prints the original in console form.
        EXPECT_EQ(loaded.ResultText(true), FormatK(c.value, {.console = true}));
        kdb::r0(c.value);
    }
}

// A long vector goes under FE 20, while a symbol vector, an atom and a table all go under FF 01.
TEST_F(BinaryFileTest, MarkersOfTheDesignedExamples) {
    struct {
        const char *name;
        K value;
        const char *marker;
    } cases[] = {
        {"three longs", kdb::ktn(kdb::KLong, 3), "\xFE\x20"},
        {"two symbols", syms({"a", "b"}), "\xFF\x01"},
        {"atom", kdb::kj(1), "\xFF\x01"},
        {"table", kdb::xT(kdb::xD(syms({"a"}), kdb::knk(1, kdb::ktn(kdb::KLong, 2)))), "\xFF\x01"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is overwritten for every case, so each save must replace what the previous
        // case left.
        ASSERT_TRUE(CQHelper::SaveBinary(file("m.bin"), c.value));
        EXPECT_EQ(readAll(file("m.bin")).left(2), QByteArray(c.marker, 2));
        kdb::r0(c.value);
    }
}

// The second load must replace the first result, and a refused load afterwards must keep the
// second.
TEST_F(BinaryFileTest, LoadReplacesLastResultAndFigures) {
    K x = kdb::ktn(kdb::KLong, 1000);
    for (int i = 0; i < 1000; ++i) kdb::kJ(x)[i] = i;
    ASSERT_TRUE(CQHelper::SaveBinary(file("a.bin"), x));
    K y = kdb::ks("b");
    ASSERT_TRUE(CQHelper::SaveBinary(file("b.bin"), y));

    CQHelper h;
    ASSERT_TRUE(h.LoadBinary(file("a.bin")));
    EXPECT_EQ(h.LastResult().get()->n, 1000);
    EXPECT_EQ(kdb::kJ(h.LastResult().get())[999], 999);
    // After a load, Roundtrip must not be negative.
    EXPECT_GE(h.Roundtrip(), 0);
    ASSERT_TRUE(h.LoadBinary(file("b.bin")));
    EXPECT_EQ(h.ResultText(true), "`b");

    // A refused file changes nothing.
    writeAll(file("bad.bin"), QByteArray("ab"));
    // Two bytes are too few to hold a marker and a value.
    EXPECT_FALSE(h.LoadBinary(file("bad.bin")));
    EXPECT_EQ(h.ResultText(true), "`b");
    kdb::r0(x);
    kdb::r0(y);
}

// Each byte string must be refused with exactly the Refused text and leave LastResult null. The
// case names tell what each string breaks: too short, a wrong first byte, a count past the end,
// bytes left over, an unknown type, or an error text without its end.
TEST_F(BinaryFileTest, FilesThatAreNotBinaryResultsAreRefused) {
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"two bytes", QByteArray("\xFE\x20", 2)},
        {"text", QByteArray("a text file\nwith two lines\n")},
        {"first byte FD", QByteArray("\xFD\x20\xF9\x01\x00\x00\x00\x00\x00\x00\x00", 11)},
        {"truncated vector", QByteArray("\xFE\x20\x07\x00\x03\x00\x00\x00\x01\x00", 10)},
        {"bytes left over", QByteArray("\xFF\x01\xF9\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12)},
        {"unknown type", QByteArray("\xFF\x01\x4D\x00\x00", 5)},
        {"error text not ended", QByteArray("\xFF\x01\x80typ", 6)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file("x.bin"), c.bytes);
        CQHelper h;
        QString error;
        EXPECT_FALSE(h.LoadBinary(file("x.bin"), &error));
        EXPECT_EQ(error, Refused);
        EXPECT_EQ(h.LastResult().get(), nullptr);
    }
    // The public constant and the text checked above must agree.
    EXPECT_EQ(QString::fromLatin1(CQHelper::BinaryRefusedText), Refused);
}

// Failures to open or create a file give their own message, naming the file, instead of the
// Refused text.
TEST_F(BinaryFileTest, FileErrorsAreReportedAsSuch) {
    CQHelper h;
    QString error;
    EXPECT_FALSE(h.LoadBinary(file("missing.bin"), &error));
    EXPECT_NE(error, Refused);
    EXPECT_TRUE(error.contains("missing.bin")) << error.toStdString();

    K x = kdb::kj(1);
    EXPECT_FALSE(CQHelper::SaveBinary(file("no/such/folder/x.bin"), x, &error));
    EXPECT_TRUE(error.contains("x.bin")) << error.toStdString();
    // Saving a null value must fail without creating the file.
    EXPECT_FALSE(CQHelper::SaveBinary(file("y.bin"), nullptr, &error));
    EXPECT_FALSE(QFile::exists(file("y.bin")));
    kdb::r0(x);
}

TEST_F(BinaryFileTest, SpecialFilesAreRefusedAndSavesKeepLinksModesAndOldFiles) {
    // A named pipe, or a link to one, is refused at once instead of waited on.
    const QString fifo = file("pipe.bin"), toFifo = file("to-pipe.bin");
    // Creates the named pipe with owner read and write only; the test stops at once if it cannot
    // be made.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, toFifo));
    // The device /dev/zero is also not a regular file and must be refused in the same way.
    for (const QString &path : {fifo, toFifo, QString("/dev/zero")}) {
        CQHelper h;
        QString error;
        EXPECT_FALSE(h.LoadBinary(path, &error));
        EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
    }

    // A save through a link writes the file it names, in its mode.
    K x = kdb::kj(42);
    const QString real = file("real.bin"), link = file("link.bin");
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The three bytes "old" make it visible that the save replaced the content and did not
        // merely add to it.
        f.write("old");
    }
    ASSERT_TRUE(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup));
    ASSERT_TRUE(QFile::link(real, link));
    QString error;
    // Saves through the link; the checks after it show that the link stays a link and that the
    // file it points to holds the new content.
    ASSERT_TRUE(CQHelper::SaveBinary(link, x, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile(real).open(QIODevice::ReadOnly));
    // Two marker bytes plus the nine-byte body of a long atom: one type byte and eight value
    // bytes.
    EXPECT_EQ(QFileInfo(real).size(), 2 + 9);
    // The mask 0x7077 keeps Qt's owner, group and other permission bits and drops the user bits,
    // which depend on who runs the test. Only owner read, owner write and group read may remain.
    EXPECT_EQ(QFileInfo(real).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    // A full disk leaves the old file whole and says why.
    test::SmallFileSystem small(64);
    // GTEST_SKIP returns from the test, so x is released first; big is not yet made at this point.
    if (!small.isValid()) {
        kdb::r0(x);
        GTEST_SKIP() << "no small file system can be mounted here";
    }
    // 100000 longs are 800000 bytes of values, meant not to fit on the small file system.
    K big = kdb::ktn(kdb::KLong, 100000);
    for (int i = 0; i < 100000; ++i) kdb::kJ(big)[i] = i;
    const QString full = small.file("full.bin");
    // A first small save succeeds, so an 11-byte file exists before the save that runs out of
    // space.
    ASSERT_TRUE(CQHelper::SaveBinary(full, x, &error)) << error.toStdString();
    EXPECT_FALSE(CQHelper::SaveBinary(full, big, &error));
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    // The failed save must keep the earlier 11-byte file whole.
    EXPECT_EQ(QFileInfo(full).size(), 2 + 9);
    // The temporary file beside the target, with the ~tmp suffix, must not be left behind.
    EXPECT_FALSE(QFile::exists(full + "~tmp"));
    kdb::r0(big);
    kdb::r0(x);
}

// Files of the binary result layout written byte by byte rather than by
// SaveBinary: a simple vector under FE 20, anything else under FF 01,
// followed by the value's serialised body. The second byte is not looked
// at. (No file written by q itself is checked here.)
TEST_F(BinaryFileTest, HandMadeFilesInTheResultLayoutLoad) {
    // Built by hand rather than through longs, because its attribute must be set.
    K sortedInts = kdb::ktn(kdb::KInt, 2);
    kdb::kI(sortedInts)[0] = 10;
    kdb::kI(sortedInts)[1] = 20;
    sortedInts->u = kdb::AttrSorted;
    auto longs = [](std::initializer_list<int64_t> v) {
        K x = kdb::ktn(kdb::KLong, static_cast<int64_t>(v.size()));
        int64_t i = 0;
        for (int64_t j : v) kdb::kJ(x)[i++] = j;
        return x;
    };
    const struct {
        const char *name;
        QByteArray bytes;
        K expected;
    } cases[] = {
        {"long vector",
         QByteArray::fromHex("fe20 0700 03000000 0100000000000000 0200000000000000 0300000000000000"),
         longs({1, 2, 3})},
        {"sorted int vector", QByteArray::fromHex("fe20 0601 02000000 0a000000 14000000"), sortedInts},
        {"string", QByteArray::fromHex("fe20 0a00 02000000 6869"), kdb::kp("hi")},
        {"symbol vector", QByteArray::fromHex("ff01 0b00 02000000 6100 626300"), syms({"a", "bc"})},
        {"int atom", QByteArray::fromHex("ff01 fa 01000000"), kdb::ki(1)},
        // (1j;1b;3h), the general list of the wire notes
        {"general list", QByteArray::fromHex("ff01 0000 03000000 f90100000000000000 ff01 fb0300"),
         kdb::knk(3, kdb::kj(1), kdb::kb(1), kdb::kh(3))},
        {"dictionary",
         QByteArray::fromHex(
             "ff01 63 0b00 02000000 6100 6200 0700 02000000 0100000000000000 0200000000000000"),
         kdb::xD(syms({"a", "b"}), longs({1, 2}))},
        {"table",
         QByteArray::fromHex("ff01 6200 63 0b00 01000000 6100 0000 01000000 0700 02000000 0100000000000000 "
                             "0200000000000000"),
         kdb::xT(kdb::xD(syms({"a"}), kdb::knk(1, longs({1, 2}))))},
        // The second byte is not looked at.
        {"other second byte", QByteArray::fromHex("fe00 0700 01000000 0500000000000000"), longs({5})},
    };
    // Each byte string is written, loaded by a fresh helper and compared with the value it should
    // give by type, serialised body and console text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.expected, nullptr);
        writeAll(file("q.bin"), c.bytes);
        CQHelper h;
        QString error;
        ASSERT_TRUE(h.LoadBinary(file("q.bin"), &error)) << error.toStdString();
        EXPECT_EQ(h.LastResult().get()->t, c.expected->t);
        EXPECT_EQ(body(h.LastResult().get()), body(c.expected));
        EXPECT_EQ(h.ResultText(true), FormatK(c.expected, {.console = true}));
        kdb::r0(c.expected);
    }
}

} // namespace

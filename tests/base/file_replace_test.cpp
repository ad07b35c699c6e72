// Replacing a user's file in one step (through links, keeping its mode,
// never leaving it cut short on a full disk), and the check that refuses to
// read anything but a regular file.
#include "base/file_replace.h"

#include "support/small_fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvex;

namespace {

// Returns the text "<unreadable>" when the file cannot be opened, so a missing file never compares
// equal to expected content, not even to an empty array.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
// A failed ASSERT_TRUE here returns from this helper only, and the calling test goes on with
// whatever was written.
void writeAll(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}
// Masks with 07777 so the type bits of st_mode stay out of the comparison while the setuid, setgid
// and sticky bits stay in. It returns 0 when stat fails, for example on a missing path.
unsigned modeOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test gets its own QTemporaryDir, which is removed with its contents when the fixture ends.
// file() only builds a path inside it and creates nothing.
class FileReplace : public ::testing::Test {
  protected:
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Each case replaces a file and checks its content and permission bits. For a symlink the check is
// made on the link's target, because the new content must land there and the link must stay a
// link.
TEST_F(FileReplace, KeepsModeLinksAndReadOnlyness) {
    const QString plain = file("plain.csv");
    writeAll(plain, "old");
    ::chmod(QFile::encodeName(plain).constData(), 0640);
    const QString ro = file("ro.csv");
    writeAll(ro, "old");
    ::chmod(QFile::encodeName(ro).constData(), 0444);
    const QString real = file("real.csv"), link = file("link.csv");
    writeAll(real, "old");
    ::chmod(QFile::encodeName(real).constData(), 0600);
    ASSERT_TRUE(QFile::link(real, link));

    // Fields: path is handed to ReplaceFile, written is where the result is read back, and mode is
    // the expected permission bits.
    const struct {
        QString path, written;
        unsigned mode;
    } cases[] = {
        {plain, plain, 0640},
        {ro, ro, 0444},
        {link, real, 0600},
        {file("new.csv"), file("new.csv"),
         0666u &
             ~[] {
                 // The umask can only be read by setting it, so this sets 0, puts the old mask
                 // back and returns it. With umask 022 a new file is expected to be 0666 & ~022 =
                 // 0644.
                 const mode_t m = ::umask(0);
                 ::umask(m);
                 return unsigned(m);
             }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        ASSERT_TRUE(files::ReplaceFile(c.path, "new,data\r\n", &error)) << error.toStdString();
        EXPECT_EQ(readAll(c.written), "new,data\r\n");
        EXPECT_EQ(modeOf(c.written), c.mode);
        // The "~tmp" file beside the target must not outlive a successful replace.
        EXPECT_FALSE(QFile::exists(c.written + "~tmp"));
    }
    // The write went through the link to real.csv; the link itself was not replaced by a plain
    // file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(files::IsReadOnly(ro));
    EXPECT_FALSE(files::IsReadOnly(plain));
    // A path that does not exist does not count as read-only.
    EXPECT_FALSE(files::IsReadOnly(file("missing")));

    // A file of secrets stays private whatever it was.
    QString error;
    // With these two extra arguments the result is 0600, although the file was 0640 before the
    // call.
    ASSERT_TRUE(
        files::ReplaceFile(plain, "x", &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner, true));
    EXPECT_EQ(modeOf(plain), 0600u);
}

// The ReplacingFile leaves its scope without commit(), so the target keeps "old" and the staging
// file is removed.
TEST_F(FileReplace, AStreamedWriteThatIsNotCommittedChangesNothing) {
    const QString path = file("out.csv");
    writeAll(path, "old");
    {
        files::ReplacingFile f(path);
        QString error;
        ASSERT_TRUE(f.open(&error));
        f.write("half a ro");
        // While the stream is open, the bytes go to path + "~tmp" and the target is left alone.
        EXPECT_TRUE(QFile::exists(path + "~tmp"));
    }
    EXPECT_EQ(readAll(path), "old");
    EXPECT_FALSE(QFile::exists(path + "~tmp"));
}

TEST_F(FileReplace, AFullDiskKeepsTheOldFileAndSaysWhy) {
    // Far less room than the 256 KiB written below. Where such a file system cannot be mounted the
    // test is skipped, not failed.
    test::SmallFileSystem small(64);
    if (!small.isValid()) GTEST_SKIP() << "no small file system can be mounted here";
    const QString path = small.file("big.csv");
    writeAll(path, "the old file, whole\r\n");
    ::chmod(QFile::encodeName(path).constData(), 0444);
    const QByteArray big(256 * 1024, 'x');
    files::ReplacingFile f(path);
    QString error;
    // open() succeeds even though the target is 0444, because it writes to the staging file.
    ASSERT_TRUE(f.open(&error)) << error.toStdString();
    // The result of write() is not checked; the failure is expected to surface in commit().
    f.write(big);
    EXPECT_FALSE(f.commit(&error));
    // The error carries the system's message and the file's path.
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_EQ(readAll(path), "the old file, whole\r\n");
    EXPECT_EQ(modeOf(path), 0444u);
    EXPECT_FALSE(QFile::exists(path + "~tmp"));
}

TEST_F(FileReplace, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
    const QString path = file("limited.bin");
    writeAll(path, "old");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. The old
    // handler is saved here and put back after the call.
    auto oldHandler = std::signal(SIGXFSZ, SIG_DFL);
    files::IgnoreFileSizeSignal();
    struct rlimit small = saved;
    // A soft limit of 1024 bytes against 4096 bytes written makes the write cross it.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = files::ReplaceFile(path, QByteArray(4096, 'y'), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.contains("File too large")) << error.toStdString();
    EXPECT_EQ(readAll(path), "old");
    EXPECT_FALSE(QFile::exists(path + "~tmp"));
}

TEST_F(FileReplace, OnlyRegularFilesAreRead) {
    const QString regular = file("a.q"), fifo = file("pipe.q"), folder = file("sub"),
                  toFifo = file("to-pipe.q");
    writeAll(regular, "1+1");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    // A link to a FIFO is also rejected, so the check looks at what the link points to.
    ASSERT_TRUE(QFile::link(fifo, toFifo));
    const struct {
        QString path;
        const char *why; // "" for a file that may be read
    } cases[] = {
        {regular, ""},           {fifo, "not a regular file"},        {toFifo, "not a regular file"},
        {folder, "is a folder"}, {file("missing.q"), "No such file"}, {"/dev/zero", "not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        // An empty why means the path must pass. QString::contains("") is always true, so for such
        // a path the message is not checked.
        EXPECT_EQ(files::CheckRegularFile(c.path, &error), *c.why == 0);
        EXPECT_TRUE(error.contains(c.why)) << error.toStdString();
    }
    // Nor is anything but a file replaced.
    QString error;
    // ReplaceFile runs the same check and refuses the FIFO with the same message.
    EXPECT_FALSE(files::ReplaceFile(fifo, "x", &error));
    EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
}

} // namespace

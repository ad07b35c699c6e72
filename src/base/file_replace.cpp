/*
 * Replaces a user's file in one step: ReplacingFile resolves links to the real target, writes
 * "<target>~tmp", and on commit flushes and syncs it, sets its mode, renames it over the target
 * and syncs the folder. Calls go open, then write or device() any number of times, then commit or
 * discard; the destructor discards anything not committed. A write failure is kept in failure_ and
 * reported only by commit, while reason_ holds the last reason without the path. Alongside are
 * checks that a path is a regular or read-only file, and a hook for crash tests.
 */
#include "base/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvex::files {

namespace {
// Links followed to the file they end at, as the system itself allows.
constexpr int MaxLinkHops = 40;

// On Unix encodeName gives the local 8-bit form the file system uses; on Windows the wide string
// is passed.
std::filesystem::path fsPath(const QString &p) {
#ifdef Q_OS_WIN
    return std::filesystem::path(p.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(p).toStdString());
#endif
}

QString where(const QString &path, const QString &why) {
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
}

#ifdef Q_OS_UNIX
// Syncing the folder puts the rename itself on disk; a folder that cannot be opened is skipped.
void syncFolder(const QString &dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif
} // namespace

QString SystemError(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

QString ResolveLinks(const QString &path, QString *error) {
    QString target = path;
    // A chain of exactly MaxLinkHops links still resolves, since the check after the loop accepts
    // a final target that is no link.
    for (int hops = 0; hops < MaxLinkHops; ++hops) {
        const QFileInfo info(target);
        if (!info.isSymLink()) return target;
        target = info.symLinkTarget();
    }
    if (!QFileInfo(target).isSymLink()) return target;
    if (error) *error = where(path, QStringLiteral("too many levels of symbolic links"));
    return QString();
}

bool IsReadOnly(const QString &path) {
    const QFileInfo info(path); // QFileInfo follows links
    // A folder or a missing path counts as not read-only.
    return info.exists() && info.isFile() && !(info.permissions() & QFileDevice::WriteOwner);
}

bool CheckRegularFile(const QString &path, QString *error) {
    const QFileInfo info(path);
    QString why;
    // exists() follows the link, so a dangling link is told apart by isSymLink.
    if (!info.exists())
        why = info.isSymLink() ? QStringLiteral("the symbolic link leads nowhere")
                               : QStringLiteral("No such file or directory");
    else if (info.isDir())
        why = QStringLiteral("is a folder, not a file");
    else if (!info.isFile())
        why = QStringLiteral("is not a regular file (a named pipe, a device or a socket)");
    if (why.isEmpty()) return true;
    if (error) *error = where(path, why);
    return false;
}

// One hook for the whole process, empty until SetBeforeReplaceHook sets it.
static std::function<void()> &beforeReplaceHook() {
    static std::function<void()> hook;
    return hook;
}

void SetBeforeReplaceHook(std::function<void()> hook) {
    beforeReplaceHook() = std::move(hook);
}

ReplacingFile::ReplacingFile(const QString &path, QFileDevice::Permissions newFileMode, bool alwaysNewMode)
    : path_(path), newMode_(newFileMode), alwaysNewMode_(alwaysNewMode) {}

ReplacingFile::~ReplacingFile() {
    if (!committed_) discard();
}

bool ReplacingFile::open(QString *error) {
    QString why;
    // An empty result means a link loop; reason_ keeps the short form without the path.
    target_ = ResolveLinks(path_, &why);
    if (target_.isEmpty()) {
        reason_ = QStringLiteral("too many levels of symbolic links");
        if (error) *error = why;
        return false;
    }
    const QFileInfo existing(target_);
    // A missing target is allowed and becomes a new file; only an existing non-regular one is
    // refused.
    if (existing.exists() && !existing.isFile()) {
        reason_ = QStringLiteral("is not a regular file");
        if (error) *error = where(path_, reason_);
        return false;
    }
    const QString tmp = temporaryPath();
    // NewOnly below fails on an existing file, so a leftover temporary must go first.
    QFile::remove(tmp); // a stale one from an earlier failure
    auto f = std::make_unique<QFile>(tmp);
    // Unbuffered: a failed write says why at once (errno's text).
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;
    // The contents are written while the file is owner-only; its final mode is set in commit,
    // before the rename.
    const bool opened = f->open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!opened) {
        reason_ = f->errorString();
        if (error) *error = where(tmp, reason_);
        return false;
    }
    file_ = std::move(f);
    failure_.clear();
    committed_ = false;
    return true;
}

bool ReplacingFile::write(const char *data, qint64 size) {
    // After the first failure every later write is refused, so commit reports the first reason.
    if (!file_ || !failure_.isEmpty()) return false;
#ifdef Q_OS_UNIX
    // Straight to the descriptor: errno says why a write failed.
    const int fd = file_->handle();
    while (size > 0) {
        // At most 1 GiB per call; partial writes advance data and loop, and an interrupted call is
        // retried.
        const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(size, qint64(1) << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            failure_ = SystemError(errno);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
#else
    if (size > 0 && file_->write(data, size) != size) {
        failure_ = file_->errorString();
        return false;
    }
    return true;
#endif
}

namespace {
// What a streaming writer sees: every write goes through ReplacingFile.
class ReplacingDevice : public QIODevice {
  public:
    // Opened at once so a streaming writer can use it straight away; unbuffered, so each write
    // reaches ReplacingFile::write immediately.
    explicit ReplacingDevice(ReplacingFile &file) : file_(file) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

  protected:
    qint64 readData(char *, qint64) override { return -1; }
    // A failed write returns -1; its reason is kept in the ReplacingFile's failure_ for commit.
    qint64 writeData(const char *data, qint64 size) override { return file_.write(data, size) ? size : -1; }

  private:
    ReplacingFile &file_;
};
} // namespace

QIODevice &ReplacingFile::device() {
    // Made on first use and dropped by commit or discard.
    if (!device_) device_ = std::make_unique<ReplacingDevice>(*this);
    return *device_;
}

bool ReplacingFile::commit(QString *error) {
    // Every failure records the reason, removes the temporary file and leaves the target
    // untouched.
    auto fail = [&](const QString &path, const QString &why) {
        reason_ = why;
        if (error) *error = where(path, why);
        discard();
        return false;
    };
    if (!file_) return fail(path_, QStringLiteral("the file was not opened"));
    const QString tmp = temporaryPath();
    // Picks up an error the QFile recorded itself, besides those found by write.
    if (failure_.isEmpty() && file_->error() != QFileDevice::NoError) failure_ = file_->errorString();
    if (!failure_.isEmpty()) return fail(path_, failure_);
    if (!file_->flush()) return fail(path_, file_->errorString());
#ifdef Q_OS_UNIX
    // The data is on disk before the rename, so a crash leaves either the old file or the complete
    // new one.
    if (::fsync(file_->handle()) != 0) return fail(path_, SystemError(errno));
#endif
        // The mode of the file it replaces, read-only included; a new file
        // gets the mode asked for or the usual one.
#ifdef Q_OS_UNIX
    // From the file's own mode bits: QFileInfo's permissions mix in what
    // the current user may do, which for root is everything.
    struct stat old {};
    const bool existed = ::stat(QFile::encodeName(target_).constData(), &old) == 0;
    mode_t mode = 0;
    // An existing file keeps its bits unless alwaysNewMode comes with a non-empty newFileMode;
    // alwaysNewMode with no mode still keeps the old bits.
    if (existed && !(alwaysNewMode_ && newMode_)) {
        mode = old.st_mode & 07777;
    } else if (newMode_) {
        // Qt's owner, group and other flags mapped to POSIX bits; other Qt flags are not used.
        const std::pair<QFileDevice::Permission, mode_t> bits[] = {
            {QFileDevice::ReadOwner, S_IRUSR},  {QFileDevice::WriteOwner, S_IWUSR},
            {QFileDevice::ExeOwner, S_IXUSR},   {QFileDevice::ReadGroup, S_IRGRP},
            {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
            {QFileDevice::ReadOther, S_IROTH},  {QFileDevice::WriteOther, S_IWOTH},
            {QFileDevice::ExeOther, S_IXOTH}};
        for (const auto &[flag, bit] : bits)
            if (newMode_.testFlag(flag)) mode |= bit;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and put back; with 022 the
        // mode is 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // Set on the open descriptor, before the file takes the target's name.
    if (::fchmod(file_->handle(), mode) != 0) return fail(path_, SystemError(errno));
#else
    const QFileInfo old(target_);
    if (old.exists() && !(alwaysNewMode_ && newMode_))
        file_->setPermissions(old.permissions());
    else if (newMode_)
        file_->setPermissions(newMode_);
#endif
    file_->close();
    // Closing can still fail, for instance on a late write error.
    if (file_->error() != QFileDevice::NoError) return fail(path_, file_->errorString());
    // The hook runs with the temporary file complete and closed, just before the rename.
    if (beforeReplaceHook()) beforeReplaceHook()();
    std::error_code ec;
    // The rename replaces the target in one step; a failure names the target, not the requested
    // path.
    std::filesystem::rename(fsPath(tmp), fsPath(target_), ec);
    if (ec) return fail(target_, SystemError(ec.value()));
#ifdef Q_OS_UNIX
    syncFolder(QFileInfo(target_).absolutePath());
#endif
    file_.reset();
    device_.reset();
    // Marks success so the destructor does not discard.
    committed_ = true;
    return true;
}

void ReplacingFile::discard() {
    device_.reset();
    if (!file_) return;
    file_->close();
    file_.reset();
    const QString tmp = temporaryPath();
    // A folder that happens to have the temporary name is left alone.
    if (!QFileInfo(tmp).isDir()) QFile::remove(tmp);
}

bool ReplaceFile(const QString &path, const QByteArray &data, QString *error,
                 QFileDevice::Permissions newFileMode, bool alwaysNewMode) {
    ReplacingFile f(path, newFileMode, alwaysNewMode);
    // The comma operator ignores write's result: a failed write is kept in failure_ and commit
    // reports it.
    return f.open(error) && (f.write(data), f.commit(error));
}

void IgnoreFileSizeSignal() {
#ifdef SIGXFSZ
    // Only where the platform defines SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace tolvex::files

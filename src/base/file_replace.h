// Files of the user's, read and written safely: a file is only read when it
// is a regular file (a named pipe would block forever, a device never end),
// and replaced only in one step, so that a failed write (a full disk, a
// file-size limit) leaves the old file as it was.
//
//   ReplacingFile out(path);
//   if (!out.open(&error)) ...;
//   out.write(chunk); ...             // as often as needed
//   if (!out.commit(&error)) ...;     // the reason, such as "No space left on device"
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

namespace tolvex::files {

// The file a path ends at through symbolic links (a chain of them
// included); the path itself when it is no link. The file at the end need
// not exist. Empty, with *error set, for a loop.
QString ResolveLinks(const QString &path, QString *error = nullptr);

// Whether path names an existing file (through links) that its owner may
// not write: replacing it needs the user's word.
bool IsReadOnly(const QString &path);

// Whether path names a regular file (through links) that can be read.
// Otherwise *error says why: "... is not a regular file", "... does not
// exist".
bool CheckRegularFile(const QString &path, QString *error);

// A new file that takes the place of path when committed: written to
// "<file>~tmp" beside the file the path ends at (through links, so every
// link stays), flushed to disk, given the mode of the file it replaces (a
// read-only file stays read-only), then renamed over it. Nothing committed,
// nothing changes: the temporary file is removed when the object goes.
class ReplacingFile {
  public:
    // newFileMode: the mode of a file that did not exist before (the
    // default: what the user's umask leaves of read and write for all);
    // with alwaysNewMode the file gets it even when it existed (a file of
    // secrets that must stay private).
    explicit ReplacingFile(const QString &path, QFileDevice::Permissions newFileMode = {},
                           bool alwaysNewMode = false);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    bool open(QString *error);
    // Appends data; false once any write failed (the reason comes with
    // commit).
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    // The open temporary file, for writers that stream to a device; a
    // failed write there is found by commit.
    QIODevice &device();
    // Puts the file in place. *error names the file and the reason.
    bool commit(QString *error);
    // The reason of the last failure alone, without the file's name.
    QString reason() const { return reason_; }
    // Drops what was written; the target stays as it was.
    void discard();

    // The file that is replaced (links resolved) and the temporary one.
    QString target() const { return target_; }
    QString temporaryPath() const { return target_ + QStringLiteral("~tmp"); }

  private:
    QString path_, target_;
    QFileDevice::Permissions newMode_;
    bool alwaysNewMode_ = false;
    std::unique_ptr<QFileDevice> file_;
    std::unique_ptr<QIODevice> device_;
    QString failure_, reason_;
    bool committed_ = false;
};

// The whole of data in place of path, as ReplacingFile does.
bool ReplaceFile(const QString &path, const QByteArray &data, QString *error,
                 QFileDevice::Permissions newFileMode = {}, bool alwaysNewMode = false);

// Crash tests: called after the temporary file is complete and before it
// replaces the target.
void SetBeforeReplaceHook(std::function<void()> hook);

// The reason of the last failed system call in words ("No space left on
// device").
QString SystemError(int errorNumber);

// Writing past the process's file-size limit sends SIGXFSZ, whose default
// ends the process: ignored, the write fails with "File too large" and is
// reported like any other failure. Called once at start-up.
void IgnoreFileSizeSignal();

} // namespace tolvex::files

// A small file system for tests of a full disk: a tmpfs of a few pages
// mounted on a temporary folder while the object lives. Mounting needs
// privileges; where it is refused, isValid() is false and the test skips
// (or falls back to a file-size limit).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

namespace tolvex::test {

class SmallFileSystem {
  public:
    explicit SmallFileSystem(int kilobytes = 64) {
#ifdef Q_OS_LINUX
        if (!dir_.isValid()) return;
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0777";
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           options.constData()) == 0;
#else
        (void)kilobytes;
#endif
    }
    ~SmallFileSystem() {
#ifdef Q_OS_LINUX
        if (mounted_) ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
#endif
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isValid() const {
        return mounted_;
    }
    QString file(const QString &name) const {
        return dir_.filePath(name);
    }

  private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

} // namespace tolvex::test

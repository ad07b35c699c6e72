// Binary result files: a result saved to the local disk in kdb+'s
// serialised form and loaded back later without a server.
//
//   offset 0, 2 bytes: FE 20 for a simple vector other than a symbol vector,
//                      FF 01 for everything else
//   offset 2:          the value as an IPC message body (no 8-byte header)
//
// The loader takes any file longer than two bytes whose first byte is FE or
// FF; the second byte is not examined. The layout is Tolvex's own: a file
// of a general value that q writes with `set` may load, one of a simple
// vector is not promised to (q is described as writing a longer header for
// those), and no file written by q is checked by the tests.
#include "kdb/cq_helper.h"

#include "base/file_replace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tolvex {
namespace {

QString fileError(const QString &path, const QString &reason) {
    return QDir::toNativeSeparators(path) + QLatin1Char('\n') + reason;
}

void setError(QString *error, const QString &text) {
    if (error) *error = text;
}

// A body that holds exactly one error object: the only case where an error
// object from the deserialiser is the saved value rather than a complaint
// about the bytes.
bool isSavedError(const uint8_t *body, size_t len) {
    if (len < 2 || body[0] != 0x80) return false;
    const void *nul = std::memchr(body + 1, 0, len - 1);
    return nul == body + len - 1;
}

} // namespace

const char *const CQHelper::BinaryRefusedText =
    "Can't load the binary, most likely it's not a binary file saved from Tolvex.";

bool CQHelper::SaveBinary(const QString &path, kdb::K value, QString *error) {
    if (!value) {
        setError(error, QStringLiteral("There is no result to save."));
        return false;
    }
    kdb::K bytes = kdb::b9(3, value);
    if (!bytes) {
        setError(error,
                 QStringLiteral("The result cannot be saved: ") + QString::fromStdString(kdb::lastError()));
        return false;
    }
    // Written next to the target and put in its place in one step: a failed
    // save never leaves a half-written file behind, and a link stays.
    files::ReplacingFile f(path);
    bool ok = f.open(nullptr);
    if (ok) {
        const bool simpleVector = value->t >= kdb::KBool && value->t <= kdb::KTime && value->t != kdb::KSym;
        const char marker[2] = {static_cast<char>(simpleVector ? 0xFE : 0xFF),
                                static_cast<char>(simpleVector ? 0x20 : 0x01)};
        f.write(marker, 2);
        f.write(reinterpret_cast<const char *>(kdb::kG(bytes)) + 8, bytes->n - 8);
        ok = f.commit(nullptr);
    }
    if (!ok) setError(error, fileError(path, f.reason()));
    kdb::r0(bytes);
    return ok;
}

bool CQHelper::LoadBinary(const QString &path, QString *error) {
    LoadedBinary loaded;
    if (!ReadBinary(path, loaded, error)) return false;
    AdoptLoaded(loaded);
    return true;
}

void CQHelper::AdoptLoaded(const LoadedBinary &loaded) {
    setLastResult(loaded.value);
    roundtripMs_ = loaded.roundtripMs;
    memoryDelta_ = loaded.memoryDelta;
    replyBytes_ = -1;
}

bool CQHelper::ReadBinary(const QString &path, LoadedBinary &out, QString *error) {
    // A named pipe or a device would block or never end.
    QString why;
    if (!files::CheckRegularFile(path, &why)) {
        setError(error, why);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        setError(error, fileError(path, f.errorString()));
        return false;
    }
    const qint64 length = f.size();
    uint8_t marker[2] = {0, 0};
    if (length <= 2 || f.read(reinterpret_cast<char *>(marker), 2) != 2 || marker[0] < 0xFE) {
        setError(error, QString::fromLatin1(BinaryRefusedText));
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    const int64_t memBefore = CQHelper::ResidentBytes();

    // The file's body behind a message header whose length is the whole
    // message's, as the deserialiser checks it.
    const uint64_t body = static_cast<uint64_t>(length) - 2;
    const uint64_t total = body + 8;
    if (total > kdb::MaxMessageLarge) {
        setError(error, QString::fromLatin1(BinaryRefusedText));
        return false;
    }
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[total]);
    if (!message) {
        setError(error, fileError(path, QStringLiteral("Not enough memory to load the file.")));
        return false;
    }
    message[0] = 1;
    message[1] = 0;
    message[2] = 0;
    message[3] = static_cast<uint8_t>(total >> 32);
    const uint32_t low = static_cast<uint32_t>(total);
    for (int i = 0; i < 4; ++i) message[4 + i] = static_cast<uint8_t>(low >> (8 * i));
    for (uint64_t got = 0; got < body;) {
        const qint64 n =
            f.read(reinterpret_cast<char *>(message.get()) + 8 + got, static_cast<qint64>(body - got));
        if (n <= 0) {
            setError(error, fileError(path, f.errorString()));
            return false;
        }
        got += static_cast<uint64_t>(n);
    }
    f.close();

    kdb::K x = kdb::d9(message.get(), total);
    const bool savedError = isSavedError(message.get() + 8, body);
    message.reset();
    if (!x || (x->t == kdb::KError && !savedError)) {
        kdb::r0(x);
        setError(error, QString::fromLatin1(BinaryRefusedText));
        return false;
    }

    out.value = KResult::adopt(x);
    out.roundtripMs = static_cast<int>(timer.elapsed());
    const int64_t memAfter = CQHelper::ResidentBytes();
    out.memoryDelta = memAfter ? memAfter - memBefore : 0;
    return true;
}

} // namespace tolvex

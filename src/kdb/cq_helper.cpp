/*
 * Connects the helper to a kdb+ server, taking credentials from the connection string, the
 * settings, a process-wide cache or an auth plug-in library found in the home directory. Connect
 * splits the string, resolves credentials through GetCredentials and hands them to
 * ConnectHostPort. ConnectHostPort first opens and closes a plain TCP connection, then logs in
 * with the TLS capability taken from the settings, and can offer to flip TLS and retry.
 * LoadAuthPlugins fills the method-to-library table that GetCredentials reads, so a method only
 * maps to a plug-in after a scan. The plug-in table and the cache live in one mutex-guarded
 * AuthState shared by every thread, and a handle is closed only when this object owns it.
 */
#include "kdb/cq_helper.h"

#include "base/settings.h"
#include "base/user_prompt.h"
#include "kdb/core/socket.h"
#include "kdb/format_k.h"

#include <QDir>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QVector>

#include <climits>
#include <vector>

namespace tolvex {
namespace {

using GetAuthMethodNameFn = const char16_t *(*)();
using GetCredentialStringFn = int (*)(const char16_t *, char16_t *, int);

// Longest method name read from a plug-in, and the largest credential
// buffer we hand one: anything beyond is a broken plug-in, not a login.
constexpr int MaxMethodName = 1024;
// 1 << 20 is 1,048,576 UTF-16 units. A plug-in that asks for more gets no credentials.
constexpr int MaxCredentialUnits = 1 << 20;

// Process-wide state kept for the life of the program: the plug-in table
// and the credential cache. Connect runs on worker threads, so both are
// guarded.
struct AuthState {
    // Guards every table here. GetCredentials lets go of it before calling into a plug-in.
    QMutex mutex;
    QStringList names;                    // method names, in file-name order
    QHash<QString, QString> paths;        // method -> library path
    // Keyed by the text handed to the plug-in. GetCredentials removes an entry when it uses it,
    // and Connect puts the answer back only when that login was not refused.
    QHash<QString, QString> cache;        // credential text -> credentials
    // Libraries stay loaded, so function pointers resolved from them stay valid. A later scan
    // reuses the QLibrary already made for the same path.
    QHash<QString, QLibrary *> libraries; // by path; never unloaded
};
AuthState &auth() {
    // A function-local static, initialized once even when first reached from several threads.
    static AuthState s;
    return s;
}

QString pluginPattern() {
#if defined(Q_OS_WIN)
    return QStringLiteral("auth*.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("auth*.dylib");
#else
    return QStringLiteral("auth*.so");
#endif
}

// Stops at the first zero or at maxUnits, whichever comes first, so a buffer without a terminator
// is not read past that bound. A null pointer gives an empty string.
QString fromUtf16Bounded(const char16_t *p, int maxUnits) {
    if (!p) return QString();
    int n = 0;
    while (n < maxUnits && p[n] != 0) ++n;
    return QString::fromUtf16(p, n);
}

// The reachability test: a plain TCP connection, closed at once.
bool reachable(const QString &host, int port, int timeoutMs, QString &why) {
    kdb::net::Socket s = kdb::net::InvalidSocket;
    std::string error;
    const auto r =
        kdb::net::connectTcp(host.toLocal8Bit().toStdString(), port, kdb::net::Deadline(timeoutMs), s, error);
    // The socket seam's text, such as "connect timed out", becomes the reason the caller keeps in
    // lastFailure_.
    if (r != kdb::net::NetResult::Ok) {
        why = QString::fromStdString(error);
        return false;
    }
    kdb::net::closeSocket(s);
    return true;
}

QString renderForMessage(kdb::K x) {
    return FormatK(x);
}

} // namespace

CQHelper::CQHelper() = default;

// A borrowed handle has ownsHandle_ false, so Close and the destructor leave it open.
CQHelper::CQHelper(int borrowedHandle) : handle_(borrowedHandle), ownsHandle_(false) {}

CQHelper::~CQHelper() {
    // The last result may have been made by a query worker: it goes back
    // like any other result, so that the worker frees it.
    ReleaseLastResult();
    Close();
}

void CQHelper::Close() {
    // exchange takes the handle and leaves -1 in one step, so only one of two racing callers gets
    // a handle to close. Values of 0 or below never reach kclose.
    const int h = handle_.exchange(-1);
    if (h != -1 && ownsHandle_ && h > 0) kdb::kclose(h);
}

// Takes the other helper's handle and its ownership flag, leaving the other with -1 so its
// destructor closes nothing. The handle held here before is closed if this object owned it.
void CQHelper::AdoptHandle(CQHelper &other) {
    const int h = other.handle_.exchange(-1);
    const bool owned = other.ownsHandle_;
    const int old = handle_.exchange(h);
    if (old > 0 && ownsHandle_) kdb::kclose(old);
    ownsHandle_ = owned;
}

int CQHelper::Connect(const QString &connectionString) {
    const ConnectionParts parts = ParseConnectionString(connectionString);
    QString given = parts.credentials;
    // Credentials without a leading colon are used as they are, with no cache and no plug-in.
    // Otherwise the leading colons are stripped and the rest goes through GetCredentials.
    if (!given.isEmpty() && !given.startsWith(QLatin1Char(':')))
        return ConnectHostPort(parts.host, parts.port, given);

    while (given.startsWith(QLatin1Char(':'))) given.remove(0, 1);
    // At most one fresh try after cached credentials were refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QString text = given;
        bool fromCache = false;
        const QString credentials = GetCredentials(text, fromCache);
        const int result = ConnectHostPort(parts.host, parts.port, credentials);
        // The answer equals the text itself, so there is nothing worth caching.
        if (credentials == text) return result;
        // The answer is cached only when the login was not refused, so the next connect with the
        // same text skips the plug-in.
        if (result != CredentialsRefused) {
            QMutexLocker l(&auth().mutex);
            auth().cache.insert(text, credentials);
            return result;
        }
        // Credentials the plug-in itself produced and that were refused end the loop. Only refused
        // cached ones earn a second pass, which finds no cache entry (it was erased when taken)
        // and asks the plug-in again.
        if (!fromCache) return result;
    }
    return CredentialsRefused;
}

int CQHelper::ConnectHostPort(const QString &host, int port, const QString &credentials) {
    const int timeoutSec = GetSettingInt(key::ConnectTimeoutSec);
    const int useCapability = GetSettingInt(key::UseCapability);
    const int enableTls = GetSettingInt(key::EnableTLS);
    // Converts seconds to milliseconds. The result is 0 (no deadline) when the value is unset,
    // negative, or large enough to overflow: 30 gives 30000, and 3,000,000 gives 0.
    const int timeoutMs = timeoutSec > 0 && timeoutSec < INT_MAX / 1000 ? timeoutSec * 1000 : 0;

    // On failure lastFailure_ holds the TCP error text.
    if (!reachable(host, port, timeoutMs, lastFailure_)) return ConnectFailed;

    const QByteArray hostBytes = host.toLocal8Bit();
    QByteArray credBytes = credentials.toLocal8Bit();
    const int result = kdb::khpunc(hostBytes.constData(), port, credBytes.constData(), timeoutMs,
                                   useCapability | (enableTls ? kdb::CapTls : 0));
    // Zeroes this local copy of the credentials once it has been passed to the login.
    credBytes.fill('\0');
    lastFailure_ = result > 0 ? QString() : QString::fromStdString(kdb::lastError());

    // A host that was reachable but refused the login is treated as a TLS mismatch. A yes writes
    // the flipped EnableTLS setting and repeats the whole call with it, so a server that fails
    // both ways asks again after each flip.
    if (result == ConnectFailed) {
        const QString question =
            enableTls
                ? QStringLiteral("This instance is not supporting TLS, do you want to turn off TLS and try "
                                 "re-connecting?")
                : QStringLiteral("This instance only supports TLS connections, do you want to turn on TLS "
                                 "and try re-connecting?");
        // When a gate is set and returns false, no question is asked and the failure stands.
        if (questionGate_ && !questionGate_()) return ConnectFailed;
        if (!UserPrompt::askYesNo(question, QStringLiteral("Warning"))) return ConnectFailed;
        WriteSettingInt(key::EnableTLS, enableTls ? 0 : 1);
        return ConnectHostPort(host, port, credentials);
    }
    if (result == TlsSetupFailed) {
        if (questionGate_ && !questionGate_()) return TlsSetupFailed;
        kdb::K info = kdb::ee(kdb::sslInfo(nullptr));
        UserPrompt::error(renderForMessage(info), QStringLiteral("TLS"));
        info = kdb::ee(info);
        UserPrompt::error(renderForMessage(info), QStringLiteral("TLS"));
        kdb::r0(info);
        return TlsSetupFailed;
    }
    // Replaces any handle held before, closing it first when it was owned.
    if (result > 0) {
        const int old = handle_.exchange(result);
        if (old > 0 && ownsHandle_) kdb::kclose(old);
        // A handle this object opened is its own to close, even when it was
        // made around a borrowed one.
        ownsHandle_ = true;
    }
    return result;
}

// "method?args" picks the method named before '?'. Otherwise the AuthMethod setting is used, and
// empty text becomes "user:password" from the settings (only the password when the user is empty).
// The cache is searched by the final text before any plug-in. A method without a plug-in path
// falls back to the default user and password, for example "u" and "p" give "u:p", or to empty
// when no user is set.
QString CQHelper::GetCredentials(QString &text, bool &fromCache) {
    QString method;
    if (text.isEmpty() || !text.contains(QLatin1Char('?'))) {
        method = GetSettingString(key::AuthMethod);
        if (text.isEmpty()) {
            const QString user = GetSettingString(key::DefUser);
            text = GetSettingString(key::DefPass);
            if (!user.isEmpty()) text.prepend(user + QLatin1Char(':'));
        }
    } else {
        method = text.left(text.indexOf(QLatin1Char('?')));
    }

    QString path;
    {
        AuthState &a = auth();
        QMutexLocker l(&a.mutex);
        if (!text.isEmpty()) {
            auto it = a.cache.find(text);
            if (it != a.cache.end()) {
                fromCache = true;
                QString cached = *it;
                a.cache.erase(it);
                return cached;
            }
        }
        fromCache = false;
        path = a.paths.value(method);
    }
    if (path.isEmpty()) {
        const QString user = GetSettingString(key::DefUser);
        const QString pass = GetSettingString(key::DefPass);
        if (user.isEmpty()) return QString();
        return pass.isEmpty() ? user : user + QLatin1Char(':') + pass;
    }

    QLibrary lib(path);
    if (!lib.load()) {
        UserPrompt::error(QStringLiteral("Can't load Dll for selected Auth method "));
        return QString();
    }
    auto fn = reinterpret_cast<GetCredentialStringFn>(lib.resolve("GetCredentialString"));
    if (!fn) {
        UserPrompt::error(
            QStringLiteral("Can't get proc address for GetCredentialString for selected Auth method "));
        return QString();
    }
    const std::u16string input(reinterpret_cast<const char16_t *>(text.utf16()), text.size());
    std::vector<char16_t> buffer(4096, 0);
    // A two-call exchange. The first call gets a 4096-unit buffer, and a positive return is taken
    // as the length needed. The buffer is then regrown to n + 2 zeroed units for a second call, so
    // n = 5000 gives 5002. A return of 0 or below keeps what the first call wrote.
    const int n = fn(input.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    if (n >= 1) {
        if (n > MaxCredentialUnits) return QString();
        buffer.assign(static_cast<size_t>(n) + 2, 0);
        fn(input.c_str(), buffer.data(), n + 2);
    }
    const QString credentials = fromUtf16Bounded(buffer.data(), static_cast<int>(buffer.size()));
    // A plug-in reports failure through the text itself, with an "ERROR:" or "error:" prefix.
    if (credentials.startsWith(QLatin1String("ERROR:")) || credentials.startsWith(QLatin1String("error:"))) {
        UserPrompt::error(QStringLiteral("Selected Auth method returned ") + credentials);
        return QString();
    }
    return credentials;
}

// Rescans the home directory for files matching the platform's auth library pattern, in name
// order. A file that will not load or gives no name is skipped, and a repeated name keeps the
// first file. names and paths are replaced whole, while libraries keeps its earlier entries.
void CQHelper::LoadAuthPlugins() {
    const QDir home(HomePath());
    const QFileInfoList files = home.entryInfoList({pluginPattern()}, QDir::Files, QDir::Name);
    QStringList names;
    QHash<QString, QString> paths;
    AuthState &a = auth();
    QMutexLocker l(&a.mutex);
    for (const QFileInfo &fi : files) {
        QLibrary *&lib = a.libraries[fi.absoluteFilePath()];
        if (!lib) lib = new QLibrary(fi.absoluteFilePath());
        if (!lib->isLoaded() && !lib->load()) continue;
        auto nameFn = reinterpret_cast<GetAuthMethodNameFn>(lib->resolve("GetAuthMethodName"));
        const QString name = nameFn ? fromUtf16Bounded(nameFn(), MaxMethodName) : QString();
        if (name.isEmpty() || paths.contains(name)) continue;
        names << name;
        paths.insert(name, fi.absoluteFilePath());
    }
    a.names = names;
    a.paths = paths;
}

QStringList CQHelper::AuthMethodNames() {
    QMutexLocker l(&auth().mutex);
    return auth().names;
}

QString CQHelper::AuthPluginPath(const QString &method) {
    QMutexLocker l(&auth().mutex);
    return auth().paths.value(method);
}

bool CQHelper::CredentialCacheContains(const QString &text) {
    QMutexLocker l(&auth().mutex);
    return auth().cache.contains(text);
}

void CQHelper::ClearCredentialCache() {
    QMutexLocker l(&auth().mutex);
    auth().cache.clear();
}

} // namespace tolvex

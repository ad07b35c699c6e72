/*
 * Reads, parses and rewrites the Servers.cfg bytes. SplitLines cuts the bytes into lines,
 * ParseLine turns a line that starts with a backtick into a connection string and a name, and
 * ParseEntries numbers those entries by line. Edited rebuilds the bytes after a removal, a
 * replacement or an addition, and copies lines that hold no entry unchanged. Read and
 * WriteAtomically move the bytes to and from disk, and MatchFilter tests the view's filter text.
 */
#include "servers/server_file.h"

#include "base/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tolvex::servers {

namespace {
bool isSpaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

QStringList ServerEntry::folders() const {
    // Empty parts are skipped, so "`Prod`Trade" gives ["Prod", "Trade"] and the folders are
    // ["Prod"]; a name with no parts gives no folders.
    QStringList parts = name.split('`', Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();
    return parts;
}

QString ServerEntry::serverName() const {
    const QStringList parts = name.split('`', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QVector<QByteArray> ServerFile::SplitLines(const QByteArray &data) {
    QVector<QByteArray> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        const bool last = end < 0;
        if (last) end = data.size();
        qsizetype len = end - start;
        // A CR just before the LF, or at the very end, is dropped, so "a\r\nb" and "a\nb" both
        // give ["a", "b"]; "a\n" gives only ["a"] because the loop stops once start reaches the
        // end.
        if (len > 0 && data[end - 1] == '\r') --len;
        lines.append(data.mid(start, len));
        start = end + 1;
    }
    return lines;
}

std::optional<ServerEntry> ServerFile::ParseLine(const QByteArray &line) {
    qsizetype i = 0;
    while (i < line.size() && isSpaceByte(line[i])) ++i;
    if (i >= line.size() || line[i] != '`') return std::nullopt;
    while (i < line.size() && line[i] == '`') ++i;
    qsizetype end = line.indexOf('`', i);
    // With no second backtick the rest of the line is all connection string and the name is empty.
    if (end < 0) end = line.size();
    ServerEntry e;
    e.conn = QLatin1Char('`') + QString::fromLatin1(line.mid(i, end - i));
    e.name = QString::fromLatin1(line.mid(end));
    return e;
}

QVector<ServerEntry> ServerFile::ParseEntries(const QByteArray &data) {
    QVector<ServerEntry> entries;
    const QVector<QByteArray> lines = SplitLines(data);
    for (int n = 0; n < lines.size(); ++n) {
        if (auto e = ParseLine(lines[n])) {
            e->line = n;
            entries.append(*e);
        }
    }
    return entries;
}

bool ServerFile::CanStore(const QString &text) {
    for (QChar c : text)
        if (c.unicode() == 0 || c.unicode() > 255 || c == '\r' || c == '\n') return false;
    return true;
}

QByteArray ServerFile::EntryLine(const QString &conn, const QString &name) {
    return (conn + name).toLatin1();
}

QByteArray ServerFile::Edited(const QByteArray &data, const std::optional<EntryKey> &remove,
                              const std::optional<EntryKey> &replace, const QByteArray &newLine,
                              bool *changed) {
    const QVector<QByteArray> lines = SplitLines(data);
    QByteArray out;
    // Room for the old bytes, the new line and one CR LF per line.
    out.reserve(data.size() + newLine.size() + 2 * lines.size() + 2);
    bool rewritten = false, placed = false;
    for (const QByteArray &line : lines) {
        const auto e = ParseLine(line);
        // Lines without an entry get an empty key, but the e checks below keep them from ever
        // matching remove or replace.
        const EntryKey key = e ? EntryKey{e->conn, e->name} : EntryKey{};
        if (e && remove && key == *remove) {
            rewritten = true;
            continue;
        }
        if (e && replace && key == *replace) {
            rewritten = true;
            placed = true;
            out += newLine;
        } else {
            out += line;
        }
        out += "\r\n";
    }
    // When nothing was dropped or replaced, the rebuilt bytes are discarded, so LF-only endings
    // and a last line without an end survive.
    if (!rewritten) out = data;
    if (!placed && !newLine.isEmpty()) {
        // "a" becomes "a\r\n" followed by newLine, "a\r" only gains "\n", and an empty file takes
        // newLine with nothing before it.
        if (!out.isEmpty() && !out.endsWith('\n')) out += out.endsWith('\r') ? "\n" : "\r\n";
        out += newLine;
        rewritten = true;
    }
    if (changed) *changed = rewritten;
    return out;
}

bool ServerFile::Read(const QString &path, QByteArray *data, bool *writable, QString *error) {
    QFile f(path);
    *writable = f.open(QIODevice::ReadWrite, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!*writable) {
        *error = f.errorString();
        // The read-write error stays in *error even when this read-only open succeeds.
        if (!f.open(QIODevice::ReadOnly)) return false;
    }
    *data = f.readAll();
    // A failed readAll counts as nothing read, even though the open itself succeeded.
    if (f.error() != QFileDevice::NoError) {
        *error = f.errorString();
        return false;
    }
    return true;
}

bool ServerFile::WriteAtomically(const QString &path, const QByteArray &data, QString *error) {
    // It may hold passwords: readable by its owner alone, whatever it was.
    return files::ReplaceFile(path, data, error, QFileDevice::ReadOwner | QFileDevice::WriteOwner, true);
}

void ServerFile::SetBeforeReplaceHook(std::function<void()> hook) {
    files::SetBeforeReplaceHook(std::move(hook));
}

// Parts are searched in order, each after the end of the previous match, with no anchoring and
// case-sensitively: "p*d" matches "prod" (p at 0, d at 3). The view lowers both strings first.
bool MatchFilter(const QString &text, const QString &filter) {
    const QStringList parts = filter.split('*', Qt::SkipEmptyParts);
    qsizetype from = 0;
    for (const QString &part : parts) {
        const qsizetype at = text.indexOf(part, from);
        if (at < 0) return false;
        from = at + part.size();
    }
    return true;
}

} // namespace tolvex::servers

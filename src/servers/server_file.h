// Servers.cfg: the user's named servers, one entry a line, as
// "<connection string><entry name>", e.g. "`:host:5010::`Prod`Trade".
// Lines that do not start with "`" (after leading white space) are comments
// or blank lines: they are never shown and every rewrite copies them byte
// for byte. Each byte is one character (Latin-1); lines end with CR LF when
// written and with CR LF or LF when read.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

namespace tolvex::servers {

// One entry line of the file.
struct ServerEntry {
    QString conn;                // "`" + text up to the next "`"
    QString name;                // the rest of the line from that "`" on; may be empty
    int line = 0;                // 0-based line number in the file
    QStringList folders() const; // every part of the name but the last
    QString serverName() const;  // the last part of the name
};

// The identity of an entry line: the connection string and the name.
struct EntryKey {
    QString conn;
    QString name;
    bool operator==(const EntryKey &o) const { return conn == o.conn && name == o.name; }
};

class ServerFile {
  public:
    // Lines of a file's bytes, without their line ends. A last line without
    // a line end counts; nothing after the last line end does.
    static QVector<QByteArray> SplitLines(const QByteArray &data);
    // The entry a line holds, or nothing for comments and blank lines.
    static std::optional<ServerEntry> ParseLine(const QByteArray &line);
    // Every entry of a file's bytes, in file order.
    static QVector<ServerEntry> ParseEntries(const QByteArray &data);

    // Whether text can be stored in the file as part of a line: every
    // character in 1..255 and no line end.
    static bool CanStore(const QString &text);
    // The line for an entry (Latin-1 bytes); CanStore must hold for both.
    static QByteArray EntryLine(const QString &conn, const QString &name);

    // The file's new content after an edit, from its current bytes:
    // lines whose entry equals `remove` are dropped, lines whose entry equals
    // `replace` are replaced by newLine, and when newLine is not empty and
    // replaced nothing it is added at the end without a line end. When any
    // line was dropped or replaced the whole file is written again with CR LF
    // after every line; otherwise the bytes are kept as they are and a line
    // end is added in front of the new line when the file does not end with
    // one. *changed tells whether anything changed.
    static QByteArray Edited(const QByteArray &data, const std::optional<EntryKey> &remove,
                             const std::optional<EntryKey> &replace, const QByteArray &newLine,
                             bool *changed = nullptr);

    // Opens path for reading and writing, creating it (readable by its owner
    // alone) when it does not exist and never truncating it, and reads it
    // whole. When it cannot be opened for writing, it is still read when
    // possible: *writable tells which. Returns false when nothing could be
    // read at all (or the file could not be created).
    static bool Read(const QString &path, QByteArray *data, bool *writable, QString *error);

    // Replaces the file at path with data: writes "<path>~tmp", flushes it to
    // disk, then renames it over path in one step. On failure the old file
    // is left as it was, the temporary file is removed and *error says why.
    static bool WriteAtomically(const QString &path, const QByteArray &data, QString *error);

    // Crash tests: called after the temporary file is complete and before it
    // replaces the target.
    static void SetBeforeReplaceHook(std::function<void()> hook);
};

// Whether filter matches text: the filter's parts between runs of "*" must
// occur in text in order; an empty filter, or one made only of "*", matches
// everything.
bool MatchFilter(const QString &text, const QString &filter);

} // namespace tolvex::servers

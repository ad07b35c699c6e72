// WatchList: the watches of the "Watch" pane without any widget. Each watch
// is a q expression with an active (checked) flag, the text of its last
// value and two flags of the last evaluation: its value changed, or its
// evaluation failed. The list reads and writes watch files (Watches.cfg in
// the home folder by default) and builds the one protected q query that
// evaluates every active watch; the reply is matched to the watches as they
// were when the query was built.
//
// Watch files: one watch per line, CR LF line ends (LF accepted), UTF-8. A
// line that begins with a TAB is an active watch whose expression is the
// rest of the line; any other line is an inactive watch.
#pragma once

#include "kdb/core/k.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

namespace tolvex {

struct WatchItem {
    quint64 id = 0; // unique for the life of the list; never reused
    QString expression;
    QString value;
    bool checked = true;
    bool changed = false; // the value changed at the last evaluation
    bool failed = false;  // the last evaluation failed or refused this watch
};

class WatchList {
  public:
    // The text a watch's error handler gives: a symbol made of this marker
    // and the q error.
    static constexpr const char *ErrorMarker = "`!SIGNAL!";
    // What a refused watch shows instead of a value.
    static const char *const RefusedText;
    // Value texts are cut after this many characters (a watch is one line of
    // a list, not a place for a whole table).
    static constexpr int64_t ValueTextLimit = 4096;

    const QVector<WatchItem> &items() const { return items_; }
    int count() const { return int(items_.size()); }
    bool isEmpty() const { return items_.isEmpty(); }
    const WatchItem &at(int row) const { return items_[row]; }
    int rowOf(quint64 id) const;

    // Add from the editor or the namespace explorer: 0 nothing done (empty,
    // or already listed without toggling), 1 added (checked, at the end),
    // -2 removed (already listed and toggle on). Blanks, CR and LF at both
    // ends are trimmed first.
    int AddWatch(const QString &expression, bool toggle);
    // Appends a watch as given; returns its row.
    int append(const QString &expression, bool checked);
    void remove(int row);
    void clear();
    // False when nothing changed.
    bool setExpression(int row, const QString &expression);
    bool setChecked(int row, bool checked);
    void setAllChecked(bool checked);
    void reverseChecked();

    // The file text of the list, CR LF lines.
    QByteArray fileText() const;
    // Replaces the list with the watches of a file text (values and flags
    // empty).
    void setFileText(const QByteArray &text);
    // Reads a watch file opened for reading only. On failure the list is
    // kept and *error says why.
    bool load(const QString &path, QString *error);
    // Writes the list through a new file that then replaces the target. A
    // target that exists and may not be written is left alone. On failure
    // the old file stays and *error says why.
    bool save(const QString &path, QString *error) const;

    // A watch whose evaluation would end the server or run a system
    // command: the bare token exit anywhere, or a leading backslash.
    static bool IsRefused(const QString &expression);

    // One evaluation: the query and, in reply order, the watches it holds.
    struct Evaluation {
        QString query; // empty: nothing to send
        QVector<quint64> ids;
        QStringList expressions;
        QVector<quint64> refused;
    };
    // Builds the query of every active watch, in list order:
    //   "(" + "@[value;\"E\";`$\"!SIGNAL!\",]" for each, joined by ";" + ";1;0h)"
    // Refused watches are left out and marked failed at once.
    Evaluation buildEvaluation();

    // Worker side: the value texts of a reply to an evaluation of n
    // watches. The reply must be a general list of at least n + 2 items;
    // otherwise ok is false and nothing is read.
    static QStringList ReplyTexts(kdb::K reply, int n, bool *ok);
    // Applies the texts of a successful evaluation: the changed and failed
    // flags of every watch are replaced; each text goes to the watch it was
    // built for when that watch is still listed, active and unedited.
    // Returns true when a value changed.
    bool applyReply(const Evaluation &evaluation, const QStringList &texts);

  private:
    WatchItem *find(quint64 id);
    QVector<WatchItem> items_;
    quint64 nextId_ = 1;
};

} // namespace tolvex

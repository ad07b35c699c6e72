// tolvexq on several servers: one query on each (a connection of its own,
// a few at a time), the replies printed as one table with a leading
// `server` column.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tolvex::cli {

struct MultiOptions {
    QStringList connections; // --server values, in order
    QString folder;          // --servers: a Server View folder path
    QString query;
    bool csv = false;
    bool time = false;
    // Prints the combined result and a line end (escaping control
    // characters on a terminal and noting a failed write, as tolvexq's
    // single-server output does).
    std::function<void(const QString &)> print;
};

// The servers of a Server View folder path ("Prod", "Prod/RDB" or
// "`Prod`RDB") read from the server file's bytes: (name, connection) pairs
// in file order, names as the Server View shows them ("Prod/RDB/rdb1").
QList<QPair<QString, QString>> ServersInFolder(const QByteArray &serverFile, const QString &folder);

// Runs the query; returns the exit status: 0 every server answered, 1 a q
// error (and no worse), 2 a server could not be reached (or timed out), 3 a
// connection broke during the query.
int RunOnServers(const MultiOptions &options);

} // namespace tolvex::cli

// What a q source editor needs from the window that hosts it: the active
// connection, the query runner, the query log, the connect request, and the
// panes it hands words to. The main window implements it; tests implement
// it with a recorder.
#pragma once

#include <QString>
#include <QStringList>

namespace tolvex {

class CompletionSource;

class EditorHost {
  public:
    virtual ~EditorHost() = default;

    // The active connection: open or not, and its connection string ("" when
    // disconnected).
    virtual bool IsConnected() const = 0;
    virtual QString ActiveConnectionString() const = 0;

    // Runs a query on the active connection (refreshAfter 1 for the editor's
    // commands; runAsIs skips the query wrapping).
    virtual void RunQuery(const QString &query, int refreshAfter, bool runAsIs) = 0;
    // Appends a query to the day's query log; false when it could not.
    virtual bool LogQuery(const QString &connection, const QString &source, const QString &query) = 0;
    // Switches the active connection: the quick-connect box shows it and a
    // connect request is posted.
    virtual void ConnectToServer(const QString &connection) = 0;
    // Files dropped on an editor.
    virtual void OpenFiles(const QStringList &paths) = 0;

    // Hand-offs to the panes. The Has* answers enable the commands; a pane
    // that does not exist yet keeps its command disabled.
    virtual bool HasNamespaceLookup() const { return false; }
    // Selects the entity of that name in the namespace tree; false when
    // there is none.
    virtual bool LookupInNamespaces(const QString &) { return false; }
    virtual bool HasWatchPane() const { return false; }
    virtual void AddWatch(const QString &) {}
    virtual bool HasQuickWatch() const { return false; }
    virtual void QuickWatch(const QString &) {}
    // The names auto-complete offers; null while nobody provides them.
    virtual CompletionSource *Completions() const { return nullptr; }
};

// Services the editor hands words to, when a module provides them
// (Workbench::provide): the namespace explorer, the watch pane and Quick
// Watch. The editor's commands stay off while none is provided.
class NamespaceLookup {
  public:
    virtual ~NamespaceLookup() = default;
    // Selects the entity of that name in the namespace tree; false when
    // there is none.
    virtual bool LookupInNamespaces(const QString &name) = 0;
};

class WatchTarget {
  public:
    virtual ~WatchTarget() = default;
    virtual void AddWatch(const QString &expression) = 0;
};

class QuickWatchTarget {
  public:
    virtual ~QuickWatchTarget() = default;
    virtual void QuickWatch(const QString &expression) = 0;
};

} // namespace tolvex

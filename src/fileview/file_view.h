// CFileView: the "File View" pane, the local file system as a tree
// (FileTreeModel, filled folder by folder on workers as folders open),
// from which q scripts are opened with a double click. It remembers
// the last script opened this way (LastTreePath) and finds it again at the
// next start.
#pragma once

#include <QDockWidget>
#include <QString>

#include <functional>
#include <memory>

class QModelIndex;
class QLabel;
class QTreeView;

namespace tolvex {

class FileTreeModel;

// True when a path names a q script: its last two characters are ".q" in
// any case ("init.q", "INIT.Q"); ".k" and everything else is not.
bool IsQScriptPath(const QString &path);

class CFileView : public QDockWidget {
    Q_OBJECT
  public:
    // Opens a q script as a document; true when it opened.
    using OpenScript = std::function<bool(const QString &path)>;

    // dummy: an empty stand-in window ("dummy") in the tree's place, so that
    // no folder is ever listed ("--dummyfileview").
    CFileView(QWidget *parent, bool dummy, OpenScript openScript);
    ~CFileView() override;

    bool isDummy() const { return dummy_; }
    // The tree and its model; made the first time the pane is shown or asked
    // to show a path (null before, and always null for the stand-in).
    QTreeView *tree() const { return tree_; }
    FileTreeModel *model() const { return model_; }
    // Makes the tree now.
    void ensureTree();

    // A double click: a file whose name ends in ".q" (any case) is opened,
    // and after a successful open its path becomes LastTreePath; folders
    // open and close as trees do; other files are left alone.
    void activateIndex(const QModelIndex &index);
    // Selects a file or folder in the tree, opening the folders on the way;
    // reveal also shows the pane and gives the tree the keyboard focus.
    void ShowPath(const QString &path, bool reveal);
    // The path selected in the tree (empty when none).
    QString selectedPath() const;
    // The line above the tree while no folder has been opened in it (""
    // once one has).
    QString HintText() const;

    // What the pane shows: "dummy" for the stand-in; otherwise every shown
    // item, indented two spaces a level, then "selected: PATH".
    QString DumpText() const;

    // How start-up asks whether LastTreePath still exists. It runs on a
    // thread of its own, since a path on a dead mount can hang; tests put
    // in their own.
    using PathProbe = std::function<bool(const QString &path)>;
    static void setPathProbe(PathProbe probe);

  signals:
    // A script was opened from the tree.
    void scriptOpened(const QString &path);
    // The start-up check of LastTreePath came back (exists or not).
    void lastPathChecked(const QString &path, bool exists);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void checkLastPath(const QString &path);
    void lastPathFound(const QString &path, bool exists);
    // Takes ShowPath a step further: selects the pending path, or starts
    // listing the next folder on its way and comes back when it is in.
    void showPending();
    void updateHint();

    bool dummy_;
    OpenScript openScript_;
    QTreeView *tree_ = nullptr;
    QLabel *hint_ = nullptr;
    FileTreeModel *model_ = nullptr;
    QString pendingPath_;
    bool pendingReveal_ = false;
    // Shared with the start-up check's thread: false once the pane is gone.
    std::shared_ptr<bool> alive_;
};

} // namespace tolvex

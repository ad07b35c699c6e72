// CDocManager: the q documents of the multi-document window. Creates new
// documents ("Tolvex1", "Tolvex2", ...), opens files (an open file is only
// activated), saves, closes with the save question, keeps the recent-files
// list ("Custom"/"MRULength" entries) and the list of open documents that
// the next start restores.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace tolvex {

class CKorvaneDoc;
class CKorvaneView;
class EditorHost;

class CDocManager : public QObject {
    Q_OBJECT
  public:
    // The area is switched to tabbed view; the host is handed to every editor.
    CDocManager(QMdiArea *area, EditorHost *host, QObject *parent = nullptr);
    // The key of "Close" (a document), as command rows write keys.
    static constexpr const char *CloseKeys = "Ctrl+F4";
    ~CDocManager() override;

    QMdiArea *area() const { return area_; }

    // A new empty document, "Tolvex<n>", active.
    CKorvaneDoc *newDocument();
    // Opens a file, or activates it when it is open already. A file that
    // cannot be read is reported and nullptr returned.
    CKorvaneDoc *openDocument(const QString &path);
    // The open dialog (q scripts, or all files); returns the documents opened.
    int openWithDialog();

    QList<CKorvaneDoc *> documents() const;
    // The document the user sees: the active window, or while the focus is
    // elsewhere (another pane, a menu) the one active last.
    CKorvaneDoc *activeDocument() const;
    CKorvaneView *activeView() const;
    CKorvaneDoc *findDocument(const QString &path) const;
    void activate(CKorvaneDoc *doc);

    bool saveActive();
    // Closes a document; asks to save it while modified. false when the user
    // cancelled or the save failed.
    bool closeDocument(CKorvaneDoc *doc);
    // Closing the program: every modified document is asked about.
    bool closeAll();

    // Recent files, newest first, at most MRULength of them.
    QStringList recentFiles() const;
    void addRecentFile(const QString &path);
    // Fills a menu with the recent files ("&1 name", ...); choosing one opens it.
    void fillRecentMenu(QMenu *menu);

    // The open documents (their files) kept for the next start.
    void saveOpenDocuments() const;
    // Opens the documents of the previous run that still exist; returns how
    // many were opened.
    int restoreOpenDocuments();

    // Gives every editor the critical background, or the schema's
    // (invalid colour).
    void setCriticalBackground(const QColor &colour);

  signals:
    void activeViewChanged(tolvex::CKorvaneView *view);
    void recentFilesChanged();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    CKorvaneDoc *createDocument();
    QMdiSubWindow *subWindowOf(CKorvaneDoc *doc) const;
    void onActivated(QMdiSubWindow *window);

    QMdiArea *area_;
    EditorHost *host_;
    int nextNumber_ = 1;
    bool closingAll_ = false;
    QPointer<QMdiSubWindow> lastActive_;
};

} // namespace tolvex

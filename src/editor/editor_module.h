// The editor subsystem's module: the document area with its q editors, the
// document commands (new, open, save, recent files) and the editor
// commands, all following the workbench's active connection.
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

class QMdiArea;

namespace tolvex {

class CDocManager;
class CKorvaneView;
class EditorHost;
class Workbench;

void RegisterEditor(Workbench &wb);

// The document area of the main window and its editors.
class EditorWorkspace : public QObject {
    Q_OBJECT
  public:
    explicit EditorWorkspace(Workbench &wb);
    ~EditorWorkspace() override;

    QMdiArea *area() const { return mdi_; }
    CDocManager *docs() const { return docs_; }

    // A new q editor in the document area, taking the active connection.
    CKorvaneView *NewEditor();
    CKorvaneView *ActiveEditor() const;
    QList<CKorvaneView *> Editors() const;
    // Start-up: the files of the command line (false when one cannot be
    // opened), else the documents of the last run; a new document when none
    // is open then.
    bool OpenStartupDocuments(const QStringList &files);
    // The background editors get now (the critical colour or the schema's).
    QColor EditorBackground() const;
    void ApplyEditorBackground();

  private:
    Workbench &wb_;
    QMdiArea *mdi_;
    std::unique_ptr<EditorHost> host_;
    CDocManager *docs_;
};

} // namespace tolvex

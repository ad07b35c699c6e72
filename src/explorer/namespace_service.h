// NamespaceService: owns the namespace builds of the program and the model
// the last good build made. Refresh starts a build on a worker thread with a
// connection of its own to the active connection string; the new model comes
// back to the interface thread whole (queued) and replaces the previous one.
// A refresh asked for while a build runs is remembered and runs once after
// it. Failures are shown through the prompt service and leave the previous
// model in place.
//
// A build belongs to the server it was started for. When that server stops
// being the active one (another server, Disconnect) the build is given up at
// once: its link is cut, whatever it still sends back is dropped (an old
// server's names are never installed) and a refresh for the new server
// starts without waiting for it. Nothing waits for a build's thread, not
// even the service's destruction: a login that never ends cannot hold the
// program up.
//
// Panes take the model with Model() and keep the shared pointer for as long
// as they show its entities; modelChanged tells them to take the new one.
#pragma once

#include "explorer/namespace_build.h"
#include "explorer/namespace_model.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvex {

class NamespaceService : public QObject {
    Q_OBJECT
  public:
    explicit NamespaceService(QObject *parent = nullptr);
    // Cuts a running build's connection and leaves its thread to end by
    // itself; nothing it sends arrives any more.
    ~NamespaceService() override;

    // The active connection string (empty: not connected). Set by whoever
    // composes the window.
    std::function<QString()> connectionString;

    std::shared_ptr<const NamespaceModel> Model() const { return model_; }
    // The connection string (password masked) of the server the model was
    // built from; empty for a model installed directly.
    QString ModelServer() const { return modelServer_; }
    bool IsBusy() const { return busy_.load(); }
    bool RefreshPending() const { return pending_; }
    // The last progress text ("Namespaces" when idle).
    QString ProgressText() const { return progressText_; }
    // Builds finished (with or without a new model) since construction.
    int BuildsFinished() const { return finished_; }

    // Makes a model the current one (a build's result, or one built
    // directly elsewhere). The previous model is freed off this thread when
    // this was its last holder.
    void Install(std::shared_ptr<const NamespaceModel> model);

  public slots:
    // Starts a build, or asks for one more after the running build. A
    // running build for another server than the active one is given up.
    void Refresh();
    // The active connection changed: a build for another server is given
    // up (a refresh asked for meanwhile then runs for the new one).
    void ActiveChanged(const QString &active);

  signals:
    void progress(const QString &text);
    void modelChanged(std::shared_ptr<const NamespaceModel> model);
    // A build ended; ok when it produced a new model.
    void buildFinished(bool ok);
    // The text of a failure, as shown in its message box.
    void failed(const QString &text);

  private:
    struct Build;
    struct Relay;
    void finish(const std::shared_ptr<Build> &build, std::shared_ptr<NamespaceModel> model);
    void giveUp();
    QString modelServer_;
    void report(const QString &text);
    void setProgress(const QString &text);

    std::shared_ptr<const NamespaceModel> model_;
    std::atomic<bool> busy_{false};
    bool pending_ = false;
    QString progressText_ = QStringLiteral("Namespaces");
    int finished_ = 0;

    std::shared_ptr<Build> build_; // the running build, null when idle
    std::shared_ptr<Relay> relay_;
};

} // namespace tolvex

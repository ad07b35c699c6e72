// A Namespace Explorer on the real namespace service against the fake q
// server: the process's globals come from a FakeNamespace, every other
// query (Get source, Delete, ...) is recorded and answered by `other`.
#pragma once

#include "base/settings.h"
#include "explorer/class_view.h"
#include "explorer/class_view_model.h"
#include "explorer/namespace_service.h"
#include "support/fake_namespace.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tolvex::test {

using FN = FakeNamespace;

using tolvex::test::waitFor;

inline FN::Lambda lam(std::vector<std::string> params, std::vector<std::string> globals, std::string source) {
    FN::Lambda l;
    l.params = std::move(params);
    l.globals = std::move(globals);
    l.source = std::move(source);
    return l;
}

class ExplorerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        Prompt::setHandler([this](const PromptRequest &r) {
            PromptAnswer a;
            a.button = (r.buttons & QMessageBox::Yes) ? answer : QMessageBox::Ok;
            return a;
        });
        server.setResponder([this](const FakeQServer::Message &m) -> std::optional<FakeQServer::Reply> {
            if (auto r = (useSecond ? ns2 : ns).responder()(m)) return r;
            std::lock_guard l(mutex);
            others.push_back(m.query);
            if (other) return other(m.query);
            return FakeQServer::Reply::error("nyi");
        });
        conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port());
        service.connectionString = [this] { return conn; };
    }

    // The view on the service, with hooks that record what it hands on.
    void makeView() {
        ClassViewHost h;
        h.connectionString = [this] { return conn; };
        h.showEntity = [this](const CQEntity *e, bool activate) {
            shown.append(e ? e->FullName() : QStringLiteral("<none>"));
            if (activate) activated.append(e ? e->FullName() : QString());
        };
        h.addWatch = [this](const QString &n) { watches.append(n); };
        h.openSource = [this](const QString &t) { sources.append(t); };
        view = std::make_unique<CClassView>(service, h);
        view->resize(400, 600);
        view->show();
    }

    // Runs a build and waits for its tree.
    void build() {
        const int before = view->treesInstalled();
        const int builds = service.BuildsFinished();
        service.Refresh();
        ASSERT_TRUE(waitFor([&] { return service.BuildsFinished() > builds; }));
        ASSERT_TRUE(waitFor([&] { return view->treesInstalled() > before; }));
    }

    // The tree as the dump shows it, without the selection lines.
    QString treeText() const { return view->tree()->DumpText(); }

    void clearOthers() {
        std::lock_guard l(mutex);
        others.clear();
    }
    void setOther(std::function<FakeQServer::Reply(const std::string &)> f) {
        std::lock_guard l(mutex);
        other = std::move(f);
    }
    std::vector<std::string> otherQueries() {
        std::lock_guard l(mutex);
        return others;
    }

    TempHome home;
    FakeQServer server;
    FakeNamespace ns, ns2; // the process's globals, and what they become when useSecond is set
    std::atomic<bool> useSecond{false};
    NamespaceService service;
    std::unique_ptr<CClassView> view;
    QString conn;
    QMessageBox::StandardButton answer = QMessageBox::No;
    std::function<FakeQServer::Reply(const std::string &)> other;
    std::mutex mutex;
    std::vector<std::string> others;
    QStringList shown, activated, watches, sources;
};

} // namespace tolvex::test

// A q process for the inventory and auto-complete tests, served by the fake
// q server, and the namespace model a real build makes of it.
#pragma once

#include "explorer/namespace_build.h"
#include "kdb/cq_helper.h"
#include "kdb/render_settings.h"
#include "support/fake_namespace.h"
#include "support/fake_q_server.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "ui/prompt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace tolvex::test {

// Unlike a bare list of globals, the only global it stores is the given context, and file and line
// default to empty and -1.
inline FakeNamespace::Lambda Lam(std::vector<std::string> params, std::string context, std::string source,
                                 std::string file = "", int64_t line = -1) {
    FakeNamespace::Lambda l;
    l.params = std::move(params);
    l.globals = {std::move(context)};
    l.source = std::move(source);
    l.file = std::move(file);
    l.line = line;
    return l;
}

// The constructor points the fake server at ns's responder and answers every prompt with Ok, so no
// dialog can block a test. Build reads whatever ns holds when it is called, so subclasses fill ns
// first, as Inventory::SetUp does.
class ServedNamespace : public ::testing::Test {
  protected:
    ServedNamespace() {
        server.setResponder(ns.responder());
        Prompt::setHandler([](const PromptRequest &) {
            PromptAnswer a;
            a.button = QMessageBox::Ok;
            return a;
        });
        conn = QStringLiteral("`:127.0.0.1:%1").arg(server.port());
    }

    std::shared_ptr<NamespaceModel> Build() {
        CQHelper link;
        EXPECT_GT(link.Connect(conn), 0);
        NamespaceBuildSettings s;
        s.serverText = conn;
        // Reserved names are kept, so the .z namespace stays in the model.
        s.hideReserved = false;
        return NamespaceBuild::Run(link, s, {});
    }

    TempHome home;
    ScopedRenderSettings rs{RenderSettings{}};
    FakeQServer server;
    FakeNamespace ns;
    QString conn;
};

} // namespace tolvex::test

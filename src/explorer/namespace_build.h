// The namespace build: five service queries that learn what a q process
// holds, and the new NamespaceModel made from their replies. Runs wherever
// it is called (the namespace service runs it on a worker with a
// connection of its own; the debugger may run it directly). It reports its
// progress and its failures through callbacks and never touches a window.
#pragma once

#include "explorer/namespace_model.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tolvex {

class CQHelper;

struct NamespaceBuildSettings {
    int timeoutSec = 0;             // NamespaceSQTimeout
    bool hidePureIndirects = false; // HidePureIndirects
    bool hideReserved = true;       // QNSHideReserved
    QString serverText;             // shown after "On server: " (no password)
};

class NamespaceBuild {
  public:
    struct Callbacks {
        std::function<void(const QString &)> progress; // "Querying namespaces...", ...
        std::function<void(const QString &)> report;   // the text of a failure box
    };

    // Runs the queries on a connected helper. Returns the new model, or
    // null when the namespaces query failed or its reply was malformed (the
    // caller keeps its previous model). A later step that fails is
    // reported and leaves its part of the model empty.
    static std::shared_ptr<NamespaceModel> Run(CQHelper &connection, const NamespaceBuildSettings &settings,
                                               const Callbacks &callbacks = {});

    // --- the texts sent ---
    // Wrapper head, time-out, wrapper tail and body, run together.
    static QString Wrap(int timeoutSec, const QString &body);
    // A name as a q string: escaped, and a one-character name as enlist"a"
    // so that a list of them stays a list of strings.
    static QString QuoteName(const QString &name);
    // Names as a parenthesised, semicolon-separated list of q strings; ""
    // for no names.
    static QString NameList(const QStringList &names);
    static QString NamespacesQuery(int timeoutSec);
    static QString VariablesQuery(int timeoutSec, const QStringList &variables, const QStringList &tables);
    static QString TablesQuery(int timeoutSec, const QStringList &tables);
    static QString FunctionsQuery(int timeoutSec, const QStringList &functions);
    static QString FilesQuery(int timeoutSec, const QStringList &paths);

    // The start of a text quoted in a failure box.
    static constexpr int QuotedLength = 400;
    static QString QuoteStart(const QString &text, int length = QuotedLength);
};

} // namespace tolvex

// Where the editor's auto-complete gets names from. The editor defines this
// interface and asks it; the namespace explorer, which knows what the
// active server holds, implements it and hands an instance to the editor
// when the workbench is put together. So the explorer depends on the
// editor and never the other way round: no cycle between the two
// libraries, and the editor runs (and is tested) with a source of its own
// or none.
//
// Calls come on the interface thread and must not wait on the network:
// an implementation answers from what it has already loaded.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

namespace tolvex {

// What a name is, for its icon in the list.
enum class CompletionKind : unsigned char {
    Table,
    Function,
    // A function whose references the server does not all hold.
    FunctionWithProblems,
    Variable,
    Other,
    // A word of the q language (a keyword or built-in function).
    Keyword,
};

// One entry of the list: a global as offered for insertion below a
// namespace. The full name is shared with whoever made it (no copy).
struct CompletionEntry {
    QString fullName;   // ".Q.en", "trade"
    QString parameters; // a function's "[x;y]", else empty
    int skip = 0;       // leading characters of fullName not offered (".Q." -> 3)
    CompletionKind kind = CompletionKind::Other;
    QString description; // shown as the entry's tool tip; may be empty

    // The name as inserted, without parameters.
    QStringView name() const { return QStringView(fullName).mid(skip); }
    // The entry's text: the name and a function's parameters.
    QString text() const { return name().toString() + parameters; }
};

// The entries of one namespace, in the order the list shows them:
// ascending ignoring case, then by case, then by parameters. Immutable once
// made; shared by the list that shows it.
using CompletionEntries = std::vector<CompletionEntry>;

// The order of CompletionEntries.
bool CompletionLess(const CompletionEntry &a, const CompletionEntry &b);

// q's keywords and built-in functions as entries of the top level, in the
// order of CompletionEntries.
std::shared_ptr<const CompletionEntries> QWordEntries();

// The entries of a and b in order; a name that both hold is taken from a
// only (the server's own definition wins over q's word).
std::shared_ptr<const CompletionEntries> MergeCompletions(std::shared_ptr<const CompletionEntries> a,
                                                          std::shared_ptr<const CompletionEntries> b);

// The entries whose names start with t ignoring case (one run of the
// order); all of them for an empty t.
std::shared_ptr<const CompletionEntries>
NarrowCompletions(const std::shared_ptr<const CompletionEntries> &all, QStringView t);

// The first entry whose name starts with t exactly, else the first that
// starts with t ignoring case; -1 when none.
int FindCompletion(const CompletionEntries &entries, QStringView t);

class CompletionSource {
  public:
    virtual ~CompletionSource() = default;

    // The entries offered below a namespace: ns is "" at the top level (root
    // names, and the names of .q without ".q."), else the typed namespace
    // with its last point (".Q.", ".app.sub."). Null when there are none,
    // or while the names are being read again from the server.
    virtual std::shared_ptr<const CompletionEntries> entries(const QString &ns) const = 0;
    // The icon of a kind of name.
    virtual QIcon icon(CompletionKind) const { return {}; }
    // Whether the names are being read again: nothing is offered then, not
    // even q's own words.
    virtual bool busy() const { return false; }
    // The names changed (a new connection, a namespace refresh).
    // Implementations call the listener they are given.
    virtual void setChangedListener(std::function<void()> listener) = 0;
};

} // namespace tolvex

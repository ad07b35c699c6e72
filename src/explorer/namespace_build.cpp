/*
 * Builds a NamespaceModel by sending a chain of q query texts over a CQHelper connection and
 * checking the K shape of each reply before reading it. Builder::run first asks for the namespaces
 * and their categories; only if that reply has the expected shape does a model exist at all. From
 * the categories it gathers full names into table, variable and function lists, then runs the
 * variables, tables, functions and files steps in that order, each reading into the model and only
 * reporting its own failure. The order matters: readTables takes over what the variables step
 * stored under the same name, and the files step asks only for files the functions step recorded.
 * NamespaceBuild's static methods compose the query texts, and Run turns any escaping exception
 * into one report and a null model.
 */
#include "explorer/namespace_build.h"

#include "kdb/q_string.h"

#include "explorer/builtins.h"
#include "explorer/service_query_text.h"
#include "kdb/cq_helper.h"
#include "kdb/format_k.h"
#include "kdb/k_result.h"

#include <exception>
#include <vector>

namespace tolvex {
namespace {

using namespace kdb;

// A reply that does not have the shape its query gives.
struct Malformed {};

// Symbols arrive as C strings; they are read as UTF-8.
QString symText(const char *s) {
    return QString::fromUtf8(s);
}

// Keys and values of a dictionary reply with symbol keys and a general list
// of values of the same count; an empty general list (every name filtered
// out on the server) counts as no entries.
bool entries(K x, K &keys, K &values) {
    // Both outputs are cleared first, so a false return and the two empty cases leave them null;
    // callers treat null keys as nothing to add.
    keys = values = nullptr;
    if (!x) return false;
    if (x->t == KMixed && x->n == 0) return true;
    // A dictionary needs at least its key and value lists, hence n below 2 is rejected.
    if (x->t != KDict || x->n < 2) return false;
    keys = dictKeys(x);
    values = dictValues(x);
    if (!keys || !values) return false;
    if (keys->t == KSym && keys->n == 0) {
        keys = values = nullptr;
        return true;
    }
    // Example: keys `a`b (n 2) with a general list of two values gives true; the same keys with a
    // long vector of values give false.
    return keys->t == KSym && values->t == KMixed && values->n == keys->n;
}

// Item i of a general list of exactly n items, or throws Malformed.
K itemOf(K list, int64_t n, int64_t i) {
    // Checking the count lets kK(list)[i] stay in range for every i below n, which callers keep
    // to.
    if (!list || list->t != KMixed || list->n != n) throw Malformed{};
    return kK(list)[i];
}

int shortOf(K x) {
    if (!x || x->t != -KShort) throw Malformed{};
    return x->h;
}

int64_t integerOf(K x) {
    if (!x) throw Malformed{};
    // Long, int and short atoms are all widened to int64_t; any other type throws.
    if (x->t == -KLong) return x->j;
    if (x->t == -KInt) return x->i;
    if (x->t == -KShort) return x->h;
    throw Malformed{};
}

// A symbol list given as a symbol vector, or an empty list of another type.
QStringList symbolList(K x) {
    QStringList out;
    if (!x) throw Malformed{};
    if (x->t == KSym) {
        out.reserve(x->n);
        for (int64_t i = 0; i < x->n; ++i) out.append(symText(kS(x)[i]));
        return out;
    }
    // An empty list of any non-negative type, such as () or an empty typed vector, gives no names;
    // a non-empty list that is not symbols throws.
    if (x->t >= 0 && x->n == 0) return out;
    throw Malformed{};
}

// Splits a full name at its last point: ".a.b.x" -> (".a.b", "x").
void splitName(const QString &full, QString &ns, QString &name) {
    // A name without a point gives an empty ns; ".x" gives ns "" and name "x".
    const qsizetype dot = full.lastIndexOf(u'.');
    if (dot < 0) {
        ns.clear();
        name = full;
    } else {
        ns = full.left(dot);
        name = full.mid(dot + 1);
    }
}

QString insertListGuard(const char *body) {
    // "(),"" before the final `$ makes a single name a list.
    QString b = QString::fromUtf8(body);
    // The last two characters of body are replaced by "(),`$", so a body ending "`$" becomes
    // "...(),`$" with the name list following it.
    return b.left(b.size() - 2) + QStringLiteral("(),`$");
}

// Holds references to the connection, settings and callbacks, which must outlive run; model_ is
// moved out at the end and broken_ is never reset, so each Builder serves one build.
class Builder {
  public:
    Builder(CQHelper &q, const NamespaceBuildSettings &s, const NamespaceBuild::Callbacks &cb)
        : q_(q), s_(s), cb_(cb) {}

    std::shared_ptr<NamespaceModel> run() {
        progress(QStringLiteral("Querying namespaces..."));
        const QString nsText = NamespaceBuild::NamespacesQuery(s_.timeoutSec);
        // A failure here ends the build with null, unlike the later steps.
        if (!send(nsText)) return nullptr;
        std::vector<NamespaceInfo> spaces;
        try {
            const KResult reply = q_.LastResult();
            spaces = readNamespaces(reply.get());
        } catch (const Malformed &) {
            malformed(nsText);
            return nullptr;
        }
        // The model exists only once the namespaces reply has been read whole.
        model_ = NamespaceModel::Create();
        model_->SetNamespaces(std::move(spaces));
        gatherNames();
        model_->Reserve(size_t(variables_.size() + tables_.size() + functions_.size()));

        // Each step is sent only when there are names for it, so no query goes out with an empty
        // list.
        if (!variables_.isEmpty()) {
            progress(QStringLiteral("Querying variables..."));
            step(NamespaceBuild::VariablesQuery(s_.timeoutSec, variables_, tables_), &Builder::readVariables);
        }
        if (!tables_.isEmpty()) {
            progress(QStringLiteral("Querying tables..."));
            step(NamespaceBuild::TablesQuery(s_.timeoutSec, tables_), &Builder::readTables);
        }
        if (!functions_.isEmpty()) {
            progress(QStringLiteral("Querying functions..."));
            step(NamespaceBuild::FunctionsQuery(s_.timeoutSec, functions_), &Builder::readFunctions);
        }
        if (!model_->FileTexts().empty()) {
            progress(QStringLiteral("Querying files..."));
            QStringList paths;
            for (const auto &[path, text] : model_->FileTexts()) paths.append(path);
            // files_ keeps the order of paths so that readFiles can pair reply item i with path i.
            files_ = paths;
            step(NamespaceBuild::FilesQuery(s_.timeoutSec, paths), &Builder::readFiles);
        }
        model_->PrepareTree(s_.hideReserved);
        // The last reply is released before returning, so the connection does not keep it.
        q_.ReleaseLastResult();
        return std::move(model_);
    }

  private:
    void progress(const QString &t) {
        if (cb_.progress) cb_.progress(t);
    }
    void report(const QString &t) {
        if (cb_.report) cb_.report(t);
    }
    QString onServer() const { return QStringLiteral("\nOn server: ") + s_.serverText; }

    // The console text of the last reply, cut like the text quoted with it.
    QString resultText() const {
        const KResult r = q_.LastResult();
        return r ? FormatK(r.get(), {.console = true, .limit = NamespaceBuild::QuotedLength}) : QString();
    }

    // Sends a text; false (reported) when the run failed.
    bool send(const QString &text) {
        // After a broken connection the later steps fail alike: the one
        // report said it.
        if (broken_) return false;
        const int rc = q_.Run(text);
        if (rc >= 0) return true;
        // Only RunBroken marks the connection broken; later send calls then return false without a
        // second report.
        broken_ = rc == CQHelper::RunBroken;
        // The reason is the console text of the failed run's last result.
        const QString reason = resultText();
        report(QStringLiteral("Service query failed: ") + NamespaceBuild::QuoteStart(text) +
               QStringLiteral("\nReason: ") + reason + onServer());
        return false;
    }

    void malformed(const QString &text) {
        report(QStringLiteral(
                   "Service query returned malformed result (checking .z.pg on the instance might be a "
                   "good idea): ") +
               NamespaceBuild::QuoteStart(text) + QStringLiteral("\nResult: ") + resultText() + onServer());
    }

    // One of the later steps: a failed run or a reply of another shape is
    // reported and adds nothing; the build goes on.
    void step(const QString &text, void (Builder::*read)(K)) {
        if (!send(text)) return;
        try {
            const KResult reply = q_.LastResult();
            (this->*read)(reply.get());
        } catch (const Malformed &) {
            malformed(text);
        }
    }

    // The reply maps each namespace symbol to a dictionary of category keys to name lists; any bad
    // inner shape throws and so fails the whole build.
    std::vector<NamespaceInfo> readNamespaces(K x) {
        if (!x || x->t != KDict || x->n < 2) throw Malformed{};
        K keys = dictKeys(x), values = dictValues(x);
        if (!keys || keys->t != KSym || !values || values->t != KMixed || values->n != keys->n)
            throw Malformed{};
        std::vector<NamespaceInfo> out;
        out.reserve(keys->n);
        for (int64_t i = 0; i < keys->n; ++i) {
            NamespaceInfo ns;
            ns.name = symText(kS(keys)[i]);
            K d = kK(values)[i];
            if (!d || d->t != KDict || d->n < 2) throw Malformed{};
            K ck = dictKeys(d), cv = dictValues(d);
            if (!ck || ck->t != KSym || !cv || cv->t != KMixed || cv->n != ck->n) throw Malformed{};
            for (int64_t j = 0; j < ck->n; ++j) {
                NamespaceCategory c;
                c.key = symText(kS(ck)[j]);
                // Example: key "x.Tables" gives category "Tables"; a key without a point has
                // lastIndexOf -1, so the whole key is kept.
                c.category = c.key.mid(c.key.lastIndexOf(u'.') + 1);
                c.names = symbolList(kK(cv)[j]);
                ns.categories.push_back(std::move(c));
            }
            out.push_back(std::move(ns));
        }
        return out;
    }

    // Names of categories other than those below are not queried further; each name is prefixed
    // with its namespace's Prefix().
    void gatherNames() {
        for (const NamespaceInfo &ns : model_->Namespaces()) {
            const QString prefix = ns.Prefix();
            for (const NamespaceCategory &c : ns.categories) {
                QStringList *list = nullptr;
                if (c.category == QLatin1String("Tables"))
                    list = &tables_;
                else if (c.category == QLatin1String("Variables") || c.category == QLatin1String("Constants"))
                    list = &variables_;
                else if (c.category == QLatin1String("Functions") || c.category == QLatin1String("Handlers"))
                    list = &functions_;
                if (!list) continue;
                for (const QString &name : c.names) list->append(prefix + name);
            }
        }
    }

    void readVariables(K x) {
        K keys, values;
        if (!entries(x, keys, values)) throw Malformed{};
        if (!keys) return;
        // Every entry is made before any is added, so a Malformed thrown midway leaves the model
        // unchanged.
        std::vector<std::unique_ptr<CQVariable>> made;
        made.reserve(keys->n);
        QString ns, name;
        for (int64_t i = 0; i < keys->n; ++i) {
            K v = kK(values)[i];
            // Each value must be a three-item list: type as a short atom, then count and IPC size
            // as integer atoms.
            const int type = shortOf(itemOf(v, 3, 0));
            const int64_t count = integerOf(itemOf(v, 3, 1));
            const int64_t ipc = integerOf(itemOf(v, 3, 2));
            splitName(symText(kS(keys)[i]), ns, name);
            auto e = std::make_unique<CQVariable>(name, ns, type, count, ipc);
            e->SetDescription(DescribeBuiltin(ns + u'.' + name));
            made.push_back(std::move(e));
        }
        for (auto &e : made) model_->Add(std::move(e));
    }

    void readTables(K x) {
        K keys, values;
        if (!entries(x, keys, values)) throw Malformed{};
        if (!keys) return;
        // The first pass only checks and collects rows; tables are added in a second pass, so a
        // bad row adds nothing.
        struct Row {
            QString full;
            K meta;
            int type, storage;
        };
        std::vector<Row> rows;
        rows.reserve(keys->n);
        for (int64_t i = 0; i < keys->n; ++i) {
            K v = kK(values)[i];
            K meta = itemOf(v, 3, 0);
            // The meta item must be a dictionary or a symbol atom.
            if (!meta || (meta->t != KDict && meta->t != -KSym)) throw Malformed{};
            rows.push_back(
                {symText(kS(keys)[i]), meta, shortOf(itemOf(v, 3, 1)), int(integerOf(itemOf(v, 3, 2)))});
        }
        QString ns, name;
        for (const Row &r : rows) {
            splitName(r.full, ns, name);
            int64_t count = -1, ipc = -1;
            // Take removes any entity already stored under this full name and keeps its count and
            // IPC size; otherwise both stay -1.
            if (std::unique_ptr<CQEntity> old = model_->Take(r.full)) {
                count = old->Count();
                ipc = old->IpcSize();
            }
            auto t =
                std::make_unique<CQTable>(name, ns, r.meta, CQTable::KindFrom(r.type, r.storage), count, ipc);
            // Only tables in the .z namespace get a builtin description.
            if (ns == QLatin1String(".z")) t->SetDescription(DescribeBuiltin(ns + u'.' + name));
            model_->Add(std::move(t));
        }
    }

    void readFunctions(K x) {
        K keys, values;
        if (!entries(x, keys, values)) throw Malformed{};
        if (!keys) return;
        // Check the whole reply before anything is made.
        for (int64_t i = 0; i < keys->n; ++i) {
            K v = kK(values)[i];
            // The result is discarded; the call is only for its shape check.
            shortOf(itemOf(v, 4, 0));
            K decomposition = itemOf(v, 4, 1);
            if (!decomposition || decomposition->t != KMixed) throw Malformed{};
            K refs = itemOf(v, 4, 3);
            // Item 3 must be a two-item general list; the constructor receives its item 1 before
            // item 0.
            if (!refs || refs->t != KMixed || refs->n != 2) throw Malformed{};
        }
        progress(QStringLiteral("Building cross-reference..."));
        std::vector<QString> names;
        names.reserve(keys->n);
        QString ns, name;
        for (int64_t i = 0; i < keys->n; ++i) {
            K v = kK(values)[i];
            const QString full = symText(kS(keys)[i]);
            splitName(full, ns, name);
            K refs = kK(v)[3];
            auto f = std::make_unique<CQFunction>(name, ns, kK(v)[0]->h, kK(v)[1], FormatK(kK(v)[2]),
                                                  FormatK(kK(refs)[1]), FormatK(kK(refs)[0]),
                                                  s_.hidePureIndirects);
            f->SetDescription(DescribeBuiltin(ns + u'.' + name));
            // Recorded file names are what make the files step run.
            if (!f->FileName().isEmpty()) model_->AddFile(f->FileName());
            model_->Add(std::move(f));
            names.push_back(full);
        }
        // Cross-referencing runs once, after all functions are in the model, over their names in
        // reply order.
        model_->CrossReference(names);
    }

    void readFiles(K x) {
        // The reply must have exactly one item per requested path.
        if (!x || x->t != KMixed || x->n != files_.size()) throw Malformed{};
        for (int64_t i = 0; i < x->n; ++i) {
            K b = kK(x)[i];
            // Every item must be a byte vector, a char vector or an empty general list; all are
            // checked before any text is stored.
            if (!b || !(b->t == KByte || b->t == KChar || (b->t == KMixed && b->n == 0))) throw Malformed{};
        }
        auto &texts = model_->MutableFileTexts();
        for (int64_t i = 0; i < x->n; ++i) {
            K b = kK(x)[i];
            texts[files_[i]] =
                b->t == KMixed ? QString() : QString::fromUtf8(kC(b), static_cast<qsizetype>(b->n));
        }
    }

    CQHelper &q_;
    bool broken_ = false;
    const NamespaceBuildSettings &s_;
    const NamespaceBuild::Callbacks &cb_;
    std::shared_ptr<NamespaceModel> model_;
    QStringList tables_, variables_, functions_, files_;
};

} // namespace

QString NamespaceBuild::Wrap(int timeoutSec, const QString &body) {
    return QString::fromUtf8(nsq::WrapperHead) + QString::number(timeoutSec) +
           QString::fromUtf8(nsq::WrapperTail) + body;
}

QString NamespaceBuild::QuoteName(const QString &name) {
    return QuoteQString(name);
}

QString NamespaceBuild::NameList(const QStringList &names) {
    // Example: names a and b give "(" + QuoteName("a") + ";" + QuoteName("b") + ")"; chop removes
    // the last semicolon.
    if (names.isEmpty()) return QString();
    QString out = QStringLiteral("(");
    for (const QString &n : names) out += QuoteName(n) + u';';
    out.chop(1);
    return out + u')';
}

QString NamespaceBuild::NamespacesQuery(int timeoutSec) {
    return Wrap(timeoutSec, QString::fromUtf8(nsq::NamespacesBody));
}

QString NamespaceBuild::VariablesQuery(int timeoutSec, const QStringList &variables,
                                       const QStringList &tables) {
    // Both the variable and the table names go into one text.
    return Wrap(timeoutSec, QString::fromUtf8(nsq::VariablesBody) + NameList(variables) +
                                QStringLiteral(")) except (),{x@where{1b~.Q.qp .:[x]}each x}((),(`$") +
                                NameList(tables) + QStringLiteral("))"));
}

QString NamespaceBuild::TablesQuery(int timeoutSec, const QStringList &tables) {
    return Wrap(timeoutSec, QString::fromUtf8(nsq::TablesBody) + NameList(tables));
}

QString NamespaceBuild::FunctionsQuery(int timeoutSec, const QStringList &functions) {
    return Wrap(timeoutSec, insertListGuard(nsq::FunctionsBody) + NameList(functions));
}

QString NamespaceBuild::FilesQuery(int timeoutSec, const QStringList &paths) {
    return Wrap(timeoutSec, insertListGuard(nsq::FilesBody) + NameList(paths));
}

QString NamespaceBuild::QuoteStart(const QString &text, int length) {
    // Example: with length 400, a 450-character text gives its first 400 characters plus "...".
    if (text.size() <= length) return text;
    return text.left(length) + QStringLiteral("...");
}

std::shared_ptr<NamespaceModel> NamespaceBuild::Run(CQHelper &connection,
                                                    const NamespaceBuildSettings &settings,
                                                    const Callbacks &callbacks) {
    // Exceptions thrown anywhere in the build end up here; both catch clauses fall through to one
    // generic report.
    try {
        Builder b(connection, settings, callbacks);
        return b.run();
    } catch (const std::exception &) {
    } catch (const Malformed &) {
    }
    if (callbacks.report)
        callbacks.report(QStringLiteral("Exception caught while building Namespaces tree."));
    // The last result is released on this path too, as run does on success.
    connection.ReleaseLastResult();
    return nullptr;
}

} // namespace tolvex

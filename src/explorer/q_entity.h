// Entities: what the explorer knows about each global of a q process. A
// variable, a table or a function, each built from the replies of the
// namespace service queries, plus unresolved names that functions use but
// the server does not hold. Entities hold plain text and numbers only (no K
// values), so a model built on a worker can be read anywhere once handed
// over.
#pragma once

#include "kdb/core/k.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tolvex {

// Entity kinds, which are also the explorer's icon indexes.
enum class EntityKind : int { Table = 3, Function = 4, Variable = 5, Unresolved = 7 };

// Byte width of one item of K type |type|; -1 for types without a fixed width.
int KTypeWidth(int type);
// Byte width of a meta type letter ("j" 8, "s" 4, " " and upper case -1).
int KTypeLetterWidth(QChar letter);

// Normalises the console text of a symbol list: drops a leading "enlist ",
// makes "`symbol$()" (and "()") empty, strips spaces and backticks from both
// ends and puts the separator in place of every remaining backtick.
// "`a`b" -> "a, b"; "enlist `a" -> "a".
QString NormaliseNameList(const QString &text, const QString &separator);

// A name as one line of a tree or a list: line feeds, carriage returns and
// tabs (q allows them in symbols) are shown as \n, \r and \t.
QString OneLineText(const QString &name);

// Splits a name list at commas and spaces; empty pieces are skipped.
QStringList SplitNames(const QString &text);

class CQEntity {
  public:
    CQEntity(QString name, QString ns, int valueType, int64_t count, int64_t ipcSize);
    virtual ~CQEntity();
    CQEntity(const CQEntity &) = delete;
    CQEntity &operator=(const CQEntity &) = delete;

    virtual EntityKind Kind() const = 0;
    int64_t MemorySize() const { return memorySize_; }
    int64_t IpcSize() const { return ipcSize_; }
    int ValueType() const { return valueType_; }
    int64_t Count() const { return count_; }
    // The count as a decimal number; "Unknown" when negative.
    QString CountText() const;
    // namespace + "." + name, or the name alone in the root namespace.
    QString FullName() const;

    const QString &Name() const { return name_; }
    const QString &Namespace() const { return namespace_; }
    const QString &ProblemText() const { return problem_; }
    const QString &Description() const { return description_; }
    // Full names of the functions (and projections) using this entity.
    const QStringList &Users() const { return users_; }
    // The users joined by ", ".
    QString UsersText() const { return users_.join(QStringLiteral(", ")); }

    void SetDescription(const QString &d) { description_ = d; }
    void SetProblemText(const QString &t) { problem_ = t; }
    void AddUser(const QString &fullName) { users_.append(fullName); }

  protected:
    int64_t ipcSize_;
    QString problem_;
    QString name_;
    QString namespace_;
    int valueType_;
    int64_t count_;
    int64_t memorySize_ = -1;
    QString description_;
    QStringList users_;
};

class CQVariable final : public CQEntity {
  public:
    CQVariable(QString name, QString ns, int type, int64_t count, int64_t ipcSize);
    EntityKind Kind() const override { return EntityKind::Variable; }
};

class CQTable final : public CQEntity {
  public:
    enum TableKind : int { InMemory = 0, Keyed = 1, OnDisk = 2, Splayed = 3, Partitioned = 4, Segmented = 5 };
    // meta: the keyed table `meta` gave, or a symbol atom with the error text
    // when `meta` failed (borrowed; nothing of it is kept).
    CQTable(QString name, QString ns, kdb::K meta, int tableKind, int64_t count, int64_t ipcSize);
    EntityKind Kind() const override { return EntityKind::Table; }

    int TableKindCode() const { return tableKind_; }
    const QStringList &ColumnNames() const { return columns_; }
    const QStringList &ColumnTypes() const { return types_; }
    const QStringList &ForeignKeys() const { return foreignKeys_; }
    const QStringList &Attributes() const { return attributes_; }

    // Table kind from the type (98/99) and storage code (1 memory, 2
    // splayed, 3 partitioned) of the tables query.
    static int KindFrom(int type, int storage);

  private:
    int tableKind_;
    QStringList columns_, types_, foreignKeys_, attributes_;
};

class CQFunction final : public CQEntity {
  public:
    // decomposition: item 1 of the functions reply (may be null or empty);
    // the three texts are the console texts of the free parameters, the
    // nested globals and the symbol constants. hidePureIndirects keeps only
    // the nested globals the body spells out.
    CQFunction(QString name, QString ns, int functionType, kdb::K decomposition, const QString &freeParams,
               const QString &nestedGlobals, const QString &symbolRefs, bool hidePureIndirects);
    EntityKind Kind() const override { return EntityKind::Function; }

    int FunctionType() const { return valueType_; }
    const QString &Parameters() const { return parameters_; }
    const QString &Locals() const { return locals_; }
    const QString &Globals() const { return globals_; }
    const QString &NestedGlobals() const { return nestedGlobals_; }
    const QString &SymbolReferences() const { return symbolRefs_; }
    const QString &ContextNamespace() const { return context_; }
    const QString &Body() const { return body_; }
    const QString &ProjectedLambda() const { return projectedLambda_; }
    const QString &AssignedName() const { return assignedName_; }
    const QString &FileName() const { return fileName_; }
    int64_t FileLine() const { return fileLine_; }
    const QString &Signature() const { return signature_; }
    const QString &ProjectedArguments() const { return projectedArgs_; }
    const QString &MatchedLambda() const { return matchedLambda_; }

    void SetMatchedLambda(const QString &fullName) { matchedLambda_ = fullName; }
    // A description-only entity for a built-in name the server has not set.
    static constexpr int BuiltinNotSet = 113;

    // A referenced name qualified against a context namespace the way the
    // server means it: a bare name is looked up in the context namespace,
    // and a dotted name always from the root ("app.cfg" -> ".app.cfg").
    static QString Qualify(const QString &name, const QString &context);

  private:
    QString parameters_, locals_, globals_, nestedGlobals_, symbolRefs_, context_, body_, projectedLambda_,
        assignedName_, fileName_;
    int64_t fileLine_ = -1;
    QString signature_, projectedArgs_, matchedLambda_;
};

class CQUnresolved final : public CQEntity {
  public:
    explicit CQUnresolved(const QString &fullName);
    EntityKind Kind() const override { return EntityKind::Unresolved; }
};

} // namespace tolvex

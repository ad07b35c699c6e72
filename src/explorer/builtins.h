// Short descriptions of the system names of kdb+ in .z, .h and .Q
// (".z.pg" -> "Handler: get"), shown by the explorer's properties,
// call graphs, inventories and tree.
#pragma once

#include <QString>
#include <QStringView>

#include <span>

namespace tolvex {

struct BuiltinEntry {
    QStringView name;        // full name, ".z.pg"
    QStringView description; // may be empty
};

// The description of a full name (".z.pg"), matched exactly and
// case-sensitively; an empty text when the name has none. A name of the root
// namespace (".foo") never has one.
QString DescribeBuiltin(QStringView fullName);

// True when the name has a non-empty description (the explorer creates a
// description-only entity for such names that the server has not set).
bool HasBuiltinDescription(QStringView fullName);

// Every entry, in table order (including those with an empty description).
std::span<const BuiltinEntry> BuiltinEntries();

} // namespace tolvex

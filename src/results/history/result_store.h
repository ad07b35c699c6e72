// The kept results of the "Results History" pane and the "Results Stash"
// dialog, without widgets. Each entry holds its value through one KResult
// (one reference shared with whoever else shows it: the value is never
// copied) and a copy of its result information. Dropping an entry drops that
// reference; a query worker's value then goes back through the release
// protocol of the query runner.
#pragma once

#include "kdb/k_result.h"
#include "results/result_info.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tolvex {

struct CResultWithInfo {
    KResult value;
    CResultInfo info;
};

// The history: newest first, at most a given number of entries. Entries are
// named by an id that never repeats, so a row is linked to its entry and
// never to a position.
class HistoryList {
  public:
    struct Entry {
        uint64_t id = 0;
        CResultWithInfo result;
    };

    // Puts a value at the head and drops entries from the tail past
    // maxEntries (at least 1). A null value adds nothing; returns its id (0
    // when nothing was added).
    uint64_t add(KResult value, const CResultInfo &info, int maxEntries);
    // Drops entries from the tail past maxEntries (at least 1).
    void trim(int maxEntries);
    // Drops the entries with these ids; ids not held are ignored.
    void remove(const std::vector<uint64_t> &ids);
    const Entry *find(uint64_t id) const;

    const std::vector<Entry> &entries() const { return entries_; }
    int size() const { return static_cast<int>(entries_.size()); }

  private:
    std::vector<Entry> entries_;
    uint64_t nextId_ = 1;
};

// The stash: entries in the order added, each listed under a label of its
// own. The label is the received text; a label already in use gets " (2)",
// " (3)", ... so that two results received in the same second are both
// listed and each row stands for exactly one entry.
class StashList {
  public:
    struct Entry {
        uint64_t id = 0;
        QString label;
        CResultWithInfo result;
    };

    // Appends; returns the new entry's id (0 for a null value).
    uint64_t add(KResult value, const CResultInfo &info);
    // Names an entry as the user typed it (trimmed; " (2)", " (3)", ...
    // added when another entry has the name). False when the name is empty
    // or the entry is not held: the label stays.
    bool rename(uint64_t id, const QString &name);
    // Drops an entry; returns the id of the entry to select next (the one
    // now at the same position, or the one before when it was the last; 0
    // when the stash is empty or id was not held).
    uint64_t remove(uint64_t id);
    const Entry *find(uint64_t id) const;
    int indexOf(uint64_t id) const;

    const std::vector<Entry> &entries() const { return entries_; }
    QStringList labels() const;
    int size() const { return static_cast<int>(entries_.size()); }

  private:
    std::vector<Entry> entries_;
    uint64_t nextId_ = 1;
};

} // namespace tolvex

/*
 * Keeps two lists of kept results in plain vectors: the history, newest at the front and cut to a
 * maximum, and the stash, in the order added, whose labels are kept distinct by a numeric suffix.
 * Each list hands out ids from its own counter starting at 1, so 0 can mean "nothing added" or
 * "nothing to select". Callers hold on to ids rather than positions and look entries up with find.
 */
#include "results/history/result_store.h"

#include <QSet>

#include <algorithm>

namespace tolvex {

uint64_t HistoryList::add(KResult value, const CResultInfo &info, int maxEntries) {
    if (!value) return 0;
    const uint64_t id = nextId_++;
    // Inserting at begin shifts every entry, which keeps index 0 the newest, so the trim that
    // follows removes the oldest entries.
    entries_.insert(entries_.begin(), Entry{id, {std::move(value), info}});
    trim(maxEntries);
    return id;
}

void HistoryList::trim(int maxEntries) {
    // A maxEntries of 0 or less still keeps one entry; for example, trim(0) on three entries
    // leaves only the newest.
    const size_t keep = static_cast<size_t>(std::max(1, maxEntries));
    if (entries_.size() > keep) entries_.resize(keep);
}

void HistoryList::remove(const std::vector<uint64_t> &ids) {
    // Each entry is looked up with a linear search in ids, so the cost is the number of entries
    // times the number of ids.
    std::erase_if(entries_,
                  [&](const Entry &e) { return std::find(ids.begin(), ids.end(), e.id) != ids.end(); });
}

const HistoryList::Entry *HistoryList::find(uint64_t id) const {
    for (const Entry &e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

uint64_t StashList::add(KResult value, const CResultInfo &info) {
    if (!value) return 0;
    QSet<QString> used;
    for (const Entry &e : entries_) used.insert(e.label);
    QString label = info.received;
    // Suffixes start at 2 and count up until one is free, always added to the received text and
    // not to the last candidate. With "t" and "t (2)" taken, a third "t" becomes "t (3)".
    for (int n = 2; used.contains(label); ++n) label = QStringLiteral("%1 (%2)").arg(info.received).arg(n);
    const uint64_t id = nextId_++;
    entries_.push_back(Entry{id, label, {std::move(value), info}});
    return id;
}

bool StashList::rename(uint64_t id, const QString &name) {
    const int i = indexOf(id);
    const QString wanted = name.trimmed();
    if (i < 0 || wanted.isEmpty()) return false;
    QSet<QString> used;
    // The entry's own label is left out of the used set, so renaming an entry to its current name
    // keeps the name without a suffix.
    for (const Entry &e : entries_)
        if (e.id != id) used.insert(e.label);
    QString label = wanted;
    for (int n = 2; used.contains(label); ++n) label = QStringLiteral("%1 (%2)").arg(wanted).arg(n);
    entries_[static_cast<size_t>(i)].label = label;
    return true;
}

uint64_t StashList::remove(uint64_t id) {
    const int i = indexOf(id);
    if (i < 0) return 0;
    entries_.erase(entries_.begin() + i);
    if (entries_.empty()) return 0;
    // After the erase, i names the entry that followed the removed one; when the last entry was
    // removed, min clamps to the new last. Removing index 2 of three leaves size 2, so the id at
    // index 1 is returned.
    return entries_[static_cast<size_t>(std::min(i, size() - 1))].id;
}

const StashList::Entry *StashList::find(uint64_t id) const {
    const int i = indexOf(id);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)];
}

int StashList::indexOf(uint64_t id) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id == id) return static_cast<int>(i);
    return -1;
}

QStringList StashList::labels() const {
    QStringList out;
    for (const Entry &e : entries_) out << e.label;
    return out;
}

} // namespace tolvex

// What travels with a shown result: where it came from and when. The grid
// keeps one with what it shows; the history and the stash keep copies.
#pragma once

#include <QString>
#include <cstdint>

namespace tolvex {

struct CResultInfo {
    int32_t roundtrip = 0; // milliseconds the query (or file load) took
    int64_t size = 0;      // memory growth while the result was received, bytes
    QString server;        // connection string, or "Loaded locally"
    QString query;         // query text or load description
    QString received;      // when it arrived, already formatted

    bool operator==(const CResultInfo &) const = default;
};

// The current time in UTC in the locale's long date and time form followed
// by " GMT", as the received text of a fresh result.
QString FormatReceivedNow();

} // namespace tolvex

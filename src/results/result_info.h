// What travels with a shown result: where it came from and when. The grid
// keeps one with what it shows; the history and the stash keep copies.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace tolvex {

struct CResultInfo {
    int32_t roundtrip = 0;   // milliseconds the query (or file load) took
    int64_t size = 0;        // memory growth while the result was received, bytes
    QString server;          // connection string, or "Loaded locally"
    QString query;           // query text or load description
    QString received;        // when it arrived, already formatted
    qint64 receivedMs = 0;   // when it arrived, ms since the epoch; 0 unknown
    int64_t replyBytes = -1; // the reply message's size on the wire; -1 unknown

    bool operator==(const CResultInfo &) const = default;
};

// The current time in UTC in the locale's long date and time form followed
// by " GMT", as the received text of a fresh result.
QString FormatReceivedNow();
// Sets received (as FormatReceivedNow) and receivedMs to now.
void StampReceivedNow(CResultInfo &info);
// The arrival in the local time zone, short: "14:05:09" today, "Dec 12
// 14:05:09" before; the received text when the time is unknown.
QString ShortReceivedText(const CResultInfo &info);

} // namespace tolvex

// Internals shared by the K object, serialisation and compression code of
// the kdb+ layer. Not part of the public interface (k.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kdb/core/k.h"

namespace kdb::detail {

// Allocation flags kept in k0::m.
enum : uint8_t {
    // Symbol vector whose strings live in a block allocated with the vector,
    // right after the pointer array.
    MSymBlob = 1,
    // Vector grown by appending: its capacity is the next power of two of n.
    MGrown = 2,
};

// Allocates an object of type t with `payload` bytes after the header; the
// header is set (r = 0, u = 0, m = 0, value zeroed), the payload is not.
// Null when memory is short.
K allocObject(int t, size_t payload);

// Vector or list of n items whose payload is left uninitialised (callers
// fill every item), with `extra` more bytes after the items. Null when memory
// is short or n is negative.
K allocVector(int t, int64_t n, size_t extra = 0);

// Symbol atom / error object holding a copy of n bytes of text.
K textAtom(int t, const char *text, size_t n);

// Count of a list-like value for dictionary and table checks: vectors and
// lists their n, tables their row count, dictionaries their key count; -1
// for anything else.
int64_t countOf(K x);

// A column dictionary fit for a table: symbol names, a general list of
// columns of one length, each a vector or a general list.
bool validTableDict(K d);

// Deepest nesting that serialisation accepts, in both directions.
inline constexpr int MaxDepth = 4096;

// Decodes one message body (the bytes after the 8-byte header) in the given
// byte order. largeCounts allows the 64-bit vector counts of messages over
// 2 GB. Returns an error object for bad input, null when memory ran out.
K decodeBody(const uint8_t *body, size_t len, bool littleEndian, bool largeCounts);

// Decodes a whole message (header included, compressed or not). Returns
// null with `why` set ("badmsg: ...") when the message is malformed, and
// null with `why` empty when memory ran out; never an error object of its
// own making, so that an error the sender meant is told apart.
// discardRead: msg is a buffer the caller frees right after (allocated by
// malloc or mmap, not shared); the pages already decoded are given back to
// the system while the rest is decoded, and msg must not be read after.
K decodeMessage(const uint8_t *msg, size_t len, std::string &why, bool discardRead = false);

// Decompresses a compressed message into `out`, which must have room for the
// uncompressed length that compressedInfo reports. Writes the whole message,
// header included.
struct CompressedInfo {
    uint64_t uncompressedLen = 0;
    size_t streamStart = 0;
};
// Validates the header of a compressed message and reports the uncompressed
// length; false when the header is corrupt or the length absurd.
bool compressedInfo(const uint8_t *msg, size_t len, CompressedInfo &info);
bool decompressInto(const uint8_t *msg, size_t len, const CompressedInfo &info, uint8_t *out);

} // namespace kdb::detail

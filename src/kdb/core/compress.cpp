// IPC message compression: the byte-pair table scheme that kdb+ processes
// speak. The compressor keeps exactly the table that the decompressor
// rebuilds, so every copy it emits refers to a position the other side knows.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "kdb/core/k.h"
#include "kdb/core/kinternal.h"

namespace kdb {

namespace {

constexpr bool HostLittle = std::endian::native == std::endian::little;

uint32_t get32(const uint8_t *p, bool little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return little == HostLittle ? v : __builtin_bswap32(v);
}
uint64_t get64(const uint8_t *p, bool little) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return little == HostLittle ? v : __builtin_bswap64(v);
}
void put32(uint8_t *p, uint32_t v, bool little) {
    if (little != HostLittle) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
void put64(uint8_t *p, uint64_t v, bool little) {
    if (little != HostLittle) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// Writes an 8-byte plain message header for a message of `total` bytes.
void plainHeader(uint8_t *out, const uint8_t *from, uint64_t total) {
    bool little = from[0] == 1;
    out[0] = from[0];
    out[1] = from[1];
    out[2] = 0;
    out[3] = static_cast<uint8_t>(total >> 32);
    put32(out + 4, static_cast<uint32_t>(total), little);
}

// Most output one stream byte can stand for: a group of a flag byte and eight
// two-byte copies of 257 bytes each.
constexpr uint64_t MaxExpansion = (8 * 257 + 16) / 17;

} // namespace

namespace detail {

bool compressedInfo(const uint8_t *msg, size_t len, CompressedInfo &info) {
    if (!msg || len < 12 || msg[0] > 1) return false;
    bool little = msg[0] == 1;
    uint64_t declared = (static_cast<uint64_t>(msg[3]) << 32) | get32(msg + 4, little);
    if (declared != len) return false;
    if (msg[2] == 1) {
        info.uncompressedLen = get32(msg + 8, little);
        info.streamStart = 12;
    } else if (msg[2] == 2) {
        if (len < 16) return false;
        info.uncompressedLen = get64(msg + 8, little);
        info.streamStart = 16;
    } else {
        return false;
    }
    uint64_t stream = len - info.streamStart;
    if (info.uncompressedLen < 8 || info.uncompressedLen > MaxMessageLarge ||
        info.uncompressedLen - 8 > stream * MaxExpansion)
        return false;
    if constexpr (sizeof(size_t) < 8) {
        if (info.uncompressedLen > SIZE_MAX) return false;
    }
    return true;
}

bool decompressInto(const uint8_t *msg, size_t len, const CompressedInfo &info, uint8_t *out) {
    const size_t total = static_cast<size_t>(info.uncompressedLen);
    plainHeader(out, msg, total);
    size_t table[256] = {};
    const uint8_t *in = msg;
    size_t s = info.streamStart; // stream position
    size_t d = 8;                // output position
    size_t p = 8;                // next output position to record
    unsigned flags = 0, bit = 0;
    while (d < total) {
        if (bit == 0) {
            if (s >= len) return false;
            flags = in[s++];
            bit = 1;
        }
        if (flags & bit) {
            if (len - s < 2) return false;
            size_t r = table[in[s]];
            size_t n = in[s + 1];
            s += 2;
            if (total - d < n + 2) return false;
            out[d] = out[r];
            out[d + 1] = out[r + 1];
            d += 2;
            while (p + 1 < d) {
                table[out[p] ^ out[p + 1]] = p;
                ++p;
            }
            // The source may run into the bytes being written: copy byte by
            // byte unless the two ranges are apart.
            const uint8_t *src = out + r + 2;
            uint8_t *dst = out + d;
            if (d - (r + 2) >= n) {
                std::memcpy(dst, src, n);
            } else {
                for (size_t m = 0; m < n; ++m) dst[m] = src[m];
            }
            d += n;
            p = d;
        } else {
            if (s >= len) return false;
            out[d++] = in[s++];
            while (p + 1 < d) {
                table[out[p] ^ out[p + 1]] = p;
                ++p;
            }
        }
        bit = (bit << 1) & 0xff;
    }
    return true;
}

} // namespace detail

bool decompressMessage(const uint8_t *msg, size_t len, std::string &out) {
    if (!msg || len < 8) return false;
    if (msg[2] == 0) {
        out.assign(reinterpret_cast<const char *>(msg), len);
        return true;
    }
    detail::CompressedInfo info;
    if (!detail::compressedInfo(msg, len, info)) return false;
    try {
        out.resize(static_cast<size_t>(info.uncompressedLen));
    } catch (const std::bad_alloc &) {
        reportAllocFailure(static_cast<size_t>(info.uncompressedLen));
        return false;
    }
    if (!detail::decompressInto(msg, len, info, reinterpret_cast<uint8_t *>(out.data()))) {
        out.clear();
        return false;
    }
    return true;
}

std::string compressMessage(const uint8_t *in, size_t len) {
    if (!in || len <= 16 || in[0] > 1 || in[2] != 0) return {};
    const bool little = in[0] == 1;
    // A header that does not describe the message cannot be restored.
    if (((static_cast<uint64_t>(in[3]) << 32) | get32(in + 4, little)) != len) return {};
    const bool large = len > MaxMessageSmall;
    const size_t head = large ? 16 : 12;
    // The compressed message must come under half the size.
    const size_t limit = (len - 1) / 2;
    if (limit <= head + 1) return {};
    std::vector<uint8_t> out(limit + 20);
    uint8_t *o = out.data();
    size_t op = head;
    size_t table[256] = {};
    size_t s = 8, p = 8, flagAt = 0;
    unsigned bit = 0;
    while (s < len) {
        if (bit == 0) {
            // A whole group (flag and eight copies) fits in the slack.
            if (op > limit) return {};
            flagAt = op++;
            o[flagAt] = 0;
            bit = 1;
        }
        size_t r = 0;
        uint8_t h = 0;
        if (s + 1 < len) {
            h = in[s] ^ in[s + 1];
            r = table[h];
        }
        if (r != 0 && in[r] == in[s] && in[r + 1] == in[s + 1]) {
            size_t n = 0;
            size_t maxN = len - s - 2;
            if (maxN > 255) maxN = 255;
            while (n < maxN && in[r + 2 + n] == in[s + 2 + n]) ++n;
            o[flagAt] |= static_cast<uint8_t>(bit);
            o[op++] = h;
            o[op++] = static_cast<uint8_t>(n);
            s += 2;
            while (p + 1 < s) {
                table[in[p] ^ in[p + 1]] = p;
                ++p;
            }
            s += n;
            p = s;
        } else {
            o[op++] = in[s++];
            while (p + 1 < s) {
                table[in[p] ^ in[p + 1]] = p;
                ++p;
            }
        }
        bit = (bit << 1) & 0xff;
    }
    if (op > limit) return {};
    o[0] = in[0];
    o[1] = in[1];
    o[2] = large ? 2 : 1;
    o[3] = static_cast<uint8_t>(static_cast<uint64_t>(op) >> 32);
    put32(o + 4, static_cast<uint32_t>(op), little);
    if (large)
        put64(o + 8, len, little);
    else
        put32(o + 8, static_cast<uint32_t>(len), little);
    return std::string(reinterpret_cast<const char *>(o), op);
}

} // namespace kdb

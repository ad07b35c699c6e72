// libFuzzer target: a whole incoming message, plain or compressed. Unless
// bit 7 of the message-type byte is set, the header's length is made to match
// the input so that the fuzzer spends its time past the length check.
// Plain messages that compress must decompress to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/kdb/core/ktest_util.h"
#include "kdb/core/k.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> msg(data, data + size);
    if (size >= 8 && !(msg[1] & 0x80)) {
        uint32_t n = static_cast<uint32_t>(size);
        msg[3] = 0;
        if (msg[0] == 0) {
            msg[4] = uint8_t(n >> 24), msg[5] = uint8_t(n >> 16), msg[6] = uint8_t(n >> 8),
            msg[7] = uint8_t(n);
        } else {
            std::memcpy(&msg[4], &n, 4);
        }
    }
    kdb::K x = kdb::d9(msg.data(), msg.size());
    if (!x) {
        if (kdb::lastError() != "wsfull") std::abort(); // an error object at worst
        return 0;
    }
    std::string plain;
    bool ok = kdb::decompressMessage(msg.data(), msg.size(), plain);
    if (ok && size >= 8 && msg[2] != 0) {
        // The decompressed message decodes to the same value.
        kdb::K y = kdb::d9(reinterpret_cast<const uint8_t *>(plain.data()), plain.size());
        std::string why;
        if (!ktest::equal(x, y, why)) std::abort();
        kdb::r0(y);
    }
    if (size >= 8 && msg[2] == 0) {
        std::string packed = kdb::compressMessage(msg.data(), msg.size());
        if (!packed.empty()) {
            std::string back;
            if (!kdb::decompressMessage(reinterpret_cast<const uint8_t *>(packed.data()), packed.size(),
                                        back) ||
                back.size() != msg.size() || std::memcmp(back.data(), msg.data(), msg.size()) != 0)
                std::abort();
        }
    }
    kdb::r0(x);
    return 0;
}

// libFuzzer target: one message body in either byte order. The first input
// byte picks the byte order (bit 0) and whether 64-bit vector counts are
// allowed (bit 1). Whatever decodes must encode and decode back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/kdb/core/ktest_util.h"
#include "kdb/core/k.h"
#include "kdb/core/kinternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    bool little = data[0] & 1, large = data[0] & 2;
    kdb::K x = kdb::detail::decodeBody(data + 1, size - 1, little, large);
    if (!x) {
        if (kdb::lastError() != "wsfull") std::abort(); // an error object at worst
        return 0;
    }
    if (x->t != kdb::KError) {
        kdb::K bytes = kdb::b9(3, x);
        if (!bytes) std::abort();
        kdb::K y = kdb::d9(bytes);
        std::string why;
        if (!ktest::equal(x, y, why)) std::abort();
        kdb::r0(y);
        kdb::r0(bytes);
    }
    kdb::r0(x);
    return 0;
}

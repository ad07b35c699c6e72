// Message compression: the decompression procedure of kdb+ on hand-made
// streams, and compressor output that it restores exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kdb/core/k.h"
#include "kdb/core/ktest_util.h"

using namespace kdb;

namespace {

std::vector<uint8_t> plainMessage(const std::string &body, uint8_t order = 1) {
    uint32_t n = static_cast<uint32_t>(body.size() + 8);
    std::vector<uint8_t> m(n);
    m[0] = order;
    m[1] = 2;
    for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(n >> (8 * (order == 1 ? i : 3 - i)));
    std::memcpy(m.data() + 8, body.data(), body.size());
    return m;
}

std::string decompress(const std::string &c) {
    std::string out;
    EXPECT_TRUE(decompressMessage(reinterpret_cast<const uint8_t *>(c.data()), c.size(), out));
    return out;
}

TEST(Compress, HandMadeStreamFollowsTheTableRules) {
    // Items: literals b s a b; copy (h = a^b, 1 more byte) which overlaps its
    // own output; literals p z; copy (h = b^s). The pair (a, p) at the end of
    // the first copy's extra bytes has the same XOR as (b, s) but must never
    // be recorded, so the last copy gives "bs".
    const uint8_t stream[] = {0x90, 'b', 's', 'a', 'b', 0x03, 0x01, 'p', 'z', 0x11, 0x00};
    std::string msg = {1, 2, 1, 0, 12 + 11, 0, 0, 0, 8 + 11, 0, 0, 0};
    msg.append(reinterpret_cast<const char *>(stream), sizeof stream);
    std::string out = decompress(msg);
    ASSERT_EQ(out.size(), 19u);
    EXPECT_EQ(out.substr(8), "bsababapzbs");
    // The plain header: same order and message type, length of the whole.
    EXPECT_EQ(ktest::toHex(reinterpret_cast<const uint8_t *>(out.data()), 8), "0102000013000000");
}

TEST(Compress, RoundTripsRestoreTheInputExactly) {
    std::mt19937 rng(7);
    std::vector<std::string> bodies;
    bodies.push_back(std::string(100000, 'x')); // long overlapping runs
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "select from trade where sym=`IBM, price>" + std::to_string(i % 97) + "\n";
    bodies.push_back(text);
    std::string mixed; // compressible stretches between random ones
    for (int i = 0; i < 200; ++i) {
        if (i % 5 == 0)
            for (int j = 0; j < 300; ++j) mixed += static_cast<char>(rng());
        else
            for (int j = 0; j < 30; ++j) mixed += "IBM " + std::to_string(100 + (i * j) % 7) + ".25;";
    }
    bodies.push_back(mixed);
    std::string pairs; // runs whose byte pairs share their XORs: ab, ba, ps, sp
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 10 + i % 40; ++j) pairs += i % 2 ? "ab" : "ps";
        pairs += static_cast<char>("abps"[rng() % 4]);
    }
    bodies.push_back(pairs);
    for (const std::string &body : bodies) {
        SCOPED_TRACE(body.substr(0, 20));
        for (uint8_t order : {uint8_t(1), uint8_t(0)}) {
            std::vector<uint8_t> m = plainMessage(body, order);
            std::string c = compressMessage(m.data(), m.size());
            ASSERT_FALSE(c.empty());
            EXPECT_LT(c.size() * 2, m.size());
            EXPECT_EQ(c[0], static_cast<char>(order));
            EXPECT_EQ(c[1], 2);
            EXPECT_EQ(c[2], 1);
            EXPECT_EQ(decompress(c), std::string(m.begin(), m.end()));
        }
    }
}

TEST(Compress, RefusesWhatDoesNotHalve) {
    std::mt19937 rng(1);
    std::string noise;
    for (int i = 0; i < 10000; ++i) noise += static_cast<char>(rng());
    std::vector<uint8_t> m = plainMessage(noise);
    EXPECT_TRUE(compressMessage(m.data(), m.size()).empty());
    // A message already compressed is not compressed again.
    std::vector<uint8_t> runs = plainMessage(std::string(5000, 'a'));
    std::string c = compressMessage(runs.data(), runs.size());
    ASSERT_FALSE(c.empty());
    EXPECT_TRUE(compressMessage(reinterpret_cast<const uint8_t *>(c.data()), c.size()).empty());
    // Nor is one whose header length disagrees with its size: its header could
    // not be restored (found by fuzzing).
    for (int at : {3, 5}) {
        std::vector<uint8_t> wrong = runs;
        wrong[at] ^= 1;
        EXPECT_TRUE(compressMessage(wrong.data(), wrong.size()).empty()) << at;
    }
}

} // namespace

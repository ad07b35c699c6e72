/*
 * Checks that FormatRoundtrip turns a millisecond count into zero-padded text: bare milliseconds
 * below a second, minutes and seconds below an hour, hours above that, with whole days dropped.
 */
#include "kdb/format_roundtrip.h"

#include <gtest/gtest.h>

TEST(FormatRoundtrip, Cases) {
    const struct {
        int64_t ms;
        const char *text;
    } cases[] = {
        {0, "000ms"},
        {5, "005ms"},
        {7, "007ms"},
        {999, "999ms"},
        {1000, "00:01.000"},
        {61234, "01:01.234"},
        {3600001, "01:00:00.001"},
        {3661000, "01:01:01.000"},
        {3723004, "01:02:03.004"},
        // hours are counted within a day
        {86400000 + 5000, "00:05.000"},
    };
    // Streaming c.ms makes a failure name its input.
    for (const auto &c : cases) EXPECT_EQ(tolvex::FormatRoundtrip(c.ms).toStdString(), c.text) << c.ms;
}

/*
 * Encodes each date and time, decodes it back, and checks every field and the weekday, where
 * Sunday is 1 and Saturday is 7.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"

TEST(DateTime, EncodeDecodeRoundTripAndWeekday) {
    struct Case {
        int y, mo, d, h, mi, s, dow;
    };
    // The cases cover day zero, two ordinary Sundays and a leap day in a century year.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 7},    // day zero was a Saturday
        {2025, 1, 5, 9, 3, 7, 1},      // Sunday
        {2026, 3, 1, 0, 0, 0, 1},      // Sunday
        {2000, 2, 29, 23, 59, 59, 3},  // leap day, Tuesday
    };
    for (const auto& c : cases) {
        auto p = datetime::Decode(datetime::Encode(c.y, c.mo, c.d, c.h, c.mi, c.s));
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.mo);
        EXPECT_EQ(p.day, c.d);
        EXPECT_EQ(p.hour, c.h);
        EXPECT_EQ(p.minute, c.mi);
        EXPECT_EQ(p.second, c.s);
        EXPECT_EQ(p.dayOfWeek, c.dow) << c.y << "-" << c.mo << "-" << c.d;
    }
}

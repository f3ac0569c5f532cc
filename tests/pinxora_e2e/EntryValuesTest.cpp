// The values that travel through the host's scripting: a played amount is clamped into the
// int16 the parameters hold (it used to wrap), dispositions map as the enumeration says.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pinxora.h"

TEST(EntryValues, PlayedAmountIsClampedBeforeItBecomesInt16) {
    const struct {
        double played;
        int16_t expected;
    } cases[] = {
        {50.0, 50}, {99.9, 99}, {-3.5, -3}, {40000.0, 32767}, {1e12, 32767}, {-1e12, -32768},
        {std::numeric_limits<double>::infinity(), 32767}, {std::nan(""), 7 /* keeps the current value */},
    };
    for (const auto& c : cases) EXPECT_EQ(percentFromScript(c.played, 7), c.expected) << c.played;
}

TEST(EntryValues, DispositionEnumeration) {
    for (int d : {0, 1, 2, 3}) EXPECT_EQ(ScriptToDialog(DialogToScript(static_cast<int16_t>(d))), d);
    EXPECT_EQ(DialogToScript(7), kDisposition1);
    EXPECT_EQ(DialogToScript(-1), kDisposition1);
    EXPECT_EQ(ScriptToDialog('moD9'), 1);
}

/*
 * Checks size arithmetic that remembers an overflow, and text escaping that makes control bytes
 * visible while valid printable UTF-8 passes through.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "foundation/Printable.h"
#include "foundation/Sizes.h"

namespace {

TEST(Sizes, ProductsAndSumsThatPassSizeMaxStayMarked) {
    EXPECT_EQ(fdn::sizeOf(3508, 3508, 4, 2).get(), size_t(3508) * 3508 * 8);
    // With a 64-bit size_t, 2^32 × 2^32 is 2^64, which plain multiplication wraps to 0, so only
    // the kept mark can reveal it.
    const auto huge = fdn::sizeOf(int64_t(1) << 32, int64_t(1) << 32, 2);
    EXPECT_FALSE(huge.ok());
    // Once overflowed, nothing later in the sum makes it look sound again.
    EXPECT_FALSE((huge * fdn::Size(0) + fdn::Size(1)).ok());
    EXPECT_EQ(huge.saturated(), std::numeric_limits<size_t>::max());
    // A negative factor is refused, not converted to a huge unsigned one.
    EXPECT_FALSE(fdn::sizeOf(-1, 10).ok());
    EXPECT_FALSE((fdn::Size(std::numeric_limits<size_t>::max()) + fdn::Size(1)).ok());
    // The limit is inclusive: 1,000,000 passes, 1,001,000 does not.
    EXPECT_TRUE(fdn::sizeOf(1000, 1000).within(1000000));
    EXPECT_FALSE(fdn::sizeOf(1000, 1001).within(1000000));
}

TEST(Printable, ControlBytesAreShownNotObeyed) {
    // A backslash stays single, so escaped output cannot be decoded back unambiguously.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain/path name.png", "plain/path name.png"},
        {"a\x1b[7mb", "a\\x1B[7mb"},
        {"x\nsaved: fake", "x\\nsaved: fake"},
        {"tab\there\r", "tab\\there\\r"},
        {"del\x7f", "del\\x7F"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},  // é and a CJK character kept
        {"c1 \xc2\x9b", "c1 \\u009B"},                              // U+009B, the 8-bit CSI
        {"bad \xff\xc3", "bad \\xFF\\xC3"},                         // not UTF-8
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(fdn::printable(c.in), c.out) << c.in;
}

}  // namespace

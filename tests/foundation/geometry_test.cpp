// The checked geometry that the host's editing events and the repeat's check before it plays
// share: a copy's bounds scaled and turned, and the host's limits.
#include <foundation/Geometry.h>

#include <gtest/gtest.h>

namespace {

// Whole pixels around the turned rectangle, its centre kept: 1,310 × 299,999 turned by 0.5°
// needs 300,001 columns, one past the host's side. Quarter turns are exact, half a pixel
// towards the top left where the sides differ by an odd count.
TEST(Geometry, ACopyTurnedIsBoxedInWholePixelsAboutItsCentre) {
    const fdn::Bounds wide{0, 0, 1310, 299999};
    const fdn::Bounds t = fdn::turned(wide, 0.5);
    EXPECT_EQ(t.width(), 300001);
    EXPECT_EQ(t.height(), 3928);
    EXPECT_FALSE(fdn::fits(t));
    EXPECT_EQ(fdn::turned(fdn::Bounds{3, 4, 5, 7}, 90), (fdn::Bounds{2, 4, 5, 6}));
    EXPECT_EQ(fdn::turned(fdn::Bounds{3, 4, 5, 7}, -270), fdn::turned(fdn::Bounds{3, 4, 5, 7}, 90));
}

// Scaled about the centre, each side rounded and at least one pixel; past every limit it
// saturates instead of overflowing.
TEST(Geometry, ACopyScaledKeepsItsCentreAndSaturatesPastTheLimits) {
    EXPECT_EQ(fdn::scaled(fdn::Bounds{0, 0, 4, 6}, 50, 50), (fdn::Bounds{1, 1, 3, 4}));
    EXPECT_EQ(fdn::scaled(fdn::Bounds{0, 0, 4, 6}, 1e-9, 1e-9).width(), 1);
    EXPECT_FALSE(fdn::fits(fdn::scaled(fdn::Bounds{0, 0, 300000, 300000}, 1e300, 1e300)));
}

}  // namespace

// The work picture goes through its states and refuses what its state does not allow: the
// pixels as read are not handed out while the result is drawn over them, an opaque read that
// cannot be read again is never drawn over, and what it shows in the data block is its own.
#include "EngineFixture.h"

using fixture::Engine;

namespace {

TEST_F(Engine, TheWorkPictureRefusesAUseItsStateDoesNotAllow) {
    WorkPicture& work = px->workPicture();
    EXPECT_TRUE(work.empty());
    EXPECT_EQ(work.asRead(), nullptr);
    EXPECT_EQ(work.holdResult(), nullptr);

    uint8_t* rgba = makeWorkImage(4, 2);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(work.state(), WorkPicture::State::Read);
    EXPECT_EQ(gMyData->workImageRGBA.get(), rgba);
    EXPECT_EQ(work.asRead(), rgba);
    EXPECT_EQ(work.coverage(), rgba);
    // Not known to be read again: the result is not drawn over it.
    EXPECT_EQ(work.holdResult(), nullptr);
    EXPECT_EQ(work.toReadAgain(), nullptr);

    work.setReadAgain(true);
    EXPECT_EQ(work.holdResult(), rgba);
    EXPECT_TRUE(work.holdsResult());
    EXPECT_EQ(work.asRead(), nullptr) << "the pixels hold the result";
    EXPECT_EQ(work.coverage(), nullptr) << "an opaque read's coverage is 255 everywhere";
    EXPECT_EQ(work.holdResult(), nullptr) << "the result is already there";
    EXPECT_EQ(work.toReadAgain(), rgba);
    work.readAgainDone();
    EXPECT_EQ(work.asRead(), rgba);

    // Translucent pixels are needed for their coverage; shown ones are a picture's.
    EXPECT_FALSE(work.releaseIfNoCoverage(false, false));
    EXPECT_FALSE(work.releaseIfNoCoverage(true, true));
    EXPECT_TRUE(work.releaseIfNoCoverage(true, false));
    EXPECT_TRUE(work.empty());
    EXPECT_EQ(gMyData->workImageRGBA.get(), nullptr);
    EXPECT_EQ(work.asRead(), nullptr);
}

}  // namespace

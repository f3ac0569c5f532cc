/*
 * Pins down three small helpers by exact value: hex digits and the byte swap of a 16-bit word, the
 * bounded big-endian reader, and a list row that carries its scroll fraction. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include "common/BigEndianCursor.h"
#include "common/ByteOrder.h"
#include "common/FoundEntry.h"

using namespace common;

TEST(ByteOrder, HexDigitsAndWordSwap) {
  struct Case {
    int16_t value;
    const char* hex;
  } cases[] = {{0, "00"}, {9, "09"}, {10, "0A"}, {0x80, "80"}, {255, "FF"}, {0x1AB, "AB"}};
  for (const auto& c : cases) {
    uint8_t out[3] = {0, 0, 0};
    // Two digits and a closing zero fill the buffer, and only the low byte counts: 0x1AB gives
    // "AB".
    SetHexValue(out, c.value);
    EXPECT_STREQ(reinterpret_cast<const char*>(out), c.hex) << c.value;
  }
  int16_t w = 0x1234;
  SmalToBig(&w);
  EXPECT_EQ(w, 0x3412);
  // 0xFF00 is negative as int16_t, so a swap that let the sign spread would give 0xFFFF here.
  w = int16_t(0xFF00);
  SmalToBig(&w);
  EXPECT_EQ(w, 0x00FF);
}

TEST(BigEndianCursor, ReadsNeverPassTheEnd) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  BigEndianCursor c(bytes, sizeof bytes);
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  ASSERT_TRUE(c.readU32(u32));
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_FALSE(c.readU16(u16));
  EXPECT_EQ(u16, 0) << "a failed read writes nothing";
  EXPECT_EQ(c.position(), 4u) << "a failed read does not move";
  EXPECT_FALSE(c.skip(2));
  // A wrapping sum would let this through: 4 + SIZE_MAX is 3, inside the five bytes.
  EXPECT_FALSE(c.skip(SIZE_MAX));
  uint8_t u8 = 0;
  EXPECT_TRUE(c.readU8(u8));
  EXPECT_EQ(u8, 0x9A);
  EXPECT_TRUE(c.atEnd());
  EXPECT_FALSE(c.seek(6));
  EXPECT_TRUE(c.seek(1));
  int16_t i16 = 0;
  EXPECT_TRUE(c.readI16(i16));
  EXPECT_EQ(i16, 0x3456);
  BigEndianCursor none(nullptr, 10);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.readU8(u8));
}

TEST(FoundEntry, ScrollValueIsTheRowsFractionOfTheList) {
  EXPECT_DOUBLE_EQ(FoundEntry::atRow(250, 1000).scrollValue(), 0.25);
  EXPECT_EQ(FoundEntry::atRow(250, 1000).position(), 250);
  EXPECT_DOUBLE_EQ(FoundEntry64::atRow(1, 3).scrollValue(), double(1.0f / 3.0f)) << "worked out in single precision";
  const FoundEntry plain;
  EXPECT_EQ(plain.position(), 0);
  EXPECT_EQ(plain.scrollValue(), 0.0);
}

// MacRoman <-> UTF-8.
#include <gtest/gtest.h>

#include <set>

#include "toolkit/Foundation.h"

namespace {

TEST(MacRoman, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  // Byte 0 is part of the string, so the conversions must go by length and not stop at a
  // terminator.
  for (int b = 0; b < 256; ++b) all += char(b);
  const std::string utf8 = tk::macRomanToUtf8(all);
  // Starts at the opposite of the expected result, so the check fails if the call does not set it.
  bool lossless = false;
  EXPECT_EQ(tk::utf8ToMacRoman(utf8, '?', &lossless), all);
  EXPECT_TRUE(lossless);
  // The table is a bijection: 256 distinct code points.
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) seen.insert(tk::macRomanToUnicode(uint8_t(b)));
  EXPECT_EQ(seen.size(), 256u);
}

TEST(MacRoman, KnownCharacters) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x41, "A"},          {0x80, "\xC3\x84"},     {0x8E, "\xC3\xA9"},     {0xA5, "\xE2\x80\xA2"},
      {0xB5, "\xC2\xB5"},   {0xBD, "\xCE\xA9"},     {0xC9, "\xE2\x80\xA6"}, {0xCA, "\xC2\xA0"},
      {0xD2, "\xE2\x80\x9C"}, {0xDB, "\xE2\x82\xAC"}, {0xDE, "\xEF\xAC\x81"}, {0xF0, "\xEF\xA3\xBF"},
      {0xFF, "\xCB\x87"},
  };
  // Each pair is checked in both directions; the byte is printed as a hex number because a char
  // would print as a raw symbol.
  for (const auto& c : cases) {
    EXPECT_EQ(tk::macRomanToUtf8(std::string(1, char(c.byte))), c.utf8) << std::hex << int(c.byte);
    EXPECT_EQ(tk::utf8ToMacRoman(c.utf8), std::string(1, char(c.byte))) << std::hex << int(c.byte);
  }
  // The alert button title with the micro sign.
  EXPECT_EQ(tk::utf8ToMacRoman("no\xC2\xB5" "emory"), "no\xB5" "emory");
}

// A well-formed character that MacRoman lacks gives one replacement whatever its length, as does a
// sequence cut short. Overlong and surrogate forms give one for each byte: C0 AF becomes two and
// ED A0 80 three.
TEST(MacRoman, CharactersItLacksAndBadUtf8BecomeTheReplacement) {
  struct Case {
    const char* utf8;
    const char* want;
  } cases[] = {
      {"a\xE4\xB8\xAD" "b", "a?b"},         // CJK
      {"\xF0\x9F\x98\x80", "?"},            // emoji (4 bytes)
      {"x\xFFy", "x?y"},                    // stray byte
      {"\xC3", "?"},                        // cut sequence
      {"\xC0\xAF", "??"},                   // overlong
      {"\xED\xA0\x80", "???"},              // surrogate
  };
  for (const auto& c : cases) {
    bool lossless = true;
    EXPECT_EQ(tk::utf8ToMacRoman(c.utf8, '?', &lossless), c.want) << c.utf8;
    EXPECT_FALSE(lossless);
  }
  // This mapping is one-way, since byte 0xBD converts back to U+03A9 and not to U+2126.
  EXPECT_EQ(tk::unicodeToMacRoman(0x2126), 0xBD);  // ohm sign folds onto omega
}

}  // namespace

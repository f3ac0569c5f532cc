// The swatch-file reader and writer on real files from other programs and on small files
// that show one rule or one fault each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SwatchBytes.h"
#include "common/ColorBook.h"
#include "common/SwatchColor.h"
#include "common/SwatchFile.h"
#include "common/SwatchLoadPlan.h"

using namespace common;
using swatchtest::Bytes;

namespace {

// The environment variable is looked up at run time and wins over the path compiled in as
// SWATCH_TEST_SOURCE_DIR, so a built test can be pointed at another source tree. With the variable
// unset, getenv gives null and the compiled path is used.
std::filesystem::path dataDir() {
  const char* src = std::getenv("SUITE_SOURCE_DIR");
  return std::filesystem::path(src ? src : SWATCH_TEST_SOURCE_DIR) / "tests/data/aco";
}

// A missing file is reported here but does not stop the test: the caller gets an empty vector,
// which the reader then answers with tooShort. A load failure further on may therefore only be the
// echo of this one.
std::vector<uint8_t> fixture(const std::string& name) {
  auto data = readSwatchDataFile(dataDir() / name);
  EXPECT_TRUE(data.has_value()) << name;
  return data.value_or(std::vector<uint8_t>{});
}

// A host whose conversion answers a fixed colour and remembers what it was asked.
struct RecordingHost {
  // Both start at -1, so a test that expects a host space also fails when the conversion was never
  // called.
  int16_t from = -1, to = -1;
  std::array<int16_t, 4> input{};
  std::array<int16_t, 4> answer{255, 0, 0, 0};
  bool fails = false;
  // The returned function keeps a pointer to this host, so the host must stay alive and in place
  // while the services are used. The second member, the colour-book lookup, is left empty.
  SwatchColorServices services() {
    return {[this](int16_t f, int16_t t, std::array<int16_t, 4>& v) {
              // The request is noted before the failure check, so a failing host still shows what
              // it was asked. On failure v is left as it came in.
              from = f, to = t, input = v;
              if (fails) return false;
              v = answer;
              return true;
            },
            {}};
  }
};

// Channels run over the full 16 bits. An 8-bit value v shows up as v x 257 where a file stored it
// that way, and as v x 256 where it came from a host answer behind a version-1 section.
struct Rgb16 {
  uint16_t r, g, b;
};

// With the default empty services only colours that need no host can resolve, so calls without a
// third argument also check that the reader's values are enough by themselves. The entry's name is
// printed to tell which one failed.
void expectColor(const SwatchEntry& e, Rgb16 want, SwatchColorServices services = {}) {
  const SwatchRecordColor c = swatchRecordColor(e, services);
  EXPECT_TRUE(c.resolved) << e.name;
  EXPECT_EQ(c.red, want.r) << e.name;
  EXPECT_EQ(c.green, want.g) << e.name;
  EXPECT_EQ(c.blue, want.b) << e.name;
}

// Only the two ends of a list are spelled out. Together with the exact count they catch a reader
// that loses its place, since a slip in the middle shifts or garbles the last entry.
struct FixtureCase {
  const char* file;
  SwatchFileLayout layout;
  size_t count;
  const char* firstName;
  Rgb16 first;
  const char* lastName;
  Rgb16 last;
};

// Colours are the stored 16-bit values, not ones worked out from the names. Often the two agree:
// "#988262" has 0x98 = 152 and 152 x 257 = 39064. The last row's 52427 is one below 204 x 257, so
// a reader that rounds through 8 bits would fail there. The HSB and Lab files are left to their
// own test because they need a host.
const FixtureCase kFixtures[] = {
    {"454306_iColorpalette.aco", SwatchFileLayout::version1And2, 170, "#988262", {39064, 33410, 25186}, "#af0d2b", {44975, 3341, 11051}},
    {"Color_names_supported_by_all_browsers.skp.out.aco", SwatchFileLayout::version1And2, 141, "AliceBlue", {61680, 63736, 65535}, "YellowGreen", {39578, 52685, 12850}},
    {"KDE40.colors.out.aco", SwatchFileLayout::version1And2, 40, "Black", {0, 0, 0}, "Very light orange", {65535, 56540, 43176}},
    {"Material-Palette.aco", SwatchFileLayout::version1And2, 256, "Red 500 - Primary", {62707, 17218, 13878}, "ffffff", {65535, 65535, 65535}},
    {"Zeldman-v1.aco", SwatchFileLayout::version1Only, 6, "553300", {21845, 13107, 0}, "EEEEDD", {61166, 61166, 56797}},
    {"adobe-aco-swatches.aco", SwatchFileLayout::version1And2, 3, "Hearty Red", {212 * 257, 30 * 257, 42 * 257}, "Deep Navy", {10280, 20560, 38036}},
    {"arne-v20-16.aco", SwatchFileLayout::version1And2, 16, "Void", {0, 0, 0}, "CloudBlue", {45746, 56540, 61423}},
    {"davis-colors-concrete-pigments.aco", SwatchFileLayout::version1And2, 59, "Adobe 61078", {26728, 23644, 18248}, "Yosemite Brown 641", {35979, 29556, 21074}},
    {"emoji-average-colors.gpl.out.aco", SwatchFileLayout::version1And2, 1816, "\xF0\x9F\x98\x80", {55512, 44718, 19018},
     "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB7\xF3\xA0\x81\xAC\xF3\xA0\x81\xB3\xF3\xA0\x81\xBF", {43433, 39064, 32896}},
    {"ios.sketchpalette.out.aco", SwatchFileLayout::version1And2, 10, "rgba(89.99999999999999, 200, 250, 1)", {23129, 51400, 64250}, "rgba(0, 0, 0, 1)", {0, 0, 0}},
    {"nord.aco", SwatchFileLayout::version1And2, 16, "nord0", {11822, 13364, 16448}, "nord15", {46259, 36493, 44461}},
    {"swatch-bw.aco", SwatchFileLayout::version1And2, 2, "Black", {0, 0, 0}, "White", {65535, 65535, 65535}},
    {"swatch-overwrite.aco", SwatchFileLayout::version1And2, 2, "black", {0, 0, 0}, "white", {65535, 65535, 65535}},
    {"swatch-sn.aco", SwatchFileLayout::version1And2, 8, "Swatch 1", {22874, 53199, 61937}, "Swatch 8", {64763, 43947, 57053}},
    {"tomorrow_night_eighties.aco", SwatchFileLayout::version1And2, 12, "Tomorrow-Nigh-Eighties-Background", {11566, 11566, 11566}, "Tomorrow-Night-Eighties-Purple", {52427, 39321, 52427}},
};

// The ASSERT macros return from this function only, so it has to return void, and the caller's
// loop goes on to the next file after a fatal failure. They guard the front() and back() calls and
// the indexing below, which need filled lists of the right length.
void checkFixture(const FixtureCase& c) {
  const SwatchReadResult r = readSwatchFile(fixture(c.file));
  ASSERT_TRUE(r.ok()) << r.errorMessage();
  EXPECT_TRUE(r.errorMessage().empty());
  EXPECT_EQ(r.layout, c.layout);
  ASSERT_EQ(r.entries.size(), c.count);
  EXPECT_FALSE(r.limited);
  EXPECT_EQ(r.entries.front().name, c.firstName);
  expectColor(r.entries.front(), c.first);
  EXPECT_EQ(r.entries.back().name, c.lastName);
  expectColor(r.entries.back(), c.last);

  // The writer takes finished RGB rows rather than entries, so the colours are worked out first,
  // here without a host.
  std::vector<SwatchRGB> rows;
  for (const auto& e : r.entries) {
    const auto color = swatchRecordColor(e, {});
    rows.push_back({e.name, color.red, color.green, color.blue});
  }
  const SwatchReadResult back = readSwatchFile(writeSwatchFile(rows));
  ASSERT_TRUE(back.ok()) << back.errorMessage();
  // The writer makes a single version-2 section whatever the source had, so even the version-1
  // file comes back with this layout and its hex names become stored names.
  EXPECT_EQ(back.layout, SwatchFileLayout::version2Only);
  ASSERT_EQ(back.entries.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back.entries[i].name, rows[i].name) << i;
    const auto color = swatchRecordColor(back.entries[i], {});
    // The comparison covers name and channels together. It holds without tolerance because RGB
    // values pass through writer and reader unscaled.
    EXPECT_EQ((SwatchRGB{back.entries[i].name, color.red, color.green, color.blue}), rows[i]) << i;
  }
}

// Each real file loads whole with its names and colours, and what the writer makes of the
// list reads back the same.
TEST(RealSwatchFiles, LoadWithTheirNamesAndColoursAndSurviveTheWriter) {
  for (const FixtureCase& c : kFixtures) {
    // Adds the file name to failures raised inside checkFixture, whose own line numbers are the
    // same for all the files.
    SCOPED_TRACE(c.file);
    checkFixture(c);
  }
}

TEST(RealSwatchFiles, SurrogatePairsDecodeToWholeCharacters) {
  const SwatchReadResult r = readSwatchFile(fixture("emoji-average-colors.gpl.out.aco"));
  ASSERT_TRUE(r.ok());
  size_t outsideBmp = 0;
  for (const auto& e : r.entries) {
    // These three bytes are U+FFFD in UTF-8, which the reader puts in place of a surrogate it
    // cannot pair. Finding one here would mean that a valid pair was split.
    EXPECT_EQ(e.name.find("\xEF\xBF\xBD"), std::string::npos) << "replacement character in entry";
    bool four = false;
    // A UTF-8 lead byte of the form 11110xxx starts a four-byte sequence, which is used just for
    // code points above U+FFFF. Masking with 0xF8 keeps the five marker bits: 0xF0 passes, while
    // 0xEF gives 0xE8 and does not.
    for (unsigned char ch : e.name) four = four || (ch & 0xF8) == 0xF0;
    // Adds one per entry, not per character, so an emoji built from several such characters still
    // counts once.
    outsideBmp += four;
  }
  EXPECT_EQ(outsideBmp, 1632u);
}

// The two real files with colours the host converts: their values reach the host scaled
// into its 8-bit ranges, and the answer is stored x 256 behind the version-1 section.
TEST(RealSwatchFiles, HsbAndLabColoursReachTheHostScaled) {
  // The expected inputs repeat the scaling in integer arithmetic, which cuts off fractions. For
  // HSB, 35135 x 359 / 65535 gives 192, and the other two give 160 and 242. For Lab, 7000 x 255 /
  // 10000 gives 178, and the signed a and b are shifted by 12800 before dividing by 100: -3800
  // becomes 90 and -2500 becomes 103.
  struct Case {
    const char* file;
    int16_t space;
    std::array<int16_t, 4> input;
  } cases[] = {
      {"swatch-hsb.aco", host_space::hsb, {35135 * 359 / 65535, 41287 * 255 / 65535, 62258 * 255 / 65535, 0}},
      {"swatch-lab.aco", host_space::lab, {7000 * 255 / 10000, (-3800 + 12800) / 100, (-2500 + 12800) / 100, 0}},
  };
  for (const auto& c : cases) {
    const SwatchReadResult r = readSwatchFile(fixture(c.file));
    ASSERT_TRUE(r.ok()) << c.file;
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].name, "Swatch 1");
    // A new host for each file, so nothing recorded for the first can satisfy the checks on the
    // second.
    RecordingHost host;
    host.answer = {0x5A, 0xD1, 0xF2, 0};
    // This call is what makes the host record its input, so it has to come before the checks on
    // from, to and input.
    expectColor(r.entries[0], {0x5A00, 0xD100, 0xF200}, host.services());
    EXPECT_EQ(host.from, c.space) << c.file;
    EXPECT_EQ(host.to, host_space::rgb);
    EXPECT_EQ(host.input, c.input) << c.file;
  }
}

// Version 1 alone, version 2 alone and both: names, colours and the two scales.
TEST(SwatchSections, EachLayoutLoadsAsItShould) {
  const auto v1 = Bytes().u16(1).u16(1).record(0, 65535, 32768, 0).data;
  auto r = readSwatchFile(v1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.layout, SwatchFileLayout::version1Only);
  ASSERT_EQ(r.entries.size(), 1u);
  // A version-1 section holds no names, so the reader makes one from the channels. 32768 is 0x8000
  // and gives its high byte, 80; dividing by 257 and cutting off the fraction would give 7F.
  EXPECT_EQ(r.entries[0].name, "FF8000");
  expectColor(r.entries[0], {65535, 32768, 0});

  // A version-1 record is RGB whatever its colour-space code says.
  r = readSwatchFile(Bytes().u16(1).u16(1).record(7, 100, 200, 300).data);
  ASSERT_EQ(r.entries.size(), 1u);
  expectColor(r.entries[0], {100, 200, 300});

  const auto v2 = Bytes().u16(2).u16(2).record(0, 65535, 0, 0).name("Red").record(1, 0, 65535, 65535).name("Hue").data;
  r = readSwatchFile(v2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.layout, SwatchFileLayout::version2Only);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].name, "Red");
  expectColor(r.entries[0], {65535, 0, 0});
  RecordingHost host;
  // In a file that begins with version 2 the host's 255 is stored x 255, giving 65025. The same
  // record behind a version-1 section, at the end of this test, gives 255 x 256 = 65280.
  expectColor(r.entries[1], {255 * 255, 0, 0}, host.services());

  const auto both = Bytes()
                        .u16(1).u16(2).record(0, 1, 2, 3).record(1, 0, 65535, 65535)
                        .u16(2).u16(2).record(0, 1, 2, 3).name("One").record(1, 0, 65535, 65535).name("Two")
                        .data;
  r = readSwatchFile(both);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.layout, SwatchFileLayout::version1And2);
  // The two sections describe the same colours, so two records in each make two entries and not
  // four, with the names taken from the second section.
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].name, "One");
  EXPECT_EQ(r.entries[1].name, "Two");
  expectColor(r.entries[0], {1, 2, 3});
  expectColor(r.entries[1], {255 * 256, 0, 0}, host.services());
}

// How each colour space is scaled for the host's conversion.
TEST(SwatchColours, SpacesAreScaledIntoTheHostRanges) {
  // The scaled values are cut, not rounded: hue 32768 x 359 / 65535 is 179.5 and becomes 179, and
  // ink 32768 becomes 127. Lab a and b map -12800..12700 onto 0..255, so 32767 would give 455 and
  // is held to 255, while -32768 falls below zero and is held to 0. Grey is turned round: 0 gives
  // 255, 10000 gives 0, and larger values stay at 0.
  struct Case {
    const char* what;
    uint16_t space;
    std::array<uint16_t, 4> values;
    int16_t hostSpace;
    std::array<int16_t, 4> input;
  } cases[] = {
      {"hue 32768 is not negative", swatch_space::hsb, {32768, 65535, 65535, 0}, host_space::hsb, {179, 255, 255, 0}},
      {"full inks", swatch_space::cmyk, {65535, 32768, 0, 65535}, host_space::cmyk, {255, 127, 0, 255}},
      {"Lab corners", swatch_space::lab, {10000, uint16_t(-12800), 12700, 0}, host_space::lab, {255, 0, 255, 0}},
      {"Lab held to the host range", swatch_space::lab, {uint16_t(-5), 32767, uint16_t(-32768), 0}, host_space::lab, {0, 255, 0, 0}},
      // Grey is ink, as the format's own application writes it: 0 white, 10000 black.
      {"grey 0 is white", swatch_space::gray, {0, 0, 0, 0}, host_space::gray, {255, 0, 0, 0}},
      {"grey 10000 is black", swatch_space::gray, {10000, 0, 0, 0}, host_space::gray, {0, 0, 0, 0}},
      {"grey held to the host range", swatch_space::gray, {65535, 0, 0, 0}, host_space::gray, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SwatchEntry e;
    // The origin picks the scale of the host's answer, and this one means x 256.
    e.origin = SwatchOrigin::version2AfterVersion1;
    e.colorSpace = c.space;
    e.values = c.values;
    RecordingHost host;
    host.answer = {300, -4, 128, 0};  // a host answer out of range is held to 0..255
    const auto color = swatchRecordColor(e, host.services());
    EXPECT_EQ(host.from, c.hostSpace) << c.what;
    EXPECT_EQ(host.input, c.input) << c.what;
    // The answer is held to 0..255 before it is scaled: 300 becomes 255 and then 65280, whereas
    // 300 x 256 = 76800 would not fit a 16-bit channel. -4 becomes 0 and 128 becomes 32768.
    EXPECT_EQ(color, (SwatchRecordColor{255 * 256, 0, 128 * 256, true})) << c.what;
  }
}

TEST(SwatchColours, ColoursThatCannotBeWorkedOutAreMarked) {
  SwatchEntry e;
  e.origin = SwatchOrigin::version2AfterVersion1;
  e.colorSpace = swatch_space::hsb;
  RecordingHost host;
  host.fails = true;
  EXPECT_FALSE(swatchRecordColor(e, host.services()).resolved) << "host conversion failed";
  EXPECT_FALSE(swatchRecordColor(e, {}).resolved) << "no colour services";
  e.colorSpace = 9;
  // Comparing with a default-made colour checks the channels as well as the flag, so no leftover
  // values may come back with an unresolved colour.
  EXPECT_EQ(swatchRecordColor(e, host.services()), SwatchRecordColor{}) << "unknown space";
  // A file that begins with version 2 names no book colours, even with a book at hand.
  e.origin = SwatchOrigin::version2Only;
  e.colorSpace = 3060;
  SwatchColorServices services;
  services.bookColor = [](uint16_t, const std::array<char, 6>&) { return std::array<uint8_t, 3>{1, 2, 3}; };
  EXPECT_FALSE(swatchRecordColor(e, services).resolved);
  e.origin = SwatchOrigin::version2AfterVersion1;
  // The same entry and the same book now resolve, since only the origin was changed. The book's 1,
  // 2, 3 are stored x 256, as host answers are.
  EXPECT_EQ(swatchRecordColor(e, services), (SwatchRecordColor{256, 512, 768, true}));
}

// Names: every length is stepped over whole, and what is kept fits a list's name.
TEST(SwatchNames, LengthsAreSteppedOverWhole) {
  const std::string longName(300, 'x');
  // Each name puts the next record at a different offset. A length of 0 is followed directly by
  // the next record, without even a zero unit. The length of 3 is covered by "abc" alone, so a
  // reader that expected a terminator as well would eat the first two bytes of the fourth record.
  // In the last name the two zero units count towards the length of 4 and are stepped over, but do
  // not become part of the name.
  const auto data = Bytes()
                        .u16(2).u16(4)
                        .record(0, 1, 1, 1).u32(0)                      // no units at all
                        .record(0, 2, 2, 2).name(longName)               // longer than a list name
                        .record(0, 3, 3, 3).u32(3).units("abc")          // length leaves out the terminator
                        .record(0, 4, 4, 4).u32(4).units("ab").u16(0).u16(0)  // zero units inside the length
                        .data;
  const auto r = readSwatchFile(data);
  ASSERT_TRUE(r.ok()) << r.errorMessage();
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].name, "");
  EXPECT_EQ(r.entries[1].name, std::string(255, 'x'));
  EXPECT_EQ(r.entries[2].name, "abc");
  EXPECT_EQ(r.entries[3].name, "ab");
  // The colours 1 to 4 show that each record was read from its right place. A name stepped over
  // wrongly would spoil the colours behind it even if its own text looked right.
  for (uint16_t i = 0; i < 4; ++i) expectColor(r.entries[i], {uint16_t(i + 1), uint16_t(i + 1), uint16_t(i + 1)});

  // A lone surrogate is no character.
  const auto bad = Bytes().u16(2).u16(1).record(0, 0, 0, 0).u32(3).u16('a').u16(0xD800).u16(0).data;
  EXPECT_EQ(readSwatchFile(bad).entries.at(0).name, "a\xEF\xBF\xBD");
}

// Damaged files: nothing is read past the end, whole entries are kept, and the status
// and message say what happened.
TEST(SwatchDamage, DamagedFilesLoadWhatIsWholeOrNothing) {
  // The second section claims two colours but ends after the first. The reader keeps "One" and
  // fills the second place from the version-1 record, whose channels of 2 have a high byte of 00
  // and so give the name 000000.
  const auto twoNamed = Bytes().u16(1).u16(2).record(0, 1, 1, 1).record(0, 2, 2, 2).u16(2).u16(2).record(0, 1, 1, 1).name("One").data;
  // Sizes taken from the file are the danger in these rows. A length of 0x80000000 units is 2^32
  // bytes, which wraps to 0 in 32 bits and would then pass for an empty name. The version 0x0101
  // would pass for 1 if only its low byte were looked at. A record whose name is cut off is
  // dropped when no version-1 section can stand in for it, which is why "A" is left alone.
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    SwatchReadStatus status;
    std::vector<std::string> names;
  } cases[] = {
      {"empty", {}, SwatchReadStatus::tooShort, {}},
      {"half a header", {0, 1, 0}, SwatchReadStatus::tooShort, {}},
      {"unknown version", Bytes().u16(3).u16(1).record(0, 1, 1, 1).data, SwatchReadStatus::unknownVersion, {}},
      {"version word with a high byte", Bytes().u16(0x0101).u16(1).record(0, 1, 1, 1).data, SwatchReadStatus::unknownVersion, {}},
      {"version 1 cut in a record", Bytes().u16(1).u16(5).record(0, 1, 1, 1).record(0, 2, 2, 2).u16(7).data,
       SwatchReadStatus::truncated, {"000000", "000000"}},
      {"version 2 name longer than the file", Bytes().u16(2).u16(3).record(0, 1, 1, 1).name("A").record(0, 2, 2, 2).u32(0x7FFFFFFF).u16('B').data,
       SwatchReadStatus::truncated, {"A"}},
      {"name length of 2^31 units", Bytes().u16(2).u16(1).record(0, 1, 1, 1).u32(0x80000000u).data, SwatchReadStatus::truncated, {}},
      {"named section cut: its colours come from the first", twoNamed, SwatchReadStatus::truncated, {"One", "000000"}},
      {"trailing bytes that are no section", Bytes().u16(1).u16(1).record(0, 1, 1, 1).u16(9).u16(1).u8(0).data,
       SwatchReadStatus::ok, {"000000"}},
  };
  for (const auto& c : cases) {
    const auto r = readSwatchFile(c.data);
    EXPECT_EQ(r.status, c.status) << c.what;
    std::vector<std::string> names;
    for (const auto& e : r.entries) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.what;
    // A message must be there exactly when the status is not ok, so callers may use either one to
    // detect a fault.
    EXPECT_EQ(r.errorMessage().empty(), c.status == SwatchReadStatus::ok) << c.what;
  }
  // The version is judged before the count matters: this file claims no colours at all and is
  // still refused.
  EXPECT_EQ(readSwatchFile(Bytes().u16(3).u16(0).data).errorMessage(),
            "The swatch file has version 3; only versions 1 and 2 can be read.");
  EXPECT_EQ(readSwatchFile(twoNamed).errorMessage(),
            "The swatch file is damaged: it ends inside its colour names; colour 2 of 2 is named by its hex code.");
}

// A file shorter than what it claims is damaged, not too large, and names what it lost.
TEST(SwatchDamage, AShortFileIsToldAsDamagedWithWhatItLost) {
  const auto arne = fixture("arne-v20-16.aco");
  // Pins the file's size, because the cut at byte 520 below only means something for these exact
  // bytes. The version-1 section takes 4 + 16 x 10 = 164 bytes, so the cut falls well inside the
  // named section while all 16 plain records remain.
  ASSERT_EQ(arne.size(), 622u);
  // 5500 is chosen to lie above the list's 5000 and below the 6000 claimed, so the limit and the
  // damage both apply.
  auto namedSix = Bytes().u16(2).u16(6000);
  for (int i = 0; i < 5500; ++i) namedSix.record(0, 0, 0, 0).name("n");
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    size_t entries;
    std::vector<std::string> before;  // the alerts before the load
    const char* after;
  } cases[] = {
      {"14 bytes claiming 65,535 colours", Bytes().u16(1).u16(65535).record(0, 65535, 32768, 0).data, 1, {},
       "The swatch file is damaged: it claims 65535 colours but holds only 1."},
      {"version 2 claiming 65,535", Bytes().u16(2).u16(65535).record(0, 1, 2, 3).name("One").data, 1, {},
       "The swatch file is damaged: it claims 65535 colours but holds only 1."},
      // Cut inside the name of colour 13 ("NightBlue"): the last four keep their hex names.
      {"a real file cut inside its names", std::vector<uint8_t>(arne.begin(), arne.begin() + 520), 16, {},
       "The swatch file is damaged: it ends inside its colour names; colours 13 to 16 of 16 are named by their hex codes."},
      {"a named section claiming more than the first", Bytes().u16(1).u16(1).record(0, 1, 1, 1).u16(2).u16(3).record(0, 1, 1, 1).name("A").data,
       1, {}, "The swatch file is damaged: it claims 3 named colours but holds only 1."},
      // Too many and damaged too: the limit is told with what the file holds.
      {"6,000 claimed, 5,500 there", namedSix.data, 5000, {"5500 colors in list "},
       "The swatch file is damaged: it claims 6000 colours but holds only 5500."},
  };
  for (const auto& c : cases) {
    const SwatchReadResult r = readSwatchFile(c.data);
    EXPECT_EQ(r.entries.size(), c.entries) << c.what;
    // The plan turns a read result into what a load does: alerts before it, whether to store the
    // list, and an alert after it. In these cases the damage is told afterwards and the whole
    // entries are stored all the same.
    const SwatchLoadPlan plan = planSwatchFileLoad(r);
    std::vector<std::string> before;
    for (const auto& n : plan.before) before.push_back(n.informative);
    EXPECT_EQ(before, c.before) << c.what;
    EXPECT_TRUE(plan.store) << c.what;
    // Must stay fatal, because the next line reads through the optional.
    ASSERT_TRUE(plan.after.has_value()) << c.what;
    EXPECT_EQ(plan.after->message, c.after) << c.what;
  }
  const auto cut = readSwatchFile(std::vector<uint8_t>(arne.begin(), arne.begin() + 520));
  // Index 11 is colour 12, the last whose name lies wholly before the cut. Index 12 is colour 13,
  // which falls back to the hex name of its own values although part of its real name is in the
  // file.
  EXPECT_EQ(cut.entries[11].name, "SlimeGreen");
  EXPECT_EQ(cut.entries[12].name, swatchHexName(cut.entries[12].values[0], cut.entries[12].values[1], cut.entries[12].values[2]));
}

// A list holds 5,000 colours: the alert's texts and what is kept.
TEST(SwatchCapacity, CountsAreHeldToTheListWithTheAlert) {
  // Both sections hold 6000 records, more than the list takes. The reader has to step over the
  // 1000 version-1 records it does not keep, or it would look for the named section in the middle
  // of them.
  Bytes b;
  b.u16(1).u16(6000);
  for (int i = 0; i < 6000; ++i) b.record(0, uint16_t(i), 0, 0);
  b.u16(2).u16(6000);
  for (int i = 0; i < 6000; ++i) b.record(0, uint16_t(i), 0, 0).name("n" + std::to_string(i));
  auto r = readSwatchFile(b.data);
  // Going over the limit is not damage: the status stays ok, limited is set, and countInFile gives
  // the full 6000 rather than the 5000 kept.
  ASSERT_TRUE(r.ok()) << r.errorMessage();
  EXPECT_TRUE(r.limited);
  EXPECT_EQ(r.countInFile, 6000u);
  ASSERT_EQ(r.entries.size(), 5000u);
  EXPECT_EQ(r.entries.back().name, "n4999") << "the named section is found behind all version-1 records";
  const auto alert = swatchLimitAlert(r.countInFile);
  ASSERT_TRUE(alert.has_value());
  EXPECT_EQ(alert->message, "A Swatch list has a maximum of 5000 colors. ");
  EXPECT_EQ(alert->informative, "6000 colors in list ");
  EXPECT_EQ(alert->button, "ok");

  // An append behind 200 rows has room for 4,800.
  r = readSwatchFile(b.data, 4800);
  EXPECT_EQ(r.entries.size(), 4800u);
  // Here the second argument is the rows already in the list, and the alert tells the sum: 4900 +
  // 200 = 5100.
  EXPECT_EQ(swatchLimitAlert(4900, 200)->informative, "5100 colors in list ");
  // The alert starts at 5000 itself, not at the first colour beyond it.
  EXPECT_FALSE(swatchLimitAlert(4999).has_value());
  EXPECT_TRUE(swatchLimitAlert(5000).has_value());
}

TEST(SwatchWriter, WritesTheVersion2Layout) {
  // The first name is as long as a list name may be, and its channels have differing high and low
  // bytes to show the byte order. The second mixes one-, two- and four-byte UTF-8 characters.
  const std::vector<SwatchRGB> rows = {{std::string(255, 'n'), 0x1234, 0xABCD, 0xFFFF}, {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x9E", 1, 2, 3}};
  const auto bytes = writeSwatchFile(rows);
  // 18 bytes reach through the first name's length: version 2, count 2, a ten-byte record of space
  // 0, three channels and a zero fourth value, then four bytes of length. That length is 256, for
  // 255 units and the zero unit.
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 18);
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 2, 0, 2, 0, 0, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0}));
  // Second name: "été " and a sun outside the basic plane, as a surrogate pair, then the zero unit.
  const std::vector<uint8_t> tail(bytes.end() - 18, bytes.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 0, 7, 0, 0xE9, 0, 't', 0, 0xE9, 0, ' ', 0xD8, 0x3C, 0xDF, 0x1E, 0, 0}));
  const auto back = readSwatchFile(bytes);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].name, rows[0].name);
  EXPECT_EQ(back.entries[1].name, rows[1].name);
  // Longer names are written to their first 255 characters.
  const auto cut = readSwatchFile(writeSwatchFile(std::vector<SwatchRGB>{{std::string(400, 'z'), 0, 0, 0}}));
  EXPECT_EQ(cut.entries.at(0).name, std::string(255, 'z'));
}

}  // namespace

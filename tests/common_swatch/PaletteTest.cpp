// Swatch exchange files and GIMP palettes from other programs: each loads into the list as
// a version-2 swatch file of the same colours would, and a broken one says what is wrong.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SwatchBytes.h"
#include "common/ColorBook.h"
#include "common/SwatchColor.h"
#include "common/SwatchFile.h"
#include "common/SwatchLoadPlan.h"
#include "common/SwatchPalettes.h"

using namespace common;
using swatchtest::Bytes;

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  // The environment variable takes precedence over the path fixed at build time, so the tests can
  // run against a source tree that has moved.
  const char* src = std::getenv("SUITE_SOURCE_DIR");
  const auto file = std::filesystem::path(src ? src : SWATCH_TEST_SOURCE_DIR) / "tests/data/ase-gpl" / name;
  auto data = readSwatchDataFile(file);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. A missing fixture gives empty data, so the caller's own checks fail as well.
  EXPECT_TRUE(data.has_value()) << file;
  return data.value_or(std::vector<uint8_t>{});
}

std::vector<std::string> names(const SwatchReadResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.name);
  return out;
}

// The blocks of a swatch exchange file.
struct Ase {
  // Holds the blocks only. The header needs their number, so file() puts it in front once all of
  // them have been added.
  Bytes b;
  uint32_t blocks = 0;
  Ase& name(const std::string& ascii) {
    // The length counts 16-bit units including the closing zero, so "AB" is written with a length
    // of 3.
    b.u16(uint16_t(ascii.size() + 1)).units(ascii).u16(0);
    return *this;
  }
  Ase& colour(const std::string& n, const char* model, std::vector<float> c, uint16_t type = 2) {
    // The body is built in an Ase of its own because its size must be written before it. Only the
    // bytes of that helper are used, not its block count.
    Ase body;
    body.name(n).b.raw(model);
    // The component is stored as the bit pattern of the float; a plain conversion to an integer
    // would turn 0.25 into 0.
    for (float v : c) body.b.u32(std::bit_cast<uint32_t>(v));
    body.b.u16(type);
    return block(1, body.b.data);
  }
  Ase& group(const std::string& n) {
    Ase body;
    body.name(n);
    return block(0xC001, body.b.data);
  }
  Ase& groupEnd() { return block(0xC002, {}); }
  Ase& block(uint16_t type, const std::vector<uint8_t>& body) {
    b.u16(type).u32(uint32_t(body.size())).append(body);
    // Group starts and ends are counted like colours, so the header's number can be higher than
    // the number of colours a reader returns.
    ++blocks;
    return *this;
  }
  // A negative value means the true count. The parameter is 64 bits wide so that 0xFFFFFFFF
  // arrives as a positive override and is not mistaken for -1.
  std::vector<uint8_t> file(int64_t countOverride = -1) const {
    Bytes f;
    f.raw("ASEF").u16(1).u16(0).u32(countOverride >= 0 ? uint32_t(countOverride) : blocks).append(b.data);
    return f.data;
  }
};

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Every colour model of the exchange file gives the entry of a version-2 swatch file holding
// the same colour, so the list converts it the same way; groups only order the colours.
TEST(SwatchExchange, ARealFileReadsAsTheVersion2SwatchFileOfItsColours) {
  const SwatchReadResult r = readSwatchExchangeFile(fixture("palette_simple.ase"));
  ASSERT_TRUE(r.ok()) << r.errorMessage();
  const SwatchReadResult same = readSwatchFile(swatchtest::paletteSimpleAsAco());
  ASSERT_TRUE(same.ok());
  // Whole entries are compared, not just names, so colour space and values must also match what
  // the swatch file reader produces.
  EXPECT_EQ(r.entries, same.entries);
  EXPECT_EQ(r.countInFile, 3u);

  // Grey is a level (1 white), a swatch file's grey is ink (10000 black).
  const auto grey = readSwatchExchangeFile(Ase().colour("Quarter", "Gray", {0.25f}).file());
  ASSERT_EQ(grey.entries.size(), 1u);
  // A level of 0.25 leaves 0.75 as ink, which is 7500 out of 10000.
  EXPECT_EQ(grey.entries[0], readSwatchFile(Bytes().u16(2).u16(1).record(8, 7500, 0, 0).name("Quarter").data).entries.at(0));

  const SwatchReadResult complex = readSwatchExchangeFile(fixture("palette_complex.ase"));
  ASSERT_TRUE(complex.ok()) << complex.errorMessage();
  ASSERT_EQ(complex.entries.size(), 21u);
  const std::vector<std::string> firstOfEachGroup = {complex.entries[0].name, complex.entries[7].name,
                                                     complex.entries[14].name};
  // The 21 colours come in three groups of seven, so the groups begin at 0, 7 and 14. A group
  // header taken for a colour would shift these names.
  EXPECT_EQ(firstOfEachGroup, (std::vector<std::string>{"Black RGB", "Black CMYK", "PANTONE Black 6 C"}));
  EXPECT_EQ(complex.entries[20].name, "PANTONE 362 C");
  EXPECT_EQ(complex.entries[1].values, (std::array<uint16_t, 4>{65535, 65535, 65535, 0}));
  // CMYK values are stored inverted: full black ink is 0 and the three channels without ink are
  // 65535.
  EXPECT_EQ(complex.entries[7].values, (std::array<uint16_t, 4>{65535, 65535, 65535, 0}));  // K 100 %

  const SwatchReadResult adg = readSwatchExchangeFile(fixture("ADG3-CMYK.ase"));
  ASSERT_TRUE(adg.ok()) << adg.errorMessage();
  EXPECT_EQ(adg.entries.size(), 61u);
  for (const auto& e : adg.entries) EXPECT_EQ(e.colorSpace, swatch_space::cmyk) << e.name;
  EXPECT_EQ(readSwatchExchangeFile(fixture("Big-Red-Barn.ase")).entries.size(), 5u);
}

// Palettes: 8-bit colours as 16-bit (x 257, as swatch-file writers store them), names as
// written, a colour without a name named by its hex code.
TEST(GimpPalette, RealPalettesReadAsTheSwatchFileOfTheirColours) {
  const SwatchReadResult r = readGimpPalette(fixture("Default.gpl"));
  ASSERT_TRUE(r.ok()) << r.errorMessage();
  ASSERT_EQ(r.entries.size(), 23u);
  Bytes aco;
  aco.u16(2).u16(3).record(0, 65535, 0, 0).name("Red").record(0, 65535, 0, 65535).name("Magenta");
  aco.record(0, 0, 0, 65535).name("Blue");
  const auto same = readSwatchFile(aco.data).entries;
  // Only the first three entries are compared whole; the checks below sample the rest.
  EXPECT_EQ(std::vector<SwatchEntry>(r.entries.begin(), r.entries.begin() + 3), same);
  EXPECT_EQ(r.entries[13].name, "Gray 10%");
  // Multiplying by 257 maps 255 exactly to 65535; 25 becomes 6425.
  EXPECT_EQ(r.entries[13].values[0], 25 * 257);
  EXPECT_EQ(r.entries[22].name, "White");

  const SwatchReadResult caramel = readGimpPalette(fixture("Caramel.gpl"));
  ASSERT_TRUE(caramel.ok()) << caramel.errorMessage();
  ASSERT_EQ(caramel.entries.size(), 256u);
  EXPECT_EQ(caramel.entries[0].name, "grey19");
  // The name is made from the components as two upper-case hex digits each: 164 is A4, 136 is 88
  // and 192 is C0.
  EXPECT_EQ(caramel.entries[1].name, "A488C0");  // 164 136 192, unnamed

  const SwatchReadResult pear = readGimpPalette(fixture("pear36-sep-rn.gpl"));
  ASSERT_TRUE(pear.ok()) << pear.errorMessage();
  ASSERT_EQ(pear.entries.size(), 36u);
  EXPECT_EQ(pear.entries[0].name, "5e315b") << "CRLF lines and tab-separated names";
  // This name happens to be the colour's own hex code: 5e is 94, 31 is 49 and 5b is 91. Its
  // lower-case letters show it was taken from the file and not generated.
  EXPECT_EQ(pear.entries[0].values, (std::array<uint16_t, 4>{94 * 257, 49 * 257, 91 * 257, 0}));

  // A byte-order mark, blanks, accents, control bytes left out, a name kept to 255.
  const auto odd = readGimpPalette(text("\xEF\xBB\xBFGIMP Palette\r\nColumns: 3\n  1 2 3   Bleu \xC3\xA9t\xC3\xA9  \n"
                                        "4 5 6 a\x01" "b\xFF\n7 8 9 " + std::string(300, 'n') + "\n"));
  ASSERT_TRUE(odd.ok()) << odd.errorMessage();
  // Blanks around a name go, while accents stay. The control byte 0x01 vanishes, the invalid byte
  // 0xFF becomes the replacement character EF BF BD, and 300 letters are cut to 255.
  EXPECT_EQ(names(odd), (std::vector<std::string>{"Bleu \xC3\xA9t\xC3\xA9", "ab\xEF\xBF\xBD", std::string(255, 'n')}));
}

// What a broken file says; the colours before the damage load, a file of another kind nothing.
TEST(SwatchPalettes, BrokenFilesSayWhatIsWrong) {
  // Five blocks but three colours, with C outside the group. Messages number the colours, so
  // damage in the fifth block is reported as colour 3.
  const Ase three = Ase().group("G").colour("A", "RGB ", {1, 0, 0}).colour("B", "RGB ", {0, 1, 0}).groupEnd().colour(
      "C", "RGB ", {0, 0, 1});
  auto cut = three.file();
  // The last block ends with a four-byte component and a two-byte type. Taking five bytes removes
  // the type and three bytes of the component, so the cut falls inside colour C.
  cut.resize(cut.size() - 5);
  // The order of the rows matters: the load plans below pick rows 0 and 3 by index, so new cases
  // belong at the end. Each read runs while the table is built.
  struct Case {
    const char* what;
    SwatchReadResult read;
    std::vector<std::string> names;
    const char* message;
  } cases[] = {
      {"version 0.1", readSwatchExchangeFile(fixture("unsupported_version.ase")), {},
       "The swatch exchange file has version 0.1; only version 1 can be read."},
      {"no signature", readSwatchExchangeFile(text("ASE 0100")), {},
       "The file is not a swatch exchange file: it does not begin with \"ASEF\"."},
      {"half a header", readSwatchExchangeFile(text("ASEF\x00\x01")), {}, "The file is too short to be a swatch exchange file."},
      {"cut in the last colour", readSwatchExchangeFile(cut), {"A", "B"},
       "The swatch exchange file is damaged: it ends inside colour 3; the first 2 colours could be read."},
      {"a block count of 2^32 - 1", readSwatchExchangeFile(three.file(0xFFFFFFFF)), {"A", "B", "C"},
       "The swatch exchange file is damaged: it ends before its last colour; the first 3 colours could be read."},
      {"an unknown model", readSwatchExchangeFile(Ase().colour("A", "RGB ", {0, 0, 0}).colour("Odd", "HSB ", {0, 0, 0}).file()),
       {"A"}, "The swatch exchange file is damaged: colour 2 (\"Odd\") has the colour model \"HSB \", which cannot be read; "
              "the colour before it could be read."},
      {"not a number", readSwatchExchangeFile(Ase().colour("N", "RGB ", {std::nanf(""), 0, 0}).file()), {},
       "The swatch exchange file is damaged: colour 1 (\"N\") has a component that is no number."},
      {"a name longer than its block", readSwatchExchangeFile(Ase().block(1, Bytes().u16(40).units("AB").data).file()), {},
       "The swatch exchange file is damaged: colour 1 ends inside its name."},
      {"a palette's bad line", readGimpPalette(text("GIMP Palette\n255 0 0 Red\n256 0 0 Too red\n0 0 0 Black\n")), {"Red"},
       "The palette is damaged: line 3 is no colour (red, green and blue from 0 to 255, then a name): \"256 0 0 Too red\"."},
      {"two numbers", readGimpPalette(text("GIMP Palette\n12 34\n")), {},
       "The palette is damaged: line 2 is no colour (red, green and blue from 0 to 255, then a name): \"12 34\"."},
      {"another palette format", readGimpPalette(text("JASC-PAL\n0100\n1\n255 0 0\n")), {},
       "The file is not a GIMP palette: its first line is not \"GIMP Palette\"."},
      {"empty", readGimpPalette({}), {}, "The file is not a GIMP palette: its first line is not \"GIMP Palette\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(c.read), c.names) << c.what;
    // Exchange file messages also tell what was saved: "the first 2 colours" for several, "the
    // colour before it" for one, and nothing when none was read.
    EXPECT_EQ(c.read.errorMessage(), c.message) << c.what;
  }

  // The loads refuse what gave nothing and say so; what gave colours loads them and says so.
  const SwatchLoadPlan refused = planSwatchFileLoad(cases[0].read);
  EXPECT_FALSE(refused.store);
  ASSERT_EQ(refused.before.size(), 1u);
  EXPECT_EQ(refused.before[0].informative, "The swatch list was left as it was.");
  const SwatchLoadPlan part = planSwatchFileLoad(cases[3].read);
  // With two colours saved the list is replaced, and the damage is told after the load instead of
  // before it.
  EXPECT_TRUE(part.store);
  EXPECT_TRUE(part.before.empty());
  ASSERT_TRUE(part.after.has_value());
  EXPECT_EQ(part.after->message, cases[3].message);
  // A palette with a valid header and no colours is not damaged, but it would empty the list. It
  // gets a message of its own.
  const SwatchLoadPlan none = planSwatchFileLoad(readGimpPalette(text("GIMP Palette\nName: Empty\n")));
  ASSERT_EQ(none.before.size(), 1u);
  EXPECT_EQ(none.before[0].message, "The palette holds no colours.");
}

// A list holds 5,000 colours: the limit alert and the cut, as for a swatch file.
TEST(SwatchPalettes, PalettesOfMoreThanAListHoldsAreCutWithTheAlert) {
  std::string gpl = "GIMP Palette\n";
  Ase ase;
  // 5001 is one more than a list holds, the smallest count that must trigger the limit.
  for (int i = 0; i < 5001; ++i) {
    // The remainder keeps red within 0 to 255; from 256 on, the line would count as damage and end
    // the read early.
    gpl += std::to_string(i % 256) + " 0 0 c" + std::to_string(i) + "\n";
    ase.colour("c" + std::to_string(i), "RGB ", {0, 0, 0});
  }
  for (const SwatchReadResult& r : {readGimpPalette(text(gpl)), readSwatchExchangeFile(ase.file())}) {
    ASSERT_TRUE(r.ok()) << r.errorMessage();
    EXPECT_TRUE(r.limited);
    ASSERT_EQ(r.entries.size(), 5000u);
    // Names count from c0, so c4999 as the last of 5000 shows that the first colours are kept and
    // the surplus is cut from the end.
    EXPECT_EQ(r.entries.back().name, "c4999");
    const SwatchLoadPlan plan = planSwatchFileLoad(r);
    ASSERT_EQ(plan.before.size(), 1u);
    // The alert gives the count in the file, 5001, and not the 5000 that were kept.
    EXPECT_EQ(plan.before[0].informative, "5001 colors in list ");
    EXPECT_EQ(readSwatchListFile(text(gpl), "palette.gpl", 100).entries.size(), 100u) << "an append's room";
  }
}

// The loaders tell the kind by the first bytes, else by the extension.
TEST(SwatchPalettes, TheKindComesFromTheBytesThenTheName) {
  const auto aco = Bytes().u16(2).u16(1).record(0, 1, 2, 3).name("One").data;
  const auto ase = Ase().colour("One", "RGB ", {0, 0, 0}).file();
  const auto gpl = text("GIMP Palette\n1 2 3 One\n");
  // Plain swatch data has no signature that settles the kind, so its extension decides, in any
  // letter case. Exchange and palette bytes win over a misleading extension. The name ".ase" with
  // no data counts as having no extension and falls back to a swatch file.
  struct Case {
    std::vector<uint8_t> data;
    const char* name;
    SwatchFileKind kind;
  } cases[] = {
      {aco, "list.aco", SwatchFileKind::swatchFile},  {aco, "list", SwatchFileKind::swatchFile},
      {ase, "list.aco", SwatchFileKind::exchangeFile}, {gpl, "list.txt", SwatchFileKind::palette},
      {aco, "LIST.GPL", SwatchFileKind::palette},     {aco, "list.Ase", SwatchFileKind::exchangeFile},
      {{}, ".ase", SwatchFileKind::swatchFile},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(swatchListFileKind(c.data, c.name), c.kind) << c.name;
    // The kind is reported even when the read fails, as it does for swatch data named LIST.GPL.
    EXPECT_EQ(readSwatchListFile(c.data, c.name).kind, c.kind) << c.name;
  }
  // Once the extension has decided, no other reader is tried, so a readable swatch file under a
  // palette's name gets the palette's error.
  EXPECT_EQ(readSwatchListFile(aco, "list.gpl").errorMessage(),
            "The file is not a GIMP palette: its first line is not \"GIMP Palette\".");
}

}  // namespace

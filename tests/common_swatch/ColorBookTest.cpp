// Colour books: whole-book import, the lookup of a swatch file's book colours through the
// host's book folders, and damaged books.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <string>

#include "SwatchBytes.h"
#include "common/ColorBook.h"
#include "common/SwatchColor.h"
#include "common/SwatchFile.h"
#include "common/SwatchLoadPlan.h"

using namespace common;
using swatchtest::Bytes;
using swatchtest::makeBook;

namespace {

namespace fs = std::filesystem;

// A fresh folder standing in for the host's Applications folder.
class TempRoot {
 public:
  // mkdtemp replaces the six X's in place, so it needs a writable string, and the pattern holds
  // the real path only after the call.
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "swatch-books-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TempRoot() {
    // The error_code overload reports a failed removal without throwing. An exception leaving a
    // destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A host that converts CMYK and Lab by a rule the tests can follow.
HostColorConverter fakeHost(int16_t* lastFrom = nullptr, std::array<int16_t, 4>* lastInput = nullptr) {
  // The capture copies the two pointers, not what they point to, so the caller's variables must
  // outlive the converter. Both are optional: null means the caller does not want that record.
  return [=](int16_t from, int16_t, std::array<int16_t, 4>& v) {
    if (lastFrom) *lastFrom = from;
    // The input is recorded before the next line overwrites v. The other way round, the tests
    // would see the converted colour instead of what was handed to the host.
    if (lastInput) *lastInput = v;
    // Each of the first three components is inverted and the fourth dropped, so a result can be
    // worked out by hand: 10 becomes 245. A colour that skipped the host would show its original
    // numbers.
    v = {int16_t(255 - v[0]), int16_t(255 - v[1]), int16_t(255 - v[2]), 0};
    return true;
  };
}

TEST(ColorBookImport, BooksOfEachSpaceLoadNamedByTheirCodes) {
  // The third code has a zero byte inside, so its length of 6 is given explicitly; a plain literal
  // would end after two characters. The expected name turns byte 0x8E into an accented e and the
  // zero into a question mark.
  const auto rgb = makeBook(0, {{"ABC123", {255, 128, 0}}, {"XYZ 9 ", {1, 2, 3}}, {std::string("N\x8E\0 12", 6), {0, 0, 0}}});
  auto r = readColorBook(rgb);
  ASSERT_TRUE(r.ok()) << r.errorMessage();
  EXPECT_EQ(r.layout, SwatchFileLayout::colorBook);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].name, "ABC123");
  EXPECT_EQ(r.entries[1].name, "XYZ 9 ");
  EXPECT_EQ(r.entries[2].name, "N\xC3\xA9? 12") << "code bytes read as Mac Roman";
  // Book components are bytes and come out multiplied by 256: 255 gives 65280 and 128 gives 32768.
  // An RGB book needs no host services, hence the empty braces.
  EXPECT_EQ(swatchRecordColor(r.entries[0], {}), (SwatchRecordColor{65280, 32768, 0, true}));

  int16_t from = -1;
  std::array<int16_t, 4> input{};
  SwatchColorServices host{fakeHost(&from, &input), {}};
  r = readColorBook(makeBook(2, {{"CMYK01", {10, 20, 30, 40}}, {"CMYK02", {0, 0, 0, 0}}}));
  ASSERT_EQ(r.entries.size(), 2u) << "a CMYK colour has four components";
  // The second name guards the record length. Were only three components read, the next code would
  // start one byte early, at the 40 of the first colour.
  EXPECT_EQ(r.entries[1].name, "CMYK02");
  EXPECT_EQ(swatchRecordColor(r.entries[0], host), (SwatchRecordColor{245 * 256, 235 * 256, 225 * 256, true}));
  EXPECT_EQ(from, host_space::cmyk);
  EXPECT_EQ(input, (std::array<int16_t, 4>{10, 20, 30, 40}));

  r = readColorBook(makeBook(7, {{"LAB001", {200, 128, 100}}}));
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(swatchRecordColor(r.entries[0], host), (SwatchRecordColor{55 * 256, 127 * 256, 155 * 256, true}));
  EXPECT_EQ(from, host_space::lab);
  // A Lab colour has three components, and the fourth slot reaches the host as 0. They arrive as
  // the raw bytes of the book, with no shift or scaling beforehand.
  EXPECT_EQ(input, (std::array<int16_t, 4>{200, 128, 100, 0}));

  r = readColorBook(makeBook(5, {{"OTHER1", {1, 2, 3}}}));
  // An unknown colour space does not stop the import: the entry is still listed, and it only fails
  // to resolve when its colour is asked for.
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_FALSE(swatchRecordColor(r.entries[0], host).resolved) << "a space no book has";
}

TEST(ColorBookImport, DamagedAndOversizedBooks) {
  // The last argument overrides the colour count in the header, so the book claims 3 colours and
  // holds 2. Both complete ones are kept, and the status still reports the damage.
  auto r = readColorBook(makeBook(0, {{"AAAAAA", {1, 2, 3}}, {"BBBBBB", {4, 5, 6}}}, 3));
  EXPECT_EQ(r.status, SwatchReadStatus::truncated);
  EXPECT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.errorMessage(), "The colour book is damaged: it claims 3 colours but holds only 2.");

  auto cut = makeBook(0, {{"AAAAAA", {1, 2, 3}}});
  // One byte less leaves the only colour without its last component. A partial colour is dropped
  // whole, so the list is empty instead of holding a guessed value.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(readColorBook(cut).entries.size(), 0u);
  EXPECT_EQ(readColorBook(cut).status, SwatchReadStatus::truncated);

  // A text length that claims more than there is.
  const auto badText = Bytes().raw("8BCB").u16(1).u16(1).u32(0xFFFF).units("short").data;
  // The length of 0xFFFF runs past the end before any colour is reached. That counts as tooShort,
  // while truncated is for a book whose colours break off.
  EXPECT_EQ(readColorBook(badText).status, SwatchReadStatus::tooShort);
  EXPECT_EQ(readColorBook(badText).errorMessage(), "The file is too short to be a colour book.");

  // A book in XML form is no binary book, whatever its length; the alert says so.
  std::ifstream xmlFile(std::string(SWATCH_TEST_SOURCE_DIR) + "/tests/data/acb/xml-book.acb", std::ios::binary);
  const std::vector<uint8_t> xml((std::istreambuf_iterator<char>(xmlFile)), std::istreambuf_iterator<char>());
  ASSERT_GT(xml.size(), 2000u);
  const auto xmlRead = readColorBook(xml);
  EXPECT_TRUE(xmlRead.entries.empty());
  EXPECT_EQ(xmlRead.errorMessage(), "The file is not a binary colour book.");
  const SwatchLoadPlan xmlPlan = planColorBookLoad(xmlRead);
  EXPECT_FALSE(xmlPlan.store);
  ASSERT_EQ(xmlPlan.before.size(), 1u);
  EXPECT_EQ(xmlPlan.before[0].message, "The file is not a binary colour book.");
  EXPECT_EQ(xmlPlan.before[0].informative, "The swatch list was left as it was.");
  // A large one, whose text happens to read as a whole binary header (a count of 8766 in a
  // colour space 8306), and one in UTF-16 are told the same way.
  const std::string xmlText(xml.begin(), xml.end());
  // Keeps everything before the first colour of the fixture, so the large book has the same
  // opening bytes, which are the part that can pass for a binary header.
  std::string large = xmlText.substr(0, xmlText.find("  <color "));
  for (int i = 0; i < 3000; ++i)
    large += "  <color name=\"Colour " + std::to_string(i) + "\" code=\"C" + std::to_string(10000 + i) +
             "\"><rgb red=\"" + std::to_string(i % 256) + "\" green=\"0\" blue=\"0\"/></color>\n";
  large += "</colorBook>\n";
  ASSERT_GT(large.size(), 200000u);
  std::vector<uint8_t> utf16{0xFF, 0xFE};
  // Little-endian UTF-16 by hand: each character is followed by a zero byte, which is right only
  // while the fixture is plain ASCII.
  for (char ch : xmlText) utf16.insert(utf16.end(), {uint8_t(ch), 0});
  for (const auto& book : {std::vector<uint8_t>(large.begin(), large.end()), utf16}) {
    const auto read = readColorBook(book);
    EXPECT_EQ(read.errorMessage(), "The file is not a binary colour book.") << book.size();
    EXPECT_EQ(planColorBookLoad(read).before.at(0).message, "The file is not a binary colour book.");
  }

  std::vector<swatchtest::BookColor> many(6000, {"CODE00", {9, 9, 9}});
  r = readColorBook(makeBook(0, many));
  ASSERT_TRUE(r.ok());
  // Reaching the limit is not damage: the read stays ok, keeps the first 5000 entries and sets
  // limited. countInFile still holds 6000, which the alert shows.
  EXPECT_TRUE(r.limited);
  EXPECT_EQ(r.entries.size(), 5000u);
  EXPECT_EQ(swatchLimitAlert(r.countInFile)->informative, "6000 colors in list ");
}

TEST(ColorBookNames, CodesNameTheirBooks) {
  // In space 3 the last character picks the book. In space 10 the order of the last two matters:
  // 1234ZP gives the Z Process book, but 1234PZ gives HKS Z. The rows with spaces 9 and 3069
  // expect no book at all.
  struct Case {
    uint16_t space;
    const char* code;
    const char* book;  // nullptr: no book
  } cases[] = {
      {3, "12345U", "/PANTONE solid uncoated.acb"},
      {3, "12345C", "/PANTONE solid coated.acb"},
      {10, "1234EP", "/HKS E Process.acb"},
      {10, "1234KP", "/HKS K Process.acb"},
      {10, "1234NP", "/HKS N Process.acb"},
      {10, "1234ZP", "/HKS Z Process.acb"},
      {10, "12345K", "/HKS K.acb"},
      {10, "1234PZ", "/HKS Z.acb"},
      {10, "1234XP", nullptr},
      {10, "12345X", nullptr},
      {5, "000000", "TRUMATCH.acb"},
      {3068, "000000", "PANTONE+ Premium Metallics Coated.acb"},
      {9, "000000", nullptr},
      {3069, "000000", nullptr},
  };
  for (const auto& c : cases) {
    std::array<char, 6> code{};
    // Exactly six characters are copied and the terminator is left behind, so each code in the
    // table must be at least six long.
    std::copy(c.code, c.code + 6, code.begin());
    const auto name = colorBookFileName(c.space, code);
    if (c.book) {
      EXPECT_EQ(name.value_or("(none)"), c.book) << c.space << " " << c.code;
    } else {
      EXPECT_FALSE(name.has_value()) << c.space << " " << c.code;
    }
  }
  // The leading slash makes no difference: 3062 and 3063 are one book.
  ColorBookShelf shelf("/apps", 14, {});
  const std::array<char, 6> code{'0', '0', '0', '0', '0', '0'};
  EXPECT_EQ(shelf.bookFile(3062, code), shelf.bookFile(3063, code));
  EXPECT_EQ(shelf.bookFile(3062, code), fs::path("/apps/Adobe Photoshop CC/Presets/Color Books/PANTONE+ CMYK Coated.acb"));
}

TEST(ColorBookFolders, EachHostVersionHasItsFolder) {
  EXPECT_EQ(hostMajorVersion(13 * 65536), 13);
  // The major version sits in the upper 16 bits; the 0x0100 in the lower half must not change the
  // result.
  EXPECT_EQ(hostMajorVersion(16 * 65536 + 0x0100), 16);
  const fs::path root = "/r";
  EXPECT_EQ(colorBookFolder(root, 13), fs::path("/r/Adobe Photoshop CS6/Presets/Color Books"));
  EXPECT_EQ(colorBookFolder(root, 14), fs::path("/r/Adobe Photoshop CC/Presets/Color Books"));
  EXPECT_EQ(colorBookFolder(root, 15), fs::path("/r/Adobe Photoshop CC 2014/Presets/Color Books"));
  EXPECT_EQ(colorBookFolder(root, 16), fs::path("/r/Adobe Photoshop CC 2015/Presets/Color Books"));
  // 12 and 17 lie just outside the known range of 13 to 16. They give no folder instead of the
  // nearest one.
  EXPECT_FALSE(colorBookFolder(root, 12).has_value());
  EXPECT_FALSE(colorBookFolder(root, 17).has_value());
}

// A swatch file's book colour resolves through a book in the host's folder of the
// configured version, and to nothing for another; the file's other colours load all the same.
TEST(ColorBookLookup, SwatchFileBookColoursResolveForTheConfiguredHostVersion) {
  TempRoot root;
  const fs::path books = root.path() / "Adobe Photoshop CS6/Presets/Color Books";
  // ABC12X comes first and differs only in its last character, so a comparison of fewer than six
  // would pick 9, 9, 9. The second ABC123 shows that the search stops at the first match.
  swatchtest::writeFile(books / "PANTONE+ Solid Coated.acb",
                        makeBook(0, {{"ABC12X", {9, 9, 9}}, {"ABC123", {255, 128, 0}}, {"ABC123", {1, 1, 1}}}));
  swatchtest::writeFile(books / "HKS K Process.acb", makeBook(2, {{"0012KP", {0, 0, 255, 0}}}));
  // This book exists but lacks 1234HK, so that colour fails on its code and not on a missing file.
  swatchtest::writeFile(books / "HKS K.acb", makeBook(0, {{"9999HK", {7, 7, 7}}}));

  // The same five colours are written twice, first as a version 1 section and then as version 2
  // with names. The reader must give five entries, not ten.
  const auto file = Bytes()
                        .u16(1).u16(5)
                        .record(0, 1, 2, 3).bookRecord(3060, "ABC123").bookRecord(10, "0012KP").bookRecord(10, "1234HK")
                        .record(1, 0, 65535, 65535)
                        .u16(2).u16(5)
                        .record(0, 1, 2, 3).name("Plain")
                        .bookRecord(3060, "ABC123").name("Book")
                        .bookRecord(10, "0012KP").name("Process")
                        .bookRecord(10, "1234HK").name("Missing")  // a code not in its book
                        .record(1, 0, 65535, 65535).name("Hue")
                        .data;
  const auto list = readSwatchFile(file);
  ASSERT_TRUE(list.ok()) << list.errorMessage();
  ASSERT_EQ(list.entries.size(), 5u);

  auto colours = [&](int64_t version) {
    // The shelf is declared before the services and so is destroyed after them; the resolver made
    // from it is not called once it is gone. The list itself is read once, and each version
    // resolves the same entries afresh.
    ColorBookShelf shelf(root.path(), version, fakeHost());
    SwatchColorServices services{fakeHost(), shelf.resolver()};
    std::vector<SwatchRecordColor> out;
    for (const auto& e : list.entries) out.push_back(swatchRecordColor(e, services));
    return out;
  };
  const auto cs6 = colours(13);
  EXPECT_EQ(cs6[0], (SwatchRecordColor{1, 2, 3, true}));
  EXPECT_EQ(cs6[1], (SwatchRecordColor{65280, 32768, 0, true})) << "the first match wins";
  // The book holds 0, 0, 255, 0; the fake host inverts this to 255, 255, 0, and the result is then
  // scaled by 256.
  EXPECT_EQ(cs6[2], (SwatchRecordColor{255 * 256, 255 * 256, 0, true})) << "CMYK book through the host";
  EXPECT_FALSE(cs6[3].resolved);
  // Hue 0 at full saturation and brightness is pure red, here 255 * 256 = 65280 and not 65535.
  EXPECT_EQ(cs6[4], (SwatchRecordColor{255 * 256, 0, 0, true}));

  const auto other = colours(17);
  EXPECT_EQ(other[0], cs6[0]);
  EXPECT_FALSE(other[1].resolved);
  EXPECT_FALSE(other[2].resolved);
  EXPECT_EQ(other[4], cs6[4]);
  EXPECT_FALSE(colours(14)[1].resolved) << "another version's folder has no books";

  // The same colour imported with its whole book.
  const auto whole = readColorBook(*readSwatchDataFile(books / "PANTONE+ Solid Coated.acb"));
  EXPECT_EQ(whole.entries.at(1).name, "ABC123");
  // Whole-book import and lookup by code are separate ways to the same colour, and they must agree
  // to the last digit. Entry 1 is the first ABC123, after ABC12X.
  EXPECT_EQ(swatchRecordColor(whole.entries.at(1), {}), cs6[1]);
}

// The running host's books are found under its own data folder.
TEST(ColorBookLookup, TheHostsBooksLiveInItsDataFolder) {
  TempRoot home;
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied at once because setenv may invalidate the pointer that getenv returned.
  // After this, old serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
  swatchtest::writeFile(home.path() / "share/plughost/Adobe Photoshop CC 2015/Presets/Color Books/TRUMATCH.acb",
                        makeBook(0, {{"4-a1  ", {10, 20, 30}}}));
  const std::array<char, 6> code{'4', '-', 'a', '1', ' ', ' '};
  EXPECT_EQ(hostColorBookRoot(), home.path() / "share/plughost");
  EXPECT_EQ(ColorBookShelf::forHost(16 * 65536, {}).lookup(5, code), (std::array<uint8_t, 3>{10, 20, 30}));
  // The same code under version 15 looks in the CC 2014 folder, which this test leaves out. The
  // checks are EXPECT, so a failed one still reaches the restore below.
  EXPECT_FALSE(ColorBookShelf::forHost(15 * 65536, {}).lookup(5, code).has_value());
  // Set but empty and not set are different states, so the variable is removed again if it was
  // missing before.
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(ColorBookLookup, GetValueFromAseWritesOnlyWhatItFinds) {
  TempRoot root;
  const fs::path book = root.path() / "book.acb";
  swatchtest::writeFile(book, makeBook(0, {{"ABC123", {255, 128, 0}}}));
  // No book component can be -1, so any slot still holding it was not written. A miss must leave
  // the array alone, and an RGB hit fills three slots and leaves the fourth.
  int16_t colour[4] = {-1, -1, -1, -1};
  EXPECT_FALSE(getValueFromAse(book, "ABC124", colour, {}));
  EXPECT_FALSE(getValueFromAse(root.path() / "none.acb", "ABC123", colour, {}));
  EXPECT_EQ(colour[0], -1);
  EXPECT_TRUE(getValueFromAse(book, "ABC123", colour, {}));
  EXPECT_EQ((std::array<int16_t, 4>{colour[0], colour[1], colour[2], colour[3]}), (std::array<int16_t, 4>{255, 128, 0, -1}));

  // A CMYK book cannot give a colour without the host's conversion.
  swatchtest::writeFile(book, makeBook(2, {{"ABC123", {1, 2, 3, 4}}}));
  EXPECT_FALSE(getValueFromAse(book, "ABC123", colour, {}));
  // A truncated book gives nothing for a code behind the cut.
  auto cut = makeBook(0, {{"AAAAAA", {1, 2, 3}}, {"ABC123", {4, 5, 6}}});
  // Two bytes less leave ABC123 with its code and only the first of three components. The colour
  // before the cut is complete and must still be found.
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(findColorBookColor(cut, {'A', 'B', 'C', '1', '2', '3'}, {}).has_value());
  EXPECT_TRUE(findColorBookColor(cut, {'A', 'A', 'A', 'A', 'A', 'A'}, {}).has_value());
}

}  // namespace

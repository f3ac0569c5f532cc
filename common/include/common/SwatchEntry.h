// The neutral swatch list that the swatch-file and colour-book readers produce: named
// colours as the file holds them, before they are turned into a list's 16-bit RGB. The
// readers never touch a caller's list; they hand back a new one with a status, so a
// damaged file can be refused or loaded in part without losing what was loaded before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace common {

// A swatch list holds at most this many colours.
inline constexpr size_t kSwatchListCapacity = 5000;
// Swatch names are kept to this many characters (a Pascal string's room).
inline constexpr size_t kSwatchNameMaxChars = 255;

// Colour-space codes of a swatch-file colour record.
namespace swatch_space {
inline constexpr uint16_t rgb = 0;
inline constexpr uint16_t hsb = 1;
inline constexpr uint16_t cmyk = 2;
inline constexpr uint16_t lab = 7;
inline constexpr uint16_t gray = 8;
}  // namespace swatch_space

// Where an entry came from; it decides how its values become a list colour.
enum class SwatchOrigin : uint8_t {
  version1,               // a version-1 record: taken as RGB, named by its hex code
  version2AfterVersion1,  // a named record of the section behind a version-1 section
  version2Only,           // a named record of a file that begins with version 2
  colorBook,              // a colour of a whole colour book
};

struct SwatchEntry {
  std::string name;  // UTF-8, at most kSwatchNameMaxChars code points
  // Swatch files: the record's colour-space code and its four values as stored.
  // Colour books: the book's colour space (0 RGB, 2 CMYK, 7 Lab) and the component bytes
  // (0..255) in values[0..3].
  uint16_t colorSpace = 0;
  std::array<uint16_t, 4> values{};
  SwatchOrigin origin = SwatchOrigin::version1;
  // The 6-byte colour-book code: a book colour's own code, or for a swatch-file record the
  // bytes of its first three values in file order (high byte first).
  std::array<char, 6> bookCode{};

  friend bool operator==(const SwatchEntry&, const SwatchEntry&) = default;
};

enum class SwatchFileLayout : uint8_t {
  none,                 // nothing could be read
  version1Only,
  version1And2,
  version2Only,
  colorBook,
};

enum class SwatchReadStatus : uint8_t {
  ok,
  truncated,       // damaged: the data ends before its counts and lengths say, or a colour in it
                   // cannot be read; entries holds what was whole before that
  tooShort,        // not even a header: nothing read
  notBinaryBook,   // a colour book that is no binary book (an XML one): nothing read
  unknownVersion,  // a version the reader does not know: nothing read
  notThisKind,     // a swatch exchange file or palette that does not begin as one: nothing read
};

// The kinds of file a swatch list is filled from; they name the file in the messages.
enum class SwatchFileKind : uint8_t {
  swatchFile,    // ".aco"
  colorBook,     // ".acb"
  exchangeFile,  // ".ase"
  palette,       // ".gpl", as GIMP, Inkscape and Krita write it
};

struct SwatchReadResult {
  SwatchReadStatus status = SwatchReadStatus::tooShort;
  SwatchFileLayout layout = SwatchFileLayout::none;
  std::vector<SwatchEntry> entries;
  // The colour count of the first header (of the book), as the file states it; for the
  // swatch exchange files and palettes, which state none, the colours they hold.
  uint32_t countInFile = 0;
  // How many of those colours the file really holds whole: countInFile unless the file is
  // damaged. The capacity alert is filled with this, so a short file claiming thousands of
  // colours is told as damaged, not as too many.
  uint32_t countHeld = 0;
  // How many entries the list should have had: the count of the section that gives the
  // list (held to the room the reader was given).
  uint32_t expectedCount = 0;
  // Entries that the file holds but the list had no room for were left out.
  bool limited = false;
  uint16_t version = 0;       // the first header's version word (swatch files, exchange files)
  uint16_t versionMinor = 0;  // exchange files
  SwatchFileKind kind = SwatchFileKind::swatchFile;
  // For a damaged file (status truncated): what is wrong, a clause completing "The swatch
  // file is damaged: ", such as "it claims 65535 colours but holds only 1".
  std::string damage;

  bool ok() const { return status == SwatchReadStatus::ok; }
  // A clear one-line account of what went wrong; empty when status is ok.
  std::string errorMessage() const;
};

// What the file's kind is called in messages: "swatch file", "colour book", ...
const char* swatchFileNoun(SwatchFileKind kind);

// Sets a swatch-file entry's 6-byte book code from the bytes of its first three values in
// file order (high byte first).
void setBookCodeFromValues(SwatchEntry& entry);

// The alert shown before a file that brings a list to its capacity is cut.
struct SwatchLimitAlert {
  std::string message;      // "A Swatch list has a maximum of 5000 colors. "
  std::string informative;  // "%d colors in list " filled with the count
  std::string button;       // "ok"
};

// The alert for a file whose first count, added to the rows already in the list
// (startRow, 0 for a load), reaches the capacity; none when it stays below.
std::optional<SwatchLimitAlert> swatchLimitAlert(uint64_t countInFile, uint64_t startRow = 0);

}  // namespace common

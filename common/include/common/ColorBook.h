// Colour books (".acb"): the one-colour lookup by code, the whole-book reader, and where
// the host keeps its books.
//
// Layout, big-endian, as far as it is read: 8 header bytes; four texts, each a 32-bit
// length n (its low 16 bits count) and n UTF-16 units; the colour count (16-bit); two
// 16-bit words; the colour space (0 RGB, 2 CMYK, 7 Lab); then per colour a name (32-bit
// length, low 16 bits count, and that many UTF-16 units), the 6-byte code and the
// components, one byte each: four in a CMYK book, three otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/SwatchColor.h"
#include "common/SwatchEntry.h"

namespace common {

// Reads a whole colour book into a new list of at most `room` entries, each named by its
// 6-character code, with the book's colour space and components. countInFile is the
// book's own count, for the capacity alert.
SwatchReadResult readColorBook(std::span<const uint8_t> data, size_t room = kSwatchListCapacity);

// Finds the first colour of a book held in memory whose 6-byte code equals code and gives
// its 8-bit red, green and blue (CMYK and Lab books through the host's conversion). None
// when the code is not there, the book's space is none of RGB, CMYK and Lab, the
// conversion fails, or the data ends first.
std::optional<std::array<uint8_t, 3>> findColorBookColor(std::span<const uint8_t> book, const std::array<char, 6>& code,
                                                          const HostColorConverter& convert);

// The one-colour lookup of a swatch file's book colour: reads the book file and, when the
// 6-byte code is found, writes its red, green and blue (0..255) into colour[0..2]. Writes
// nothing and answers false when the book cannot be read or the code is not found.
bool getValueFromAse(const std::filesystem::path& bookFile, const char* code, int16_t colour[4],
                     const HostColorConverter& convert);

// The host's major version from its version property (integer division by 65,535).
int64_t hostMajorVersion(int64_t versionProperty);

// The host version's colour-book folder under the Applications folder the host's books are
// installed in; none for a version that has no folder.
std::optional<std::filesystem::path> colorBookFolder(const std::filesystem::path& applicationsFolder,
                                                     int64_t hostMajorVersion);

// The book file (as the book table spells it, some with a leading "/") that holds a swatch
// file's colour of colour-space code colorSpace and 6-byte code; none for a code of no book.
std::optional<std::string> colorBookFileName(uint16_t colorSpace, const std::array<char, 6>& code);

// The folder the running host installs its colour books under (the host's own data
// folder, $XDG_DATA_HOME/plughost); empty when no home is set.
std::filesystem::path hostColorBookRoot();

// The books of one host version, worked out once per swatch file. Each book read is kept
// for the shelf's life, so a file of many book colours reads each book once.
class ColorBookShelf {
 public:
  ColorBookShelf(const std::filesystem::path& applicationsFolder, int64_t hostMajorVersion,
                 HostColorConverter convert);
  // The running host's books for its version property ('vers' of the host).
  static ColorBookShelf forHost(int64_t versionProperty, HostColorConverter convert);

  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  // The book file for a colour, none when the version has no folder or the code no book.
  std::optional<std::filesystem::path> bookFile(uint16_t colorSpace, const std::array<char, 6>& code) const;
  std::optional<std::array<uint8_t, 3>> lookup(uint16_t colorSpace, const std::array<char, 6>& code) const;
  // The lookup as the colour conversion of swatch entries takes it; the shelf must outlive it.
  BookColorResolver resolver() const;

 private:
  std::optional<std::filesystem::path> folder_;
  HostColorConverter convert_;
  mutable std::map<std::filesystem::path, std::optional<std::vector<uint8_t>>> books_;
};

// Reads a whole file of at most maxBytes; none when it cannot be read or is larger.
std::optional<std::vector<uint8_t>> readSwatchDataFile(const std::filesystem::path& file,
                                                       uint64_t maxBytes = 64u << 20);

}  // namespace common

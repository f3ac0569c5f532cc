/*
 * Holds what the swatch readers share: the wording of their messages, the packing of book codes
 * and the alert for a full list. A reader fills in status, kind, counts and perhaps damage, and
 * errorMessage() turns these into one sentence for the user.
 */
#include "common/SwatchEntry.h"

#include <cstdio>

namespace common {

const char* swatchFileNoun(SwatchFileKind kind) {
  switch (kind) {
    case SwatchFileKind::swatchFile: return "swatch file";
    case SwatchFileKind::colorBook: return "colour book";
    case SwatchFileKind::exchangeFile: return "swatch exchange file";
    case SwatchFileKind::palette: return "palette";
  }
  return "file";
}

// Puts the first three values back into file byte order, high byte first, so 0x4142 becomes 'A',
// 'B'. The fourth value takes no part. Call it after the values are set, since the code does not
// follow later changes.
void setBookCodeFromValues(SwatchEntry& entry) {
  for (size_t i = 0; i < 3; ++i) {
    entry.bookCode[2 * i] = static_cast<char>(entry.values[i] >> 8);
    entry.bookCode[2 * i + 1] = static_cast<char>(entry.values[i] & 0xFF);
  }
}

std::string SwatchReadResult::errorMessage() const {
  const std::string what = swatchFileNoun(kind);
  switch (status) {
    case SwatchReadStatus::ok:
      return {};
    case SwatchReadStatus::tooShort:
      return "The file is too short to be a " + what + ".";
    case SwatchReadStatus::notBinaryBook:
      return "The file is not a binary colour book.";
    case SwatchReadStatus::notThisKind:
      return kind == SwatchFileKind::palette
                 ? "The file is not a GIMP palette: its first line is not \"GIMP Palette\"."
                 : "The file is not a " + what + ": it does not begin with \"ASEF\".";
    case SwatchReadStatus::unknownVersion:
      if (kind == SwatchFileKind::exchangeFile)
        return "The swatch exchange file has version " + std::to_string(version) + "." +
               std::to_string(versionMinor) + "; only version 1 can be read.";
      return "The swatch file has version " + std::to_string(version) + "; only versions 1 and 2 can be read.";
    case SwatchReadStatus::truncated:
      // A reader's own account of the damage wins; the count of entries is the fallback for
      // readers that give none.
      if (!damage.empty()) return "The " + what + " is damaged: " + damage + ".";
      return "The " + what + " is damaged: it ends before its last colour; " + std::to_string(entries.size()) +
             " of " + std::to_string(expectedCount) + " colours could be read.";
  }
  return {};
}

std::optional<SwatchLimitAlert> swatchLimitAlert(uint64_t countInFile, uint64_t startRow) {
  const uint64_t total = countInFile + startRow;
  // Reaching the capacity is enough for the alert, not just passing it. The start row counts too,
  // since rows above it are already taken up in the list.
  if (total < kSwatchListCapacity) return std::nullopt;
  SwatchLimitAlert alert;
  alert.message = "A Swatch list has a maximum of 5000 colors. ";
  alert.informative = std::to_string(total) + " colors in list ";
  alert.button = "ok";
  return alert;
}

}  // namespace common

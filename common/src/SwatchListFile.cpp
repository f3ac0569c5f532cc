/*
 * Picks the reader for a swatch list file and runs it. The leading bytes decide first, so a
 * misnamed file is still read by its content; the extension decides next, and everything else goes
 * to the plain swatch file reader.
 */
#include <cctype>
#include <cstring>

#include "common/SwatchFile.h"
#include "common/SwatchPalettes.h"

namespace common {
namespace {

bool hasExtension(std::string_view fileName, std::string_view ext) {
  // A name that is nothing but the extension does not count. The extension must be given in lower
  // case, since just the file name is lowered.
  if (fileName.size() <= ext.size()) return false;
  const std::string_view tail = fileName.substr(fileName.size() - ext.size());
  for (size_t i = 0; i < ext.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != ext[i]) return false;
  return true;
}

bool beginsWith(std::span<const uint8_t> data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

SwatchFileKind swatchListFileKind(std::span<const uint8_t> data, std::string_view fileName) {
  if (beginsWith(data, "ASEF")) return SwatchFileKind::exchangeFile;
  // The second form allows for a UTF-8 byte order mark before the signature.
  if (beginsWith(data, "GIMP Palette") || beginsWith(data, "\xEF\xBB\xBFGIMP Palette")) return SwatchFileKind::palette;
  // Without its signature such a file is refused by the exchange reader, so the message names the
  // format the user expected.
  if (hasExtension(fileName, ".ase")) return SwatchFileKind::exchangeFile;
  if (hasExtension(fileName, ".gpl")) return SwatchFileKind::palette;
  return SwatchFileKind::swatchFile;
}

SwatchReadResult readSwatchListFile(std::span<const uint8_t> data, std::string_view fileName, size_t room) {
  switch (swatchListFileKind(data, fileName)) {
    case SwatchFileKind::exchangeFile: return readSwatchExchangeFile(data, room);
    case SwatchFileKind::palette: return readGimpPalette(data, room);
    default: return readSwatchFile(data, room);
  }
}

}  // namespace common

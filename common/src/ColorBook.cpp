/*
 * Reads binary colour books, either whole into a swatch list or one colour at a time by its
 * six-character code. Both ways step through the bytes with the same header and record readers, so
 * they agree on where a colour starts. A lookup goes from colour space and code to a book name,
 * from there to a file in the folder of the host version, and then scans that file for the code.
 * ColorBookShelf joins these steps and keeps what it read of a book, or the failure to read it,
 * for later lookups.
 */
#include "common/ColorBook.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "common/BigEndianCursor.h"
#include "toolkit/Foundation.h"

#include <foundation/Files.h>

namespace common {
namespace {

struct BookHeader {
  uint16_t count = 0;
  uint16_t colorSpace = 0;
};

// Only the low 16 bits of a text or name length count.
bool skipText(BigEndianCursor& cur) {
  uint32_t units = 0;
  // A unit is two bytes, so a length of 5 steps over 10 bytes; the mask holds one skip to at most
  // 65535 * 2 = 131070 bytes.
  return cur.readU32(units) && cur.skip(size_t{units & 0xFFFFu} * 2);
}

// Works on a copy of the cursor, so the caller's cursor moves only when the whole header could be
// read. On failure the header may already hold a count, so its fields count only after true.
bool readBookHeader(BigEndianCursor& cur, BookHeader& header) {
  BigEndianCursor probe = cur;
  if (!probe.skip(8)) return false;
  // The four texts differ in length from book to book, so the count can only be found by stepping
  // over each in turn.
  for (int i = 0; i < 4; ++i)
    if (!skipText(probe)) return false;
  if (!probe.readU16(header.count) || !probe.skip(4) || !probe.readU16(header.colorSpace)) return false;
  cur = probe;
  return true;
}

// A space that is not CMYK is taken to have three components, unknown ones included. With an empty
// name a record is thus 4 + 6 + 4 = 14 bytes in CMYK and 13 otherwise.
size_t componentCount(uint16_t colorSpace) { return colorSpace == swatch_space::cmyk ? 4 : 3; }

// A record is a name, a six-byte code and three or four component bytes. The cursor stays at the
// record's start if any part is missing. Components are cleared first, so the fourth is 0 in a
// space of three.
bool readBookColor(BigEndianCursor& cur, uint16_t colorSpace, std::array<char, 6>& code,
                   std::array<uint8_t, 4>& components) {
  BigEndianCursor probe = cur;
  std::array<uint8_t, 6> codeBytes{};
  components = {};
  if (!skipText(probe) || !probe.readBytes(codeBytes) ||
      !probe.readBytes(std::span<uint8_t>(components.data(), componentCount(colorSpace))))
    return false;
  std::copy(codeBytes.begin(), codeBytes.end(), code.begin());
  cur = probe;
  return true;
}

// A code names its list entry, read as Mac Roman text like every list name; control
// bytes show as '?'.
std::string codeText(const std::array<char, 6>& code) {
  std::string text;
  // The cast matters where char is signed: Mac Roman bytes from 0x80 up would be negative there,
  // fall below 0x20 and turn into '?'.
  for (char c : code) text += (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return tk::macRomanToUtf8(text);
}

// Joining a folder with a path that starts with a slash would drop the folder, so leading slashes
// go first: "/FOCOLTONE.acb" and "TRUMATCH.acb" both end up inside it.
std::filesystem::path relative(std::string_view tableText) {
  while (!tableText.empty() && tableText.front() == '/') tableText.remove_prefix(1);
  return std::filesystem::path(std::string(tableText));
}

// Colour books are also written as XML; such a file is no binary book whatever its size,
// though its text can happen to read as a binary header: its first character after a byte
// order mark and blanks is '<' (in UTF-8, or in UTF-16 of either order).
bool looksLikeXml(std::span<const uint8_t> data) {
  size_t i = 0;
  size_t step = 1, low = 0;  // UTF-16: the character's byte within each unit
  if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    i = 3;
  } else if (data.size() >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE))) {
    step = 2;
    // FE FF puts the high byte of a unit first, so the low byte is at index 1; after FF FE it is
    // at index 0.
    low = data[0] == 0xFE ? 1 : 0;
    i = 2;
  }
  for (; i + step <= data.size(); i += step) {
    // A high byte other than 0 means a character above U+00FF, which is neither a blank nor '<'.
    // The index is the other byte of the unit: i when low is 1, i + 1 when low is 0.
    if (step == 2 && data[i + 1 - low] != 0) return false;
    const uint8_t c = data[i + low];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '<';
  }
  return false;
}

}  // namespace

// Keeps at most room entries but walks on through all the records the header claims, so countHeld
// also covers those past the room. A book that breaks off still yields the entries before the
// break.
SwatchReadResult readColorBook(std::span<const uint8_t> data, size_t room) {
  SwatchReadResult result;
  result.kind = SwatchFileKind::colorBook;
  room = std::min(room, kSwatchListCapacity);
  // The size test guards the memcmp, which reads four bytes. Data without the signature is not
  // refused for that alone: unless it looks like XML, it is read as a book if its header can be
  // read.
  const bool signed8BCB = data.size() >= 4 && std::memcmp(data.data(), "8BCB", 4) == 0;
  if (!signed8BCB && looksLikeXml(data)) {
    result.status = SwatchReadStatus::notBinaryBook;
    return result;
  }
  BigEndianCursor cur(data);
  BookHeader header;
  if (!readBookHeader(cur, header)) {
    // A binary book begins with its signature; what does not is no shorter book but
    // another kind of file.
    if (!signed8BCB) result.status = SwatchReadStatus::notBinaryBook;
    return result;  // else tooShort
  }
  result.status = SwatchReadStatus::ok;
  result.layout = SwatchFileLayout::colorBook;
  result.countInFile = header.count;
  // With 500 colours claimed and room for 100, keep and expectedCount are 100 and limited is set.
  const size_t keep = std::min<size_t>(header.count, room);
  result.expectedCount = static_cast<uint32_t>(keep);
  result.limited = header.count > keep;
  // A colour takes at least its name length, code and three components.
  result.entries.reserve(std::min(keep, cur.remaining() / (4 + 6 + 3)));
  size_t held = 0;
  for (; held < header.count; ++held) {
    SwatchEntry entry;
    std::array<uint8_t, 4> components{};
    if (!readBookColor(cur, header.colorSpace, entry.bookCode, components)) break;
    if (held >= keep) continue;  // stepped over, so a book cut past the room is told too
    entry.origin = SwatchOrigin::colorBook;
    entry.colorSpace = header.colorSpace;
    // The component bytes go in unscaled, as 0 to 255; the fourth is 0 unless the book is CMYK.
    for (size_t k = 0; k < 4; ++k) entry.values[k] = components[k];
    entry.name = codeText(entry.bookCode);
    result.entries.push_back(std::move(entry));
  }
  result.countHeld = static_cast<uint32_t>(held);
  // The loop breaks at the first incomplete record, so held is the number of whole ones: 10
  // claimed and 7 whole gives "it claims 10 colours but holds only 7".
  if (held < header.count) {
    result.status = SwatchReadStatus::truncated;
    result.damage = "it claims " + std::to_string(header.count) + " colours but holds only " + std::to_string(held);
  }
  return result;
}

// Scans from the first record, since names of varying length leave no way to jump to the n-th one.
// The first match wins if a code occurs twice. The result is empty for an unreadable header,
// another colour space, a record cut short before the match, an unknown code or a failed
// conversion.
std::optional<std::array<uint8_t, 3>> findColorBookColor(std::span<const uint8_t> book, const std::array<char, 6>& code,
                                                          const HostColorConverter& convert) {
  BigEndianCursor cur(book);
  BookHeader header;
  if (!readBookHeader(cur, header)) return std::nullopt;
  if (header.colorSpace != swatch_space::rgb && header.colorSpace != swatch_space::cmyk &&
      header.colorSpace != swatch_space::lab)
    return std::nullopt;
  for (size_t i = 0; i < header.count; ++i) {
    std::array<char, 6> entryCode{};
    std::array<uint8_t, 4> c{};
    if (!readBookColor(cur, header.colorSpace, entryCode, c)) return std::nullopt;
    if (entryCode != code) continue;
    // RGB books need no converter, so this works with an empty one too.
    if (header.colorSpace == swatch_space::rgb) return std::array<uint8_t, 3>{c[0], c[1], c[2]};
    // The converter works in place: CMYK or Lab goes in, and the RGB result is taken from the
    // first three slots.
    std::array<int16_t, 4> values{c[0], c[1], c[2], header.colorSpace == swatch_space::cmyk ? int16_t{c[3]} : int16_t{0}};
    const int16_t from = header.colorSpace == swatch_space::cmyk ? host_space::cmyk : host_space::lab;
    if (!convert || !convert(from, host_space::rgb, values)) return std::nullopt;
    // Clamps rather than casts alone, as 260 would wrap to 4 and -3 to 253.
    auto byte = [](int16_t v) { return static_cast<uint8_t>(std::clamp<int>(v, 0, 255)); };
    return std::array<uint8_t, 3>{byte(values[0]), byte(values[1]), byte(values[2])};
  }
  return std::nullopt;
}

// The code must point to at least six readable characters; no terminator is looked for. The first
// three values of colour are written only on success, and the fourth is left as it was.
bool getValueFromAse(const std::filesystem::path& bookFile, const char* code, int16_t colour[4],
                     const HostColorConverter& convert) {
  if (!code || !colour) return false;
  const auto data = readSwatchDataFile(bookFile);
  if (!data) return false;
  std::array<char, 6> wanted{};
  std::copy(code, code + 6, wanted.begin());
  const auto rgb = findColorBookColor(*data, wanted, convert);
  if (!rgb) return false;
  for (size_t i = 0; i < 3; ++i) colour[i] = (*rgb)[i];
  return true;
}

int64_t hostMajorVersion(int64_t versionProperty) { return versionProperty / 65535; }

// Other major versions have no folder, which leaves a shelf built on the result without any book.
// Whether the folder exists is not checked.
std::optional<std::filesystem::path> colorBookFolder(const std::filesystem::path& applicationsFolder,
                                                     int64_t hostMajorVersion) {
  const char* text = nullptr;
  switch (hostMajorVersion) {
    case 13: text = "/Adobe Photoshop CS6/Presets/Color Books"; break;
    case 14: text = "/Adobe Photoshop CC/Presets/Color Books"; break;
    case 15: text = "/Adobe Photoshop CC 2014/Presets/Color Books"; break;
    case 16: text = "/Adobe Photoshop CC 2015/Presets/Color Books"; break;
    default: return std::nullopt;
  }
  return applicationsFolder / relative(text);
}

// The colour space picks the book; only spaces 3 and 10 look at the code as well. Some names begin
// with a slash, which bookFile strips before joining.
std::optional<std::string> colorBookFileName(uint16_t colorSpace, const std::array<char, 6>& code) {
  const char c4 = code[4], c5 = code[5];
  switch (colorSpace) {
    case 3: return c5 == 'U' ? "/PANTONE solid uncoated.acb" : "/PANTONE solid coated.acb";
    case 4: return "/FOCOLTONE.acb";
    case 5: return "TRUMATCH.acb";
    case 6: return "TOYO 94 COLOR FINDER.acb";
    case 10:
      // A code ending in "EP" names the HKS E Process book. 'P' after a letter not listed here
      // drops to the second switch, which has no 'P' and so gives no book.
      if (c5 == 'P') {
        switch (c4) {
          case 'E': return "/HKS E Process.acb";
          case 'K': return "/HKS K Process.acb";
          case 'N': return "/HKS N Process.acb";
          case 'Z': return "/HKS Z Process.acb";
          default: break;
        }
      }
      switch (c5) {
        case 'E': return "/HKS E.acb";
        case 'K': return "/HKS K.acb";
        case 'N': return "/HKS N.acb";
        case 'Z': return "/HKS Z.acb";
        default: return std::nullopt;  // an HKS code of no pattern names no book
      }
    case 11: return "/DIC Color Guide.acb";
    case 3000: return "ANPA Color.acb";
    case 3022: return "PANTONE+ Metallic Coated.acb";
    case 3032: return "TOYO COLOR FINDER.acb";
    case 3060: return "PANTONE+ Solid Coated.acb";
    case 3061: return "PANTONE+ Solid Uncoated.acb";
    case 3062: return "/PANTONE+ CMYK Coated.acb";
    case 3063: return "PANTONE+ CMYK Coated.acb";
    case 3064: return "PANTONE+ Color Bridge Coated.acb";
    case 3065: return "PANTONE+ Color Bridge Uncoated.acb";
    case 3066: return "PANTONE+ Pastels & Neons Coated.acb";
    case 3067: return "PANTONE+ Pastels & Neons Uncoated.acb";
    case 3068: return "PANTONE+ Premium Metallics Coated.acb";
    default: return std::nullopt;
  }
}

ColorBookShelf::ColorBookShelf(const std::filesystem::path& applicationsFolder, int64_t hostMajorVersion,
                               HostColorConverter convert)
    : folder_(colorBookFolder(applicationsFolder, hostMajorVersion)), convert_(std::move(convert)) {}

std::optional<std::filesystem::path> ColorBookShelf::bookFile(uint16_t colorSpace,
                                                              const std::array<char, 6>& code) const {
  if (!folder_) return std::nullopt;
  const auto name = colorBookFileName(colorSpace, code);
  if (!name) return std::nullopt;
  return *folder_ / relative(*name);
}

std::optional<std::array<uint8_t, 3>> ColorBookShelf::lookup(uint16_t colorSpace,
                                                             const std::array<char, 6>& code) const {
  const auto file = bookFile(colorSpace, code);
  if (!file) return std::nullopt;
  auto it = books_.find(*file);
  // A failed read is stored as an empty value too, so a missing book is tried once per shelf and
  // not at each lookup.
  if (it == books_.end()) it = books_.emplace(*file, readSwatchDataFile(*file)).first;
  if (!it->second) return std::nullopt;
  return findColorBookColor(*it->second, code, convert_);
}

std::filesystem::path hostColorBookRoot() { return tk::standardFolder(tk::Folder::HostData); }

ColorBookShelf ColorBookShelf::forHost(int64_t versionProperty, HostColorConverter convert) {
  return ColorBookShelf(hostColorBookRoot(), hostMajorVersion(versionProperty), std::move(convert));
}

// The returned function holds this shelf by address, so the shelf must outlive it and stay where
// it is.
BookColorResolver ColorBookShelf::resolver() const {
  return [this](uint16_t colorSpace, const std::array<char, 6>& code) { return lookup(colorSpace, code); };
}

std::optional<std::vector<uint8_t>> readSwatchDataFile(const std::filesystem::path& file, uint64_t maxBytes) {
  return fdn::readRegularFile(file.string(), maxBytes);
}

}  // namespace common

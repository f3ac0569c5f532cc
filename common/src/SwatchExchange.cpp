/*
 * Reads a swatch exchange file into the same entries a version 2 swatch file gives, so the later
 * colour conversion needs no case of its own. After the signature, version and block count come
 * blocks of type, length and body; colour blocks are decoded by readColor and the others stepped
 * over. The first damaged block ends the reading, but the colours before it stay in the result.
 * Counting goes on past the room in the list, so the result can tell how many colours the file
 * held.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "SwatchText.h"
#include "common/BigEndianCursor.h"
#include "common/SwatchPalettes.h"

namespace common {
namespace {

constexpr uint16_t kColorBlock = 0x0001;
// Two bytes of type and four of length.
constexpr size_t kBlockHeader = 6;

// The tag has four characters, padded with a space where needed, and the literal's terminator,
// which is left out of the comparison. The component count must not pass 4, the size of the array
// in readColor.
struct Model {
  char tag[5];
  uint16_t space;
  size_t components;
};
constexpr Model kModels[] = {
    {"RGB ", swatch_space::rgb, 3},
    {"CMYK", swatch_space::cmyk, 4},
    {"LAB ", swatch_space::lab, 3},
    {"Gray", swatch_space::gray, 1},
};

// Rounds to nearest, halves away from zero: 0.5 on a scale of 65535 gives 32768. The value must be
// a number, as clamp lets a NaN through; readColor checks that first.
uint16_t unit16(double v, double scale) {
  return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * scale));
}
// A negative value is kept as its 16-bit two's complement: -1.0 on a scale of 100 is -100, stored
// as 65436. swatchRecordColor casts it back to signed.
uint16_t signed16(double v, double lo, double hi, double scale) {
  return static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, lo, hi) * scale)));
}

// The values a version-2 swatch file holds for the colour.
std::array<uint16_t, 4> swatchValues(uint16_t space, const float* c) {
  switch (space) {
    case swatch_space::rgb: return {unit16(c[0], 65535), unit16(c[1], 65535), unit16(c[2], 65535), 0};
    case swatch_space::cmyk:
      // Ink is stored reversed: full ink, 1.0, becomes 0 and no ink becomes 65535.
      return {unit16(1.0 - c[0], 65535), unit16(1.0 - c[1], 65535), unit16(1.0 - c[2], 65535),
              unit16(1.0 - c[3], 65535)};
    case swatch_space::lab:
      // Lightness comes as a fraction, so 0.5 becomes 5000, while a and b come in whole units and
      // become hundredths.
      return {unit16(c[0], 10000), signed16(c[1], -128, 127, 100), signed16(c[2], -128, 127, 100), 0};
    // Level 0.25 becomes 7500, because the stored grey counts ink and the component counts light.
    default: return {unit16(1.0 - c[0], 10000), 0, 0, 0};  // grey
  }
}

// "; the first 3 colours could be read", "; the colour before it could be read"; nothing
// when there were none.
std::string readBefore(size_t colours, bool before) {
  if (colours == 0) return {};
  const std::string what = colours == 1 ? "colour" : std::to_string(colours) + " colours";
  return before ? "; the " + what + " before it could be read" : "; the first " + what + " could be read";
}

// A name in a message, its control characters shown as '?'.
std::string quotedName(const std::string& name) {
  if (name.empty()) return {};
  std::string shown;
  // The cast keeps the bytes of multibyte UTF-8 characters, which may be negative as char, from
  // passing for control characters.
  for (char ch : name) shown += (static_cast<uint8_t>(ch) < 0x20 || ch == 0x7F) ? '?' : ch;
  return " (\"" + shown + "\")";
}

// Reads one colour block's body into entry; on failure, why (a clause of the damage text).
bool readColor(std::span<const uint8_t> body, size_t number, SwatchEntry& entry, std::string& why) {
  BigEndianCursor cur(body);
  uint16_t units = 0;
  std::span<const uint8_t> nameBytes;
  const std::string which = "colour " + std::to_string(number);
  // The length counts UTF-16 units, so the bytes are twice that.
  if (!cur.readU16(units) || !cur.take(size_t{units} * 2, nameBytes)) {
    why = which + " ends inside its name";
    return false;
  }
  entry.name = detail::utf8FromUtf16BE(nameBytes, kSwatchNameMaxChars);
  std::array<uint8_t, 4> tag{};
  if (!cur.readBytes(tag)) {
    why = which + quotedName(entry.name) + " ends before its colour model";
    return false;
  }
  const Model* model = nullptr;
  for (const Model& m : kModels)
    if (std::memcmp(m.tag, tag.data(), 4) == 0) model = &m;
  if (!model) {
    std::string shown;
    for (uint8_t b : tag) shown += (b >= 0x20 && b < 0x7F) ? char(b) : '?';
    why = which + quotedName(entry.name) + " has the colour model \"" + shown + "\", which cannot be read";
    return false;
  }
  float c[4] = {};
  for (size_t k = 0; k < model->components; ++k) {
    uint32_t bits = 0;
    if (!cur.readU32(bits)) {
      why = which + quotedName(entry.name) + " ends inside its components";
      return false;
    }
    c[k] = std::bit_cast<float>(bits);
    // Infinities and NaNs are refused here because the rounding that follows has no defined result
    // for a NaN.
    if (!std::isfinite(c[k])) {
      why = which + quotedName(entry.name) + " has a component that is no number";
      return false;
    }
  }
  // The colour type (global, spot, normal) that follows says nothing of the colour.
  entry.colorSpace = model->space;
  entry.values = swatchValues(model->space, c);
  // This origin makes swatchRecordColor apply the version 2 scales that swatchValues wrote.
  entry.origin = SwatchOrigin::version2Only;
  setBookCodeFromValues(entry);
  return true;
}

}  // namespace

SwatchReadResult readSwatchExchangeFile(std::span<const uint8_t> data, size_t room) {
  SwatchReadResult result;
  result.kind = SwatchFileKind::exchangeFile;
  room = std::min(room, kSwatchListCapacity);
  if (data.size() < 4 || std::memcmp(data.data(), "ASEF", 4) != 0) {
    result.status = SwatchReadStatus::notThisKind;
    return result;
  }
  BigEndianCursor cur(data.subspan(4));
  uint32_t blocks = 0;
  if (!cur.readU16(result.version) || !cur.readU16(result.versionMinor) || !cur.readU32(blocks))
    return result;  // tooShort
  if (result.version != 1) {
    result.status = SwatchReadStatus::unknownVersion;
    return result;
  }
  // From here on the status stays ok unless some damage text is set, which turns it into truncated
  // after the loop.
  result.status = SwatchReadStatus::ok;
  result.layout = SwatchFileLayout::version2Only;

  // The block count only bounds the loop; every block is read by its length from the bytes
  // left, so no count of the file is trusted for anything it allocates.
  size_t colours = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    uint16_t type = 0;
    uint32_t length = 0;
    std::span<const uint8_t> body;
    // Each pass uses up at least a header or stops, so a huge block count in a short file ends
    // here early.
    if (!cur.has(kBlockHeader)) {
      result.damage = "it ends before its last colour" + readBefore(colours, false);
      break;
    }
    // The results of these two reads need no check, as the header's bytes were just found to be
    // there.
    cur.readU16(type);
    cur.readU32(length);
    if (!cur.take(length, body)) {
      result.damage = "it ends inside " +
                      (type == kColorBlock ? "colour " + std::to_string(colours + 1) : std::string("a group")) +
                      readBefore(colours, false);
      break;
    }
    // The body has already been taken, so the cursor stands at the next block.
    if (type != kColorBlock) continue;
    SwatchEntry entry;
    std::string why;
    if (!readColor(body, colours + 1, entry, why)) {
      result.damage = why + readBefore(colours, true);
      break;
    }
    ++colours;
    // Colours past the room are still decoded and counted. With 12 colours and room for 10,
    // entries and expectedCount are 10, countHeld is 12 and limited is set.
    if (result.entries.size() < room) result.entries.push_back(std::move(entry));
  }
  if (!result.damage.empty()) result.status = SwatchReadStatus::truncated;
  result.countInFile = result.countHeld = static_cast<uint32_t>(colours);
  result.expectedCount = static_cast<uint32_t>(std::min(colours, room));
  result.limited = colours > room;
  return result;
}

}  // namespace common

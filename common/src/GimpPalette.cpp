/*
 * Parses a GIMP palette held in memory into a swatch list, line by line. The first line must be
 * the magic text; blank, comment, "Name:" and "Columns:" lines are passed over, and the rest must
 * be colours. Reading stops at the first line that is none: the entries before it stay, and the
 * damage text quotes it. Colours past the room are still checked and counted.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/SwatchFile.h"
#include "common/SwatchPalettes.h"

#include <foundation/Utf8.h>

namespace common {
namespace {

constexpr std::string_view kMagic = "GIMP Palette";

// '\r' counts as blank, so trimming also removes what CRLF line ends leave behind.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The name as a list keeps it: valid UTF-8 (what is not becomes U+FFFD), a tab as a blank,
// other control characters left out, at most maxChars code points.
std::string cleanText(std::string_view s, size_t maxChars) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < s.size() && chars < maxChars;) {
    // The loop has no step of its own: it relies on decodeUtf8 to move i on, for invalid bytes
    // too.
    const char32_t c = fdn::decodeUtf8(s, i).value_or(0xFFFD);
    if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      // Characters left out do not use up maxChars.
      continue;
    } else {
      fdn::appendUtf8(out, c);
    }
    ++chars;
  }
  return std::string(trimmed(out));
}

// Reads "R G B name": three numbers 0..255, each followed by a blank or the end.
bool readColorLine(std::string_view line, std::array<uint16_t, 3>& rgb, std::string_view& name) {
  size_t i = 0;
  for (auto& v : rgb) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t digits = 0;
    unsigned value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
      value = value * 10 + unsigned(line[i] - '0');
      // Testing after each digit keeps a long run of digits from overflowing: value never gets
      // past 255 * 10 + 9 = 2559.
      if (value > 255) return false;
    }
    // Refuses "12a" and a line with only two numbers; "255 0 0" passes with an empty name.
    if (digits == 0 || (i < line.size() && !blank(line[i]))) return false;
    v = static_cast<uint16_t>(value);
  }
  name = trimmed(line.substr(i));
  return true;
}

}  // namespace

SwatchReadResult readGimpPalette(std::span<const uint8_t> data, size_t room) {
  SwatchReadResult result;
  result.kind = SwatchFileKind::palette;
  room = std::min(room, kSwatchListCapacity);
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);

  size_t lineNumber = 0, colours = 0;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // A last line without a newline has end at npos, so all the rest is taken and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    const std::string_view line = trimmed(raw);
    if (first) {
      if (line != kMagic) {
        result.status = SwatchReadStatus::notThisKind;
        return result;
      }
      first = false;
      result.status = SwatchReadStatus::ok;
      result.layout = SwatchFileLayout::version2Only;
      continue;
    }
    if (line.empty() || line.front() == '#' || startsWith(line, "Name:") || startsWith(line, "Columns:")) continue;
    std::array<uint16_t, 3> rgb{};
    std::string_view name;
    if (!readColorLine(line, rgb, name)) {
      result.status = SwatchReadStatus::truncated;
      result.damage = "line " + std::to_string(lineNumber) + " is no colour (red, green and blue from 0 to 255, then a name): \"" +
                      cleanText(line, 40) + "\"";
      break;
    }
    ++colours;
    if (result.entries.size() >= room) continue;
    SwatchEntry entry;
    entry.colorSpace = swatch_space::rgb;
    // 257 spreads a byte over the full 16 bits: 255 becomes 65535 and 128 becomes 32896.
    entry.values = {uint16_t(rgb[0] * 257), uint16_t(rgb[1] * 257), uint16_t(rgb[2] * 257), 0};
    entry.origin = SwatchOrigin::version2Only;
    setBookCodeFromValues(entry);
    entry.name = cleanText(name, kSwatchNameMaxChars);
    // Tested after cleaning, as a name made only of control characters becomes empty there.
    if (entry.name.empty()) entry.name = swatchHexName(entry.values[0], entry.values[1], entry.values[2]);
    result.entries.push_back(std::move(entry));
  }
  if (first) result.status = SwatchReadStatus::notThisKind;  // no first line at all
  result.countInFile = result.countHeld = static_cast<uint32_t>(colours);
  result.expectedCount = static_cast<uint32_t>(std::min(colours, room));
  result.limited = colours > room;
  return result;
}

}  // namespace common

#include "common/SwatchFile.h"

#include <algorithm>

#include "SwatchText.h"
#include "common/BigEndianCursor.h"
#include "common/ByteOrder.h"

namespace common {
namespace {

constexpr size_t kRecordBytes = 10;

bool readRecord(BigEndianCursor& cur, SwatchEntry& entry) {
  if (!cur.has(kRecordBytes)) return false;
  cur.readU16(entry.colorSpace);
  for (auto& v : entry.values) cur.readU16(v);
  setBookCodeFromValues(entry);
  return true;
}

// A name is stepped over whole by its length field, however long; a last zero unit is
// the terminator, and a name whose length leaves the terminator out (as some writers do)
// simply has none.
bool readName(BigEndianCursor& cur, std::string* name) {
  BigEndianCursor probe = cur;
  uint32_t units = 0;
  if (!probe.readU32(units) || uint64_t{units} * 2 > probe.remaining()) return false;
  std::span<const uint8_t> bytes;
  probe.take(size_t{units} * 2, bytes);
  if (name) *name = detail::utf8FromUtf16BE(bytes, kSwatchNameMaxChars);
  cur = probe;
  return true;
}

bool readNamedEntry(BigEndianCursor& cur, SwatchOrigin origin, SwatchEntry& entry) {
  BigEndianCursor probe = cur;
  entry.origin = origin;
  if (!readRecord(probe, entry) || !readName(probe, &entry.name)) return false;
  cur = probe;
  return true;
}

// Steps over up to n named entries; how many were whole.
size_t skipNamedEntries(BigEndianCursor& cur, size_t n) {
  size_t whole = 0;
  for (; whole < n; ++whole) {
    BigEndianCursor probe = cur;
    if (!probe.skip(kRecordBytes) || !readName(probe, nullptr)) break;
    cur = probe;
  }
  return whole;
}

// Room for at most what the bytes left can hold, whatever a count says.
size_t reservable(size_t keep, const BigEndianCursor& cur, size_t bytesPerEntry) {
  return std::min(keep, cur.remaining() / bytesPerEntry);
}

std::string claimsButHolds(uint32_t claimed, size_t held, const char* what = "colours") {
  return "it claims " + std::to_string(claimed) + " " + what + " but holds only " + std::to_string(held);
}

// "colours 13 to 16 of 16 are", "colour 16 of 16 is".
std::string colourRange(size_t first, size_t last, size_t of) {
  if (first == last) return "colour " + std::to_string(first) + " of " + std::to_string(of) + " is";
  return "colours " + std::to_string(first) + " to " + std::to_string(last) + " of " + std::to_string(of) + " are";
}

}  // namespace

std::string swatchHexName(uint16_t red, uint16_t green, uint16_t blue) {
  uint8_t text[6];
  SetHexValue(text, static_cast<int16_t>(red >> 8));
  SetHexValue(text + 2, static_cast<int16_t>(green >> 8));
  SetHexValue(text + 4, static_cast<int16_t>(blue >> 8));
  return std::string(reinterpret_cast<const char*>(text), 6);
}

SwatchReadResult readSwatchFile(std::span<const uint8_t> data, size_t room) {
  SwatchReadResult result;
  room = std::min(room, kSwatchListCapacity);
  BigEndianCursor cur(data);
  uint16_t version = 0, count = 0;
  if (!cur.readU16(version) || !cur.readU16(count)) return result;  // tooShort
  result.version = version;
  result.countInFile = count;

  if (version != 1 && version != 2) {
    result.status = SwatchReadStatus::unknownVersion;
    return result;
  }
  result.status = SwatchReadStatus::ok;

  // A named section: the one behind version 1, or the file's only one. The entries past
  // the room are stepped over too, so a section that ends before its count is told as
  // damaged wherever it ends. How many were whole; entries holds those that fit.
  auto readNamedSection = [&](uint16_t sectionCount, SwatchOrigin origin, std::vector<SwatchEntry>& out) {
    const size_t keep = std::min<size_t>(sectionCount, room);
    result.limited = result.limited || sectionCount > keep;
    result.expectedCount = static_cast<uint32_t>(keep);
    out.reserve(reservable(keep, cur, kRecordBytes + 4));
    for (size_t i = 0; i < keep; ++i) {
      SwatchEntry entry;
      if (!readNamedEntry(cur, origin, entry)) return i;
      out.push_back(std::move(entry));
    }
    return keep + skipNamedEntries(cur, sectionCount - keep);
  };

  if (version == 2) {
    result.layout = SwatchFileLayout::version2Only;
    const size_t held = readNamedSection(count, SwatchOrigin::version2Only, result.entries);
    result.countHeld = static_cast<uint32_t>(held);
    if (held < count) {
      result.status = SwatchReadStatus::truncated;
      result.damage = claimsButHolds(count, held);
    }
    return result;
  }

  result.layout = SwatchFileLayout::version1Only;
  const size_t keep = std::min<size_t>(count, room);
  result.limited = count > keep;
  result.expectedCount = static_cast<uint32_t>(keep);
  std::vector<SwatchEntry> first;
  first.reserve(reservable(keep, cur, kRecordBytes));
  // Every record is stepped over, kept or not, so the named section is found behind them.
  size_t held = 0;
  for (; held < count; ++held) {
    SwatchEntry entry;
    entry.origin = SwatchOrigin::version1;
    if (!readRecord(cur, entry)) break;
    if (held < keep) {
      entry.name = swatchHexName(entry.values[0], entry.values[1], entry.values[2]);
      first.push_back(std::move(entry));
    }
  }
  result.countHeld = static_cast<uint32_t>(held);
  if (held < count) {
    result.status = SwatchReadStatus::truncated;
    result.damage = claimsButHolds(count, held);
  }
  if (result.status != SwatchReadStatus::ok || cur.remaining() <= 4) {
    result.entries = std::move(first);
    return result;
  }

  uint16_t secondVersion = 0, secondCount = 0;
  cur.readU16(secondVersion);
  cur.readU16(secondCount);
  if (secondVersion != 2) {  // trailing bytes that are no named section
    result.entries = std::move(first);
    return result;
  }
  result.layout = SwatchFileLayout::version1And2;
  // The named section gives the list; only what it loses counts as left out.
  result.limited = false;
  std::vector<SwatchEntry> second;
  const size_t namedHeld = readNamedSection(secondCount, SwatchOrigin::version2AfterVersion1, second);
  if (namedHeld < secondCount) {
    result.status = SwatchReadStatus::truncated;
    // The colours the named section could not give are still those of the first one, under
    // their hex names; the message says which.
    const size_t named = second.size();
    const size_t total = std::max(named, std::min<size_t>(first.size(), result.expectedCount));
    for (size_t i = named; i < total; ++i) second.push_back(std::move(first[i]));
    if (named < total)
      result.damage = "it ends inside its colour names; " + colourRange(named + 1, total, total) + " named by " +
                      (named + 1 == total ? "its hex code" : "their hex codes");
    else
      result.damage = claimsButHolds(secondCount, namedHeld, "named colours");
  }
  result.entries = std::move(second);
  return result;
}

std::vector<uint8_t> writeSwatchFile(std::span<const SwatchRGB> rows) {
  const size_t count = std::min<size_t>(rows.size(), 0xFFFF);
  std::vector<uint8_t> out;
  out.reserve(4 + count * 32);
  auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v >> 16));
    put16(static_cast<uint16_t>(v & 0xFFFF));
  };
  put16(2);
  put16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const SwatchRGB& row = rows[i];
    put16(swatch_space::rgb);
    put16(row.red);
    put16(row.green);
    put16(row.blue);
    put16(0);
    const std::vector<uint16_t> units = detail::utf16FromUtf8(row.name, kSwatchNameMaxChars);
    put32(static_cast<uint32_t>(units.size() + 1));
    for (uint16_t u : units) put16(u);
    put16(0);
  }
  return out;
}

}  // namespace common

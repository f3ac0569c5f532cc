// Builders for the small swatch files and colour books the tests make.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace swatchtest {

struct Bytes {
  std::vector<uint8_t> data;
  Bytes& u8(uint8_t v) { data.push_back(v); return *this; }
  Bytes& u16(uint16_t v) { u8(uint8_t(v >> 8)); return u8(uint8_t(v & 0xFF)); }
  Bytes& u32(uint32_t v) { u16(uint16_t(v >> 16)); return u16(uint16_t(v & 0xFFFF)); }
  Bytes& raw(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); return *this; }
  // ASCII text as UTF-16 units.
  Bytes& units(const std::string& s) { for (unsigned char c : s) u16(c); return *this; }
  Bytes& append(const std::vector<uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); return *this; }
  // A record of colour-space code and four values.
  Bytes& record(uint16_t space, uint16_t a, uint16_t b, uint16_t c, uint16_t d = 0) {
    return u16(space).u16(a).u16(b).u16(c).u16(d);
  }
  // A record whose first three values carry a 6-byte colour-book code.
  Bytes& bookRecord(uint16_t space, const std::string& code6) {
    u16(space);
    raw(code6.substr(0, 6));
    return u16(0);
  }
  // A well-formed name: length counting the zero unit, the units, the zero unit.
  Bytes& name(const std::string& s) { return u32(uint32_t(s.size() + 1)).units(s).u16(0); }
};

struct BookColor {
  std::string code;  // 6 bytes
  std::vector<uint8_t> components;
  std::string name = "Test colour";
};

// A colour book in the ".acb" layout.
inline std::vector<uint8_t> makeBook(uint16_t space, const std::vector<BookColor>& colors, int countOverride = -1) {
  Bytes b;
  b.raw("8BCB").u16(1).u16(4000);
  for (const std::string text : {"Test Book", "", "", "made by the test"}) b.u32(uint32_t(text.size())).units(text);
  b.u16(uint16_t(countOverride >= 0 ? countOverride : int(colors.size()))).u16(10).u16(1).u16(space);
  for (const auto& c : colors) {
    b.u32(uint32_t(c.name.size())).units(c.name).raw(c.code.substr(0, 6));
    for (uint8_t v : c.components) b.u8(v);
  }
  return b.data;
}

inline void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& data) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace swatchtest

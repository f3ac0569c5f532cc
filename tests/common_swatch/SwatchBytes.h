// Builders for the small swatch files and colour books the tests make.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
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

// The version-2 swatch file of tests/data/ase-gpl/palette_simple.ase's colours: Greenville
// RGB 0, 1, 0.1333; Greenville CMYK 0.51, 0.2, 0.85, 0 of ink (a swatch file's 65535 is no
// ink); PANTONE 802 C Lab 0.76 (L* 76), -67, 66.
inline std::vector<uint8_t> paletteSimpleAsAco() {
  Bytes aco;
  aco.u16(2).u16(3).record(0, 0, 65535, 8738).name("Greenville RGB");
  aco.record(2, 32112, 52428, 9830, 65535).name("Greenville CMYK");
  aco.record(7, 7600, uint16_t(-6700), 6600).name("PANTONE 802 C");
  return aco.data;
}

// The version-2 swatch file of a GIMP palette's colours, read from its lines: 8-bit values
// x 257, the name after the numbers (ASCII), an unnamed colour named by its hex code.
inline std::vector<uint8_t> acoOfPalette(const std::filesystem::path& gpl) {
  std::ifstream in(gpl);
  std::string line;
  std::vector<std::pair<std::array<int, 3>, std::string>> colours;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int r = 0, g = 0, b = 0, used = 0;
    if (std::sscanf(line.c_str(), " %d %d %d%n", &r, &g, &b, &used) != 3) continue;
    std::string name = line.substr(size_t(used));
    name.erase(0, name.find_first_not_of(" \t"));
    if (name.empty()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X%02X%02X", r, g, b);
      name = hex;
    }
    colours.push_back({{r, g, b}, name});
  }
  Bytes aco;
  aco.u16(2).u16(uint16_t(colours.size()));
  for (const auto& [c, name] : colours)
    aco.record(0, uint16_t(c[0] * 257), uint16_t(c[1] * 257), uint16_t(c[2] * 257)).name(name);
  return aco.data;
}

inline void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& data) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace swatchtest

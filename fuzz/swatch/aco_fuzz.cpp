// Swatch-file reader: any bytes give a bounded, well-formed list; every entry converts;
// what the writer makes of the list reads back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzChecks.h"
#include "common/ColorBook.h"
#include "common/SwatchColor.h"
#include "common/SwatchFile.h"

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const size_t room = size % 7 == 0 ? size % (kSwatchListCapacity + 1) : kSwatchListCapacity;
  const SwatchReadResult r = readSwatchFile(bytes, room);
  fuzzcheck::requireResult(r, room);

  // The input doubles as the colour book the book colours are looked up in.
  const HostColorConverter host = [](int16_t from, int16_t, std::array<int16_t, 4>& v) {
    v = {int16_t(v[0] ^ from), int16_t(v[1] + 1000), int16_t(-v[2]), v[3]};
    return from != 4;
  };
  SwatchColorServices services{host, [&](uint16_t, const std::array<char, 6>& code) {
                                 return findColorBookColor(bytes, code, host);
                               }};
  std::vector<SwatchRGB> rows;
  for (const auto& e : r.entries) {
    const SwatchRecordColor c = swatchRecordColor(e, services);
    rows.push_back({e.name, c.red, c.green, c.blue});
  }

  const SwatchReadResult back = readSwatchFile(writeSwatchFile(rows));
  fuzzcheck::require(back.ok() && back.entries.size() == rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const SwatchRecordColor c = swatchRecordColor(back.entries[i], {});
    fuzzcheck::require(back.entries[i].name == rows[i].name && c.red == rows[i].red && c.green == rows[i].green &&
                       c.blue == rows[i].blue);
  }
  return 0;
}

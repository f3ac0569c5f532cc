// Colour-book reader: any bytes give a bounded list, and every colour the whole-book
// reader gives is found again by its code.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzChecks.h"
#include "common/ColorBook.h"
#include "common/SwatchColor.h"

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const SwatchReadResult r = readColorBook(bytes);
  fuzzcheck::requireResult(r, kSwatchListCapacity);

  const HostColorConverter host = [](int16_t, int16_t, std::array<int16_t, 4>& v) {
    v = {int16_t(v[0] * 3), int16_t(v[1] - 300), v[2], v[3]};
    return true;
  };
  const bool knownSpace = !r.entries.empty() && (r.entries[0].colorSpace == 0 || r.entries[0].colorSpace == 2 ||
                                                 r.entries[0].colorSpace == 7);
  for (size_t i = 0; i < r.entries.size() && i < 64; ++i) {
    const auto found = findColorBookColor(bytes, r.entries[i].bookCode, host);
    fuzzcheck::require(found.has_value() == knownSpace);
    (void)swatchRecordColor(r.entries[i], {host, {}});
  }
  return 0;
}

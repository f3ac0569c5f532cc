// Swatch exchange and GIMP palette readers: any bytes give each a bounded, well-formed list
// whose every entry converts, and the loaders' dispatch reads them as the reader of their
// kind does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzChecks.h"
#include "common/SwatchColor.h"
#include "common/SwatchPalettes.h"

using namespace common;

namespace {

void check(std::span<const uint8_t> bytes, size_t room, SwatchFileKind kind, const char* fileName) {
  const SwatchReadResult r =
      kind == SwatchFileKind::exchangeFile ? readSwatchExchangeFile(bytes, room) : readGimpPalette(bytes, room);
  fuzzcheck::requireResult(r, room);
  fuzzcheck::require(r.countHeld >= r.entries.size() && r.kind == kind);
  // The sums are done in int and cast back, so extreme components wrap instead of overflowing:
  // -(-32768) becomes -32768 again. It returns true for any space, which lets the loop demand that
  // each entry resolves.
  const HostColorConverter host = [](int16_t from, int16_t, std::array<int16_t, 4>& v) {
    v = {int16_t(v[0] + from), int16_t(-v[1]), v[2], v[3]};
    return true;
  };
  for (const auto& e : r.entries) {
    fuzzcheck::require(e.origin == SwatchOrigin::version2Only);
    fuzzcheck::require(swatchRecordColor(e, {host, {}}).resolved);
    // An 8-bit level n widened to 16 bits is n * 257, so 128 is 32896 and the remainder is 0.
    if (kind == SwatchFileKind::palette)
      fuzzcheck::require(!e.name.empty() && e.values[0] % 257 == 0 && e.values[1] % 257 == 0 && e.values[2] % 257 == 0);
  }
  // The dispatch may assign these bytes to another kind, so the lists are compared only when it
  // picks this one.
  if (swatchListFileKind(bytes, fileName) == kind) {
    const SwatchReadResult viaList = readSwatchListFile(bytes, fileName, room);
    fuzzcheck::require(viaList.status == r.status && viaList.entries == r.entries);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // Sizes divisible by 5 vary the room, down to 0 for empty input; other sizes get the full
  // capacity.
  const size_t room = size % 5 == 0 ? size % (kSwatchListCapacity + 1) : kSwatchListCapacity;
  check(bytes, room, SwatchFileKind::exchangeFile, "palette.ase");
  check(bytes, room, SwatchFileKind::palette, "palette.gpl");
  return 0;
}

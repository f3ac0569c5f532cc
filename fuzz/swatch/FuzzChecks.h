// Properties every list a reader hands back must have, whatever the input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/SwatchEntry.h"

namespace fuzzcheck {

inline void require(bool ok) {
  if (!ok) std::abort();
}

// Valid UTF-8 of at most 255 code points, no NUL.
inline void requireListName(const std::string& name) {
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++chars) {
    const auto b = static_cast<uint8_t>(name[i]);
    require(b != 0);
    const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    require(len != 0 && i + len <= name.size());
    for (size_t k = 1; k < len; ++k) require((static_cast<uint8_t>(name[i + k]) & 0xC0) == 0x80);
    i += len;
  }
  require(chars <= common::kSwatchNameMaxChars);
}

inline void requireResult(const common::SwatchReadResult& r, size_t room) {
  require(r.entries.size() <= room && r.entries.size() <= common::kSwatchListCapacity);
  require(r.ok() == r.errorMessage().empty());
  for (const auto& e : r.entries) requireListName(e.name);
}

}  // namespace fuzzcheck

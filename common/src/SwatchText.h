// Name text of swatch files: UTF-16 units in the file, UTF-8 in the lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common::detail {

// Decodes big-endian UTF-16 units up to the first zero unit, at most maxChars code points;
// an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16BE(std::span<const uint8_t> units, size_t maxChars);

// Encodes at most maxChars code points of UTF-8 text as UTF-16 units, stopping at a NUL;
// a malformed sequence becomes U+FFFD.
std::vector<uint16_t> utf16FromUtf8(std::string_view text, size_t maxChars);

}  // namespace common::detail

// UTF-8, for the host, the toolkit and the plug-ins alike.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace fdn {

// Appends code point `c` (at most U+10FFFF; the caller leaves out what its text may not
// hold) to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The code point of UTF-8 text `s` at byte `i`, moving `i` past it. A byte that starts no
// well-formed sequence (a stray continuation, a sequence cut short, an overlong form, a
// surrogate, past U+10FFFF) gives nothing and moves `i` one byte on; `i` must be < s.size().
std::optional<char32_t> decodeUtf8(std::string_view s, size_t& i);

}  // namespace fdn

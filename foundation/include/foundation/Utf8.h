// UTF-8, for the host, the toolkit and the plug-ins alike.
#pragma once
#include <string>

namespace fdn {

// Appends code point `c` (at most U+10FFFF; the caller leaves out what its text may not
// hold) to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace fdn

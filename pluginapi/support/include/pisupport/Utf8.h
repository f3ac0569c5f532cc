// UTF-8, for the plug-ins and the host alike (no host call behind it).
#pragma once
#include <string>

// Appends code point `c` (at most U+10FFFF; the caller leaves out what its text may not
// hold) to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

/*
 * Turns text into a one-line form by walking it one code point at a time, escaping control
 * characters and undecodable bytes and copying the rest unchanged.
 */
#include "foundation/Printable.h"

#include <cstdio>

#include "foundation/Utf8.h"

namespace fdn {

namespace {
void appendHex(std::string& out, const char* prefix, unsigned v, int digits) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%s%0*X", prefix, digits, v);
    out += buf;
}
}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const auto c = decodeUtf8(text, i);
        if (!c) {
            // A failed decode moves i on by just one byte, so the loop still advances and each bad
            // byte gets its own escape.
            appendHex(out, "\\x", static_cast<unsigned char>(text[start]), 2);
            continue;
        }
        switch (*c) {
        case U'\n': out += "\\n"; continue;
        case U'\r': out += "\\r"; continue;
        case U'\t': out += "\\t"; continue;
        default: break;
        }
        if (*c < 0x20 || *c == 0x7F)
            appendHex(out, "\\x", static_cast<unsigned>(*c), 2);
        else if (*c >= 0x80 && *c <= 0x9F)
            appendHex(out, "\\u", static_cast<unsigned>(*c), 4);
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

}  // namespace fdn

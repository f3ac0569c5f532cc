// Names from outside (file names, layer names, swatch names) printed to a terminal or a log:
// a control byte in a name must be shown, never obeyed, or a file called "ESC[7m" turns the
// terminal to inverse video and one holding a newline forges a line of its own.
#pragma once
#include <string>
#include <string_view>

namespace fdn {

// `text` with every control character written as an escape: \n, \r, \t, and \xNN for the
// other C0 bytes and DEL; the C1 controls (U+0080…U+009F) as \u0080…\u009F; a byte that is
// not well-formed UTF-8 as \xNN. Everything else, the backslash too, is kept as it is.
std::string printable(std::string_view text);

}  // namespace fdn

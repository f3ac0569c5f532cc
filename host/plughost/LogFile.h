// The plug-ins' log lines.
#pragma once

#include <string>

#include "Terminal.h"

namespace plughost {

// `message` stamped with time and process, appended to the log file at `path` (none when
// empty) and, with `alsoToTerminal`, printed on `terminal`'s stderr too. A line the file
// cannot take goes to stderr rather than being lost. Safe from any thread.
void logLine(Terminal& terminal, const std::string& path, const std::string& message, bool alsoToTerminal);

}  // namespace plughost

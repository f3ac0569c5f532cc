// The plug-ins' log lines.
#pragma once

#include <string>

namespace plughost {

// The lines the plug-ins log go to plug-ins.log in the desktop folder (beside the filter's
// own log), stamped with time and process; with `alsoToTerminal` to stderr as well. A log
// file that cannot be written leaves its lines on stderr rather than losing them.
void logToFile(const std::string& message, bool alsoToTerminal);

}  // namespace plughost

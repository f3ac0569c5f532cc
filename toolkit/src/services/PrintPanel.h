// The print panel where no printer dialog can be shown (offscreen, scripted): a save panel
// for the PDF, answered by the scripted user's `save PATH` or `save cancel`.
#pragma once

#include <optional>
#include <string>

namespace tk::detail {

// The chosen PDF path, or nothing when cancelled. `suggested` may be empty.
std::optional<std::string> askPrintPath(const std::string& jobTitle, const std::string& suggested);

}  // namespace tk::detail

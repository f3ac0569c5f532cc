// A failure the designer must hear of from code that has no window of its own (an entry
// point, a filter played as an event): logged, then shown as a modal alert with one button.
#pragma once

#include <string>

namespace common {

void tellDesigner(const std::string& message, const std::string& informative);

}  // namespace common

// How the engine converts a colour between host colour spaces, apart from the kernels that
// use it: the controller holds one (tests replace the host's services with it).
#pragma once

#include <cstdint>
#include <functional>

namespace pxe {

// Converts c in place between host colour spaces (0 RGB, 3 Lab, ...); 0 on success, and on an
// error c must stay as it was.
using ColorConvert = std::function<int16_t(int16_t source, int16_t result, int16_t c[4])>;

}  // namespace pxe

// What the processor running us can do, asked once: the kernels with an AVX2 build pick it
// at run time (not through the loader's ifunc, which ThreadSanitizer's start-up cannot take).
#pragma once

namespace fdn {

bool hasAvx2();

}  // namespace fdn

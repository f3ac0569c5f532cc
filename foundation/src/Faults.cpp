#include "foundation/Faults.h"

#include <atomic>

namespace fdn {

namespace {
std::atomic<Faults*> gFaults{nullptr};
}

Faults* faults() { return gFaults.load(std::memory_order_acquire); }
void installFaults(Faults* f) { gFaults.store(f, std::memory_order_release); }

}  // namespace fdn

/*
 * Publishes the caller's faults through one atomic pointer and merges them into save options.
 */
#include "foundation/Faults.h"

namespace fdn {

namespace {
std::atomic<WriteFaults*> gFaults{nullptr};
}

WriteFaults* writeFaults() { return gFaults.load(std::memory_order_acquire); }
void installWriteFaults(WriteFaults* f) { gFaults.store(f, std::memory_order_release); }

ReplaceOptions withFaults(ReplaceOptions o) {
    if (WriteFaults* f = writeFaults()) {
        o.namedTemporary = o.namedTemporary || f->namedTemporary;
        // Points into `f`, which must therefore outlive these options.
        o.stopHalfway = &f->stopHalfway;
    }
    return o;
}

}  // namespace fdn

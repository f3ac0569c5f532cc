// The one seam through which a test's injected write faults reach the writers (plughost
// --inject save-…). Nothing is installed in a designer's run: a writer that asks pays one load
// of a null pointer.
#pragma once

#include <atomic>

#include "foundation/Files.h"

namespace fdn {

struct WriteFaults {
    // No unnamed temporary file, as on a file system without them.
    std::atomic<bool> namedTemporary{false};
    // The next write stops the process (SIGSTOP) half-way through; taken once.
    std::atomic<bool> stopHalfway{false};
};

// The faults installed, or null.
WriteFaults* writeFaults();
// Installs `f` (null: none) for the whole process; the caller keeps it alive while installed.
void installWriteFaults(WriteFaults* f);

// `o` with the installed faults: what a save passes to replaceFile.
ReplaceOptions withFaults(ReplaceOptions o = {});

}  // namespace fdn

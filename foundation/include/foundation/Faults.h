// The one seam through which a test's injected faults reach the code they fail (plughost
// --inject). Nothing is installed in a designer's run: each place that asks pays one load of
// a null pointer.
#pragma once

namespace fdn {

class Faults {
public:
    virtual ~Faults() = default;
    // The atomic writer takes a named temporary file even where the file system makes
    // unnamed ones.
    virtual bool namedTemporary() { return false; }
    // The atomic writer stops the process (SIGSTOP) with part of the file written: true once.
    virtual bool stopMidWrite() { return false; }
};

// The faults installed, or null.
Faults* faults();
// Installs `f` (null: none) for the whole process; the caller keeps it alive while installed.
void installFaults(Faults* f);

}  // namespace fdn

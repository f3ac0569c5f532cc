#include "engine/kernels/BandFile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace pxe {

void BandFile::write(size_t from, size_t to) {
    if (failed_.load(std::memory_order_relaxed)) return;
    to = std::min(to, size_);
    size_t at = from;
    while (at < to) {
        const ssize_t n = ::pwrite(fd_, bytes_ + at, to - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return;
        }
        at += static_cast<size_t>(n);
    }
    if (to > from) written_.fetch_add(to - from, std::memory_order_relaxed);
}

}  // namespace pxe

/*
 * Puts byte ranges into a file with pwrite, which takes its own offset, so threads can share the
 * descriptor without moving a common file position.
 */
#include "engine/kernels/BandFile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace pxe {

void BandFile::write(size_t from, size_t to) {
    to = std::min(to, size_);
    if (to > from) writeAt(bytes_ + from, from, to - from);
}

void BandFile::writeAt(const uint8_t* src, size_t at, size_t n) {
    if (failed_.load(std::memory_order_relaxed)) return;
    if (at >= size_) return;
    n = std::min(n, size_ - at);
    size_t done = 0;
    while (done < n) {
        const ssize_t k = ::pwrite(fd_, src + done, n - done, static_cast<off_t>(at + done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            int none = 0;
            // The exchange succeeds only while error_ is 0, so the first error stays; it is set
            // before failed_, and a write of no bytes counts as ENOSPC.
            error_.compare_exchange_strong(none, k < 0 ? errno : ENOSPC);
            failed_ = true;
            return;
        }
        done += static_cast<size_t>(k);
    }
    written_.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace pxe

#include "engine/kernels/BigMemory.h"

#include <cstring>
#include <sys/mman.h>

namespace pxe {

namespace {
constexpr uintptr_t kHuge = kHugePage;
constexpr size_t kMapped = size_t{4} << 20;  // from this size on, memory is mapped on its own

// A mapping of bytes + 4 MB, handed out from a huge-page boundary; the mapping's start and
// size are kept in the 16 bytes in front of it.
size_t mappedSize(size_t bytes) { return bytes + 2 * kHuge; }
}  // namespace

void preferHugePages(void* p, size_t size) {
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (p && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

void dropPages(void* p, size_t size) noexcept {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (p && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void* allocateBig(size_t bytes) {
    if (bytes < kMapped) return ::operator new(bytes);
    if (bytes > static_cast<size_t>(-1) - 2 * kHuge) throw std::bad_alloc();
    const size_t mapped = mappedSize(bytes);
    void* m = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    // The first boundary with room in front of it for the mapping's start and size.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(m) + 2 * sizeof(void*) + kHuge - 1) & ~(kHuge - 1);
    // Huge pages from the boundary on only: the 16 bytes in front of it then cost a small
    // page, not a 2 MB one (resident, and zeroed, for as long as the block lives).
    preferHugePages(reinterpret_cast<void*>(start), bytes);
    reinterpret_cast<void**>(start)[-1] = m;
    reinterpret_cast<size_t*>(start)[-2] = mapped;
    return reinterpret_cast<void*>(start);
}

void* allocateBigZeroed(size_t bytes) {
    void* p = allocateBig(bytes);
    if (bytes < kMapped) std::memset(p, 0, bytes);
    return p;
}

void releaseBig(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kMapped) {
        ::operator delete(p);
        return;
    }
    void* m = static_cast<void**>(p)[-1];
    const size_t size = static_cast<size_t*>(p)[-2];
    ::munmap(m, size);
}

}  // namespace pxe

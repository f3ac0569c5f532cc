// Large memory touched for the first time costs a page fault every 4 KB, which on a 3508 x 3508
// design (12 MB a plane, 49 MB an image) outweighs the work done in it. Where whole 2 MB
// pages fit, the kernel is asked to back the memory with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <workers/Allocator.h>

namespace pxe {

// The huge page: the unit of the hints and of the pages dropPages gives back.
inline constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// A hint for [p, p + size): untouched memory there is backed by huge pages where the
// kernel allows. Harmless on memory already touched or too small.
void preferHugePages(void* p, size_t size);

// Memory of at least 4 MB mapped on its own, starting on a huge-page boundary and backed by
// huge pages where possible; smaller sizes come from the heap. Throws std::bad_alloc.
void* allocateBig(size_t bytes);
// The whole 2 MB pages inside [p, p + size) go back to the system (they read as zero after):
// for memory written out and not read again before it is freed. Whole huge pages only, so
// that none is split.
void dropPages(void* p, size_t size) noexcept;
// The same, all bytes zero: fresh mappings are, so only the heap's smaller blocks are cleared
// (a large table the caller may touch only in part stays untouched).
void* allocateBigZeroed(size_t bytes);
void releaseBig(void* p, size_t bytes) noexcept;

struct BigMemory {
    static void* allocate(size_t bytes) { return allocateBig(bytes); }
    static void release(void* p, size_t bytes) noexcept { releaseBig(p, bytes); }
};
template <class T>
using HugeAllocator = workers::UnsetAllocator<T, BigMemory>;

using BigBytes = std::vector<uint8_t, HugeAllocator<uint8_t>>;

}  // namespace pxe

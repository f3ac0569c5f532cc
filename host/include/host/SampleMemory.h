// Memory for samples. From 4 MB on it is a mapping of its own, backed by 2 MB pages where
// the kernel allows: a 3508 x 3508 plane first touched 4 KB at a time spends more in page
// faults than in the work done on it. Such memory given back is kept for the next request
// of its size; `zeroed` tells whether the memory handed out is known to be zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <workers/Allocator.h>

namespace host {

constexpr size_t kOwnMappingBytes = size_t(4) << 20;
void* allocateSamples(size_t bytes, bool* zeroed = nullptr);
void releaseSamples(void* p, size_t bytes) noexcept;

struct SampleMemory {
    static void* allocate(size_t bytes) { return allocateSamples(bytes); }
    static void release(void* p, size_t bytes) noexcept { releaseSamples(p, bytes); }
};
// Elements made without a value are left unset; say what a new buffer holds (resize(n, 0),
// assign) where it matters.
template <class T>
using SampleAllocator = workers::UnsetAllocator<T, SampleMemory>;
using SampleBytes = std::vector<uint8_t, SampleAllocator<uint8_t>>;

}  // namespace host

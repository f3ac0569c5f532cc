// A vector allocator over a big-memory source, for the host's samples and the plug-ins' planes
// alike. `Memory` gives `static void* allocate(size_t)` (throws std::bad_alloc) and
// `static void release(void*, size_t) noexcept`.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace workers {

template <class T, class Memory>
struct UnsetAllocator {
    using value_type = T;
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U, Memory>&) noexcept {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(Memory::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { Memory::release(p, n * sizeof(T)); }
    // Elements made without arguments are left unset: a buffer about to be filled whole is not
    // cleared first.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UnsetAllocator<U, Memory>&) const noexcept { return true; }
};

}  // namespace workers

#include "host/SampleMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace host {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
size_t mappedBytes(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// A fresh run of `size` bytes (a multiple of 2 MB) starting on a 2 MB boundary.
void* mapAligned(size_t size) {
    // Map one huge page more than needed and give back the parts outside the aligned run.
    void* m = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (start > base) ::munmap(m, start - base);
    if (const size_t tail = base + size + kHugePage - (start + size)) ::munmap(reinterpret_cast<void*>(start + size), tail);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
}

// How many bytes of [at, at + size) are in memory (pages of 4 KB or the system's size).
size_t residentBytes(char* at, size_t size) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || size == 0) return 0;
    std::vector<unsigned char> pages((size + page - 1) / page);
    if (::mincore(at, size, pages.data()) != 0) return 0;
    size_t n = 0;
    for (const unsigned char r : pages) n += r & 1;
    return n * page;
}

// Memory given back is kept, up to a limit, for the next requests: a run makes and drops
// buffers of the document's size again and again, and on this kind of machine the first
// touch of fresh memory costs far more than the work done in it. Kept runs are 2 MB-aligned
// address ranges of whole 2 MB pages, so a request is served from a larger run (split), or
// from several smaller ones moved side by side with mremap (the pages move, nothing is
// copied), and only what is still missing is fresh memory.
class MappingPool {
public:
    static MappingPool& instance() {
        static MappingPool* p = new MappingPool;  // never destroyed: buffers may outlive statics
        return *p;
    }
    // Memory of `size` bytes; `fresh` tells whether all of it is new (so zero).
    void* take(size_t size, bool& fresh) {
        fresh = false;
        std::lock_guard lock(m_);
        // Of the kept runs large enough, the one with the most pages in memory for the request (a
        // buffer asked for and given back untouched has none: taking it would touch fresh pages
        // while resident ones lie idle), then the smallest, then the one given back last; what
        // it has beyond the request stays kept.
        auto best = free_.end();
        size_t bestResident = 0;
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->size < size) continue;
            const size_t resident = residentBytes(it->at, size);
            if (best == free_.end() || resident > bestResident || (resident == bestResident && it->size <= best->size)) {
                best = it;
                bestResident = resident;
            }
        }
        if (best != free_.end()) {
            char* p = best->at;
            held_ -= size;
            if (best->size == size) free_.erase(best);
            else *best = Run{best->at + size, best->size - size};
            return p;
        }
        char* base = static_cast<char*>(mapAligned(size));
        if (!base) return nullptr;
        // Kept runs moved into the new range from its start, those with the most pages in memory
        // first, then the largest and, of one size, the one given back last; the rest stays fresh.
        std::vector<std::pair<size_t, Run>> byResident;
        byResident.reserve(free_.size());
        for (const Run& r : free_) byResident.emplace_back(residentBytes(r.at, r.size), r);
        std::stable_sort(byResident.begin(), byResident.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.size < b.second.size;
        });
        for (size_t i = 0; i < byResident.size(); ++i) free_[i] = byResident[i].second;
        size_t filled = 0;
        while (filled < size && !free_.empty()) {
            Run& r = free_.back();
            const size_t n = std::min(r.size, size - filled);
            void* moved = ::mremap(r.at, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, base + filled);
            if (moved == MAP_FAILED) break;
            filled += n;
            held_ -= n;
            if (n == r.size) free_.pop_back();
            else r = Run{r.at + n, r.size - n};
        }
        fresh = filled == 0;
        return base;
    }
    void give(void* p, size_t size) {
        std::vector<Run> drop;
        {
            std::lock_guard lock(m_);
            free_.push_back(Run{static_cast<char*>(p), size});
            held_ += size;
            // Over the limit the runs kept longest go first.
            while (held_ > kMaxBytes || free_.size() > kMaxKept) {
                held_ -= free_.front().size;
                drop.push_back(free_.front());
                free_.erase(free_.begin());
            }
        }
        for (const Run& r : drop) ::munmap(r.at, r.size);
    }

private:
    struct Run {
        char* at;
        size_t size;
    };
    static constexpr size_t kMaxKept = 64;
    static constexpr size_t kMaxBytes = size_t(384) << 20;
    std::mutex m_;
    std::vector<Run> free_;
    size_t held_ = 0;
};
}  // namespace

void* allocateSamples(size_t bytes, bool* zeroed) {
    if (bytes < kOwnMappingBytes) {
        if (zeroed) *zeroed = false;
        return ::operator new(bytes);
    }
    if (bytes > (size_t(1) << 46)) throw std::bad_alloc();
    bool fresh = false;
    void* p = MappingPool::instance().take(mappedBytes(bytes), fresh);
    if (!p) throw std::bad_alloc();
    if (zeroed) *zeroed = fresh;
    return p;
}

void releaseSamples(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kOwnMappingBytes) ::operator delete(p);
    else MappingPool::instance().give(p, mappedBytes(bytes));
}

}  // namespace host

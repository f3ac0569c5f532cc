// Work in row bands on the process's one worker pool (oneTBB): idle between runs, no more
// workers than cores, composable with threads the host or the toolkit start. A band runs
// only code that touches no host and no window: pure kernels over plain memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/partitioner.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace workers {

// The ordering oneTBB guarantees but makes inside the library, where ThreadSanitizer does not
// see it (Debian's libtbb is not instrumented): what a thread did before release(x) happens
// before what another does after acquire(x). Nothing outside a ThreadSanitizer build.
inline void release(void* x) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(x);
#else
    (void)x;
#endif
}
inline void acquire(void* x) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(x);
#else
    (void)x;
#endif
}

// The edges between a caller and its bands, at fixed addresses: a band's own code reads
// nothing before enterBand. Bands never acquire what other bands release, so a race between
// two bands is still seen.
inline char gBandsBegin = 0, gBandsEnd = 0;
inline void beforeBands() { release(&gBandsBegin); }
inline void enterBand() { acquire(&gBandsBegin); }
inline void leaveBand() { release(&gBandsEnd); }
inline void afterBands() { acquire(&gBandsEnd); }

// A word that TBB copies from thread to thread inside its task objects (a range's bounds, the
// pointer to the band's code): read and written atomically, so that copying it is no race
// even where the hand-off is invisible; relaxed, since TBB orders the hand-off itself.
template <class T>
struct Word {
    T v;
    explicit Word(T x) { __atomic_store_n(&v, x, __ATOMIC_RELAXED); }
    Word(const Word& o) { __atomic_store_n(&v, o.get(), __ATOMIC_RELAXED); }
    Word& operator=(const Word& o) {
        __atomic_store_n(&v, o.get(), __ATOMIC_RELAXED);
        return *this;
    }
    T get() const { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
};

// [begin, end) split in halves down to `grain` items, as tbb::blocked_range.
class Rows {
public:
    Rows(int64_t b, int64_t e, int64_t grain) : begin_(b), end_(e), grain_(grain) {}
    Rows(Rows& r, tbb::split) : begin_(r.begin_.get() + (r.end_.get() - r.begin_.get()) / 2), end_(r.end_), grain_(r.grain_) {
        r.end_ = begin_;
    }
    bool empty() const { return end_.get() <= begin_.get(); }
    bool is_divisible() const { return end_.get() - begin_.get() > grain_.get(); }
    int64_t begin() const { return begin_.get(); }
    int64_t end() const { return end_.get(); }

private:
    Word<int64_t> begin_, end_, grain_;
};

// The functor TBB copies: only a pointer to the caller's code, which lives on the caller's
// stack and is read after enterBand.
template <class F>
struct Band {
    Word<F*> f;
    void operator()(const Rows& r) const {
        enterBand();
        (*f.get())(r.begin(), r.end());
        leaveBand();
    }
};

// f(b0, b1) for bands of at most `grain` rows covering [begin, end), each row in exactly one
// band; a range of one band runs on the calling thread. The caller's work before the call
// happens before every band, every band before the return. An exception in a band cancels
// the others and reaches the caller.
template <class F>
void forRange(int64_t begin, int64_t end, int64_t grain, F&& f) {
    if (end <= begin) return;
    grain = std::max<int64_t>(1, grain);
    if (end - begin <= grain) {
        f(begin, end);
        return;
    }
    using Code = std::remove_reference_t<F>;
    beforeBands();
    tbb::parallel_for(Rows(begin, end, grain), Band<Code>{Word<Code*>(&f)}, tbb::simple_partitioner());
    afterBands();
}

// Rows [0, rows) in bands of about `bandBytes` (at least one row): a band that writes only its
// own rows gives the bytes of one pass from top to bottom, whatever the number of workers.
template <class F>
void forRowBands(int64_t rows, size_t rowBytes, F&& f, size_t bandBytes = size_t(256) << 10) {
    forRange(0, rows, std::max<int64_t>(1, static_cast<int64_t>(bandBytes / std::max<size_t>(rowBytes, 1))), f);
}

// The same over [0, count) items, one call of f(i) each, in any order.
template <class F>
void forEach(size_t count, F&& f) {
    auto each = [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) f(static_cast<size_t>(i));
    };
    if (count == 0) return;
    if (count == 1) {
        f(size_t(0));
        return;
    }
    forRange(0, static_cast<int64_t>(count), 1, each);
}

// A stage of a tbb::parallel_pipeline: TBB keeps a copy of it in its filter object, so it
// holds only a pointer to the caller's code, read after enterBand.
template <class F>
struct Stage {
    Word<F*> f;
    template <class... A>
    auto operator()(A&&... a) const {
        enterBand();
        struct Leave {
            ~Leave() { leaveBand(); }
        } leave;
        return (*f.get())(std::forward<A>(a)...);
    }
};
template <class F>
Stage<F> stage(F& f) {
    return Stage<F>{Word<F*>(&f)};
}

// Items 0 .. count - 1 made on the workers and handed on in order, as a file's parts are
// packed side by side and written one after the other: make(i, i % slots) runs for at most
// `slots` items at a time (so slot i % slots belongs to item i alone while it is in flight),
// then put(i, i % slots) runs for each item in order, on one thread at a time. A put that
// answers false starts no further item. An exception in either reaches the caller.
template <class Make, class Put>
void inOrder(size_t count, size_t slots, Make&& make, Put&& put) {
    if (count == 0) return;
    slots = std::max<size_t>(1, std::min(slots, count));
    std::vector<char> marks(slots);  // the addresses whose edges the sanitizer is told
    size_t next = 0;
    std::atomic<bool> stopped{false};
    char ordered = 0, putting = 0;
    auto input = [&](tbb::flow_control& fc) -> size_t {
        acquire(&ordered);
        if (next >= count || stopped.load(std::memory_order_relaxed)) {
            fc.stop();
            return 0;
        }
        const size_t i = next++;
        release(&ordered);
        release(&marks[i % slots]);
        return i;
    };
    auto made = [&](size_t i) -> size_t {
        acquire(&marks[i % slots]);
        struct Release {
            char* mark;
            ~Release() { release(mark); }
        } done{&marks[i % slots]};
        make(i, i % slots);
        return i;
    };
    auto handed = [&](size_t i) {
        acquire(&marks[i % slots]);
        acquire(&putting);
        const bool go = put(i, i % slots);
        release(&putting);
        release(&marks[i % slots]);
        if (!go) stopped.store(true, std::memory_order_relaxed);
    };
    const auto chain = tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order, stage(input)) &
                       tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel, stage(made)) &
                       tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, stage(handed));
    beforeBands();
    tbb::parallel_pipeline(slots, chain);
    afterBands();
}

}  // namespace workers

// Row bands on the process's one worker pool (oneTBB). Only kernels run on the workers: each
// band writes its own rows of the results, where one thread going down the rows would write
// them, so the bytes do not depend on how many workers take part or how the rows are split.
// Nothing that talks to the host runs inside a band.
#pragma once

#include <tbb/task_arena.h>
#include <workers/Workers.h>

#include <cstddef>

namespace pxe {

// f(b0, b1) for bands of at most `grain` rows covering [begin, end), on the workers; a range
// of one band runs on the calling thread. An exception thrown by a band stops the others and
// reaches the caller.
template <class F>
void forBands(long begin, long end, long grain, F&& f) {
    // Through the suite's band helper, whose hand-offs a ThreadSanitizer build can see.
    workers::forRange(begin, end, grain, [&f](int64_t b0, int64_t b1) { f(static_cast<long>(b0), static_cast<long>(b1)); });
}

// The slot of the worker running the caller among workerSlots() (0 for a thread outside the pool).
inline int workerSlot() {
    const int i = tbb::this_task_arena::current_thread_index();
    return i < 0 ? 0 : i;
}
inline int workerSlots() { return tbb::this_task_arena::max_concurrency(); }

}  // namespace pxe

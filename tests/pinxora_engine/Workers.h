// The engine's parallel paths run with 1, 2 and 8 workers (an arena of each size); whatever
// the count, the bytes must be the single-threaded reference's.
#pragma once

#include <tbb/task_arena.h>

#include <string>

namespace pxtest {

inline constexpr int kWorkerCounts[] = {1, 2, 8};

template <class F>
void withWorkers(int workers, F&& f) {
    tbb::task_arena arena(workers);
    arena.execute(f);
}

inline std::string workersName(int workers) { return " with " + std::to_string(workers) + " workers"; }

}  // namespace pxtest

// The engine's parallel paths run with 1, 2 and 8 workers (an arena of each size); whatever
// the count, the bytes must be the single-threaded reference's.
#pragma once

#include <tbb/task_arena.h>

#include <cstdlib>
#include <string>

namespace pxtest {

inline constexpr int kWorkerCounts[] = {1, 2, 8};

template <class F>
void withWorkers(int workers, F&& f) {
    tbb::task_arena arena(workers);
    arena.execute(f);
}

inline std::string workersName(int workers) { return " with " + std::to_string(workers) + " workers"; }

// In the ThreadSanitizer build (ten times slower) a test takes smaller fixtures of each kind.
inline bool underThreadSanitizer() { return std::getenv("SUITE_UNDER_TSAN") != nullptr; }

}  // namespace pxtest

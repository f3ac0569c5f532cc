// Row bands on the process's one worker pool (workers/Workers.h, over oneTBB). Only kernels run
// on the workers: each band writes its own rows of the results, where one thread going down
// the rows would write them, so the bytes do not depend on how many workers take part or how
// the rows are split. Nothing that talks to the host runs inside a band.
#pragma once

#include <workers/Workers.h>

#include <tbb/task_group.h>

#include <cstdint>

namespace pxe {

// f(b0, b1) for bands of at most `grain` rows covering [begin, end), on the workers; a range
// of one band runs on the calling thread. An exception thrown by a band stops the others and
// reaches the caller.
template <class F>
void forBands(long begin, long end, long grain, F&& f) {
    if (end <= begin) return;
    workers::forRowBands(
        static_cast<int64_t>(end - begin), 1,
        [&](int64_t b0, int64_t b1) { f(begin + static_cast<long>(b0), begin + static_cast<long>(b1)); },
        static_cast<size_t>(grain < 1 ? 1 : grain));
}

// f() as a task of `group`, beside what the calling thread does next; f must live until
// waitTasks(group) returns. What the caller did before startTask happens before f runs, and
// what f did before what follows waitTasks.
template <class F>
void startTask(tbb::task_group& group, F& f) {
    workers::beforeBands();
    group.run(workers::stage(f));
}
inline void waitTasks(tbb::task_group& group) {
    group.wait();
    workers::afterBands();
}

}  // namespace pxe

#pragma once
// Independent per-item work of a translation spread over threads. Each task
// writes only its own result; the caller merges them in item order, so the
// output does not depend on the number of threads or on their scheduling.

#include <cstddef>
#include <functional>

namespace vorda::xlate {

// Threads used by for_each_item: 0 (the default) takes the host's cores, at
// most 16. Set once, before any work starts.
void set_jobs(unsigned jobs);
unsigned jobs();

// Calls task(i) once for every i in [0, count), on up to jobs() threads
// (the calling one among them). When tasks throw, the exception of the
// lowest such i is rethrown after all have stopped: the one a serial loop
// would have met first.
void for_each_item(size_t count, const std::function<void(size_t)>& task);

}  // namespace vorda::xlate

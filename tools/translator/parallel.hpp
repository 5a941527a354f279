#pragma once
// Independent per-item work of a translation spread over threads. Each task
// writes only its own result; the caller merges them in item order, so the
// output does not depend on the number of threads or on their scheduling.

#include <cstddef>
#include <functional>
#include <vector>

#include "tools/translator/program.hpp"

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

// for_each_item over the program's functions: task(i, f) for the i-th in address order.
template <class Task>
void for_each_function(const Program& program, const Task& task) {
  std::vector<const Function*> list;
  list.reserve(program.functions.size());
  for (const auto& [start, f] : program.functions) list.push_back(&f);
  for_each_item(list.size(), [&](size_t i) { task(i, *list[i]); });
}

}  // namespace vorda::xlate

/*
 * Runs numbered tasks on several threads, the caller among them, drawing indices from a shared
 * counter. The lowest-numbered failure is kept and rethrown after all threads have joined,
 * matching what a serial loop would report. Set the job count before starting work, as it is a
 * plain unsynchronised variable.
 */
#include "tools/translator/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorda::xlate {

namespace {
// 0 means no count was requested.
unsigned requested_jobs = 0;
}

void set_jobs(unsigned jobs) { requested_jobs = jobs; }

unsigned jobs() {
  if (requested_jobs) return requested_jobs;
  // hardware_concurrency() may return 0 when unknown; the clamp makes that 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

void for_each_item(size_t count, const std::function<void(size_t)>& task) {
  const size_t threads = std::min<size_t>(jobs(), count);
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed_at{count};  // lowest item that threw so far
  std::mutex error_lock;
  std::exception_ptr error;
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      if (i > failed_at.load()) continue;  // a serial loop would have stopped before it
      try {
        task(i);
      } catch (...) {
        std::lock_guard<std::mutex> hold(error_lock);
        // Rechecked under the lock: if item 7 fails before item 3, 3 replaces it.
        if (i < failed_at.load()) {
          failed_at = i;
          error = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads share the items
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace vorda::xlate

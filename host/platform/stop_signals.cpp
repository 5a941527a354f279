#include "host/platform/stop_signals.hpp"

#include <signal.h>

#include <atomic>

namespace vorda::host {
namespace {

std::atomic<bool> interrupted{false};

// SIGTERM goes back to its default action; SIGINT stays here, so a repeated Ctrl+C cannot cut
// the stop work short.
void on_interrupt(int) {
  interrupted.store(true);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTERM, &dfl, nullptr);
}

}  // namespace

void stop_on_interrupt() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  // Restarted: a signal while the reports are written to a pipe must not cut them off.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupt_requested() { return interrupted.load(std::memory_order_relaxed); }

}  // namespace vorda::host

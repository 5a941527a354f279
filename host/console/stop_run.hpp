#pragma once
// The orderly end of a run: thrown by value, deliberately outside the
// std::exception hierarchy so that fault handlers never catch it.

namespace vorda::host {

struct StopRun {
  const char* reason;  // static storage
};

}  // namespace vorda::host

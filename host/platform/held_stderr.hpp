#pragma once
// Holds what the process writes to its standard error (file descriptor 2) in a
// temporary file while the object lives, for libraries that print their own
// diagnostics there: release(true) passes the held text on, release(false)
// drops it. Where no temporary file can be made, nothing is held.

namespace vorda::host {

class HeldStderr {
 public:
  HeldStderr();
  ~HeldStderr() { release(true); }
  HeldStderr(const HeldStderr&) = delete;
  HeldStderr& operator=(const HeldStderr&) = delete;

  // Restores standard error, then writes the held text to it when `pass_on`.
  void release(bool pass_on);

 private:
  int saved_ = -1;  // the original standard error
  int held_ = -1;   // the temporary file standing in for it
};

}  // namespace vorda::host

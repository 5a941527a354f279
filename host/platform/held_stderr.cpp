/*
 * Swaps file descriptor 2 for an unlinked temporary file and later swaps it back, copying the held
 * text if asked. Both descriptors are -1 when nothing is held, which makes release harmless to
 * repeat.
 */
#include "host/platform/held_stderr.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/platform/safe_io.hpp"

namespace vorda::host {

HeldStderr::HeldStderr() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vorda-stderr-XXXXXX";
  held_ = ::mkostemp(path.data(), O_CLOEXEC);
  if (held_ < 0) return;
  ::unlink(path.c_str());
  std::fflush(stderr);
  // Duplicated to 3 or above, so the copy never takes a standard descriptor's number.
  saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || ::dup2(held_, 2) < 0) {
    if (saved_ >= 0) ::close(saved_);
    ::close(held_);
    saved_ = held_ = -1;
  }
}

void HeldStderr::release(bool pass_on) {
  if (held_ < 0) return;
  // Text still buffered must reach the held file before descriptor 2 is restored.
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  if (pass_on && ::lseek(held_, 0, SEEK_SET) == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(held_, buffer, sizeof buffer)) > 0) safe::write_all(2, buffer, size_t(n));
  }
  ::close(held_);
  saved_ = held_ = -1;
}

}  // namespace vorda::host

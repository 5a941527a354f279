#pragma once
// Runs a piece of a test in a child process with its address space limited
// (so an unbounded allocation fails there instead of taking the machine's
// memory) and an alarm (so a read that waits forever ends the child). The
// body's result and its stderr come back through pipes.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace vorda::test {

struct ChildResult {
  std::string value;   // what the body returned, or how the child died
  std::string stderr_text;
};

inline std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, size_t(n));
  }
  return text;
}

// Current virtual size of this process in bytes.
inline unsigned long long address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

// headroom: how much more address space the child may take. The sanitizers
// reserve terabytes of shadow memory, so there only the alarm applies.
inline ChildResult run_limited(const std::function<std::string()>& body,
                               unsigned long long headroom = 768ull << 20, unsigned alarm_seconds = 120) {
  int result_pipe[2], err_pipe[2];
  if (::pipe(result_pipe) != 0 || ::pipe(err_pipe) != 0) return {"pipe failed", ""};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result_pipe[0]);
    ::close(err_pipe[0]);
    ::dup2(err_pipe[1], 2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlim_t limit = address_space_in_use() + headroom;
    const rlimit as{limit, limit};
    ::setrlimit(RLIMIT_AS, &as);
#else
    (void)headroom;
#endif
    ::alarm(alarm_seconds);  // a guard against a hang, far beyond any real run
    std::string value;
    try {
      value = body();
    } catch (const std::exception& e) {
      value = std::string("exception: ") + e.what();
    }
    std::fflush(stderr);
    for (size_t done = 0; done < value.size();) {
      const ssize_t n = ::write(result_pipe[1], value.data() + done, value.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::_exit(0);
  }
  ::close(result_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult r;
  r.value = read_all(result_pipe[0]);
  r.stderr_text = read_all(err_pipe[0]);
  ::close(result_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) r.value = "killed by signal " + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0) r.value = "exit " + std::to_string(WEXITSTATUS(status));
  return r;
}

}  // namespace vorda::test

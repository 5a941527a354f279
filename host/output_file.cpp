#include "host/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vorda::host {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit for one path

std::string parent_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name no other writer in this or another process uses at the same time.
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

// Runs the caller's writer over fd and closes it; false with the reason.
bool fill(int fd, const std::function<bool(std::FILE*)>& write, bool sync, std::string& error) {
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  errno = 0;
  bool ok = write(f);
  if (!ok) error = errno ? std::strerror(errno) : "write failed";
  if (ok && (std::fflush(f) != 0 || std::ferror(f))) {
    ok = false;
    error = std::strerror(errno ? errno : EIO);
  }
  if (ok && sync && ::fsync(fd) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  return ok;
}

void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool resolve_output_path(const std::string& path, std::string& target, std::string& error) {
  std::string at = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
      }
      target = at;  // a new file (the end of a dangling link is created)
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = at;
      return true;
    }
    std::vector<char> link(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) {
      error = n < 0 ? std::strerror(errno) : "unreadable symbolic link";
      return false;
    }
    const std::string next(link.data(), size_t(n));
    at = next.front() == '/' ? next : parent_of(at) + "/" + next;
  }
  error = std::strerror(ELOOP);
  return false;
}

namespace {

// The resolved target and its state; false with the reason for a target that
// must not be written.
bool check_target(const std::string& path, std::string& target, struct stat& st, bool& exists, std::string& error) {
  if (!resolve_output_path(path, target, error)) return false;
  exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = std::strerror(EISDIR);
    return false;
  }
  // A file without write permission is refused even where the process could
  // write it anyway (as root): its owner made it read-only.
  if (exists && S_ISREG(st.st_mode) && (::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) {
    error = std::strerror(EACCES);
    return false;
  }
  return true;
}

}  // namespace

bool can_write_output_file(const std::string& path, std::string& error) {
  std::string target;
  struct stat st;
  bool exists = false;
  return check_target(path, target, st, exists, error);
}

bool write_output_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error,
                       OutputOptions options) {
  std::string target;
  struct stat st;
  bool exists = false;
  if (!check_target(path, target, st, exists, error)) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    // A pipe or a device takes the bytes as they come; there is nothing to
    // replace. A FIFO nobody reads fails at once rather than waiting forever;
    // once open, writes wait for the reader as usual.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      error = errno == ENXIO && S_ISFIFO(st.st_mode) ? "no process reads the FIFO" : std::strerror(errno);
      return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    return fill(fd, write, false, error);
  }
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmp = temporary_name(target);
    // A new file gets the usual mode (0666 less the umask); a replaced one keeps its own.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (exists) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd, st.st_uid, st.st_gid);
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
  }
  bool ok = fill(fd, write, options.sync, error);
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (options.sync) sync_directory(parent_of(target));
  return true;
}

bool write_output_file(const std::string& path, const void* bytes, size_t size, std::string& error,
                       OutputOptions options) {
  return write_output_file(
      path, [&](std::FILE* f) { return size == 0 || std::fwrite(bytes, 1, size, f) == size; }, error, options);
}

}  // namespace vorda::host

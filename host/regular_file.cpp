#include "host/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorda::host {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    const int saved = errno;  // the reason of a failed read outlives the close
    if (fd_ >= 0) ::close(fd_);
    errno = saved;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

template <typename Buffer>
ReadStatus read_into(const std::filesystem::path& path, uint64_t max_size, Buffer& out, uint64_t* size_out) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file
  // type is checked on the opened descriptor, so it cannot change in between.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return ReadStatus::cannot_open;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ReadStatus::cannot_open;
  if (!S_ISREG(st.st_mode)) return ReadStatus::not_regular;
  uint64_t size = uint64_t(st.st_size);
  if (size_out) *size_out = size;
  if (size > max_size) return ReadStatus::too_large;

  // Read to the end rather than trusting the size: the file may change meanwhile.
  Buffer data;
  data.resize(size_t(size) + 1);
  size_t done = 0;
  for (;;) {
    if (done == data.size()) {
      if (done > max_size) break;
      data.resize(std::min<uint64_t>(max_size + 1, uint64_t(done) * 2 + 4096));
    }
    ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadStatus::cannot_open;
    if (n == 0) break;
    done += size_t(n);
  }
  if (size_out) *size_out = done;
  if (done > max_size) return ReadStatus::too_large;  // grew while being read
  data.resize(done);
  out = std::move(data);
  return ReadStatus::ok;
}

}  // namespace

ReadStatus read_regular_file(const std::filesystem::path& path, uint64_t max_size, std::vector<uint8_t>& bytes,
                             uint64_t* size) {
  return read_into(path, max_size, bytes, size);
}

ReadStatus read_regular_file(const std::filesystem::path& path, uint64_t max_size, std::string& text,
                             uint64_t* size) {
  return read_into(path, max_size, text, size);
}

std::string describe(ReadStatus status, uint64_t max_size) {
  switch (status) {
    case ReadStatus::ok:
      return "read";
    case ReadStatus::cannot_open:
      return std::strerror(errno);
    case ReadStatus::not_regular:
      return "not a regular file";
    case ReadStatus::too_large:
      return "larger than " + std::to_string(max_size) + " bytes";
  }
  return "";
}

}  // namespace vorda::host

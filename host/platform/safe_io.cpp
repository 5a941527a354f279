/*
 * Moves bytes with bare open, read, write and close calls and formats numbers by hand, with no
 * printf and no allocation. In Text, dec and hex put out their digits through chr, which goes
 * through the counted str; both str overloads stop at kCapacity and put the NUL back after each
 * append.
 */
#include "host/platform/safe_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorda::host::safe {

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long read_file(const char* path, char* buf, size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t len = 0;
  // One byte stays free for the NUL, so a size of 16 takes at most 15 file bytes and cuts the
  // rest. size must be at least 1, as buf[0] is written even when nothing is read.
  while (len + 1 < size) {
    ssize_t n = ::read(fd, buf + len, size - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  buf[len] = 0;
  return static_cast<long>(len);
}

Text& Text::str(const char* s) {
  while (*s && len_ < kCapacity) buf_[len_++] = *s++;
  buf_[len_] = 0;
  return *this;
}

Text& Text::str(const char* s, size_t n) {
  for (size_t i = 0; i < n && len_ < kCapacity; ++i) buf_[len_++] = s[i];
  buf_[len_] = 0;
  return *this;
}

Text& Text::chr(char c) { return str(&c, 1); }

Text& Text::dec(uint64_t v) {
  // The largest uint64_t has 20 digits. They come out lowest first, so the second loop appends
  // them backwards; do-while makes 0 print as "0".
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) chr(digits[--n]);
  return *this;
}

Text& Text::hex(uint64_t v, int min_digits, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[16];
  int n = 0;
  do {
    digits[n++] = set[v & 15];
    v >>= 4;
  } while (v);
  for (int i = n; i < min_digits; ++i) chr('0');
  while (n) chr(digits[--n]);
  return *this;
}

}  // namespace vorda::host::safe

#pragma once
// Output that is safe inside a signal handler: fixed buffers and plain system
// calls, no stdio, no allocation, no locks.

#include <cstddef>
#include <cstdint>

namespace vorda::host::safe {

// Writes all of data; false on an error other than EINTR.
bool write_all(int fd, const void* data, size_t size);

// Reads a whole file into buf (at most size - 1 bytes, then a NUL); returns the
// byte count, or -1 when the file cannot be opened.
long read_file(const char* path, char* buf, size_t size);

// A line under construction in a fixed buffer; text past its end is dropped.
class Text {
 public:
  Text& str(const char* s);
  Text& str(const char* s, size_t n);
  Text& chr(char c);
  Text& dec(uint64_t v);
  // Hexadecimal, at least min_digits digits (zero-filled), no prefix.
  Text& hex(uint64_t v, int min_digits = 1, bool upper = false);
  // "0x" and the lower-case hexadecimal value, as %p prints it here ("0x0" for null).
  Text& ptr(uint64_t v) { return str("0x").hex(v); }
  const char* data() const { return buf_; }
  size_t size() const { return len_; }
  void clear() { len_ = 0; buf_[0] = 0; }
  bool write(int fd) const { return write_all(fd, buf_, len_); }

 private:
  static constexpr size_t kCapacity = 4096;
  char buf_[kCapacity + 1] = {};
  size_t len_ = 0;
};

}  // namespace vorda::host::safe

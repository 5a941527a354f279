#pragma once
// Reading a whole input file safely: only regular files, and never more than
// a given size (a FIFO, a device or a directory must not hang or exhaust memory).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorda::host {

enum class ReadStatus {
  ok,
  cannot_open,  // missing, no permission, or a read error
  not_regular,  // a directory, FIFO, device or socket
  too_large,    // more than the allowed size; nothing is read
};

// Reads the file at path into bytes when it is a regular file of at most
// max_size bytes. size receives the file's size whenever it is known.
ReadStatus read_regular_file(const std::filesystem::path& path, uint64_t max_size, std::vector<uint8_t>& bytes,
                             uint64_t* size = nullptr);

// The same into a string (text files).
ReadStatus read_regular_file(const std::filesystem::path& path, uint64_t max_size, std::string& text,
                             uint64_t* size = nullptr);

// What went wrong, for a message: "not a regular file", "larger than N
// bytes", or the system's reason for cannot_open (call it right after the
// read, which leaves errno set).
std::string describe(ReadStatus status, uint64_t max_size);

}  // namespace vorda::host

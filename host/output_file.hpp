#pragma once
// Writing a file the program owns. A regular file (or a new one) is written
// into a temporary sibling with a name of its own and renamed over the target
// only when every byte was written, so a failed write leaves the target as it
// was. The target is the path with its symbolic links followed, so a link
// keeps pointing at the file it names; the file keeps its mode. A FIFO (while
// a process reads it) or a device is written directly. A link that cannot be
// resolved (a loop), a directory, and a file without write permission are
// refused.

#include <cstdio>
#include <functional>
#include <string>

namespace vorda::host {

struct OutputOptions {
  // Flush the new contents to the disk before the rename, so a crash or a
  // power loss leaves the old file or the new one, never a torn one.
  bool sync = false;
};

// `write` fills the open stream and says whether it succeeded; false with the
// reason in `error`.
bool write_output_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error,
                       OutputOptions options = {});

// The same for one block of bytes.
bool write_output_file(const std::string& path, const void* bytes, size_t size, std::string& error,
                       OutputOptions options = {});

// Whether write_output_file would be allowed to write `path` (it may still
// fail on the way); false with the reason.
bool can_write_output_file(const std::string& path, std::string& error);

// The path a write to `path` replaces: its symbolic links followed. False with
// the reason when a link cannot be resolved (a loop or a read error).
bool resolve_output_path(const std::string& path, std::string& target, std::string& error);

}  // namespace vorda::host

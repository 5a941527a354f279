// vorda-disc-file: the game executable for a build, taken off a disc image
// (GDI, CUE or CHD) or from an executable file, written through a .tmp file.
// With a description (--description FILE, or --builtin-description FILE, which
// also writes the built-in one there) the executable must be the one it is
// for; otherwise nothing is written.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gdrom/disc.hpp"
#include "host/disc_executable.hpp"
#include "host/executable_check.hpp"
#include "host/game_description.hpp"
#include "host/output_file.hpp"
#include "host/regular_file.hpp"
#include "host/sha1.hpp"

namespace {

namespace fs = std::filesystem;

// 16u << 20 is 16,777,216 bytes. It caps the plain file read and, in main, the final size check
// for both kinds of input. The messages there spell out 16 MB themselves, so they have to change
// with it.
constexpr uint64_t kMaxExecutable = 16u << 20;

const char* const kUsage =
    "usage: vorda-disc-file INPUT OUT [--builtin-description FILE | --description FILE]\n"
    "INPUT is a disc image (.gdi, .cue or .chd), whose BKDC.BIN is read, or the executable itself.\n";

// Lower-cases the extension so that "GAME.GDI" and "game.gdi" both give ".gdi". The cast to
// unsigned char is needed because std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool is_disc_image(const fs::path& path) {
  const std::string ext = lower_extension(path);
  return ext == ".gdi" || ext == ".cue" || ext == ".chd";
}

// The error text from write_output_file is dropped here; a caller learns only success or failure
// and prints its own message.
bool write_whole(const fs::path& path, const void* data, size_t size) {
  std::string error;
  return vorda::host::write_output_file(path.string(), data, size, error);
}

}  // namespace

// Exit codes: 0 when everything was written, 2 for bad usage, a bad description or a failed read
// or write, 3 when the disc has no BKDC.BIN, 4 when the executable does not match the description.
// Scripts can tell the cases apart only by these.
int main(int argc, char** argv) {
  // The argc test comes first in both conditions, so argv[3] is compared only when it exists.
  const bool builtin = argc == 5 && std::strcmp(argv[3], "--builtin-description") == 0;
  if (argc != 3 && !builtin && !(argc == 5 && std::strcmp(argv[3], "--description") == 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  vorda::host::GameDescription description;
  // The description is read before the input, so a bad one ends the run before a disc is opened or
  // a file written.
  if (argc == 5) {
    std::string error;
    const bool read = builtin ? vorda::host::parse_game_description(vorda::host::kBuiltinGameDescription, {},
                                                                     description, error)
                              : vorda::host::load_game_description(argv[4], description, error);
    if (!read) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  const fs::path input = argv[1], output = argv[2];
  std::vector<uint8_t> bytes;
  if (is_disc_image(input)) {
    std::unique_ptr<vorda::gdrom::Disc> disc;
    std::string error;
    switch (vorda::host::read_disc_executable(input, disc, bytes, error)) {
      case vorda::host::DiscRead::ok:
        break;
      case vorda::host::DiscRead::open_failed:
        // The error may already name the input; the path is put in front only when it does not, so
        // it is not printed twice.
        if (error.find(input.string()) == std::string::npos)
          std::fprintf(stderr, "disc: %s: %s\n", input.c_str(), error.c_str());
        else
          std::fprintf(stderr, "disc: %s\n", error.c_str());
        return 2;
      case vorda::host::DiscRead::file_missing:
        std::fprintf(stderr, "%s: no BKDC.BIN on this disc\n", input.c_str());
        return 3;
    }
  } else {
    // With a description, a mistyped or unsupported image name would otherwise show up only as a
    // mismatch. The flush puts this notice ahead of later stderr lines even when stdout is
    // buffered.
    if (argc == 5) {
      std::printf("%s: not a disc image (.gdi, .cue or .chd): read as the executable itself%s\n", input.c_str(),
                  lower_extension(input) == ".iso" ? " (an ISO image is read through a .cue sheet that names it)" : "");
      std::fflush(stdout);
    }
    // Filled in for the too_large message, where bytes does not supply the length.
    uint64_t size = 0;
    switch (vorda::host::read_regular_file(input, kMaxExecutable, bytes, &size)) {
      case vorda::host::ReadStatus::ok:
        break;
      case vorda::host::ReadStatus::too_large:
        std::fprintf(stderr, "%s: %llu bytes, more than the 16 MB of RAM\n", input.c_str(),
                     (unsigned long long)size);
        return 2;
      case vorda::host::ReadStatus::not_regular: {
        std::error_code ec;
        std::fprintf(stderr, "%s: %s\n", input.c_str(),
                     fs::is_directory(input, ec) ? "a directory, not a disc image or an executable"
                                                 : "not a regular file");
        return 2;
      }
      default: {
        // The error_code overload keeps fs::status from throwing, so a failed lookup still ends in
        // one of the two messages.
        std::error_code ec;
        if (fs::status(input, ec).type() == fs::file_type::not_found)
          std::fprintf(stderr, "%s: no such file\n", input.c_str());
        else
          std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return 2;
      }
    }
  }
  // This applies to both branches: the disc read above was given no size limit, and a plain file
  // of zero bytes can be read without error.
  if (bytes.empty() || bytes.size() > kMaxExecutable) {
    std::fprintf(stderr, "%s: the executable is %s\n", input.c_str(), bytes.empty() ? "empty" : "over 16 MB");
    return 2;
  }
  if (argc == 5) {
    // An empty string means the executable matches. The test has to stay ahead of both writes,
    // since a mismatch must leave the output untouched.
    const std::string mismatch = vorda::host::executable_mismatch(description, bytes);
    if (!mismatch.empty()) {
      const std::string found = is_disc_image(input) ? "its BKDC.BIN" : "the executable";
      std::fprintf(stderr, "%s: %s (%zu bytes, SHA-1 %s) is not the one %s is for: %s\n", input.c_str(), found.c_str(),
                   bytes.size(), vorda::host::sha1_hex(bytes.data(), bytes.size()).c_str(),
                   builtin ? "the built-in description" : argv[4], mismatch.c_str());
      return 4;
    }
  }
  // The executable goes out first. If the description write below then fails, the run returns 2
  // with the executable already in place.
  if (!write_whole(output, bytes.data(), bytes.size())) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 2;
  }
  // argv[4] is an output only for --builtin-description; with --description it is the file that
  // was read and is left alone.
  if (builtin) {
    const std::string_view text = vorda::host::kBuiltinGameDescription;
    if (!write_whole(argv[4], text.data(), text.size())) {
      std::fprintf(stderr, "cannot write %s\n", argv[4]);
      return 2;
    }
  }
  return 0;
}

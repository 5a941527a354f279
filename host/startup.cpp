#include "host/startup.hpp"

#include <cstdlib>
#include <exception>

#include "gdrom/mod_disc.hpp"
#include "host/command_line.hpp"
#include "host/disc_executable.hpp"
#include "host/extension.hpp"
#include "host/game_description.hpp"
#include "host/platform/crash_filter.hpp"
#include "host/regular_file.hpp"
#include "host/sha1.hpp"

namespace vorda::host {
namespace {

constexpr uint32_t kRamSize = 16u << 20;

std::string utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path from_utf8(std::string_view text) { return std::u8string(text.begin(), text.end()); }

// After a refusal of the disc image: which image it was, unless `said` names
// it already, and why it could not be opened when it is missing or a folder.
void disc_image_line(std::FILE* err, const std::filesystem::path& image, const std::string& said) {
  std::error_code ec;
  const auto status = std::filesystem::status(image, ec);
  const char* why = status.type() == std::filesystem::file_type::not_found ? ": no such file"
                    : status.type() == std::filesystem::file_type::directory ? ": a directory"
                                                                               : "";
  if (*why || said.find(utf8(image)) == std::string::npos)
    std::fprintf(err, "(disc image %s%s)\n", utf8(image).c_str(), why);
}

}  // namespace

std::optional<int> obtain_game(const Options& options, const GameDescription& description,
                               const StartupEnvironment& env, GameMedia& media) {
  std::FILE* out = env.out;
  std::FILE* err = env.err;

  // 6. The executable: off the disc, or from [binary] path of a --config description.
  uint32_t ram_offset = description.load_address & 0xFFFFFFu;
  uint64_t ram_room = kRamSize - ram_offset;
  std::vector<uint8_t>& executable = media.executable;
  uint64_t size = 0;
  std::string error;
  if (description.image) {
    switch (read_disc_executable(*description.image, media.disc, executable, error)) {
      case DiscRead::ok:
        size = executable.size();
        break;
      case DiscRead::open_failed:
        std::fprintf(err, "disc: %s\n", error.c_str());
        disc_image_line(err, *description.image, error);
        return 2;
      case DiscRead::file_missing:
        std::fprintf(err, "BKDC.BIN missing. Select your NTSC-U Brakmor disc.\n");
        disc_image_line(err, *description.image, "");
        return 3;
    }
  } else {
    if (options.config.empty()) {
      std::fprintf(err, "Select your NTSC-U disc with --game.\n");
      return 2;
    }
    switch (read_regular_file(description.binary_path, ram_room, executable, &size)) {
      case ReadStatus::ok:
      case ReadStatus::too_large:  // reported below, as for the disc
        break;
      case ReadStatus::cannot_open:
        std::fprintf(err, "Select your NTSC-U disc with --game.\n");
        return 2;
      case ReadStatus::not_regular:
        std::fprintf(err, "BKDC.BIN: %s is not a regular file\n", utf8(description.binary_path).c_str());
        return 2;
    }
  }
  // The executable is copied to RAM at the load address's offset.
  if (size > ram_room) {
    std::fprintf(err, "BKDC.BIN: %llu bytes do not fit in RAM from binary.load_address 0x%08x\n",
                 (unsigned long long)size, unsigned(description.load_address));
    return 2;
  }

  // 7. The release check.
  if (env.release_sha1.empty() || sha1_hex(executable.data(), executable.size()) != env.release_sha1) {
    std::fprintf(err, "Incompatible BKDC.BIN. Expected NTSC-U V1.000 (T80462N).\n");
    if (env.release_sha1.empty()) {
      std::fprintf(err, "(this build knows no release: configure it with -DVORDA_RELEASE_SHA1=<sha1 of BKDC.BIN>)\n");
    }
    if (description.image) std::fprintf(err, "(disc image %s)\n", utf8(*description.image).c_str());
    else std::fprintf(err, "(executable %s)\n", utf8(description.binary_path).c_str());
    return 3;
  }

  // 8. Verify only.
  if (env.verify_only && *env.verify_only) {
    std::fprintf(out, "BKDC.BIN NTSC-U V1.000 T80462N OK (%zu bytes)\n", executable.size());
    return 0;
  }

  // 9. Mod folders wrap the disc; the executable was read before them.
  if (!options.mods.empty()) {
    if (!media.disc) {
      std::fprintf(err, "--mod needs a disc image (--disc or [disc] image)\n");
      return 2;
    }
    std::string log;
    media.disc = gdrom::open_mods(std::move(media.disc), options.mods, log);
    std::fputs(log.c_str(), out);
    if (!log.empty() && log.back() != '\n') std::fputc('\n', out);
  }
  return std::nullopt;
}

int run_main(int argc, char** argv, const StartupEnvironment& env) {
  std::FILE* out = env.out;
  std::FILE* err = env.err;

  // 1. (main made stdout unbuffered before any output.) The crash filter.
  install_crash_filter();

  // 2. The launcher and the extensions rewrite the arguments. The words and
  // the pointers into them live until exit: extensions may keep them.
  if (!extensions().empty()) {
    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    words.assign(argv, argv + argc);
    if (env.launcher) {
      try {
        int code = env.launcher(words);
        if (code >= 0) return code;
      } catch (const std::exception& e) {
        std::fprintf(err, "BKDC: %s\n", e.what());
        return 2;
      }
    }
    for (Extension* extension : extensions())
      call_unless_default(extension, Operation::rewrite_arguments, [&] { extension->rewrite_arguments(words); });
    pointers.clear();
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    argc = int(words.size());
    argv = pointers.data();
  }

  // 3. The developer command line.
  Options options = default_options(std::getenv("VORDA_PRESENT_PATH"));
  if (auto code = parse_command_line(argc, argv, options, out, err)) return *code;

  // 4. The game description.
  GameDescription description;
  std::string error;
  bool loaded = options.config.empty()
                    ? parse_game_description(kBuiltinGameDescription, {}, description, error)
                    : load_game_description(from_utf8(options.config), description, error);
  if (!loaded) {
    std::fprintf(err, "%s\n", error.c_str());
    return 2;
  }

  // 5. --disc replaces the description's image.
  if (options.disc) description.image = from_utf8(options.disc);

  // 6-9. The executable, its check and the disc with the mods over it.
  GameMedia media;
  media.program = argc > 0 && argv[0] ? argv[0] : "vorda";
  if (auto code = obtain_game(options, description, env, media)) return *code;

  if (env.run_console) return env.run_console(options, description, media);
  std::fprintf(err, "BKDC.BIN checked (%zu bytes); this program has no console to run it\n",
               media.executable.size());
  return 2;
}

}  // namespace vorda::host

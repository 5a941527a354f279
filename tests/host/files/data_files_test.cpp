// Every reader of a data file against files that are no such file: a folder,
// a FIFO, a device without end, a link loop, a sparse file of 20 GB, a key of
// 100,000 parts, a sheet line of 200 MB, a PNG that claims 16384 x 16384 (also
// behind a text chunk or a small IHDR).
// Each case runs in a child with a limited address space and an alarm, so an
// unbounded read fails the case instead of the machine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bkdc/controls_profile.hpp"
#include "bkdc/settings.hpp"
#include "gdrom/disc.hpp"
#include "host/game_description.hpp"
#include "maple/bindings.hpp"
#include "maple/memory_card.hpp"
#include "render/png.hpp"
#include "render/texture_pack.hpp"
#include "tests/host/files/limited_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vorda::test::run_limited;

enum class Kind {
  directory,
  fifo,
  dev_zero,
  link_loop,
  dangling_link,
  huge,
  deep_key,
  deep_header,
  huge_line,
  lying_png,
  png_text_before_ihdr,
  png_second_ihdr
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::directory: return "directory";
    case Kind::fifo: return "FIFO";
    case Kind::dev_zero: return "/dev/zero";
    case Kind::link_loop: return "symlink loop";
    case Kind::dangling_link: return "dangling link";
    case Kind::huge: return "20 GB sparse file";
    case Kind::deep_key: return "key of 100,000 parts";
    case Kind::deep_header: return "table header of 100,000 parts";
    case Kind::huge_line: return "line of 200 MB";
    case Kind::lying_png: return "PNG claiming 16384x16384";
    case Kind::png_text_before_ihdr: return "PNG claiming 16384x16384 after a text chunk";
    case Kind::png_second_ihdr: return "PNG claiming 8x8, then 16384x16384";
  }
  return "?";
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string dotted(const char* open, const char* close) {
  std::string text = open;
  for (int i = 0; i < 100000; ++i) text += i ? ".a" : "a";
  return text + close;
}

void put_ihdr(std::vector<uint8_t>& out, uint32_t size) {
  std::vector<uint8_t> ihdr;
  vorda::png::put_be32(ihdr, size);
  vorda::png::put_be32(ihdr, size);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  vorda::png::put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
}

// A valid PNG header for 16384 x 16384 RGBA with a few bytes of image data,
// after a text chunk or a small IHDR when asked.
std::string lying_png(Kind k = Kind::lying_png) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t text[] = {'a', 0, 'b'};
  if (k == Kind::png_text_before_ihdr) vorda::png::put_chunk(out, "tEXt", text, sizeof text);
  if (k == Kind::png_second_ihdr) put_ihdr(out, 8);
  put_ihdr(out, 16384);
  const uint8_t idat[] = {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};  // zlib of nothing
  vorda::png::put_chunk(out, "IDAT", idat, sizeof idat);
  vorda::png::put_chunk(out, "IEND", nullptr, 0);
  return std::string(out.begin(), out.end());
}

void make(Kind k, const fs::path& p) {
  fs::create_directories(p.parent_path());
  switch (k) {
    case Kind::directory: fs::create_directory(p); break;
    case Kind::fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); break;
    case Kind::dev_zero: fs::create_symlink("/dev/zero", p); break;
    case Kind::link_loop: fs::create_symlink(p.filename(), p); break;
    case Kind::dangling_link: fs::create_symlink("nowhere", p); break;
    case Kind::huge: write_bytes(p, ""); fs::resize_file(p, uint64_t{20} << 30); break;
    case Kind::deep_key: write_bytes(p, dotted("", " = 1\n")); break;
    case Kind::deep_header: write_bytes(p, dotted("[", "]\n")); break;
    case Kind::huge_line: write_bytes(p, "1\n"); fs::resize_file(p, 200u << 20); break;
    case Kind::lying_png:
    case Kind::png_text_before_ihdr:
    case Kind::png_second_ihdr: write_bytes(p, lying_png(k)); break;
  }
}

struct Reader {
  const char* name;
  const char* file;  // under the case's folder
  std::function<std::string(const fs::path& dir, const fs::path& file)> read;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

const Reader kReaders[] = {
    {"bindings file", "bindings.txt",
     [](const fs::path&, const fs::path& p) {
       vorda::input::Bindings b;
       std::string messages;
       return vorda::input::read_bindings_file(p.string(), b, &messages) ? "read" : "defaults";
     }},
    {"bkdc.toml", "bkdc.toml",
     [](const fs::path&, const fs::path& p) {
       bkdc::LaunchSettings s;
       toml::table table;
       bkdc::load_settings(p, s, table);
       return std::string("loaded");
     }},
    {"game description", "game.toml",
     [](const fs::path&, const fs::path& p) {
       vorda::host::GameDescription d;
       std::string error;
       return vorda::host::load_game_description(p, d, error) ? "loaded" : error;
     }},
    {"GDI sheet", "disc.gdi",
     [](const fs::path&, const fs::path& p) {
       std::string error;
       return vorda::gdrom::open_disc(p, error) ? "opened" : error;
     }},
    {"memory card", "card.vmu",
     [](const fs::path&, const fs::path& p) {
       vorda::maple::MemoryCard card;
       return "load result " + std::to_string(card.load(p.string()));
     }},
    {"controls profile", "user/controls-v2.txt",
     [](const fs::path& dir, const fs::path&) {
       bkdc::data_directory = dir;
       bkdc::controls::active_profile.mouse_sensitivity = 77;  // not a default: the defaults replace it
       bkdc::controls::load_profile();
       return bkdc::controls::active_profile.mouse_sensitivity == 77 ? "kept" : "replaced";
     }},
    {"texture pack", "pack/t_00000000000000a1.png",
     [](const fs::path& dir, const fs::path&) {
       vorda::render::TexturePack pack;
       std::string error;
       if (!pack.index(dir / "pack", error)) return error;
       vorda::render::TextureInfo info;
       info.width = info.height = 8;
       return std::string(pack.load(info, 0xa1) ? "replaced" : "no replacement");
     }},
};

struct Case {
  const char* reader;
  Kind kind;
  const char* value;   // {} stands for the file's path
  const char* stderr;  // the same; "" for nothing
};

constexpr const char* kSettingsRead = "exception: Could not read {}";
constexpr const char* kNotRegular = "{}: not a regular file\n";

const Case kCases[] = {
    {"bindings file", Kind::directory, "defaults", ""},
    {"bindings file", Kind::fifo, "defaults", ""},
    {"bindings file", Kind::dev_zero, "defaults", ""},
    {"bindings file", Kind::link_loop, "defaults", ""},
    {"bindings file", Kind::huge, "defaults", ""},

    {"bkdc.toml", Kind::directory, kSettingsRead, kNotRegular},
    {"bkdc.toml", Kind::fifo, kSettingsRead, kNotRegular},
    {"bkdc.toml", Kind::dev_zero, kSettingsRead, kNotRegular},
    {"bkdc.toml", Kind::link_loop, kSettingsRead, "{}: Too many levels of symbolic links\n"},
    {"bkdc.toml", Kind::huge, kSettingsRead, "{}: larger than 1048576 bytes\n"},
    {"bkdc.toml", Kind::deep_key, kSettingsRead,
     "key with more than 64 dotted parts\n\t(error occurred at line 1, column 128 of '{}')\n"},
    {"bkdc.toml", Kind::deep_header, kSettingsRead,
     "key with more than 64 dotted parts\n\t(error occurred at line 1, column 129 of '{}')\n"},

    {"game description", Kind::directory, "cannot open {}: not a regular file", ""},
    {"game description", Kind::fifo, "cannot open {}: not a regular file", ""},
    {"game description", Kind::dev_zero, "cannot open {}: not a regular file", ""},
    {"game description", Kind::link_loop, "cannot open {}", ""},
    {"game description", Kind::huge, "cannot open {}: larger than 16777216 bytes", ""},
    {"game description", Kind::deep_key, "{}: TOML parse error: key with more than 64 dotted parts at line 1", ""},
    {"game description", Kind::deep_header, "{}: TOML parse error: key with more than 64 dotted parts at line 1",
     ""},

    {"GDI sheet", Kind::directory, "cannot open {} (not a regular file)", ""},
    {"GDI sheet", Kind::fifo, "cannot open {} (not a regular file)", ""},
    {"GDI sheet", Kind::dev_zero, "cannot open {} (not a regular file)", ""},
    {"GDI sheet", Kind::link_loop, "cannot open {}", ""},
    {"GDI sheet", Kind::huge_line, "cannot open {} (larger than 1048576 bytes)", ""},

    // 3 unreadable (never replaced by a blank card), 2 not a card.
    {"memory card", Kind::directory, "load result 3", ""},
    {"memory card", Kind::fifo, "load result 3", ""},
    {"memory card", Kind::dev_zero, "load result 3", ""},
    {"memory card", Kind::link_loop, "load result 3", ""},
    {"memory card", Kind::dangling_link, "load result 3", ""},
    {"memory card", Kind::huge, "load result 2", ""},

    // A file that cannot be opened is passed over; one too large to be a profile is invalid.
    {"controls profile", Kind::directory, "kept", ""},
    {"controls profile", Kind::fifo, "kept", ""},
    {"controls profile", Kind::dev_zero, "kept", ""},
    {"controls profile", Kind::link_loop, "kept", ""},
    {"controls profile", Kind::huge, "kept", "Input: invalid controls-v2.txt, using defaults\n"},

    // Only regular files are indexed; a file beyond the budget or an image
    // beyond the pixel bound is refused before it is read or decoded.
    {"texture pack", Kind::directory, "no replacement", ""},
    {"texture pack", Kind::fifo, "no replacement", ""},
    {"texture pack", Kind::dev_zero, "no replacement", ""},
    {"texture pack", Kind::link_loop, "no replacement", ""},
    {"texture pack", Kind::huge, "no replacement", "texture pack: {}: png: larger than 1073741824 bytes\n"},
    {"texture pack", Kind::lying_png, "no replacement",
     "texture pack: {}: png: 16384x16384 pixels are more than a replacement may have\n"},
    {"texture pack", Kind::png_text_before_ihdr, "no replacement",
     "texture pack: {}: png: 16384x16384 pixels are more than a replacement may have\n"},
    {"texture pack", Kind::png_second_ihdr, "no replacement", "texture pack: {}: png: more than one IHDR\n"},
};

TEST(DataFiles, HostileFilesAreRefusedWithinBounds) {
  for (const Case& c : kCases) {
    const Reader* reader = nullptr;
    for (const Reader& r : kReaders)
      if (std::string(r.name) == c.reader) reader = &r;
    ASSERT_NE(reader, nullptr) << c.reader;
    test_support::TempDir dir("data-files");
    const fs::path file = dir.path / reader->file;
    make(c.kind, file);
    const auto result = run_limited([&] { return reader->read(dir.path, file); });
    const std::string where = std::string(c.reader) + ", " + kind_name(c.kind);
    EXPECT_EQ(result.value, replace_all(c.value, "{}", file.string())) << where;
    EXPECT_EQ(result.stderr_text, replace_all(c.stderr, "{}", file.string())) << where;
  }
}

// The controls: each reader reads a good file of its kind, so the refusals
// above are not a reader that refuses everything.
TEST(DataFiles, GoodFilesStillRead) {
  test_support::TempDir dir("data-files");
  write_bytes(dir.path / "bindings.txt", "");
  write_bytes(dir.path / "bkdc.toml", "height = 720\n[a.b.c]\nd.e.f = 1\n");
  std::string card(vorda::maple::MemoryCard::kImageSize, '\0');
  write_bytes(dir.path / "card.vmu", card);
  const std::pair<const char*, const char*> good[] = {
      {"bindings file", "read"}, {"bkdc.toml", "loaded"}, {"memory card", "load result 0"}};
  for (const auto& [name, value] : good)
    for (const Reader& r : kReaders)
      if (std::string(r.name) == name)
        EXPECT_EQ(run_limited([&] { return r.read(dir.path, dir.path / r.file); }).value, value) << name;
}

}  // namespace

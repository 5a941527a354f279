/*
 * Checks how game descriptions in TOML are parsed from text and loaded from disk, using the
 * built-in text, a folder of sample files and texts put together here. A successful call fills a
 * GameDescription, and a failed one returns false with a message in `error`; loading from a file
 * puts the path in front of a parse message. Most messages are compared whole, so rewording one,
 * or renaming a key, means changing the tables here. Several tests fill `id` beforehand to show
 * that a failed call leaves the caller's description as it was.
 */
#include "host/game_description.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

using vorda::host::GameDescription;
using vorda::host::kBuiltinGameDescription;
using vorda::host::load_game_description;
using vorda::host::parse_game_description;
namespace fs = std::filesystem;

// Relative paths inside the sample files are expected to come back joined to this folder.
const fs::path kDir = VORDA_DESCRIPTIONS_DIR;

TEST(GameDescription, BuiltInText) {
  GameDescription d;
  // A successful parse must not write to `error`, so this text has to survive the call.
  std::string error = "untouched";
  ASSERT_TRUE(parse_game_description(kBuiltinGameDescription, {}, d, error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(d.id, "bkdc_us");
  EXPECT_EQ(d.title, "Brakmor DC Recomp");
  EXPECT_EQ(d.region, "USA");
  EXPECT_EQ(d.product, "T80462N");
  // Still relative, because the parse was given an empty base folder.
  EXPECT_EQ(d.binary_path, fs::path("../.local/disc-files/BKDC.BIN"));
  EXPECT_EQ(d.load_address, 0x8C010000u);
  EXPECT_EQ(d.link_address, 0x8C010000u);
  EXPECT_EQ(d.entry, 0x8C010000u);
  EXPECT_FALSE(d.image);
  EXPECT_FALSE(d.symbols);
  EXPECT_TRUE(d.pointers);
  EXPECT_TRUE(d.sweep);
  EXPECT_TRUE(d.hle.empty());
  // The whole map is compared, so a hook added to the built-in text fails here until it is listed.
  std::map<uint32_t, std::string> hooks = {{0x8C17BD00, "practice_bots@entry"},
                                           {0x8C13F080, "unlock_progress@entry"},
                                           {0x8C0CA960, "dual_stick@entry"},
                                           {0x8C13FDE0, "projection_tangent@exit"},
                                           {0x8C1ACAE4, "wait_for_buffer@entry"}};
  EXPECT_EQ(d.hooks, hooks);
  std::vector<uint32_t> extra = {0x8C05CDC0, 0x8C05FE9C, 0x8C063638, 0x8C0B671C, 0x8C0BAFC0,
                                 0x8C0FDA20, 0x8C0FDB0A, 0x8C10181C, 0x8C121574, 0x8C1215D0,
                                 0x8C12C500, 0x8C13A0A0, 0x8C13AA52, 0x8C193B20, 0x8C1F08BA};
  // A vector comparison: the order of the addresses counts as well as their values.
  EXPECT_EQ(d.extra, extra);
  ASSERT_EQ(d.relocations.size(), 2u);
  EXPECT_EQ(d.relocations[0].source, 0x8C0160B4u);
  EXPECT_EQ(d.relocations[0].size, 0x34u);
  EXPECT_EQ(d.relocations[0].dest, 0x8C000000u);
  EXPECT_EQ(d.relocations[1].source, 0x8C016058u);
  EXPECT_EQ(d.relocations[1].size, 0x60u);
  EXPECT_EQ(d.relocations[1].dest, 0x8C000600u);
  for (const auto& r : d.relocations) {
    EXPECT_TRUE(r.entries.empty());
    EXPECT_FALSE(r.no_fold);
    EXPECT_FALSE(r.overlay);
  }
}

// Works on the raw text, since comments and the order of sections do not survive parsing.
TEST(GameDescription, BuiltInTextLayout) {
  std::string_view text = kBuiltinGameDescription;
  EXPECT_EQ(text.substr(0, text.find('\n')), "# Tarne selects this executable on the NTSC-U disc.");
  std::vector<std::string_view> order = {"[game]", "[binary]", "[hooks]",
                                         "# Frequent indirect targets from a Orveth trace with three bots.",
                                         "[functions]", "[[relocations]]"};
  // Each search starts after the previous hit, so the headings must appear in the listed order and
  // not merely somewhere.
  std::size_t at = 0;
  for (auto header : order) {
    std::size_t found = text.find(std::string(header) + "\n", at);
    ASSERT_NE(found, std::string_view::npos) << header;
    // One past the start of the hit. After the loop this lies inside the first "[[relocations]]",
    // so the search below can only find a second one.
    at = found + 1;
  }
  EXPECT_NE(text.find("[[relocations]]\n", at), std::string_view::npos);
  EXPECT_EQ(text.find("[disc]"), std::string_view::npos);
  EXPECT_EQ(text.find("[hle]"), std::string_view::npos);
}

// One sample file with its expected end: either a message, or a null message and a check of the
// parsed values.
struct FileCase {
  const char* file;
  const char* message;  // after "<path>: "; null = loads
  // Left empty for files that must fail; calling an empty std::function would throw.
  std::function<void(const GameDescription&)> check;
};

// The alias rows accept link addresses such as 0x0C010000 and 0xAC010000. These differ from
// 0x8C010000 only in the top three bits: masked with 0x1FFFFFFF, all three give 0x0C010000.
const FileCase kFileCases[] = {
    {"minimal.toml", nullptr,
     [](const GameDescription& d) {
       // A file that gives no link address gets the load address.
       EXPECT_EQ(d.link_address, d.load_address);
       EXPECT_EQ(d.base_dir, kDir);
       EXPECT_EQ(d.binary_path, kDir / "BKDC.BIN");
       EXPECT_TRUE(d.region.empty());
     }},
    {"alias_p0.toml", nullptr, [](const GameDescription& d) { EXPECT_EQ(d.link_address, 0x0C010000u); }},
    {"alias_p2.toml", nullptr, [](const GameDescription& d) { EXPECT_EQ(d.link_address, 0xAC010000u); }},
    {"alias_bad.toml", "binary.load_address and binary.link_address must alias the same RAM", {}},
    {"odd_load.toml", "binary addresses must be even", {}},
    {"id_empty.toml", "game.id must be [A-Za-z0-9_-]+", {}},
    {"id_blank.toml", "game.id must be [A-Za-z0-9_-]+", {}},
    {"id_chars.toml", nullptr, [](const GameDescription& d) { EXPECT_EQ(d.id, "Bk-dc_09"); }},
    {"id_number.toml", "game.id must be a string", {}},
    {"id_bad_chd_number.toml", "disc.chd_sha1 must be a string", {}},
    {"entry_float.toml", nullptr, [](const GameDescription& d) { EXPECT_EQ(d.entry, 1000u); }},
    {"entry_fraction.toml", "binary.entry must be an unsigned 32-bit integer", {}},
    {"entry_negative.toml", "binary.entry must be an unsigned 32-bit integer", {}},
    {"entry_too_large.toml", "binary.entry must be an unsigned 32-bit integer", {}},
    {"entry_true.toml", "binary addresses must be even", {}},
    {"extra_bad_element.toml", "functions.extra entries must be unsigned 32-bit integers", {}},
    {"extra_not_array.toml", "functions.extra must be an array of addresses", {}},
    {"relocations_single_table.toml", nullptr,
     [](const GameDescription& d) { EXPECT_TRUE(d.relocations.empty()); }},
    {"relocation_no_size.toml", "relocations.size is required", {}},
    {"relocations_not_tables.toml", "relocations entries must be tables", {}},
    {"relocation_entries.toml", nullptr,
     [](const GameDescription& d) {
       // Guards the [0] below. Inside a lambda a failed ASSERT leaves only the lambda, so the loop
       // over the files goes on.
       ASSERT_EQ(d.relocations.size(), 1u);
       EXPECT_EQ(d.relocations[0].entries, (std::vector<uint32_t>{0x8C000010, 0x8C000020}));
       EXPECT_TRUE(d.relocations[0].no_fold);
       EXPECT_TRUE(d.relocations[0].overlay);
     }},
    {"hooks_no_prefix.toml", "hooks: key 8C17BD00 must be an address and the value a name", {}},
    {"hooks_value_number.toml", "hooks: key 0x8C17BD00 must be an address and the value a name", {}},
    {"hooks_not_table.toml", "hooks must be a table of \"0xADDRESS\" = \"name\"", {}},
    {"hle_keys.toml", nullptr,
     [](const GameDescription& d) {
       std::map<uint32_t, std::string> hle = {
           {8, "octal eight"}, {16, "later in text order"}, {0xFFFFFFFF, "saturates"}};
       // Compares the whole map, so a key read as another number, or an entry too many, fails as
       // well.
       EXPECT_EQ(d.hle, hle);
     }},
    {"pointers_flags.toml", nullptr,
     [](const GameDescription& d) {
       EXPECT_FALSE(d.pointers);
       EXPECT_TRUE(d.sweep);
     }},
    {"paths.toml", nullptr,
     [](const GameDescription& d) {
       ASSERT_TRUE(d.image);
       EXPECT_EQ(*d.image, kDir / "discs/game.chd");
       ASSERT_TRUE(d.symbols);
       // An absolute path is kept: joining it to a folder with `/` would drop the folder anyway.
       EXPECT_EQ(*d.symbols, fs::path("/abs/symbols.txt"));
     }},
    {"relocation_entry_bad.toml", "relocations.entry must be an unsigned 32-bit integer", {}},
    {"relocation_entries_bad.toml", "relocations.entries entries must be unsigned 32-bit integers", {}},
    {"symbols_not_string.toml", "functions.symbols must be a string", {}},
    {"hle_bad_key.toml", "hle: key 0x must be an address and the value a name", {}},
    {"binary_path_not_string.toml", "binary.path must be a string", {}},
    {"game_not_table.toml", "game.id is required", {}},
    {"title_missing.toml", "game.title is required", {}},
    {"syntax_line3.toml", "TOML parse error: Error while parsing value: could not determine value type at line 3",
     {}},
};

TEST(GameDescription, Files) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.file);
    fs::path path = kDir / c.file;
    GameDescription d;
    std::string error;
    bool ok = load_game_description(path, d, error);
    if (!c.message) {
      // A file that unexpectedly fails to load ends the whole test here, while a wrong message
      // below lets the remaining files run.
      ASSERT_TRUE(ok) << error;
      if (c.check) c.check(d);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, path.string() + ": " + c.message);
    }
  }
}

// Floats beyond a 64-bit integer, which toml++ would cast with undefined
// behaviour, fail as any other number out of range does.
TEST(GameDescription, NumbersOutOfRangeFailWithTheirKey) {
  struct NumberCase {
    const char* value;
    uint32_t entry;  // 0: the entry message
  };
  // The values sit around the edges. 4294967296 is 2^32, one above the largest entry.
  // 9223372036854775808 is 2^63, the first double too big for a signed 64-bit integer, and
  // 9223372036854774784 (2^63 - 1024) is the last one that fits but is still too large for 32
  // bits. The accepted value is even because odd addresses are refused with another message.
  const NumberCase cases[] = {
      {"4294967294.0", 4294967294u}, {"1e300", 0}, {"-1e300", 0}, {"1e19", 0}, {"-1e19", 0},
      {"9223372036854775808.0", 0},  {"-9223372036854775808.0", 0}, {"9223372036854774784.0", 0},
      {"4294967296.0", 0},           {"inf", 0}, {"-inf", 0}, {"nan", 0},
  };
  // Ends inside [binary], so the line "entry = ..." added below belongs to that table.
  const std::string head = "[game]\nid = \"t\"\ntitle = \"T\"\n[binary]\npath = \"B\"\nload_address = 0x8C010000\n";
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.value);
    GameDescription d;
    std::string error;
    const bool ok = parse_game_description(head + "entry = " + c.value + "\n", "", d, error);
    EXPECT_EQ(ok, c.entry != 0) << error;
    if (ok) {
      EXPECT_EQ(d.entry, c.entry);
    } else {
      EXPECT_EQ(error, "binary.entry must be an unsigned 32-bit integer");
    }
  }
  struct ArrayCase {
    const char* text;
    const char* message;
  };
  // Complete and valid by itself, so the appended piece holds the only bad number.
  const std::string base = head + "entry = 0x8C010000\n";
  // Ends inside its table, so an appended "entry" or "entries" line becomes a key of this
  // relocation.
  const std::string relocation = "[[relocations]]\nsource = 0\nsize = 4\ndest = 0\n";
  const ArrayCase arrays[] = {
      {"[functions]\nextra = [0x8C000000, 1e300]\n", "functions.extra entries must be unsigned 32-bit integers"},
      {"[functions]\nexclude = [-1e19]\n", "functions.exclude entries must be unsigned 32-bit integers"},
      {"[[relocations]]\nsource = 1e300\n", "relocations.source must be an unsigned 32-bit integer"},
      {"entry = -1e300\n", "relocations.entry must be an unsigned 32-bit integer"},
      {"entries = [1e300]\n", "relocations.entries entries must be unsigned 32-bit integers"},
  };
  for (const ArrayCase& c : arrays) {
    SCOPED_TRACE(c.text);
    GameDescription d;
    std::string error;
    // rfind(..., 0) == 0 asks whether the text starts with "entr". Those two pieces have no
    // heading of their own and need the relocation before them; straight after `base`, "entry"
    // would be a second entry key in [binary]. The others open their own section.
    const std::string text = std::string(c.text).rfind("entr", 0) == 0 ? base + relocation + c.text : base + c.text;
    EXPECT_FALSE(parse_game_description(text, "", d, error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(GameDescription, TextTheParserMishandlesIsAParseError) {
  GameDescription d;
  d.id = "kept";
  std::string error;
  EXPECT_FALSE(parse_game_description("[game]\nid = \"x\"\n[\n", "", d, error));
  EXPECT_EQ(error, "TOML parse error: table header without a key at line 3");
  // The id "x" comes before the bad line, yet it must not reach the description.
  EXPECT_EQ(d.id, "kept");
}

TEST(GameDescription, SyntaxErrorLeavesDescriptionUntouched) {
  GameDescription d;
  d.id = "kept";
  std::string error;
  EXPECT_FALSE(parse_game_description("[game\n", "", d, error));
  EXPECT_EQ(d.id, "kept");
  // Only the start of the message and the line number are fixed; the wording between them is not
  // compared.
  EXPECT_EQ(error.rfind("TOML parse error: ", 0), 0u) << error;
  EXPECT_NE(error.find(" at line 1"), std::string::npos) << error;
}

// "0x10" and "16" are different keys to TOML but the same address, 16, so both land on one map
// entry and the later line decides.
TEST(GameDescription, LaterKeyForOneAddressWins) {
  GameDescription d;
  std::string error;
  std::string text(kBuiltinGameDescription);
  // Can be appended as a new section because the built-in text has no [hle], which
  // BuiltInTextLayout checks; TOML does not allow a table to be defined twice.
  text += "[hle]\n\"0x10\" = \"first\"\n\"16\" = \"second\"\n";
  ASSERT_TRUE(parse_game_description(text, "", d, error)) << error;
  EXPECT_EQ(d.hle.at(16), "second");
}

// Gives a test its own folder for files that are made while it runs.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) / ("vorda_description_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  // GoogleTest also calls this after a failed ASSERT in the test body, so the folder goes either
  // way.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Scratch, FilesThatAreNotReadable) {
  struct Case {
    fs::path path;
    std::string message;
  };
  // A plain open for reading would wait here for a writer that never comes, so the loader has to
  // refuse the FIFO without blocking.
  fs::path fifo = dir_ / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path big = dir_ / "big.toml";
  { std::ofstream(big) << "# padding\n"; }
  // One byte over the limit: 16 * 1024 * 1024 + 1 = 16777217. Growing the file this way fills it
  // with zeros, without writing them out from here.
  fs::resize_file(big, vorda::host::kMaxGameDescriptionBytes + 1);
  // The folder, the FIFO and the device share one message, while an absent file gets no reason
  // after its path. /dev/zero has no end, so reading it whole would never finish.
  const Case cases[] = {
      {dir_ / "absent.toml", "cannot open " + (dir_ / "absent.toml").string()},
      {dir_, "cannot open " + dir_.string() + ": not a regular file"},
      {fifo, "cannot open " + fifo.string() + ": not a regular file"},
      {"/dev/zero", "cannot open /dev/zero: not a regular file"},
      {big, "cannot open " + big.string() + ": larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    GameDescription d;
    d.id = "kept";
    std::string error;
    EXPECT_FALSE(load_game_description(c.path, d, error));
    EXPECT_EQ(error, c.message);
    // Holds for files refused before any parsing, too.
    EXPECT_EQ(d.id, "kept");
  }
}

}  // namespace

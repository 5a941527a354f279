// The check of an executable against a description without a digest: random
// bytes of every size are refused at the entry, while the demo and a stripped
// random C program laid out raw, with descriptions written for them, pass.

#include "host/executable_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files.hpp"
#include "tools/elf_image.hpp"

namespace {

using vorda::host::executable_mismatch;
using vorda::host::GameDescription;

GameDescription describe(const std::string& text) {
  GameDescription d;
  std::string error;
  EXPECT_TRUE(vorda::host::parse_game_description(text, {}, d, error)) << error;
  return d;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ExecutableCheck, RandomBytesAreRefused) {
  const GameDescription demo = describe(vorda::test::read_text(VORDA_DEMO_DESCRIPTION));
  GameDescription builtin;
  std::string error;
  ASSERT_TRUE(vorda::host::parse_game_description(vorda::host::kBuiltinGameDescription, {}, builtin, error));
  constexpr int kFiles = 60;
  int refused = 0;
  for (int i = 0; i < kFiles; ++i) {
    // 1 KB to 4 MB, evenly on a log scale, some sizes odd.
    const size_t size = size_t(1024 * std::pow(4096.0, i / double(kFiles - 1))) | (i & 1);
    std::mt19937 random{unsigned(i)};
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    SCOPED_TRACE(std::to_string(size) + " bytes, seed " + std::to_string(i));
    const std::string why = executable_mismatch(demo, bytes);
    EXPECT_EQ(why.rfind("the entry 0x8C010000 is not code: ", 0), 0u) << why;
    EXPECT_FALSE(executable_mismatch(builtin, bytes).empty());
    refused += !why.empty();
  }
  EXPECT_EQ(refused, kFiles);
}

TEST(ExecutableCheck, ProgramsWithTheirDescriptionsPass) {
  const std::vector<uint8_t> demo_exe = bytes_of(vorda::test::read_text(VORDA_DEMO_EXECUTABLE));
  const std::string demo_text = vorda::test::read_text(VORDA_DEMO_DESCRIPTION);
  EXPECT_EQ(executable_mismatch(describe(demo_text), demo_exe), "");
  // The demo's functions as extra starts pass too (but main, which never
  // returns, as the translator's rule has it); a word of its data does not.
  const vorda::tools::ElfImage demo_elf = vorda::tools::read_elf(VORDA_DEMO_ELF, vorda::tools::kElfMachineSh);
  std::string extra;
  for (const auto& f : demo_elf.functions)
    if (f.name != "_start" && f.name != "main") extra += hex(f.address) + ", ";
  ASSERT_FALSE(extra.empty());
  EXPECT_EQ(executable_mismatch(describe(demo_text + "\n[functions]\nextra = [" + extra + "]\n"), demo_exe), "");
  const uint32_t data = 0x8C010000u + uint32_t(demo_exe.size()) - 0x100;
  const std::string why = executable_mismatch(describe(demo_text + "\n[functions]\nextra = [" + hex(data) + "]\n"),
                                              demo_exe);
  EXPECT_EQ(why.rfind("the function " + hex(data) + " is not code: ", 0), 0u) << why;

  // A random C program stripped to its bytes from its lowest address, with a
  // description that names only its link address, entry and functions.
  const vorda::tools::ElfImage elf = vorda::tools::read_elf(RANDOM_C_ELF, vorda::tools::kElfMachineSh);
  uint32_t low = UINT32_MAX, high = 0;
  for (const auto& s : elf.segments) {
    low = std::min(low, s.address);
    high = std::max(high, s.address + uint32_t(s.bytes.size()));
  }
  std::vector<uint8_t> raw(high - low);
  for (const auto& s : elf.segments) std::copy(s.bytes.begin(), s.bytes.end(), raw.begin() + (s.address - low));
  std::string functions;
  int count = 0;
  for (const auto& f : elf.functions)
    if (f.address != elf.entry && f.size) functions += hex(f.address) + ", ", ++count;
  const std::string text = "[game]\nid = \"random\"\ntitle = \"Random\"\nregion = \"USA\"\nproduct = \"R\"\n"
                           "[binary]\npath = \"r.bin\"\nload_address = " + hex(low) + "\nlink_address = " + hex(low) +
                           "\nentry = " + hex(elf.entry) + "\n[functions]\nextra = [" + functions + "]\n";
  EXPECT_GT(count, 10);
  EXPECT_EQ(executable_mismatch(describe(text), raw), "") << text;
}

}  // namespace

// The decoder and disassembler against Debian's SH-4 binutils: every word
// through objdump, and every text that is not PC-relative back through as.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sh4/disassembler.hpp"

namespace {

using namespace vorda::sh4;

// Word w sits at kBase + 2 * w in the dump, so word 4 is at 0x8C000008.
constexpr uint32_t kBase = 0x8C000000;

// A private directory for the files handed to the tools, removed afterwards.
struct Scratch {
  std::string path;
  Scratch() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer. On failure
    // path stays empty, which the tests check before using it and the destructor before deleting.
    std::string tmpl = testing::TempDir() + "sh4_oracle_XXXXXX";
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~Scratch() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

// Returns what the command writes to standard output. Error output is included only if the command
// itself redirects it. A non-zero status fails the test but the text is still returned.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << command;
  return out;
}

void write_words(const std::string& path, const std::vector<uint16_t>& words) {
  std::ofstream f(path, std::ios::binary);
  for (uint16_t w : words) {
    // The low byte goes first whatever the host's byte order: 0xAFFF is written as FF AF.
    const char b[2] = {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    f.write(b, 2);
  }
}

// objdump's text for each address of a raw little-endian dump, comments and tabs removed.
std::map<uint32_t, std::string> objdump_texts(const std::string& bin, uint32_t vma) {
  char adjust[32];
  std::snprintf(adjust, sizeof adjust, "0x%x", vma);
  std::istringstream in(run(std::string(SH4_OBJDUMP) + " -b binary -m sh4 -EL -D --adjust-vma=" +
                            adjust + " " + bin));
  std::map<uint32_t, std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    // "8c000004:\t02 00       \tstc\tsr,r0"
    const size_t colon = line.find(":\t");
    // Headings and blank lines have no colon followed by a tab and are skipped.
    if (colon == std::string::npos) continue;
    const size_t tab = line.find('\t', colon + 2);
    if (tab == std::string::npos) continue;
    std::string text = line.substr(tab + 1);
    // Must come before tabs turn into spaces, since the tab ahead of the exclamation mark is what
    // identifies the trailing comment.
    if (const size_t bang = text.find("\t!"); bang != std::string::npos) text.resize(bang);
    for (char& c : text)
      if (c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // strtoul stops at the colon, so only the address at the start of the line is read.
    texts[static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 16))] = text;
  }
  return texts;
}

// Kinds whose text holds an absolute target, which depends on where the instruction stands. BRAF
// and BSRF take a register and are therefore not listed.
bool is_pc_relative(Kind k) {
  switch (k) {
    case Kind::MOV_W_PC: case Kind::MOV_L_PC: case Kind::MOVA: case Kind::BF: case Kind::BF_S:
    case Kind::BT: case Kind::BT_S: case Kind::BRA: case Kind::BSR: return true;
    default: return false;
  }
}

TEST(DecoderOracle, EveryWordAgreesWithObjdump) {
  const Scratch scratch;
  const std::string& dir = scratch.path;
  ASSERT_FALSE(dir.empty());
  std::vector<uint16_t> words(65536);
  for (uint32_t w = 0; w < 65536; ++w) words[w] = static_cast<uint16_t>(w);
  write_words(dir + "/all.bin", words);
  const auto texts = objdump_texts(dir + "/all.bin", kBase);
  // One text per word. If objdump had skipped some, texts.at would throw in the loop below.
  ASSERT_EQ(texts.size(), 65536u);

  // binutils 2.40 with -m sh4 agrees with the SH-4 tables on every word, PC-relative
  // targets included, so there is no list of tolerated differences.
  int unknown = 0, mismatches = 0;
  for (uint32_t w = 0; w < 65536; ++w) {
    const uint32_t pc = kBase + 2 * w;
    const Instruction ins = decode(static_cast<uint16_t>(w));
    unknown += ins.kind == Kind::UNKNOWN;
    const std::string ours = disassemble(ins, pc);
    const std::string& theirs = texts.at(pc);
    if (ours == theirs) continue;
    // Reports the first 40 differences in full and only counts the rest, so a broken table does
    // not flood the log.
    if (++mismatches <= 40)
      ADD_FAILURE() << std::hex << "0x" << w << ": ours \"" << ours << "\", objdump \"" << theirs << "\"";
  }
  EXPECT_EQ(mismatches, 0);
  // Together with the 59033 words that match a row in decoder_test.cpp this makes 65536.
  EXPECT_EQ(unknown, 6503);
}

// The assembler can return only one word for a text, so this also shows that no two of the words
// tried share the same text.
TEST(DecoderOracle, TextsAssembleBackToTheirWords) {
  const Scratch scratch;
  const std::string& dir = scratch.path;
  ASSERT_FALSE(dir.empty());
  std::vector<uint16_t> expected;
  {
    // The enclosing block closes the stream, so the whole source is on disk before the assembler
    // reads it.
    std::ofstream s(dir + "/all.s");
    s << "\t.text\n";
    for (uint32_t w = 0; w < 65536; ++w) {
      const Instruction ins = decode(static_cast<uint16_t>(w));
      if (ins.kind == Kind::UNKNOWN || is_pc_relative(ins.kind)) continue;
      s << "\t" << disassemble(ins, 0) << "\n";
      expected.push_back(static_cast<uint16_t>(w));
    }
  }
  // Keeps the test from passing on an empty or nearly empty list.
  ASSERT_GT(expected.size(), 40000u);
  // With error output redirected, a mere warning makes the string non-empty and fails the test.
  EXPECT_EQ(run(std::string(SH4_AS) + " --isa=sh4 -little -o " + dir + "/all.o " + dir + "/all.s 2>&1"), "");
  run(std::string(SH4_OBJCOPY) + " -O binary -j .text " + dir + "/all.o " + dir + "/all.bin");
  std::ifstream f(dir + "/all.bin", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Instructions are matched to words by position, so a single extra or missing one would shift
  // all that follow.
  ASSERT_EQ(bytes.size(), 2 * expected.size());
  int mismatches = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // The casts to uint8_t stop a negative char from spreading its sign: a low byte of FF would
    // otherwise set all the upper bits.
    const uint16_t got = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                               static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    if (got != expected[i] && ++mismatches <= 40)
      ADD_FAILURE() << std::hex << "\"" << disassemble(decode(expected[i]), 0) << "\" was 0x" << expected[i]
                    << ", assembles to 0x" << got;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

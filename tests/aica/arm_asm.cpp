/*
 * Turns ARM source text into machine words by running the external compiler and objcopy on
 * temporary files and reading back the flat binary. place() passes that result to a test bus, one
 * word every four bytes. A failing toolchain command becomes an exception that carries the source.
 */
#include "tests/aica/arm_asm.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorda::aica::test {

std::vector<uint32_t> assemble(const std::string& source) {
  static int counter = 0;
  std::string base = (std::filesystem::temp_directory_path() /
                      ("vorda_arm_asm_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
                         .string();
  {
    // The enclosing block closes the stream, so the source is flushed before the compiler opens
    // it.
    std::ofstream out(base + ".S");
    out << "  .text\n  .arm\n" << source << "\n";
  }
  std::string command = std::string(VORDA_ARM_GCC) + " -march=armv4 -marm -Wa,-W -c -o " + base + ".o " + base + ".S && " +
                        VORDA_ARM_OBJCOPY + " -O binary -j .text " + base + ".o " + base + ".bin";
  int status = std::system(command.c_str());
  std::filesystem::remove(base + ".S");
  std::filesystem::remove(base + ".o");
  if (status != 0) throw std::runtime_error("cannot assemble:\n" + source);
  std::ifstream in(base + ".bin", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(base + ".bin");
  std::string data = bytes.str();
  // Rounds up to whole words: 6 bytes give 2 words, the last one padded with zeros.
  std::vector<uint32_t> words((data.size() + 3) / 4, 0);
  std::memcpy(words.data(), data.data(), data.size());
  return words;
}

void place(TestBus& bus, const std::string& source) {
  std::vector<uint32_t> words = assemble(source);
  for (size_t i = 0; i < words.size(); ++i) bus.set_word(static_cast<uint32_t>(4 * i), words[i]);
}

}  // namespace vorda::aica::test

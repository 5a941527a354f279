#pragma once
// Static 32-bit little-endian ELF executables for the guest CPUs: loadable
// segments and function symbols, read with every offset checked.

#include <cstdint>
#include <string>
#include <vector>

namespace vorda::tools {

struct ElfSegment {
  uint32_t address;            // virtual address as linked
  std::vector<uint8_t> bytes;  // file contents, zero-extended to the memory size
  bool executable = true;      // PF_X
};

struct ElfSymbol {
  std::string name;
  uint32_t address;
  uint32_t size;
};

struct ElfImage {
  uint16_t machine = 0;
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::vector<ElfSymbol> functions;
};

inline constexpr uint16_t kElfMachineSh = 42;
inline constexpr uint16_t kElfMachineArm = 40;

// Throws std::runtime_error naming the file and what is wrong.
ElfImage read_elf(const std::string& path, uint16_t machine);

}  // namespace vorda::tools

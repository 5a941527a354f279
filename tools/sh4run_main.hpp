#pragma once
// The runner behind sh4run and every translated runner: the same command
// line, with whatever translated functions the executable registers.

#include <vector>

#include "mem/dc_memory.hpp"
#include "tools/elf_image.hpp"

namespace vorda::tools {

int sh4run_main(int argc, char** argv);

// Puts an image's segments into fresh memory (zero everywhere), the same
// bytes as writing them one write8 at a time in order.
void load_segments(mem::DcMemory& mem, const std::vector<ElfSegment>& segments);

}  // namespace vorda::tools

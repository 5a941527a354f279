#pragma once
// Random user-mode ARM instruction streams for the qemu-arm comparison: an
// assembly program that seeds the registers and flags, runs a stream of
// machine words drawn from the forms the architecture defines, and writes its
// data area to stdout before exiting.

#include <cstdint>
#include <string>

namespace vorda::aica::test {

// The assembly text of stream `seed` with `instructions` words in the stream.
std::string random_stream_program(uint32_t seed, uint32_t instructions);

}  // namespace vorda::aica::test

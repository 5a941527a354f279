#pragma once
// Assembles ARM source text with the cross toolchain into the words of its
// .text section, laid out from address 0 (.org places code at an address).

#include <cstdint>
#include <string>
#include <vector>

#include "tests/aica/arm_test_bus.hpp"

namespace vorda::aica::test {

std::vector<uint32_t> assemble(const std::string& source);

// Assembles the source and stores its words in the bus's RAM from address 0.
void place(TestBus& bus, const std::string& source);

}  // namespace vorda::aica::test

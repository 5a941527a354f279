#pragma once
// One line of lower-case assembler text per decoded instruction, for traces.
// PC-relative operands print as the address they refer to.

#include <cstdint>
#include <string>
#include <string_view>

#include "sh4/decoder.hpp"

namespace vorda::sh4 {

// The kind's mnemonic (".word" for UNKNOWN); "?" for numbers above 211.
std::string_view mnemonic(Kind kind);

// `pc` is the address the instruction stands at; only PC-relative kinds use it.
std::string disassemble(const Instruction& ins, uint32_t pc);

// Building blocks of the text.
std::string r_name(unsigned n);
std::string fr_name(unsigned n);
std::string dr_name(unsigned n);
std::string fv_name(unsigned n);
std::string hex_text(uint32_t address);
std::string join_one(std::string_view mn, std::string_view operand);
std::string join_two(std::string_view mn, std::string_view first, std::string_view second);
std::string concat(std::string_view head, const char* tail);

}  // namespace vorda::sh4

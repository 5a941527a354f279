#pragma once
// What translated code needs of the registry: the record of a translated
// function, its registration and the exact lookups. No containers, so that a
// generated shard parses next to nothing of it; sh4/registry.hpp adds the rest.

#include <cstdint>

#include "mem/memory.hpp"
#include "sh4/context.hpp"

namespace vorda::sh4 {

using EntryFn = void (*)(Context&, Memory&);
using BodyFn = void (*)(Context&, Memory&, uint32_t);
using HookFn = bool (*)(Context&, Memory&);

struct TranslatedFunction {
  uint32_t guest_start;
  EntryFn entry;
  const uint16_t* expected_code;  // words that must be in memory at guest_start, or null
  uint32_t expected_count;
  uint32_t guest_end;             // exclusive; 0 = entry point only
  BodyFn body;                    // may be null
};
static_assert(sizeof(TranslatedFunction) == 40);

inline constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

void register_functions(const TranslatedFunction* table, uint64_t count);
EntryFn find_entry(uint32_t address, Memory* memory);
// The entry find_entry returns for `address` when it may be remembered (its
// cache holds it), else null.
EntryFn cached_entry(uint32_t address);
// Grows whenever a remembered entry may no longer be what find_entry returns
// (registration, interpreter ranges); never 0.
extern uint32_t entry_generation;
const TranslatedFunction* find_containing_function(uint32_t address, Memory* memory);
void set_interpret_range(uint32_t lo, uint32_t hi);

// The SHA-1 (40 lower-case hexadecimal digits) of the image a registered table
// was translated from, as its registration gives it. A runner refuses any
// other image: its code would not be the code it runs (sh4/registry.hpp).
void register_image_digest(const char* sha1);

// Whether a 29-bit address lies in an interpreter-only range (the same two
// tests the exact lookup makes).
bool in_interpret_range(uint32_t phys);

}  // namespace vorda::sh4

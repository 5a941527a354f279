#pragma once
// Relocated modules: blocks the program copies elsewhere and runs there.

#include <string>
#include <utility>
#include <vector>

#include "host/game_description.hpp"
#include "tools/translator/forms.hpp"

namespace vorda::xlate {

using host::Relocation;

// Checks the blocks against the image and seeds each block's source start
// and its entries (moved to the source) as function starts.
void seed_relocation_sources(Program& program, const std::vector<Relocation>& relocations);

// For block i: "relocated_module_<a+i>.cpp", its functions translated at the
// destination with the table vorda::sh4::relocated_module_<a+i> and its
// registration, and the module's report "relocated_module_<a+i>.json".
// `program` must have been discovered.
std::vector<std::pair<std::string, std::string>> emit_relocations(const Program& program,
                                                                  const std::vector<Relocation>& relocations,
                                                                  const ShardSettings& settings);

}  // namespace vorda::xlate

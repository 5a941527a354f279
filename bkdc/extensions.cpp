/*
 * Keeps the shell's extension list in slot order by remembering the rank of each extension added
 * here.
 */
#include "bkdc/extensions.hpp"

#include <algorithm>
#include <map>

namespace bkdc {
namespace {

// Created on first use, so it is ready even during static initialisation.
std::map<vorda::host::Extension*, int>& slots() {
  static std::map<vorda::host::Extension*, int> map;
  return map;
}

}  // namespace

void register_extension(vorda::host::Extension* extension, ExtensionSlot slot) {
  auto& registry = vorda::host::extensions();
  if (std::find(registry.begin(), registry.end(), extension) != registry.end()) return;
  const int rank = int(slot);
  auto& known = slots();
  auto at = std::find_if(registry.begin(), registry.end(), [&](vorda::host::Extension* e) {
    // Extensions without a recorded rank are passed over, and equal ranks keep their order of
    // arrival.
    const auto found = known.find(e);
    return found != known.end() && found->second > rank;
  });
  registry.insert(at, extension);
  known[extension] = rank;
}

}  // namespace bkdc

#include "host/extension.hpp"

#include <mutex>
#include <utility>

namespace vorda::host {

std::vector<Extension*>& extensions() {
  static std::vector<Extension*> registry;
  return registry;
}

namespace {
// Extension -> bit mask of operations left at their default. A handful of entries; the lock
// covers the main thread's learning before the game thread starts.
struct Defaults {
  std::mutex mutex;
  std::vector<std::pair<const Extension*, uint32_t>> masks;
};
Defaults& defaults() {
  static Defaults table;
  return table;
}
}  // namespace

bool known_default(const Extension* extension, Operation operation) {
  Defaults& table = defaults();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const auto& [e, mask] : table.masks)
    if (e == extension) return (mask >> unsigned(operation)) & 1;
  return false;
}

void note_default(const Extension* extension, Operation operation) {
  Defaults& table = defaults();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto& [e, mask] : table.masks)
    if (e == extension) {
      mask |= 1u << unsigned(operation);
      return;
    }
  table.masks.emplace_back(extension, 1u << unsigned(operation));
}

}  // namespace vorda::host

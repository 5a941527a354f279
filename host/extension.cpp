#include "host/extension.hpp"

namespace vorda::host {

std::vector<Extension*>& extensions() {
  static std::vector<Extension*> registry;
  return registry;
}

}  // namespace vorda::host

/*
 * Holds the process-wide service table, created on the first call.
 */
#include "host/host_services.hpp"

namespace vorda::host {

HostServices& services() {
  static HostServices table;
  return table;
}

}  // namespace vorda::host

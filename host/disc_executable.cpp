#include "host/disc_executable.hpp"

namespace vorda::host {

// The disc reader replaces this: until it exists every image fails to open.
DiscRead read_disc_executable(const std::filesystem::path& disc, std::vector<uint8_t>& bytes, std::string& error) {
  (void)disc;
  (void)bytes;
  error =
      "this build cannot read disc images yet; give --config FILE with a description whose [binary] path names "
      "an extracted BKDC.BIN";
  return DiscRead::open_failed;
}

}  // namespace vorda::host

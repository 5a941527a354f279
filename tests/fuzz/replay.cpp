// The plain driver of a fuzz target, without libFuzzer:
//   fuzz_replay_TARGET DIR...            runs the target on every file of the folders, in name order
//   fuzz_replay_TARGET --write-seeds DIR writes the target's own seed files
// Missing folders are passed over, but no file at all is a failure: the seeds were not made.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/target.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
      fs::create_directories(argv[2]);
      vorda::fuzz::write_seeds(argv[2]);
      return 0;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
      if (!fs::is_directory(argv[i])) continue;
      for (const auto& entry : fs::directory_iterator(argv[i]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      std::fprintf(stderr, "replay: no input files in the folders given\n");
      return 1;
    }
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::printf("replay: %s (%zu bytes)\n", file.string().c_str(), bytes.size());
      std::fflush(stdout);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replay: %zu inputs\n", files.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay: %s\n", e.what());
    return 1;
  }
}

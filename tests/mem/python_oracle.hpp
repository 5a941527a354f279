#pragma once
// Runs one of the Python oracle scripts beside the tests and returns its output lines.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorda::mem::test {

inline std::vector<std::string> run_python(const std::string& script, const std::string& args = "") {
  std::string command = std::string("'") + VORDA_PYTHON3 + "' '" + VORDA_MEM_TEST_DIR + "/" + script + "' " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::vector<std::string> lines;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return lines;
}

}  // namespace vorda::mem::test

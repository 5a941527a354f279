#pragma once
// The runner behind sh4run and every translated runner: the same command
// line, with whatever translated functions the executable registers.

namespace vorda::tools {

int sh4run_main(int argc, char** argv);

}  // namespace vorda::tools

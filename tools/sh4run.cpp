// sh4run PROGRAM.elf: the SH-4 program runner. Linked alone it interprets;
// linked with translated shards (cmake/Translate.cmake) it runs their code.

#include "tools/sh4run_main.hpp"

int main(int argc, char** argv) { return vorda::tools::sh4run_main(argc, argv); }

#include <cstdio>

#include "host/startup.hpp"

#ifndef VORDA_RELEASE_SHA1
#define VORDA_RELEASE_SHA1 ""
#endif

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  vorda::host::StartupEnvironment environment;
  environment.release_sha1 = VORDA_RELEASE_SHA1;
  return vorda::host::run_main(argc, argv, environment);
}

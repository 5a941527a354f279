/*
 * Fills a StartupEnvironment with the build's digest, the launcher, the verify-only function and
 * the console run, then lets run_main do the work and supply the exit code.
 */
#include <cstdio>

#include "bkdc/launcher.hpp"
#include "host/console/console.hpp"
#include "host/startup.hpp"

// The build's digest: the executable its translated code was made from, or a
// -DVORDA_RELEASE_SHA1 given to the build.
#ifdef VORDA_RELEASE_HEADER
#include VORDA_RELEASE_HEADER
#endif
#ifndef VORDA_RELEASE_SHA1
#define VORDA_RELEASE_SHA1 ""
#endif

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  vorda::host::StartupEnvironment environment;
  environment.release_sha1 = VORDA_RELEASE_SHA1;
  environment.launcher = bkdc::run_launcher;
  environment.verify_only = &bkdc::verify_only;
  // Captured by reference, so out and err are read when the console starts; environment lives
  // until run_main has returned.
  environment.run_console = [&environment](const vorda::host::Options& options,
                                           const vorda::host::GameDescription& description,
                                           vorda::host::GameMedia& media) {
    return vorda::host::run_console(options, description, media, environment.out, environment.err);
  };
  return vorda::host::run_main(argc, argv, environment);
}

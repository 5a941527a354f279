# vorda_test_tool(VAR name... [HINTS ...]): find_program for an outside tool that tests need (oracles,
# cross compilers, emulators of the guest CPUs, fixture makers). Where it is missing, the tests that use
# it are left out of a local build; in CI (the environment variable CI is true) the configure step
# fails instead, so that no test is dropped without a word.
function(vorda_test_tool var)
  find_program(${var} ${ARGN})
  if(NOT ${var} AND "$ENV{CI}")
    message(FATAL_ERROR "CI: the tests need the program ${ARGV1}, which is not installed; "
                        "scripts/setup installs every tool the tests use (scripts/packages.d)")
  endif()
endfunction()

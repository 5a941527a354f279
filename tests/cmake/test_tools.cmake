# The configure-time check of the tools tests need, run as a script: a missing tool is passed over
# locally and fails the configure step in CI with a clear message; a tool that is there is found in CI.
set(vorda_probe ${CMAKE_CURRENT_BINARY_DIR}/test_tool_probe.cmake)
file(WRITE ${vorda_probe} "cmake_minimum_required(VERSION 3.25)
include(${PROJECT_SOURCE_DIR}/cmake/TestTools.cmake)
vorda_test_tool(VORDA_PROBE_TOOL \${TOOL})
message(STATUS \"found: \${VORDA_PROBE_TOOL}\")
")
foreach(ci true 1 "")
  foreach(tool vorda-no-such-tool cmake)
    set(name cmake_test_tool_ci_${ci}_${tool})
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env CI=${ci}
             ${CMAKE_COMMAND} -DTOOL=${tool} -P ${vorda_probe})
    if(ci AND tool STREQUAL "vorda-no-such-tool")
      set_tests_properties(${name} PROPERTIES WILL_FAIL TRUE)
      add_test(NAME ${name}_message COMMAND ${CMAKE_COMMAND} -E env CI=${ci}
               ${CMAKE_COMMAND} -DTOOL=${tool} -P ${vorda_probe})
      set_tests_properties(${name}_message PROPERTIES PASS_REGULAR_EXPRESSION
        "CI: the tests need the program vorda-no-such-tool, which is not installed; scripts/setup installs")
    elseif(tool STREQUAL "cmake")
      set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "found: /.*cmake")
    else()
      set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "found: VORDA_PROBE_TOOL-NOTFOUND")
    endif()
  endforeach()
endforeach()

vorda_test(mem_fast_path_switch_test SOURCES mem/fast_path_switch_test.cpp DEPS vorda_mem
           ENV VORDA_NO_FASTPATH=1 VORDA_EXPECT_FASTPATH=0)
# The same executable under the other settings of the switch.
foreach(setting "0:1" "00:1" "yes:0" "10:0")
  string(REPLACE ":" ";" parts "${setting}")
  list(GET parts 0 value)
  list(GET parts 1 expect)
  add_test(NAME mem_fast_path_switch_test_${value} COMMAND mem_fast_path_switch_test)
  set_tests_properties(mem_fast_path_switch_test_${value} PROPERTIES
                       ENVIRONMENT "VORDA_NO_FASTPATH=${value};VORDA_EXPECT_FASTPATH=${expect}")
endforeach()
add_test(NAME mem_fast_path_switch_test_empty COMMAND mem_fast_path_switch_test)
set_tests_properties(mem_fast_path_switch_test_empty PROPERTIES
                     ENVIRONMENT "VORDA_NO_FASTPATH=;VORDA_EXPECT_FASTPATH=1")
add_test(NAME mem_fast_path_switch_test_unset COMMAND ${CMAKE_COMMAND} -E env --unset=VORDA_NO_FASTPATH
         VORDA_EXPECT_FASTPATH=1 $<TARGET_FILE:mem_fast_path_switch_test>)

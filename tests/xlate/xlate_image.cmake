# A translated runner given another program than the one its code was
# translated from refuses it.
if(TARGET xlate_run_xlate_bench AND TARGET guest_xlate_control)
  add_test(NAME xlate_runner_refuses_another_image
           COMMAND xlate_run_xlate_bench ${CMAKE_BINARY_DIR}/guest/xlate_control.elf)
  set_tests_properties(xlate_runner_refuses_another_image PROPERTIES LABELS xlate
    PASS_REGULAR_EXPRESSION "sh4run: [^\n]*xlate_control.elf is not the image this program's code was translated from \\(SHA-1 [0-9a-f]+, translated from [0-9a-f]+\\)")
endif()

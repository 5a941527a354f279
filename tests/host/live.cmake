# The live window shell: its arithmetic, the extension and host-service side, bindings and
# gamepads without a display; then the demo disc in a real window on a virtual X server.
vorda_test(host_live_test SOURCES host/live/rules_test.cpp host/live/shell_test.cpp DEPS vorda_console)

vorda_test_tool(VORDA_XVFB Xvfb)
set(VORDA_VIRTUAL_DISPLAY ${CMAKE_CURRENT_SOURCE_DIR}/tools/virtual-display)
find_program(VORDA_XDOTOOL xdotool)
find_program(VORDA_IMPORT import)
find_package(Python3 COMPONENTS Interpreter)
if(VORDA_XVFB AND VORDA_XDOTOOL AND VORDA_IMPORT AND Python3_Interpreter_FOUND AND TARGET vorda_demo)
  set(scratch ${CMAKE_BINARY_DIR}/test-tmp/host_live_window_run_test/)
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME host_live_window_run_test
           COMMAND ${VORDA_VIRTUAL_DISPLAY} 1280x800x24 ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/host/live/window_run_test.py $<TARGET_FILE:vorda_demo> ${VORDA_DEMO_GDI}
                   ${VORDA_DEMO_DESCRIPTION} ${CMAKE_CURRENT_SOURCE_DIR}/host/live/demo_frame60.golden.png)
  # Mesa's CPU driver under the sanitizers is too slow for real-time pacing.
  # Real-time pacing is measured: alone, not beside other tests.
  set_tests_properties(host_live_window_run_test PROPERTIES LABELS "gpu;no-sanitize" TIMEOUT 300 RUN_SERIAL TRUE
                       ENVIRONMENT "TEST_TMPDIR=${scratch};TMPDIR=${scratch}")
endif()

if(VORDA_XVFB)
  vorda_test(host_live_window_test SOURCES host/live/window_test.cpp DEPS vorda_console LABELS gpu TIMEOUT 300
             LAUNCHER ${VORDA_VIRTUAL_DISPLAY} 1280x800x24
             ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/render/vk/window_lsan.supp)
  # The Options menu's saved record through the shell, with the game's extensions linked whole as
  # in the program.
  vorda_test(host_live_settings_apply_test SOURCES host/live/settings_apply_test.cpp
             DEPS vorda_console "$<LINK_LIBRARY:WHOLE_ARCHIVE,vorda_bkdc>" LABELS gpu TIMEOUT 300
             LAUNCHER ${VORDA_VIRTUAL_DISPLAY} 1280x800x24
             ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/render/vk/window_lsan.supp)
endif()

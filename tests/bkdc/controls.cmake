# The Controls extension, its host devices and the dual-stick mapping on synthetic guest memory;
# SDL2's virtual game controllers stand in for gamepads (no display needed).
vorda_test(bkdc_controls_test SOURCES bkdc/controls_test.cpp DEPS vorda_bkdc ENV SDL_VIDEODRIVER=dummy)
vorda_test(bkdc_dual_stick_test SOURCES bkdc/dual_stick_test.cpp DEPS vorda_bkdc)
vorda_test(bkdc_controls_devices_test SOURCES bkdc/controls_devices_test.cpp DEPS vorda_bkdc ENV SDL_VIDEODRIVER=dummy)
# The Options menu's input and frame flow on a synthetic front end.
vorda_test(bkdc_options_input_test SOURCES bkdc/options_input_test.cpp DEPS vorda_bkdc ENV SDL_VIDEODRIVER=dummy)
# Relative mouse mode needs a real window: a virtual X server.
find_program(VORDA_XVFB_RUN xvfb-run)
if(VORDA_XVFB_RUN)
  vorda_test(bkdc_controls_capture_test SOURCES bkdc/controls_capture_test.cpp DEPS vorda_bkdc TIMEOUT 120
             LAUNCHER ${VORDA_XVFB_RUN} -a -s "-screen 0 1024x768x24"
             ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/render/vk/window_lsan.supp)
  # Two xvfb-run -a starting at once can pick the same display number.
  set_tests_properties(bkdc_controls_capture_test PROPERTIES RESOURCE_LOCK xvfb)
endif()

# The Controls extension, its host devices and the dual-stick mapping on synthetic guest memory;
# SDL2's virtual game controllers stand in for gamepads (no display needed).
vorda_test(bkdc_controls_test SOURCES bkdc/controls_test.cpp DEPS vorda_bkdc ENV SDL_VIDEODRIVER=dummy)
vorda_test(bkdc_dual_stick_test SOURCES bkdc/dual_stick_test.cpp DEPS vorda_bkdc)
# Every object of the extensions linked: the shell's link to them included.
vorda_test(bkdc_controls_devices_test SOURCES bkdc/controls_devices_test.cpp DEPS ${VORDA_EXTENSIONS} ENV SDL_VIDEODRIVER=dummy)
# The Options menu's input and frame flow on a synthetic front end.
vorda_test(bkdc_options_input_test SOURCES bkdc/options_input_test.cpp DEPS vorda_bkdc ENV SDL_VIDEODRIVER=dummy)
# Relative mouse mode needs a real window: a virtual X server.
vorda_test_tool(VORDA_XVFB Xvfb)
set(VORDA_VIRTUAL_DISPLAY ${CMAKE_CURRENT_SOURCE_DIR}/tools/virtual-display)
if(VORDA_XVFB)
  vorda_test(bkdc_controls_capture_test SOURCES bkdc/controls_capture_test.cpp DEPS vorda_bkdc TIMEOUT 120
             LAUNCHER ${VORDA_VIRTUAL_DISPLAY} 1024x768x24
             ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/render/vk/window_lsan.supp)
endif()

vorda_test(render_vk_window_rules_test SOURCES render/vk/window_rules_test.cpp render/vk/dxgi_test.cpp
           DEPS vorda_render_vk)
# Events and input need no display: pushed events, SDL's virtual gamepads and an injected clock.
vorda_test(render_vk_window_events_test SOURCES render/vk/window_events_test.cpp DEPS vorda_render_vk
           ENV SDL_VIDEODRIVER=dummy)
# A real window on a virtual X server; xdotool sends its key presses and ImageMagick's import
# reads the server's screen.
find_program(VORDA_XVFB_RUN xvfb-run)
if(TARGET vorda_vk_test_support AND VORDA_XVFB_RUN)
  vorda_test(render_vk_window_test SOURCES render/vk/window_test.cpp DEPS vorda_vk_test_support LABELS gpu
             TIMEOUT 300 LAUNCHER ${VORDA_XVFB_RUN} -a -s "-screen 0 1280x800x24"
             ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/render/vk/window_lsan.supp)
endif()
if(TARGET vorda_vk_test_support)
  vorda_test(render_vk_presenter_test SOURCES render/vk/presenter_test.cpp DEPS vorda_vk_test_support LABELS gpu
             TIMEOUT 300)
endif()

vorda_test(render_vk_window_rules_test SOURCES render/vk/window_rules_test.cpp render/vk/dxgi_test.cpp
           DEPS vorda_render_vk)
# Events and input need no display: pushed events, SDL's virtual gamepads and an injected clock.
vorda_test(render_vk_window_events_test SOURCES render/vk/window_events_test.cpp DEPS vorda_render_vk
           ENV SDL_VIDEODRIVER=dummy)

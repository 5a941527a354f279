vorda_test(render_vk_window_rules_test SOURCES render/vk/window_rules_test.cpp render/vk/dxgi_test.cpp
           DEPS vorda_render_vk)
# Events and input need no display: pushed events, SDL's virtual gamepads and an injected clock.
vorda_test(render_vk_window_events_test SOURCES render/vk/window_events_test.cpp DEPS vorda_render_vk
           ENV SDL_VIDEODRIVER=dummy)
# A real window on a virtual X server; xdotool sends its key presses and ImageMagick's import
# reads the server's screen.
vorda_test_tool(VORDA_XVFB Xvfb)
set(VORDA_VIRTUAL_DISPLAY ${CMAKE_CURRENT_SOURCE_DIR}/tools/virtual-display)
if(TARGET vorda_vk_test_support AND VORDA_XVFB)
  vorda_test(render_vk_window_test SOURCES render/vk/window_test.cpp DEPS vorda_vk_test_support LABELS gpu
             TIMEOUT 300 LAUNCHER ${VORDA_VIRTUAL_DISPLAY} 1280x800x24
             ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/render/vk/window_lsan.supp)
endif()
if(TARGET vorda_vk_test_support)
  vorda_test(render_vk_presenter_test SOURCES render/vk/presenter_test.cpp DEPS vorda_vk_test_support LABELS gpu
             TIMEOUT 300)
endif()
# The Direct3D 11 backend is Windows's own; a MinGW cross compiler checks that it compiles, against
# MinGW's Windows headers and the Vulkan headers alone.
find_program(VORDA_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_path(VORDA_VULKAN_HEADERS vulkan/vulkan.h)
if(VORDA_MINGW_CXX AND VORDA_VULKAN_HEADERS)
  set(VORDA_MINGW_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/mingw-include)
  file(MAKE_DIRECTORY ${VORDA_MINGW_INCLUDE})
  foreach(dir vulkan vk_video)
    if(EXISTS ${VORDA_VULKAN_HEADERS}/${dir})
      file(CREATE_LINK ${VORDA_VULKAN_HEADERS}/${dir} ${VORDA_MINGW_INCLUDE}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_test(NAME render_vk_dxgi_windows_compile
           COMMAND ${VORDA_MINGW_CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}
                   -isystem ${VORDA_MINGW_INCLUDE} ${PROJECT_SOURCE_DIR}/render/vk/dxgi_windows.cpp
                   ${PROJECT_SOURCE_DIR}/render/vk/dxgi.cpp)
endif()

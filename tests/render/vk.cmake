# Vulkan renderer on Mesa's CPU driver with validation on (vk_support forces both).
if(TARGET vorda_render_vk)
  add_library(vorda_vk_test_support STATIC render/vk_support.cpp render/vk_draw_support.cpp)
  target_include_directories(vorda_vk_test_support PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/render)
  target_link_libraries(vorda_vk_test_support PUBLIC vorda_render_vk GTest::gtest)

  foreach(test context pipeline draw texture)
    vorda_test(render_vk_${test}_test SOURCES render/vk_${test}_test.cpp DEPS vorda_vk_test_support
               LABELS gpu TIMEOUT 300)
  endforeach()
endif()

if(TARGET vorda_render_vk AND VORDA_BUILD_BENCHMARKS)
  vorda_executable(render_vk_draw_bench SOURCES render/vk_draw_bench.cpp DEPS vorda_render_vk)
  target_include_directories(render_vk_draw_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()

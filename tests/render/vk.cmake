# Vulkan renderer on Mesa's CPU driver with validation on (vk_support forces both).
if(TARGET vorda_render_vk)
  add_library(vorda_vk_test_support STATIC render/vk_support.cpp)
  target_include_directories(vorda_vk_test_support PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/render)
  target_link_libraries(vorda_vk_test_support PUBLIC vorda_render_vk GTest::gtest)

  foreach(test context pipeline)
    vorda_test(render_vk_${test}_test SOURCES render/vk_${test}_test.cpp DEPS vorda_vk_test_support
               LABELS gpu TIMEOUT 300)
  endforeach()
endif()

# Display list decoding, framebuffer read-out and write-back, background plane, fog.
foreach(test display_list framebuffer background fog)
  vorda_test(render_${test}_test SOURCES render/${test}_test.cpp DEPS vorda_render)
  target_include_directories(render_${test}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
# Frames written and read back the way guest code does, through the console memory.
target_link_libraries(render_framebuffer_test PRIVATE vorda_mem)

# The display list against the PowerVR core's own parameter parser.
vorda_test(render_display_list_crosscheck_test SOURCES render/display_list_crosscheck_test.cpp
           DEPS vorda_render vorda_pvr)
target_include_directories(render_display_list_crosscheck_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

if(VORDA_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    vorda_executable(render_display_list_bench SOURCES render/display_list_bench.cpp
                     DEPS vorda_render benchmark::benchmark)
    target_include_directories(render_display_list_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endif()

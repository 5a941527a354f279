# Platform layers: crash filter and minidumps, precise sleeping, the profiler.
vorda_executable(host_crasher SOURCES host/platform/crasher.cpp DEPS vorda_host_platform)
target_include_directories(host_crasher PRIVATE ${PROJECT_SOURCE_DIR})
vorda_test(host_crash_filter_test SOURCES host/platform/crash_filter_test.cpp)
add_dependencies(host_crash_filter_test host_crasher)
target_compile_definitions(host_crash_filter_test PRIVATE CRASHER="$<TARGET_FILE:host_crasher>")
vorda_test(host_precise_sleep_test SOURCES host/platform/precise_sleep_test.cpp DEPS vorda_host_platform)
vorda_executable(host_precise_sleep_bench SOURCES host/platform/precise_sleep_bench.cpp DEPS vorda_host_platform)
target_include_directories(host_precise_sleep_bench PRIVATE ${PROJECT_SOURCE_DIR})
vorda_executable(host_profile_target SOURCES host/platform/profile_target.cpp DEPS vorda_host_platform)
target_include_directories(host_profile_target PRIVATE ${PROJECT_SOURCE_DIR})
vorda_test(host_profiler_test SOURCES host/platform/host_profiler_test.cpp DEPS vorda_host_platform)
add_dependencies(host_profiler_test host_profile_target)
target_compile_definitions(host_profiler_test PRIVATE
  PROFILE_TARGET="$<TARGET_FILE:host_profile_target>"
  PROFILE_PY="${PROJECT_SOURCE_DIR}/tools/profile.py")

# The end-of-run reports of a demo-disc run: the stop report against its
# golden text and the --report file, the suggested fragments read back by
# toml++ and the description loader, the memory dumps against xxd and cmp,
# the render dumps read by od.
if(TARGET vorda_demo AND TARGET demo_disc)
  vorda_test_tool(VORDA_XXD xxd)
  vorda_test_tool(VORDA_OD od)
  vorda_test_tool(VORDA_CMP cmp)
  vorda_test(host_report_demo_test SOURCES host/report_demo_test.cpp DEPS vorda_host)
  add_dependencies(host_report_demo_test vorda_demo demo_disc)
  target_compile_definitions(host_report_demo_test PRIVATE
    VORDA_PROGRAM="$<TARGET_FILE:vorda_demo>" VORDA_DEMO_GDI="${VORDA_DEMO_GDI}"
    VORDA_DEMO_DESCRIPTION="${VORDA_DEMO_DESCRIPTION}" VORDA_DEMO_EXECUTABLE="${VORDA_DEMO_EXECUTABLE}"
    VORDA_REPORT_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/host/demo_stop_report.golden"
    VORDA_XXD="${VORDA_XXD}" VORDA_OD="${VORDA_OD}" VORDA_CMP="${VORDA_CMP}")
endif()

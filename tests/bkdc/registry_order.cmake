# The registry order under two link orders: the extensions' objects linked directly, forwards
# and backwards.
file(GLOB vorda_bkdc_objects_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bkdc/*.cpp)
list(SORT vorda_bkdc_objects_sources)
set(vorda_bkdc_reversed ${vorda_bkdc_objects_sources})
list(REVERSE vorda_bkdc_reversed)
foreach(order forward reverse)
  if(order STREQUAL "forward")
    set(sources ${vorda_bkdc_objects_sources})
  else()
    set(sources ${vorda_bkdc_reversed})
  endif()
  vorda_test(bkdc_registry_order_${order}_test SOURCES ${sources} bkdc/registry_order_test.cpp DEPS vorda_bkdc)
endforeach()

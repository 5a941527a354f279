# cmake -DREADELF=... -DFILE=... -P NoSharedToml.cmake
# Fails when FILE loads the system's toml++ shared library: in the sanitized builds the parser is
# compiled in from its headers (host/toml_library.cpp), and the shared one would run uninstrumented.
execute_process(COMMAND ${READELF} --dynamic ${FILE} RESULT_VARIABLE status OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FILE}: readelf failed: ${errors}")
endif()
if(dynamic MATCHES "Shared library: \\[(libtomlplusplus[^]]*)\\]")
  message(FATAL_ERROR "${FILE} links ${CMAKE_MATCH_1}, the uninstrumented toml++; "
                      "in this build it must link vorda_toml, never tomlplusplus::tomlplusplus")
endif()

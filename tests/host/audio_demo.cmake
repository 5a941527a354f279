# The demo disc's tone through the whole program onto SDL2's disk device and
# into --wav; sox and soxi measure the files. The device plays at half real
# time; a sanitizer build of the guest can be slower still.
if(TARGET vorda_demo AND TARGET demo_disc AND VORDA_SOX AND VORDA_SOXI)
  vorda_test(host_audio_demo_test SOURCES host/audio_demo_test.cpp LABELS no-sanitize)
  add_dependencies(host_audio_demo_test vorda_demo demo_disc)
  target_compile_definitions(host_audio_demo_test PRIVATE
    VORDA_PROGRAM="$<TARGET_FILE:vorda_demo>" VORDA_DEMO_GDI="${VORDA_DEMO_GDI}"
    VORDA_DEMO_DESCRIPTION="${VORDA_DEMO_DESCRIPTION}" VORDA_SOX="${VORDA_SOX}" VORDA_SOXI="${VORDA_SOXI}")
endif()

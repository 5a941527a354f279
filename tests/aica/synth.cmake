# The synthesis core: register decode, generators and the mix; sox writes the PCM fixtures.
find_program(VORDA_SOX sox)
if(VORDA_SOX)
  vorda_test(aica_synth_test SOURCES aica/synth_test.cpp DEPS vorda_aica)
  target_compile_definitions(aica_synth_test PRIVATE VORDA_SOX="${VORDA_SOX}")
endif()
# The probe reads its switch once per process: a process of its own.
vorda_test(aica_synth_probe_test SOURCES aica/synth_probe_test.cpp DEPS vorda_aica)

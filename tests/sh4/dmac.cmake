vorda_test(sh4_dmac_test SOURCES sh4/dmac_test.cpp DEPS vorda_sh4)

include(${PROJECT_SOURCE_DIR}/cmake/GuestPrograms.cmake)
vorda_sh4_asm(dma_fixture SOURCES guest/dma_fixture.S LDSCRIPT guest/dma_fixture.ld)
vorda_test(sh4_dmac_system_test GUEST_FP SOURCES sh4/dmac_system_test.cpp
           DEPS vorda_system vorda_holly vorda_pvr vorda_tools)
target_compile_definitions(sh4_dmac_system_test PRIVATE DMA_FIXTURE_ELF="${CMAKE_BINARY_DIR}/guest/dma_fixture.elf")
add_dependencies(sh4_dmac_system_test guest_dma_fixture)

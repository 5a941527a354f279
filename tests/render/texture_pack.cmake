# Texture packs and dumps: xxhsum is the hash oracle, ImageMagick makes replacements and reads dumps.
find_program(VORDA_XXHSUM xxhsum REQUIRED)
find_program(VORDA_CONVERT NAMES convert-im6.q16 convert REQUIRED)
find_program(VORDA_IDENTIFY NAMES identify-im6.q16 identify REQUIRED)
vorda_test(render_texture_pack_test SOURCES render/texture_pack_test.cpp DEPS vorda_render)
target_compile_definitions(render_texture_pack_test PRIVATE
  XXHSUM="${VORDA_XXHSUM}" CONVERT="${VORDA_CONVERT}" IDENTIFY="${VORDA_IDENTIFY}")

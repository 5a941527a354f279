# On-screen text, with a reviewed picture of the font.
vorda_test(render_text_test SOURCES render/text_test.cpp DEPS vorda_render)
target_compile_definitions(render_text_test PRIVATE
  VORDA_TEXT_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/render/text_glyphs.golden.png")

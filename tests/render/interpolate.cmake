# Frame interpolation on hand-built display lists.
vorda_test(render_interpolate_test SOURCES render/interpolate_test.cpp DEPS vorda_render)

vorda_test(bkdc_known_texture_test SOURCES bkdc/known_texture_test.cpp DEPS vorda_bkdc)

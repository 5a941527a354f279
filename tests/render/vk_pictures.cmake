# Pictures of the game extensions' display lists through our renderer; the goldens were looked at.
if(TARGET vorda_vk_test_support)
  vorda_test(bkdc_pictures_test SOURCES bkdc/pictures_test.cpp DEPS vorda_bkdc vorda_vk_test_support)
  target_compile_definitions(bkdc_pictures_test PRIVATE VORDA_PICTURES="${CMAKE_CURRENT_SOURCE_DIR}/bkdc/pictures")
endif()

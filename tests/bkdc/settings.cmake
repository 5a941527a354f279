# Launch settings and bkdc.toml; Python's tomllib reads what we write.
find_program(VORDA_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)
vorda_test(bkdc_settings_test SOURCES bkdc/settings_test.cpp DEPS vorda_bkdc)
target_compile_definitions(bkdc_settings_test PRIVATE PYTHON3="${VORDA_PYTHON3}")

# The controls profile: SDL2's own scancode and button names are the names shown.
vorda_test(bkdc_controls_profile_test SOURCES bkdc/controls_profile_test.cpp DEPS vorda_bkdc)

# The player launcher.
vorda_test(bkdc_launcher_test SOURCES bkdc/launcher_test.cpp DEPS vorda_bkdc)

# The 16:9 display-list rewrite.
vorda_test(bkdc_widescreen_rewrite_test SOURCES bkdc/widescreen_rewrite_test.cpp DEPS vorda_bkdc)

# Menu type, menu drawing and the pad diagram on a synthetic font atlas.
vorda_test(bkdc_menu_type_test SOURCES bkdc/menu_type_test.cpp DEPS vorda_bkdc)

# The Widescreen extension.
vorda_test(bkdc_widescreen_test SOURCES bkdc/widescreen_test.cpp DEPS vorda_bkdc)

# Practice maps and unlocked progress on synthetic guest memory.
vorda_test(bkdc_practice_unlock_test SOURCES bkdc/practice_unlock_test.cpp DEPS vorda_bkdc)

# The Options menu model.
vorda_test(bkdc_options_test SOURCES bkdc/options_test.cpp DEPS vorda_bkdc)

# Options painting over synthetic front-end renders.
vorda_test(bkdc_options_paint_test SOURCES bkdc/options_paint_test.cpp DEPS vorda_bkdc)


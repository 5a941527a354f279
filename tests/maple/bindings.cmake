find_package(PkgConfig REQUIRED)
pkg_check_modules(VORDA_SDL2 REQUIRED IMPORTED_TARGET sdl2)
# SDL2 serves as the oracle for the input names: the names in the bindings resolve through it.
vorda_test(maple_bindings_test SOURCES maple/bindings_test.cpp DEPS vorda_maple PkgConfig::VORDA_SDL2)

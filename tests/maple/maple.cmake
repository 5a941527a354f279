vorda_test(maple_bus_test SOURCES maple/bus_test.cpp DEPS vorda_maple)
vorda_test(maple_devices_test SOURCES maple/devices_test.cpp DEPS vorda_maple)
vorda_test(maple_memory_card_test SOURCES maple/memory_card_test.cpp DEPS vorda_maple)

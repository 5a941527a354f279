vorda_test(pvr_ta_state_test SOURCES pvr/ta_state_test.cpp DEPS vorda_pvr)
vorda_test(pvr_core_test SOURCES pvr/core_test.cpp DEPS vorda_pvr)
vorda_test(pvr_ta_snapshot_test SOURCES pvr/ta_snapshot_test.cpp DEPS vorda_pvr)
vorda_test(pvr_core_watch_test SOURCES pvr/core_watch_test.cpp DEPS vorda_pvr ENV VORDA_PVR_WATCH=50)

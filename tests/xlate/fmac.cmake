# FMAC's fused multiply-add as translated code computes it.
vorda_test(xlate_fmac_test GUEST_FP SOURCES xlate/fmac_test.cpp DEPS vorda_sh4 vorda_mem LABELS xlate)

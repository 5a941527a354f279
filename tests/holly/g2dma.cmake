vorda_test(holly_g2dma_test SOURCES holly/g2dma_test.cpp DEPS vorda_holly)

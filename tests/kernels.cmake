# The conversion kernels of each instruction-set level against plain loops, and the choice among them.
audioprocs_test(conversion_kernels_test core/ConversionKernelsTest.cpp)

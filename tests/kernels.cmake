# The conversion kernels of each instruction-set level against plain loops, and the choice among them.
audioprocs_test(conversion_kernels_test core/ConversionKernelsTest.cpp)
# The mu-law compressors and the reductions to 8 bits of each level against reference rules over
# every sample.
audioprocs_test(narrowing_kernels_test core/NarrowingKernelsTest.cpp)
# The mixes of two channels to one against the mean rounded down.
audioprocs_test(mix_kernels_test core/MixKernelsTest.cpp)

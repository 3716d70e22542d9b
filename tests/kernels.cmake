# The conversion kernels of each instruction-set level against plain loops, and the choice among them.
audioprocs_test(conversion_kernels_test core/ConversionKernelsTest.cpp)
# The mu-law compressors of each level against a reference G.711 compressor over every sample.
audioprocs_test(mulaw_compress_test core/MuLawCompressTest.cpp)

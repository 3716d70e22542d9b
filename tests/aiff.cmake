# AIFF: the 80-bit extended rate, the header reader and writer, the module end to end, and
# interoperability with the audio tools that read and write AIFF.
audioprocs_test(aiff_extended80_test aiff/Extended80Test.cpp)
audioprocs_test(aiff_handler_test aiff/AiffHandlerTest.cpp)
audioprocs_test(aiff_module_test aiff/AiffModuleTest.cpp)
audioprocs_test(aiff_interop_test aiff/AiffInteropTest.cpp)

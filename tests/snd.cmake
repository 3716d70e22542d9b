# SND/AU: the header reader and writer on a linked handler, the real module end to end on real
# files, and interoperability with the audio tools that read and write AU files.
audioprocs_test(snd_handler_test snd/SndHandlerTest.cpp)
audioprocs_test(snd_interop_test snd/SndInteropTest.cpp)
audioprocs_test(snd_module_test snd/SndModuleTest.cpp)

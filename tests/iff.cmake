# IFF 8SVX and the chunk walk: the walk on in-memory files, the header reader and writer on a
# linked handler, the real module end to end on real files, interoperability with audio tools.
audioprocs_test(chunk_walk_test iff/ChunkWalkTest.cpp)
audioprocs_test(iff_handler_test iff/IffHandlerTest.cpp)
audioprocs_test(iff_module_test iff/IffModuleTest.cpp)
audioprocs_test(iff_interop_test iff/IffInteropTest.cpp)

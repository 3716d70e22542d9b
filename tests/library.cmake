# The application library against its own codecs: the module stays the first reader of the files
# it reads exactly, and what it reads of them equals what the codecs decode.
audioprocs_test(library_module_first_test library/ModuleFirstTest.cpp)
target_link_libraries(library_module_first_test PRIVATE audioprocs_app_static audioprocs_codecs)
audioprocs_test(library_g711_test library/G711CompressionTest.cpp)
audioprocs_test(library_sample_conversion_test library/SampleConversionTest.cpp)
target_link_libraries(library_sample_conversion_test PRIVATE audioprocs_tool_core)
# The sample loops written for speed against plain references.
audioprocs_test(library_sample_kernels_test library/SampleKernelsTest.cpp)
target_link_libraries(library_sample_kernels_test PRIVATE audioprocs_app_static audioprocs_codecs audioprocs_core)
# The kernel of every pair of sample forms against the decoder, conversions and encoder it replaces.
audioprocs_test(library_sample_forms_test library/SampleFormsTest.cpp)
target_link_libraries(library_sample_forms_test PRIVATE audioprocs_app_static audioprocs_codecs audioprocs_core)
# Sparse files and a stream past 2 GiB: the codecs read what the headers declare, the module keeps
# its handlers' limit.
audioprocs_test(library_large_file_test library/LargeFileTest.cpp)
target_link_libraries(library_large_file_test PRIVATE audioprocs_app_static)
# What files say besides their samples: the public AIFF suite's chunks, files of the peers.
audioprocs_test(library_metadata_test library/MetadataReadTest.cpp)
target_link_libraries(library_metadata_test PRIVATE audioprocs_app_static audioprocs_codecs nlohmann_json::nlohmann_json)
# Chunks of IFF and RIFF files taken out and added, in place or rebuilt beside the file, and what a
# failure of each leaves.
audioprocs_test(library_chunk_splice_test library/ChunkSpliceTest.cpp)
target_link_libraries(library_chunk_splice_test PRIVATE audioprocs_app_static)
# The format list's rows and the codecs, describers and module handlers they carry.
audioprocs_test(library_registry_test library/RegistryTest.cpp)

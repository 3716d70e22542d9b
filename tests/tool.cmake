# The audioprocs tool: the built program run as a separate process on real files, and its
# pieces (WAV reader, mu-law encoder, sample shaping, output handling) on linked objects.
audioprocs_test(tool_cli_test tool/ToolTest.cpp)
target_link_libraries(tool_cli_test PRIVATE audioprocs_tool_core)
audioprocs_test(tool_parts_test tool/ToolPartsTest.cpp)
target_link_libraries(tool_parts_test PRIVATE audioprocs_tool_core)
audioprocs_test(tool_interop_test tool/ToolInteropTest.cpp)
audioprocs_test(tool_output_safety_test tool/OutputSafetyTest.cpp)
audioprocs_test(tool_output_fallback_test tool/OutputFallbackTest.cpp)
target_link_libraries(tool_output_fallback_test PRIVATE audioprocs_tool_core)
audioprocs_test(tool_convert_test tool/ConvertTest.cpp tool/ConvertBatchTest.cpp)
audioprocs_test(tool_flush_test tool/FlushTest.cpp)
# The shared objects each command maps: the picture's and the resampler's only where used.
audioprocs_test(tool_loaded_libraries_test tool/LoadedLibrariesTest.cpp)
target_link_libraries(tool_loaded_libraries_test PRIVATE audioprocs_app)
audioprocs_test(tool_repair_test tool/RepairTest.cpp)

# datapath_bench: the conversion kernels against memcpy of the same buffer.
# smallread_bench: reads through the host layer's application API in small pieces, against pread.
if(NOT benchmark_FOUND)
  message(STATUS "Google Benchmark (libbenchmark-dev) not found: datapath_bench and smallread_bench are not built")
  return()
endif()

add_executable(datapath_bench DatapathBench.cpp)
target_link_libraries(datapath_bench PRIVATE audioprocs_core audioprocs_warnings benchmark::benchmark)
target_include_directories(datapath_bench PRIVATE ${PROJECT_SOURCE_DIR})

add_executable(smallread_bench SmallReadBench.cpp)
target_link_libraries(smallread_bench PRIVATE audioprocs_codecs audioprocs_host audioprocs_warnings benchmark::benchmark)
target_include_directories(smallread_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(smallread_bench PRIVATE
  AUDIOPROCS_MODULE_FILE="$<TARGET_FILE:audioprocs_module>")
add_dependencies(smallread_bench audioprocs_module)

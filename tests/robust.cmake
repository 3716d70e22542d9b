# Robustness: the fuzz corpora replayed, every host failure, many threads, the 2 GiB limit.
set(AUDIOPROCS_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
file(GLOB robust_harness_sources CONFIGURE_DEPENDS ${AUDIOPROCS_FUZZ_DIR}/harness/*.cpp
                                                   ${AUDIOPROCS_FUZZ_DIR}/targets/*.cpp)
# The fuzz targets and the linked handlers, built with the normal toolchain.
add_library(audioprocs_robust_harness STATIC ${robust_harness_sources})
target_include_directories(audioprocs_robust_harness PUBLIC ${PROJECT_SOURCE_DIR} ${AUDIOPROCS_FUZZ_DIR})
target_link_libraries(audioprocs_robust_harness PUBLIC audioprocs_formats audioprocs_codecs audioprocs_diagnosis
                                                       audioprocs_host
                                                PRIVATE audioprocs_warnings)

audioprocs_test(robust_fuzz_replay_test robust/FuzzReplayTest.cpp)
target_link_libraries(robust_fuzz_replay_test PRIVATE audioprocs_robust_harness)
target_compile_definitions(robust_fuzz_replay_test PRIVATE
  AUDIOPROCS_FUZZ_CORPUS_DIR="${AUDIOPROCS_FUZZ_DIR}/corpus")

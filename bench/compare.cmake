# bench-compare: decode speed of the tool beside cat, sox, ffmpeg and sndfile-convert on large
# files made by the tool itself. Run by hand only (never by the tests); it takes minutes at the
# default size. Pass options through AUDIOPROCS_COMPARE_ARGS, e.g. -DAUDIOPROCS_COMPARE_ARGS=--size=64M.
set(AUDIOPROCS_COMPARE_ARGS "" CACHE STRING "Options for bench/compare when run as bench-compare")
separate_arguments(compare_args UNIX_COMMAND "${AUDIOPROCS_COMPARE_ARGS}")
add_custom_target(bench-compare
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/compare --tool $<TARGET_FILE:audioprocs_tool>
          --build-type "${CMAKE_BUILD_TYPE}" ${compare_args}
  DEPENDS audioprocs_tool audioprocs_module
  USES_TERMINAL
  VERBATIM
  COMMENT "Comparing decode speed with cat, sox, ffmpeg and sndfile-convert")

# bench-resample: convert --rate against sox's rate effect on one large file (bench/resample).
set(AUDIOPROCS_RESAMPLE_ARGS "" CACHE STRING "Options for bench/resample when run as bench-resample")
separate_arguments(resample_args UNIX_COMMAND "${AUDIOPROCS_RESAMPLE_ARGS}")
add_custom_target(bench-resample
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/resample --tool $<TARGET_FILE:audioprocs_tool>
          --build-type "${CMAKE_BUILD_TYPE}" ${resample_args}
  DEPENDS audioprocs_tool audioprocs_module
  USES_TERMINAL
  VERBATIM
  COMMENT "Comparing convert --rate with sox's rate effect")

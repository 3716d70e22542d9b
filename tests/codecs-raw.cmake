# The library's raw codec: a layout for every stateless encoding, read by sox and python-soundfile.
audioprocs_test(codec_raw_test codecs/RawCodecTest.cpp)
target_link_libraries(codec_raw_test PRIVATE audioprocs_codecs)

# The library's AIFF and AIFF-C codec: headers built in code, the peers' files read, our files
# read back by the peers, and the Toisto AIFF suite.
find_package(nlohmann_json 3 REQUIRED)
audioprocs_test(codec_aiff_test codecs/AiffCodecTest.cpp)
target_link_libraries(codec_aiff_test PRIVATE audioprocs_codecs nlohmann_json::nlohmann_json)

# The library's AU codec at the codec level: header fixtures, G.721/G.723, and the files sox, ffmpeg
# and python-soundfile write and read, and the Toisto AU suite.
find_package(nlohmann_json 3 REQUIRED)
audioprocs_test(codec_au_test codecs/AuCodecTest.cpp)
target_link_libraries(codec_au_test PRIVATE audioprocs_codecs nlohmann_json::nlohmann_json)

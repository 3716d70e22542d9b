# The library's IFF voice codecs (8SVX, 16SV): fixtures built in code, Fibonacci-delta against
# ffmpeg, and the files sox, ffmpeg and python-soundfile write and read.
audioprocs_test(codec_svx_test codecs/SvxCodecTest.cpp)
target_link_libraries(codec_svx_test PRIVATE audioprocs_codecs)

# The library's WAV codec: fixtures built in code, and the files sox, ffmpeg and python-soundfile
# write and read.
audioprocs_test(codec_wav_test codecs/WavCodecTest.cpp)
target_link_libraries(codec_wav_test PRIVATE audioprocs_codecs)

# The writer's building blocks for rates and channels on linked objects: the resampler measured by
# FFT (frequency, level, aliasing, lengths, every channel count), the channel matrices and their
# text.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
audioprocs_test(resampler_test resample/ResamplerTest.cpp)
target_link_libraries(resampler_test PRIVATE audioprocs_app PkgConfig::FFTW3)
audioprocs_test(channel_mix_test resample/ChannelMixTest.cpp)
target_link_libraries(channel_mix_test PRIVATE audioprocs_app)
# The tool's convert with rates and channels, against sox's rate and remix effects.
audioprocs_test(convert_rate_test resample/ConvertRateTest.cpp)

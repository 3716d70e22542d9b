# The writer's building blocks for rates and channels on linked objects: the resampler measured by
# FFT (frequency, level, aliasing, lengths, every channel count), the channel matrices and their
# text.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
audioprocs_test(resampler_test resample/ResamplerTest.cpp)
target_link_libraries(resampler_test PRIVATE audioprocs_app_static PkgConfig::FFTW3)
audioprocs_test(channel_mix_test resample/ChannelMixTest.cpp)
target_link_libraries(channel_mix_test PRIVATE audioprocs_app_static)
# The tool's convert with rates and channels, against sox's rate and remix effects.
audioprocs_test(convert_rate_test resample/ConvertRateTest.cpp)
# The C API's rates and channels from a C99 program on the installed headers only.
enable_language(C)
add_executable(capi_rate_test resample/CApiRateTest.c)
set_target_properties(capi_rate_test PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(capi_rate_test PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(capi_rate_test PRIVATE audioprocs_app m)
add_dependencies(capi_rate_test audioprocs_module)
add_test(NAME CApi.RatesAndChannels COMMAND capi_rate_test)
set_tests_properties(CApi.RatesAndChannels PROPERTIES TIMEOUT 120)

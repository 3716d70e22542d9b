// The functions of libsoxr the resampler calls, as the rate plugin gives them.
#pragma once

#include <soxr.h>

namespace audioprocs::app {

struct RateFunctions {
  decltype(&soxr_create) create;
  decltype(&soxr_process) process;
  decltype(&soxr_delete) destroy;
  decltype(&soxr_io_spec) ioSpec;
  decltype(&soxr_quality_spec) qualitySpec;
  decltype(&soxr_runtime_spec) runtimeSpec;
};

inline constexpr char RatePluginFile[] = "audioprocs-rate.so";
inline constexpr char RatePluginEntry[] = "audioprocsRateFunctions";

}  // namespace audioprocs::app

// The resampler over any two rates from 1 to 2^31 - 1 Hz: a few frames written through the C
// API's converted writer into memory, at any quality. The open refuses a ratio the resampler
// cannot take, with a code and a sentence; otherwise the frames go in, the file closes, and it
// reads back at the new rate with the length the rates give.
#include <array>
#include <cstdint>
#include <vector>

#include "FuzzTargets.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/audioprocs.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

constexpr std::array<const char*, 5> Qualities = {"quick", "low", "medium", "high", "very-high"};
constexpr std::uint32_t LargestRate = 0x7FFFFFFF;
constexpr std::size_t MostFrames = 4;
constexpr std::size_t HeadBytes = 11;

std::int32_t rateOf(const std::uint8_t* bytes) {
  const std::uint32_t word =
      bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return static_cast<std::int32_t>(1 + word % LargestRate);
}

}  // namespace

int fuzzRatePair(const std::uint8_t* data, std::size_t size) {
  if (size < HeadBytes) return 0;
  const std::int32_t inputRate = rateOf(data);
  const std::int32_t outputRate = rateOf(data + 4);
  const char* quality = Qualities[data[8] % Qualities.size()];
  const std::size_t frames = 1 + data[9] % MostFrames;
  const std::int32_t channels = 1 + data[10] % 2;
  std::vector<float> samples(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = HeadBytes + i < size ? static_cast<std::int8_t>(data[HeadBytes + i]) / 128.0f : 0;

  ap_file* file = ap_open_write_memory_converted("au", "pcm16", channels, outputRate, channels,
                                                 inputRate, quality, nullptr);
  if (!file) {
    // A refusal of the ratio is an unsupported layout; the resampler's plugin must be there.
    FUZZ_CHECK(ap_open_error() == AP_ERR_UNSUPPORTED);
    FUZZ_CHECK(ap_open_error_message()[0] != '\0');
    return 0;
  }
  const std::int64_t wrote =
      ap_writef_float(file, samples.data(), static_cast<std::int64_t>(frames));
  FUZZ_CHECK(wrote == static_cast<std::int64_t>(frames));
  void* bytes = nullptr;
  std::size_t byteCount = 0;
  FUZZ_CHECK(ap_close_memory(file, &bytes, &byteCount) == AP_OK);
  ap_info info{};
  ap_file* back = ap_open_memory(bytes, byteCount, &info);
  FUZZ_CHECK(back != nullptr);
  FUZZ_CHECK(info.samplerate == outputRate);
  FUZZ_CHECK(info.channels == channels);
  FUZZ_CHECK(static_cast<std::uint64_t>(info.frames) ==
             app::resampledLength(frames, inputRate, outputRate));
  ap_close(back);
  ap_free(bytes);
  return 0;
}

}  // namespace audioprocs::robust

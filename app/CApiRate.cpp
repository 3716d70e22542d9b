// The C API's changes of rate and channels: files read at a rate given in place of the header's,
// and files written from frames at another rate and channel count, through the C API's own opens.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CApiHooks.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/audioprocs.h"

using namespace audioprocs;
using namespace audioprocs::app;

namespace {

// The upper bound needs no test, since int32_t itself ends at 2147483647. A rate that passes is
// positive, so the callers' casts to uint32_t keep its value.
bool rateOk(int32_t rate) {
  return rate > 0;
}

// Used for messages only. A null path marks a file in memory, and building a std::string from null
// would be undefined.
std::string nameOf(const char* path) {
  return path ? path : "<memory>";
}

// The frames' layout and the change asked for, checked and put in the plan.
capi::PlanAdjustment converted(int32_t channels, int32_t inputChannels, int32_t inputRate,
                               const char* quality, const double* mix) {
  // The lambda copies the pointers quality and mix, not what they point to, so both must stay
  // readable until the open has run it on its plan.
  return [=](OutputPlan& plan) -> std::optional<Failure> {
    // Only negative rates stop here. Zero passes and reaches the plan as 0.
    if (inputRate < 0) return Failure{ErrArgument, "a negative input rate"};
    // A null quality keeps the default, so recipe can be empty only after a failed lookup of a
    // name. That is why the message below can append quality without a null test.
    std::optional<ResampleQuality> recipe = DefaultResampleQuality;
    if (quality) recipe = resampleQualityByName(quality);
    if (!recipe)
      return Failure{ErrArgument, std::string("no quality named ") + quality +
                                      " (quick, low, medium, high or very-high)"};
    plan.inputRate = static_cast<std::uint32_t>(inputRate);
    plan.quality = *recipe;
    plan.outputChannels = static_cast<std::uint16_t>(channels);
    if (mix) {
      // The caller's array must hold one gain per pair of channels: 6 channels in and 2 out read
      // 12 doubles. Both factors are widened first, as 65535 times 65535 is 4294836225, past
      // int32_t.
      const std::size_t count = std::size_t(channels) * std::size_t(inputChannels);
      plan.mix =
          ChannelMix{static_cast<std::uint16_t>(inputChannels),
                     static_cast<std::uint16_t>(channels), std::vector<double>(mix, mix + count)};
    }
    return std::nullopt;
  };
}

ap_file* openConverted(const OutputTarget& target, const char* path, const char* format,
                       const char* encoding, int32_t channels, int32_t samplerate,
                       int32_t inputChannels, int32_t inputRate, const char* quality,
                       const double* mix) {
  const std::string name = nameOf(path);
  // The file's channels are checked here; the frames' by the open, which takes them as its own.
  if (channels <= 0 || channels > 0xFFFF)
    return capi::failOpen(AP_ERR_ARGUMENT, name + ": the channels are 1 to 65535");
  // The open is given the frames' channel count, while the file's own count travels only in the
  // adjustment, which sets plan.outputChannels.
  return capi::openOutputWith(target, path, format, encoding, inputChannels, samplerate,
                              converted(channels, inputChannels, inputRate, quality, mix));
}

}  // namespace

ap_file* ap_open_read_at_rate(const char* path, int32_t samplerate, ap_info* info) {
  if (!path) return capi::failOpen(AP_ERR_ARGUMENT, "no path given");
  if (!rateOk(samplerate))
    return capi::failOpen(AP_ERR_ARGUMENT,
                          std::string(path) + ": a sample rate is 1 to 2147483647 Hz");
  OpenOptions options;
  options.sampleRate = static_cast<std::uint32_t>(samplerate);
  return capi::openInputWith(InputSource::file(path), options, info);
}

ap_file* ap_open_memory_at_rate(const void* data, size_t size, int32_t samplerate, ap_info* info) {
  // Null data with a size of 0 is let through: the range built from it below is then empty, and it
  // is the open that judges an input of no bytes.
  if (!data && size > 0) return capi::failOpen(AP_ERR_ARGUMENT, "no data given");
  if (!rateOk(samplerate))
    return capi::failOpen(AP_ERR_ARGUMENT, "<memory>: a sample rate is 1 to 2147483647 Hz");
  OpenOptions options;
  options.sampleRate = static_cast<std::uint32_t>(samplerate);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The bytes are copied into a vector, so the caller may free or change its buffer once this
  // returns.
  return capi::openInputWith(InputSource::memory(std::vector<std::uint8_t>(bytes, bytes + size)),
                             options, info);
}

ap_file* ap_open_write_converted(const char* path, const char* format, const char* encoding,
                                 int32_t channels, int32_t samplerate, int32_t input_channels,
                                 int32_t input_rate, const char* quality, const double* mix) {
  if (!path) return capi::failOpen(AP_ERR_ARGUMENT, "no path given");
  // A null format is passed on here, unlike in the memory variant, which has no path beside it.
  return openConverted(OutputTarget::file(path), path, format, encoding, channels, samplerate,
                       input_channels, input_rate, quality, mix);
}

ap_file* ap_open_write_memory_converted(const char* format, const char* encoding, int32_t channels,
                                        int32_t samplerate, int32_t input_channels,
                                        int32_t input_rate, const char* quality,
                                        const double* mix) {
  if (!format)
    return capi::failOpen(AP_ERR_ARGUMENT, "<memory>: a file in memory needs its format named");
  // The null path makes openConverted name the file "<memory>" in its messages.
  return openConverted(OutputTarget::memory(), nullptr, format, encoding, channels, samplerate,
                       input_channels, input_rate, quality, mix);
}

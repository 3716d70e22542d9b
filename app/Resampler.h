// A change of sample rate for interleaved frames of any channel count, streamed through libsoxr
// in flat memory: the writer resamples on its double path before the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audioprocs/AudioStream.h"
#include "audioprocs/Result.h"

namespace audioprocs::app {

// The ratios the resampler is driven to. soxr's filters make up to 2^18 times the input's rate at
// every quality but quick (from 2^19 on, soxr_process spins without end or allocates without
// bound) and take any rate down; its quick cubic stage holds 32 KiB for each unit of the ratio
// and spins or crashes from about 8192 down and 61440 up, so quick keeps within 1024 both ways.
inline constexpr double MostRatioUp = 262144;
inline constexpr double MostQuickRatio = 1024;

// Why soxr cannot take inputRate to outputRate at that quality, in one line that names the limit
// ("" when it can). Rates that are not finite and positive are create()'s to refuse.
std::string resampleLimitProblem(double inputRate, double outputRate, ResampleQuality quality);

// Receives resampled frames: count interleaved frames at frames, valid only during the call.
using ResampledSink = std::function<Result<void>(const double* frames, std::size_t count)>;

// One stream of frames from one rate to another. push() takes any number of frames at a time and
// hands what is ready to the sink in blocks of at most blockFrames(); flush() hands the rest once
// the input has ended, so that no frame is lost at the end. Memory stays the same however long
// the stream: soxr's filter and FIFO, and one block of output.
class Resampler {
 public:
  // A failure (ErrArgument) for a rate that is not finite and positive, no channels, or a ratio
  // soxr does not take (resampleLimitProblem's). threads: the channels may be filtered on up to
  // that many threads (soxr's OpenMP; 1 keeps to the caller's).
  static Result<std::unique_ptr<Resampler>> create(double inputRate, double outputRate,
                                                   unsigned channels,
                                                   ResampleQuality quality = DefaultResampleQuality,
                                                   unsigned threads = 1);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // count frames of channels() interleaved doubles. A failure of the sink stops the push and is
  // returned as it is.
  Result<void> push(const double* frames, std::size_t count, const ResampledSink& sink);
  // After the last push: what the filter still holds, up to resampledLength(framesIn()). Pushing
  // after a flush is refused.
  Result<void> flush(const ResampledSink& sink);

  unsigned channels() const { return channels_; }
  std::size_t blockFrames() const { return blockFrames_; }
  std::uint64_t framesIn() const { return framesIn_; }

  struct State;

 private:
  Resampler() = default;
  Result<void> deliver(const double* frames, std::size_t count, const ResampledSink& sink);

  unsigned channels_ = 0;
  std::size_t blockFrames_ = 0;
  std::uint64_t framesIn_ = 0;
  bool flushed_ = false;
  std::unique_ptr<State> state_;
};

}  // namespace audioprocs::app

// soxr is driven through soxr_process with the stream's own output block, so that nothing grows
// with the length of the stream; the flush is soxr's end of input (a null input).
#include "app/Resampler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/Plugins.h"
#include "app/plugins/RateTable.h"
#include "audioprocs/AudioStream.h"

namespace audioprocs::app {

namespace {

struct QualityRow {
  ResampleQuality quality;
  const char* name;
  unsigned long recipe;
};
constexpr QualityRow QualityRows[] = {
    {ResampleQuality::Quick, "quick", SOXR_QQ},         {ResampleQuality::Low, "low", SOXR_LQ},
    {ResampleQuality::Medium, "medium", SOXR_MQ},       {ResampleQuality::High, "high", SOXR_HQ},
    {ResampleQuality::VeryHigh, "very-high", SOXR_VHQ},
};

// About 1 MiB of output a block whatever the channel count: 256 frames or more up to 512
// channels, and at least one frame of however many (a frame of 512 channels or more carries
// enough samples on its own to outweigh a call into soxr).
constexpr std::size_t OutputBlockBytes = std::size_t{1} << 20;
constexpr std::size_t MinimumBlockFrames = 1;

bool usableRate(double rate) {
  return std::isfinite(rate) && rate > 0;
}

// libsoxr, through the rate plugin: loaded at the first change of rate.
Result<const RateFunctions*> soxr() {
  Result<const void*> table = pluginTable(RatePluginFile, RatePluginEntry);
  if (!table) return Failure{ErrModule, "cannot change the rate: " + table.failure().message};
  return static_cast<const RateFunctions*>(*table);
}

std::string hertz(double rate) {
  char text[48];
  std::snprintf(text, sizeof text, "%.15g Hz", rate);
  return text;
}

}  // namespace

std::string resampleLimitProblem(double inputRate, double outputRate, ResampleQuality quality) {
  if (!usableRate(inputRate) || !usableRate(outputRate)) return "";
  const auto times = [](double ratio) { return std::to_string(static_cast<unsigned long>(ratio)); };
  const std::string change = "resampling " + hertz(inputRate) + " to " + hertz(outputRate);
  const double up = outputRate / inputRate;
  if (quality != ResampleQuality::Quick) {
    if (up <= MostRatioUp) return "";
    return change + " is beyond the resampler: it makes at most " + times(MostRatioUp) +
           " times the input's rate";
  }
  if (up > MostQuickRatio)
    return change + " is beyond quick quality: it makes at most " + times(MostQuickRatio) +
           " times the input's rate (the other qualities " + times(MostRatioUp) + " times)";
  if (inputRate / outputRate > MostQuickRatio)
    return change + " is beyond quick quality: it takes a rate down to 1/" + times(MostQuickRatio) +
           " at most (the other qualities to any rate)";
  return "";
}

std::optional<ResampleQuality> resampleQualityByName(std::string_view name) {
  for (const QualityRow& row : QualityRows) {
    std::string_view known = row.name;
    if (known.size() != name.size()) continue;
    bool same = std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (same) return row.quality;
  }
  return std::nullopt;
}

const char* resampleQualityName(ResampleQuality quality) {
  for (const QualityRow& row : QualityRows)
    if (row.quality == quality) return row.name;
  return "";
}

std::uint64_t resampledLength(std::uint64_t inputFrames, double inputRate, double outputRate) {
  if (!usableRate(inputRate) || !usableRate(outputRate)) return 0;
  // soxr's flush ends the output at samples_in / io_ratio + .5, truncated.
  const double exact = static_cast<double>(inputFrames) * (outputRate / inputRate);
  return static_cast<std::uint64_t>(
      std::floor(exact + 0.5));  // NOLINT(bugprone-incorrect-roundings): soxr's own rounding
}

struct Resampler::State {
  const RateFunctions* library = nullptr;
  soxr_t soxr = nullptr;
  std::unique_ptr<double[]> block;
  // What soxr is made with, at the first frames: its filter holds some 17 KiB a channel at high
  // quality, which a file of many channels and no frames never needs.
  double inputRate = 0;
  double outputRate = 0;
  unsigned long recipe = SOXR_HQ;
  unsigned threads = 1;

  Result<void> open(unsigned channels) {
    if (soxr) return {};
    soxr_io_spec_t io = library->ioSpec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t filter = library->qualitySpec(recipe, 0);
    soxr_runtime_spec_t runtime = library->runtimeSpec(std::max(1u, std::min(threads, channels)));
    soxr_error_t error = nullptr;
    soxr = library->create(inputRate, outputRate, channels, &error, &io, &filter, &runtime);
    if (error || !soxr)
      return failWith(ErrArgument, std::string("cannot resample from ") +
                                       std::to_string(inputRate) + " to " +
                                       std::to_string(outputRate) + " Hz: " + soxr_strerror(error));
    block = std::make_unique<double[]>(blockFrames(channels) * std::size_t{channels});
    return {};
  }
  static std::size_t blockFrames(unsigned channels) {
    return std::max(MinimumBlockFrames, OutputBlockBytes / (channels * sizeof(double)));
  }
  ~State() {
    if (soxr) library->destroy(soxr);
  }
};

Resampler::~Resampler() = default;

Result<std::unique_ptr<Resampler>> Resampler::create(double inputRate, double outputRate,
                                                     unsigned channels, ResampleQuality quality,
                                                     unsigned threads) {
  if (!usableRate(inputRate) || !usableRate(outputRate))
    return failWith(ErrArgument, "a sample rate to resample from or to must be above 0 Hz");
  if (channels == 0) return failWith(ErrArgument, "no channels to resample");
  if (std::string problem = resampleLimitProblem(inputRate, outputRate, quality); !problem.empty())
    return failWith(ErrArgument, problem);
  Result<const RateFunctions*> library = soxr();
  if (!library) return library.takeFailure();
  const RateFunctions& lib = **library;
  unsigned long recipe = SOXR_HQ;
  for (const QualityRow& row : QualityRows)
    if (row.quality == quality) recipe = row.recipe;

  std::unique_ptr<Resampler> resampler(new Resampler);
  resampler->channels_ = channels;
  resampler->blockFrames_ = State::blockFrames(channels);
  resampler->state_ = std::make_unique<State>();
  State& state = *resampler->state_;
  state.library = &lib;
  state.inputRate = inputRate;
  state.outputRate = outputRate;
  state.recipe = recipe;
  state.threads = threads;
  return resampler;
}

Result<void> Resampler::deliver(const double* frames, std::size_t count,
                                const ResampledSink& sink) {
  if (count == 0) return {};
  return sink(frames, count);
}

Result<void> Resampler::push(const double* frames, std::size_t count, const ResampledSink& sink) {
  if (flushed_) return failWith(ErrMode, "frames given to a resampler after its end");
  if (count == 0) return {};
  if (Result<void> opened = state_->open(channels_); !opened) return opened;
  double* block = state_->block.get();
  std::size_t taken = 0;
  while (taken < count) {
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_error_t error = state_->library->process(state_->soxr, frames + taken * channels_,
                                                  count - taken, &used, block, blockFrames_, &made);
    if (error) return failWith(ErrArgument, std::string("resampling failed: ") + error);
    // soxr takes input into its FIFO only while its output fits the block: a block that came out
    // full is handed on before more is taken, so each turn does one or the other.
    if (used == 0 && made == 0)
      return failWith(ErrArgument, "resampling failed: the resampler took no frames");
    taken += used;
    framesIn_ += used;
    if (Result<void> sent = deliver(block, made, sink); !sent) return sent;
  }
  return {};
}

Result<void> Resampler::flush(const ResampledSink& sink) {
  if (flushed_) return {};
  flushed_ = true;
  // No frames came: none go out, and soxr was never needed.
  if (!state_->soxr) return {};
  double* block = state_->block.get();
  for (;;) {
    std::size_t made = 0;
    soxr_error_t error =
        state_->library->process(state_->soxr, nullptr, 0, nullptr, block, blockFrames_, &made);
    if (error) return failWith(ErrArgument, std::string("resampling failed: ") + error);
    if (made == 0) return {};
    if (Result<void> sent = deliver(block, made, sink); !sent) return sent;
  }
}

}  // namespace audioprocs::app

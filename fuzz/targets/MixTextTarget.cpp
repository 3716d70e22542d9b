// The --mix gain matrix text over any bytes: a matrix read has one row per ':'-separated row and
// one column per gain of its first row, all finite, reads back the same from its own text and
// mixes frames within its bounds; a refusal is an argument failure with a message.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTargets.h"
#include "app/ChannelMix.h"
#include "audioprocs/AudioStream.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

constexpr std::size_t LargestChannels = 0xFFFF;  // the headers' 16-bit channel counts
constexpr std::size_t MixedFrames = 3;

std::size_t countOf(std::string_view text, char c) {
  std::size_t count = 0;
  for (char t : text) count += t == c;
  return count;
}

// Frames of the matrix's inputs mixed: each output sample against the sum formed here, both apart
// and in place where the output frame is no wider than the input frame.
void checkMixing(const app::ChannelMatrix& matrix) {
  const std::size_t inputs = matrix.inputs(), outputs = matrix.outputs();
  std::vector<double> in(inputs * MixedFrames);
  for (std::size_t s = 0; s < in.size(); ++s) in[s] = static_cast<double>(s % 7) * 0.25 - 0.75;
  std::vector<double> out(outputs * MixedFrames, std::nan(""));
  matrix.apply(in.data(), out.data(), MixedFrames);
  for (std::size_t f = 0; f < MixedFrames; ++f)
    for (std::size_t o = 0; o < outputs; ++o) {
      double sum = 0, bound = 0;
      for (std::size_t i = 0; i < inputs; ++i) {
        const double term =
            matrix.gain(static_cast<unsigned>(o), static_cast<unsigned>(i)) * in[f * inputs + i];
        sum += term;
        bound += std::fabs(term);
      }
      const double got = out[f * outputs + o];
      // Finite gains may still sum past the largest double.
      if (!std::isfinite(bound)) continue;
      FUZZ_CHECK(std::fabs(got - sum) <= bound * 1e-12);
    }
  if (outputs > inputs) return;
  std::vector<double> inPlace = in;
  matrix.apply(inPlace.data(), inPlace.data(), MixedFrames);
  for (std::size_t s = 0; s < out.size(); ++s)
    FUZZ_CHECK(inPlace[s] == out[s] || (std::isnan(inPlace[s]) && std::isnan(out[s])));
}

}  // namespace

int fuzzMixText(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Result<app::ChannelMix> mix = app::parseChannelMix(text);
  const Result<app::ChannelMatrix> matrix = app::ChannelMatrix::parse(text);
  FUZZ_CHECK(mix.ok() == matrix.ok());
  if (!mix) {
    FUZZ_CHECK(mix.failure().code == ErrArgument);
    FUZZ_CHECK(!mix.failure().message.empty());
    FUZZ_CHECK(mix.failure().message == matrix.failure().message);
    return 0;
  }
  const std::string_view firstRow = std::string_view(text).substr(0, text.find(':'));
  FUZZ_CHECK(mix->outputs == countOf(text, ':') + 1);
  FUZZ_CHECK(mix->inputs == countOf(firstRow, ',') + 1);
  FUZZ_CHECK(mix->inputs >= 1 && mix->inputs <= LargestChannels);
  FUZZ_CHECK(mix->outputs >= 1 && mix->outputs <= LargestChannels);
  FUZZ_CHECK(mix->gains.size() == std::size_t{mix->inputs} * mix->outputs);
  FUZZ_CHECK(matrix->inputs() == mix->inputs && matrix->outputs() == mix->outputs);
  for (std::size_t g = 0; g < mix->gains.size(); ++g) {
    FUZZ_CHECK(std::isfinite(mix->gains[g]));
    FUZZ_CHECK(mix->gains[g] == matrix->gain(static_cast<unsigned>(g / mix->inputs),
                                             static_cast<unsigned>(g % mix->inputs)));
  }

  // The matrix's own text reads back to the same gains, to the last bit.
  const Result<app::ChannelMix> again = app::parseChannelMix(matrix->text());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->inputs == mix->inputs && again->outputs == mix->outputs);
  FUZZ_CHECK(again->gains == mix->gains);

  checkMixing(*matrix);
  return 0;
}

}  // namespace audioprocs::robust

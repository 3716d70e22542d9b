// The rules a channel change follows when none is given, and the one loop that applies any matrix.
#include "app/ChannelMix.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "audioprocs/AudioStream.h"

namespace audioprocs::app {

namespace {

// -3 dB: the share of a centre channel given to each side, so that its power stays the same.
constexpr double MinusThreeDb = 0.7071067811865476;

// 5.1 in the order WAV and AIFF-C keep it.
constexpr unsigned FiveOneChannels = 6;
// The values are column numbers in a row of gains, so their order must stay that of the channels
// in a frame.
enum FiveOne : unsigned { FrontLeft, FrontRight, Centre, LowFrequency, BackLeft, BackRight };

// Outputs up to this many are gathered on the stack before a frame is stored.
constexpr unsigned StackOutputs = 16;

// Rows of up to this many channels are read from text: the headers' 16-bit channel counts.
constexpr unsigned MaximumMixChannels = 65535;

// to_chars without a precision writes the shortest text that reads back as the same double, in no
// locale, so text() followed by parse() loses nothing. A double in that form fits in 32
// characters.
std::string numberText(double value) {
  std::array<char, 32> text{};
  auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return "?";
  return std::string(text.data(), end);
}

// standard() calls this only with 3 or more inputs. The gains start at zero, so a channel that is
// never set below is silent on both sides.
ChannelMatrix foldToStereo(unsigned inputs) {
  std::vector<double> gains(2 * std::size_t{inputs}, 0.0);
  auto set = [&](unsigned output, unsigned input, double gain) {
    gains[output * std::size_t{inputs} + input] = gain;
  };
  if (inputs == FiveOneChannels) {
    // The scale is 1 / 2.4142 = 0.4142, which makes the centre and back gains 0.2929 each. A side
    // then sums to 0.4142 + 0.2929 + 0.2929 = 1. LowFrequency is never set and keeps its zeros.
    double scale = 1.0 / (1.0 + 2.0 * MinusThreeDb);
    set(0, FrontLeft, scale);
    set(0, Centre, MinusThreeDb * scale);
    set(0, BackLeft, MinusThreeDb * scale);
    set(1, FrontRight, scale);
    set(1, Centre, MinusThreeDb * scale);
    set(1, BackRight, MinusThreeDb * scale);
    return ChannelMatrix(inputs, 2, std::move(gains));
  }
  unsigned pairs = inputs / 2;
  bool unpaired = inputs % 2 != 0;
  // The sum of one side's gains before scaling. Three inputs give one pair and an unpaired
  // channel: 1 + 0.7071 = 1.7071, so the paired gain is 0.5858 and the shared one 0.4142, together
  // 1. Four inputs give 2, and gains of 0.5.
  double sideSum = pairs + (unpaired ? MinusThreeDb : 0.0);
  for (unsigned p = 0; p < pairs; ++p) {
    set(0, 2 * p, 1.0 / sideSum);
    set(1, 2 * p + 1, 1.0 / sideSum);
  }
  if (unpaired) {
    set(0, inputs - 1, MinusThreeDb / sideSum);
    set(1, inputs - 1, MinusThreeDb / sideSum);
  }
  return ChannelMatrix(inputs, 2, std::move(gains));
}

}  // namespace

ChannelMatrix::ChannelMatrix(unsigned inputs, unsigned outputs, std::vector<double> gains)
    : inputs_(inputs), outputs_(outputs), gains_(std::move(gains)) {
  // Missing gains become 0 and surplus ones are dropped, so gain() and apply() can index the whole
  // matrix without checking its size.
  gains_.resize(std::size_t{inputs_} * outputs_, 0.0);
  // The comparison is exact on purpose: standard() computes the same 1.0 / n, so its n to 1 matrix
  // matches. A parsed "0.5,0.5" matches too, while "0.333,0.333,0.333" does not and is applied as
  // ordinary gains.
  mean_ = outputs_ == 1 && inputs_ > 0 &&
          std::all_of(gains_.begin(), gains_.end(),
                      [this](double g) { return g == 1.0 / static_cast<double>(inputs_); });
}

ChannelMatrix ChannelMatrix::identity(unsigned channels) {
  std::vector<double> gains(std::size_t{channels} * channels, 0.0);
  for (unsigned c = 0; c < channels; ++c) gains[c * std::size_t{channels} + c] = 1.0;
  return ChannelMatrix(channels, channels, std::move(gains));
}

// The order of the tests matters: equal counts are dealt with first, so each later rule can rely
// on the counts being different.
Result<ChannelMatrix> ChannelMatrix::standard(unsigned inputs, unsigned outputs) {
  if (inputs == 0 || outputs == 0) return failWith(ErrArgument, "no channels to mix");
  if (inputs == outputs) return identity(inputs);
  if (inputs == 1) return ChannelMatrix(1, outputs, std::vector<double>(outputs, 1.0));
  if (outputs == 1) return ChannelMatrix(inputs, 1, std::vector<double>(inputs, 1.0 / inputs));
  // outputs is at least 3 here, so gains has 6 or more entries. With two columns per row, index 0
  // is row 0, column 0 and index 3 is row 1, column 1.
  if (inputs == 2) {
    std::vector<double> gains(2 * std::size_t{outputs}, 0.0);
    gains[0] = 1.0;  // left to the first
    gains[3] = 1.0;  // right to the second
    return ChannelMatrix(2, outputs, std::move(gains));
  }
  if (outputs == 2) return foldToStereo(inputs);
  return failWith(ErrArgument, "no rule takes " + std::to_string(inputs) + " channels to " +
                                   std::to_string(outputs) +
                                   " (give the matrix, one row of gains per output channel)");
}

// The outer loop takes one row per pass and the inner one a gain per pass, appended row after row.
// "1,0,0.7071:0,1,0.7071" thus gives inputs 3, outputs 2 and six gains in the order the class
// stores them.
Result<ChannelMatrix> ChannelMatrix::parse(std::string_view text) {
  if (text.empty()) return failWith(ErrArgument, "empty channel matrix");
  std::vector<double> gains;
  unsigned inputs = 0;
  unsigned outputs = 0;
  std::size_t start = 0;
  for (;;) {
    // After a trailing ':' start equals the text's size, which substr allows. The row is then
    // empty, and its empty field is refused below rather than ignored.
    std::size_t end = text.find(':', start);
    std::string_view row =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    ++outputs;
    unsigned columns = 0;
    std::size_t at = 0;
    for (;;) {
      std::size_t comma = row.find(',', at);
      std::string_view field =
          row.substr(at, comma == std::string_view::npos ? row.size() - at : comma - at);
      double gain = 0;
      // from_chars may stop early, so stop must be the field's end: "0.5x" fails. It takes no
      // leading space or plus sign, but it does read "inf" and "nan", hence the isfinite test.
      auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), gain);
      if (field.empty() || error != std::errc() || stop != field.data() + field.size() ||
          !std::isfinite(gain))
        return failWith(ErrArgument, "channel matrix row " + std::to_string(outputs) + ": '" +
                                         std::string(field) +
                                         "' is not a gain (a decimal number such as 0.5)");
      gains.push_back(gain);
      ++columns;
      if (columns > MaximumMixChannels)
        return failWith(ErrArgument, "channel matrix row " + std::to_string(outputs) +
                                         " has more than " + std::to_string(MaximumMixChannels) +
                                         " gains");
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    // The first row fixes the width that the later ones are held to.
    if (outputs == 1) inputs = columns;
    if (columns != inputs)
      return failWith(ErrArgument, "channel matrix row " + std::to_string(outputs) + " has " +
                                       std::to_string(columns) + " gains, the first has " +
                                       std::to_string(inputs) +
                                       " (one gain per input channel in every row)");
    if (outputs > MaximumMixChannels)
      return failWith(ErrArgument, "channel matrix has more than " +
                                       std::to_string(MaximumMixChannels) + " rows");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ChannelMatrix(inputs, outputs, std::move(gains));
}

// The casts keep only 16 bits, so the counts must not exceed 65535. parse() refuses larger ones.
ChannelMix ChannelMatrix::mix() const {
  return ChannelMix{static_cast<std::uint16_t>(inputs_), static_cast<std::uint16_t>(outputs_),
                    gains_};
}

Result<ChannelMix> parseChannelMix(std::string_view text) {
  Result<ChannelMatrix> matrix = ChannelMatrix::parse(text);
  if (!matrix) return matrix.takeFailure();
  return matrix->mix();
}

Result<ChannelMix> standardChannelMix(unsigned inputs, unsigned outputs) {
  Result<ChannelMatrix> matrix = ChannelMatrix::standard(inputs, outputs);
  if (!matrix) return matrix.takeFailure();
  return matrix->mix();
}

// Gains are compared exactly, so 0.999 on the diagonal is not identity. A matrix of no channels
// counts as identity.
bool ChannelMatrix::isIdentity() const {
  if (inputs_ != outputs_) return false;
  for (unsigned o = 0; o < outputs_; ++o)
    for (unsigned i = 0; i < inputs_; ++i)
      if (gain(o, i) != (o == i ? 1.0 : 0.0)) return false;
  return true;
}

std::string ChannelMatrix::text() const {
  std::string out;
  for (unsigned o = 0; o < outputs_; ++o) {
    if (o) out += ':';
    for (unsigned i = 0; i < inputs_; ++i) {
      if (i) out += ',';
      out += numberText(gain(o, i));
    }
  }
  return out;
}

// Frame f is written at f * outputs_, never past f * inputs_ when outputs do not outnumber inputs.
// That is why frames go in ascending order: in place, a write touches only frames already read.
void ChannelMatrix::apply(const double* in, double* out, std::size_t frames) const {
  if (mean_) {
    // The mean as the sum over the count: the sum of samples of up to 32 bits is exact, and one
    // division rounds it once, where gains of 1/n (inexact but for powers of two) would leave a
    // mean that is a tie a hair off it (32.5 of six channels as 32.49999...).
    const auto count = static_cast<double>(inputs_);
    for (std::size_t f = 0; f < frames; ++f) {
      const double* frame = in + f * inputs_;
      double sum = 0;
      for (unsigned i = 0; i < inputs_; ++i) sum += frame[i];
      out[f] = sum / count;
    }
    return;
  }
  if (outputs_ == 1) {
    // A mono mix: the frame's sum is formed before its one sample is stored.
    for (std::size_t f = 0; f < frames; ++f) {
      const double* frame = in + f * inputs_;
      double sum = 0;
      for (unsigned i = 0; i < inputs_; ++i) sum += gains_[i] * frame[i];
      out[f] = sum;
    }
    return;
  }
  // A frame's outputs are gathered before any is stored, because in place the first would
  // overwrite an input that later rows need. Swapping channels with "0,1:1,0" turns (3, 5) into
  // (5, 3); stored directly, the second row would read the new 5 and give (5, 5).
  std::array<double, StackOutputs> near{};
  // Allocated once per call, and left empty when the stack array is large enough.
  std::vector<double> far(outputs_ > StackOutputs ? outputs_ : 0);
  double* gathered = outputs_ > StackOutputs ? far.data() : near.data();
  for (std::size_t f = 0; f < frames; ++f) {
    const double* frame = in + f * inputs_;
    for (unsigned o = 0; o < outputs_; ++o) {
      const double* row = gains_.data() + std::size_t{o} * inputs_;
      double sum = 0;
      for (unsigned i = 0; i < inputs_; ++i) sum += row[i] * frame[i];
      gathered[o] = sum;
    }
    std::copy(gathered, gathered + outputs_, out + f * outputs_);
  }
}

}  // namespace audioprocs::app

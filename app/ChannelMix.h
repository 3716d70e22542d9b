// Changes of channel count on the writer's double path: a matrix of gains from the input's
// channels to the output's, chosen by rule or given as text (the tool's --mix).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "audioprocs/AudioStream.h"
#include "audioprocs/Result.h"

namespace audioprocs::app {

// Gains, one row per output channel and one column per input channel: output channel o of a
// frame is the sum over i of gain(o, i) times input channel i.
class ChannelMatrix {
 public:
  ChannelMatrix() = default;
  ChannelMatrix(unsigned inputs, unsigned outputs, std::vector<double> gains);

  explicit ChannelMatrix(const ChannelMix& mix)
      : ChannelMatrix(mix.inputs, mix.outputs, mix.gains) {}
  ChannelMix mix() const;

  // Each channel to itself.
  static ChannelMatrix identity(unsigned channels);

  // The matrix that takes inputs channels to outputs channels when none is given. Channels are in
  // the order WAV and AIFF-C files keep them (front left, front right, centre, low-frequency,
  // back left, back right, ...).
  //   n to n:       each channel to itself.
  //   1 to n:       the one channel copied to every channel.
  //   n to 1:       the mean of the channels (a gain of 1/n each, applied as the sum over n, so
  //                 that a mean of integers that is a tie stays one).
  //   2 to n (n>2): left to the first channel, right to the second, the others silent: the sound
  //                 stays in the front pair and nothing is invented.
  //   6 to 2:       5.1 folded down as ITU-R BS.775 does it: left + 0.7071 centre + 0.7071 back
  //                 left, and so for right; the low-frequency channel dropped; each side scaled by
  //                 1 / (1 + 2 * 0.7071) so that a full-scale input cannot clip.
  //   n to 2 (other n>2): the channels in pairs, the first of each pair to the left and the
  //                 second to the right, an unpaired last channel (a centre, as in L R C) to both
  //                 at 0.7071; each side scaled so that its gains sum to 1.
  // Other pairs (3 to 4, 6 to 8, ...) have no rule: a failure that asks for an explicit matrix.
  static Result<ChannelMatrix> standard(unsigned inputs, unsigned outputs);

  // A matrix written as text: rows separated by ':', the gains of a row by ',' ("0.5,0.5" takes
  // two channels to one; "1,0,0.7071:0,1,0.7071" three to two). Every row must have as many gains
  // as the first; gains are finite decimal numbers (negative ones invert). A failure (ErrArgument)
  // says what is wrong and where.
  static Result<ChannelMatrix> parse(std::string_view text);

  unsigned inputs() const { return inputs_; }
  unsigned outputs() const { return outputs_; }
  double gain(unsigned output, unsigned input) const { return gains_[output * inputs_ + input]; }
  bool isIdentity() const;
  // The matrix as parse() reads it.
  std::string text() const;

  // frames of inputs() interleaved samples at in into frames of outputs() at out. out may be in
  // as long as outputs() <= inputs() (each frame is read whole before it is written).
  void apply(const double* in, double* out, std::size_t frames) const;

 private:
  unsigned inputs_ = 0;
  unsigned outputs_ = 0;
  std::vector<double> gains_;  // outputs_ rows of inputs_
  bool mean_ = false;          // one row, every gain 1 / inputs_: applied as the sum over the count
};

}  // namespace audioprocs::app

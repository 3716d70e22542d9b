// The Fibonacci-delta decoder: one running value per channel, two samples from each byte, the high
// nibble first.
#include "formats/svx/Fibonacci.h"

#include <algorithm>
#include <vector>

#include "formats/svx/Planes.h"

namespace audioprocs::codec::svx {

namespace {

constexpr std::size_t ByteBufferSize = 4096;
constexpr std::size_t DiscardFrames = 4096;

class FibonacciDecoder final : public Decoder {
 public:
  explicit FibonacciDecoder(const SampleLayout& layout)
      : channels_(layout.channels),
        total_(layout.blockFrames),
        frames_(layout.blockFrames),
        // A single channel is read as it comes, whatever BODY's size: its part is all of the data.
        reader_(layout.channels, layout.channels == 1 ? Unknown : layout.blockBytes),
        states_(layout.channels) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<std::size_t> decode(DataIn& in, void* out, std::size_t frames) override {
    auto* to = static_cast<std::int32_t*>(out);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_ - at_));
    std::size_t whole = want;
    for (std::size_t c = 0; c < channels_; ++c) {
      Result<std::size_t> got = decodeChannel(in, c, to + c, want);
      if (!got) return got;
      whole = std::min(whole, *got);
    }
    at_ += whole;
    if (whole < want) frames_ = at_;  // the data ended early: nothing more comes
    return whole;
  }

  Result<void> seek(DataIn& in, std::uint64_t frame) override {
    // Each sample is the sum of all before it: decoding starts again from the first.
    reader_.seek(0);
    for (State& state : states_) state = State{};
    at_ = 0;
    frames_ = total_;
    std::vector<std::int32_t> discard(DiscardFrames * channels_);
    while (at_ < frame) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(DiscardFrames, frame - at_));
      Result<std::size_t> got = decode(in, discard.data(), step);
      if (!got) return got.takeFailure();
      if (*got == 0) break;
    }
    return {};
  }

 private:
  struct State {
    bool started = false;  // the pad byte and the first value are read
    std::int8_t value = 0;
    int pending = -1;  // the low nibble of the last byte, not yet used
    std::vector<std::uint8_t> bytes;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  // The next byte of channel c's part; false at its end.
  Result<bool> nextByte(DataIn& in, std::size_t c, std::uint8_t& byte) {
    State& state = states_[c];
    if (state.begin == state.end) {
      if (state.bytes.empty()) state.bytes.resize(ByteBufferSize);
      Result<std::size_t> got = reader_.read(in, c, state.bytes.data(), state.bytes.size());
      if (!got) return got.takeFailure();
      state.begin = 0;
      state.end = *got;
      if (*got == 0) return false;
    }
    byte = state.bytes[state.begin++];
    return true;
  }

  Result<std::size_t> decodeChannel(DataIn& in, std::size_t c, std::int32_t* to,
                                    std::size_t count) {
    State& state = states_[c];
    std::uint8_t byte = 0;
    if (!state.started) {
      for (std::uint64_t i = 0; i < FibonacciPartHeader; ++i) {
        Result<bool> got = nextByte(in, c, byte);
        if (!got) return got.takeFailure();
        if (!*got) return std::size_t{0};
      }
      state.value = static_cast<std::int8_t>(byte);
      state.started = true;
    }
    for (std::size_t i = 0; i < count; ++i, to += channels_) {
      std::uint8_t nibble = 0;
      if (state.pending >= 0) {
        nibble = static_cast<std::uint8_t>(state.pending);
        state.pending = -1;
      } else {
        Result<bool> got = nextByte(in, c, byte);
        if (!got) return got.takeFailure();
        if (!*got) return i;
        nibble = byte >> 4;
        state.pending = byte & 15;
      }
      state.value = fibonacciStep(state.value, nibble);
      *to = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(static_cast<std::uint8_t>(state.value)) << 24);
    }
    return count;
  }

  std::size_t channels_;
  std::uint64_t total_;   // frames the layout says the file holds
  std::uint64_t frames_;  // frames there are: fewer where the data ended early
  std::uint64_t at_ = 0;
  PlaneReader reader_;
  std::vector<State> states_;
};

}  // namespace

std::unique_ptr<Decoder> makeFibonacciDecoder(const SampleLayout& layout) {
  if (!layout.fibonacci || layout.channels == 0 || layout.containerBytes != 1) return nullptr;
  if (layout.channels > 1 && !layout.planar) return nullptr;
  return std::make_unique<FibonacciDecoder>(layout);
}

}  // namespace audioprocs::codec::svx

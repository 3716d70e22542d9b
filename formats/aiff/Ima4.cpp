// IMA ADPCM in AIFF-C 'ima4' packets: each channel's packet starts from the predictor and step
// index in its header, or goes on from the full predictor where the header agrees with it.
#include "formats/aiff/Ima4.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace audioprocs::codec::ima4 {

namespace {

using ima::LargestStepIndex;
// The header's low seven bits hold the step index; the predictor keeps the top nine.
constexpr std::uint16_t StepIndexMask = 0x7F;
constexpr std::uint16_t PredictorMask = 0xFF80;

// The farthest the predictor reached may lie above the header's nine bits of it.
constexpr std::int32_t HeaderPrecision = 0x7F;

// The state a packet's header gives: the predictor's top nine bits, sign-extended from 16 bits,
// and the step index, clamped to the table as libsndfile clamps it.
ChannelState stateOf(const std::uint8_t* header) {
  const auto word = static_cast<std::uint16_t>(loadBE16(header));
  ChannelState state;
  state.predictor = static_cast<std::int16_t>(word & PredictorMask);
  state.stepIndex = std::min<std::int32_t>(word & StepIndexMask, LargestStepIndex);
  return state;
}

// The state a packet starts from, given the one the channel reached.
void startPacket(const std::uint8_t* header, ChannelState& state) {
  const ChannelState stated = stateOf(header);
  if (stated.stepIndex == state.stepIndex &&
      std::abs(stated.predictor - state.predictor) <= HeaderPrecision)
    return;
  state = stated;
}

class Ima4Decoder final : public Decoder {
 public:
  explicit Ima4Decoder(std::uint16_t channels)
      : channels_(channels),
        states_(channels),
        group_(PacketBytes * channels),
        samples_(PacketFrames * channels) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<std::size_t> decode(DataIn& in, void* out, std::size_t frames) override {
    auto* to = static_cast<std::int32_t*>(out);
    std::size_t done = 0;
    while (done < frames) {
      if (next_ == held_) {
        Result<bool> more = fill(in);
        if (!more) return more.takeFailure();
        if (!*more) break;
      }
      const std::size_t n = std::min(frames - done, held_ - next_);
      const std::int16_t* from = samples_.data() + next_ * channels_;
      for (std::size_t i = 0; i < n * channels_; ++i)
        to[done * channels_ + i] = std::int32_t{from[i]} * 65536;
      done += n;
      next_ += n;
    }
    return done;
  }

  Result<void> seek(DataIn& in, std::uint64_t frame) override {
    const std::uint64_t packet = frame / PacketFrames;
    held_ = next_ = 0;
    std::fill(states_.begin(), states_.end(), ChannelState{});
    if (!in.seekTo(packet * group_.size())) return Failure{ErrIo, "the seek failed"};
    const std::size_t skip = static_cast<std::size_t>(frame % PacketFrames);
    if (skip == 0) return {};
    Result<bool> more = fill(in);
    if (!more) return more.takeFailure();
    next_ = std::min(skip, held_);
    return {};
  }

 private:
  // The next frame group of packets decoded; false at the end of the data, where a group cut
  // short is no whole packet and is not decoded.
  Result<bool> fill(DataIn& in) {
    std::size_t have = 0;
    while (have < group_.size()) {
      Result<std::size_t> got = in.read(group_.data() + have, group_.size() - have);
      if (!got) return got.takeFailure();
      if (*got == 0) break;
      have += *got;
    }
    held_ = next_ = 0;
    if (have < group_.size()) return false;
    std::array<std::int16_t, PacketFrames> channel{};
    for (std::size_t c = 0; c < channels_; ++c) {
      decodePacket(group_.data() + c * PacketBytes, channel.data(), states_[c]);
      for (std::size_t i = 0; i < PacketFrames; ++i) samples_[i * channels_ + c] = channel[i];
    }
    held_ = PacketFrames;
    return true;
  }

  std::size_t channels_;
  std::vector<ChannelState> states_;
  std::vector<std::uint8_t> group_;
  std::vector<std::int16_t> samples_;  // interleaved, of the group decoded last
  std::size_t held_ = 0;               // frames in samples_
  std::size_t next_ = 0;               // the first of them not yet handed out
};

class Ima4Encoder final : public Encoder {
 public:
  explicit Ima4Encoder(std::uint16_t channels)
      : channels_(channels),
        states_(channels),
        samples_(PacketFrames * channels),
        group_(PacketBytes * channels) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<void> encode(void* in, std::size_t frames, DataOut& out) override {
    const auto* from = static_cast<const std::int32_t*>(in);
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels_; ++c)
        samples_[held_ * channels_ + c] = static_cast<std::int16_t>(from[f * channels_ + c] >> 16);
      if (++held_ == PacketFrames)
        if (Result<void> ok = flush(out); !ok) return ok;
    }
    return {};
  }

  // The last packet filled up with silence: a packet always holds 64 frames.
  Result<void> finish(DataOut& out) override {
    if (held_ == 0) return {};
    std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(held_ * channels_), samples_.end(),
              std::int16_t{0});
    held_ = PacketFrames;
    return flush(out);
  }

 private:
  Result<void> flush(DataOut& out) {
    std::array<std::int16_t, PacketFrames> channel{};
    for (std::size_t c = 0; c < channels_; ++c) {
      for (std::size_t i = 0; i < PacketFrames; ++i) channel[i] = samples_[i * channels_ + c];
      encodePacket(channel.data(), states_[c], group_.data() + c * PacketBytes);
    }
    held_ = 0;
    return out.write(group_.data(), group_.size());
  }

  std::size_t channels_;
  std::vector<ChannelState> states_;
  std::vector<std::int16_t> samples_;  // interleaved, of the packet being filled
  std::vector<std::uint8_t> group_;
  std::size_t held_ = 0;
};

}  // namespace

void decodePacket(const std::uint8_t* packet, std::int16_t* samples, ChannelState& state) {
  startPacket(packet, state);
  ima::decodeCodes(state, packet + PacketHeaderBytes, PacketFrames, samples, 1);
}

void encodePacket(const std::int16_t* samples, ChannelState& state, std::uint8_t* packet) {
  // The header keeps the predictor's top nine bits, within 127 of the full one, which a decoder
  // that went through the packets before goes on from.
  const auto header =
      static_cast<std::uint16_t>((static_cast<std::uint16_t>(state.predictor) & PredictorMask) |
                                 static_cast<std::uint16_t>(state.stepIndex));
  storeBE16(packet, header);
  startPacket(packet, state);
  ima::encodeCodes(state, samples, 1, PacketFrames, packet + PacketHeaderBytes);
}

std::unique_ptr<Decoder> makeDecoder(const SampleLayout& layout) {
  if (layout.encoding != Encoding::Ima4 || layout.channels == 0) return nullptr;
  return std::make_unique<Ima4Decoder>(layout.channels);
}

std::unique_ptr<Encoder> makeEncoder(const SampleLayout& layout) {
  if (layout.encoding != Encoding::Ima4 || layout.channels == 0) return nullptr;
  return std::make_unique<Ima4Encoder>(layout.channels);
}

}  // namespace audioprocs::codec::ima4

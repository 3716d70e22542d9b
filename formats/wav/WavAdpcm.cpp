// WAV's block codecs: a block read or written whole, IMA ADPCM's channels in words of four bytes
// after a header of the full predictor and step index each, Microsoft ADPCM's nibbles of the
// channels in turn after each channel's predictor, scale and first two samples.
#include "formats/wav/WavAdpcm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/ImaAdpcmStep.h"

namespace audioprocs::codec::wavblocks {

const std::array<std::int16_t, 2 * StandardPairs> StandardCoefficients = {
    256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};

namespace {

constexpr std::uint32_t ImaHeaderBytes = 4;  // a channel's: predictor, step index, a reserved byte
constexpr std::uint32_t ImaWordBytes = 4;    // a channel's eight codes at a time
constexpr std::uint32_t MsHeaderBytes = 7;   // a channel's: predictor, scale, two samples

std::int16_t clamp16(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, INT16_MIN, INT16_MAX));
}

// --- IMA ADPCM -----------------------------------------------------------------------------------

class ImaCoding final : public BlockCoding {
 public:
  explicit ImaCoding(const SampleLayout& layout)
      : channels_(layout.channels),
        blockBytes_(layout.blockAlign),
        frames_(layout.blockFrames),
        states_(layout.channels) {}

  std::size_t decode(std::span<const std::uint8_t> bytes, std::int16_t* samples) override {
    const std::size_t headers = ImaHeaderBytes * channels_;
    if (channels_ == 0 || bytes.size() < headers) return 0;
    for (std::size_t c = 0; c < channels_; ++c) {
      const std::uint8_t* header = bytes.data() + c * ImaHeaderBytes;
      ima::ChannelState& state = states_[c];
      state.predictor = static_cast<std::int16_t>(loadLE16(header));
      state.stepIndex = std::min<std::int32_t>(header[2], ima::LargestStepIndex);
      samples[c] = static_cast<std::int16_t>(state.predictor);
    }
    // After the headers, words of eight codes of each channel in turn, low nibble first; the
    // header's count of frames may end inside a word.
    const std::size_t groupBytes = ImaWordBytes * channels_;
    const std::size_t frames =
        std::min<std::size_t>(frames_, 1 + (bytes.size() - headers) / groupBytes * 8);
    for (std::size_t g = 0; 1 + 8 * g < frames; ++g) {
      const std::uint8_t* group = bytes.data() + headers + g * groupBytes;
      const std::size_t codes = std::min<std::size_t>(8, frames - 1 - 8 * g);
      for (std::size_t c = 0; c < channels_; ++c) {
        ima::decodeCodes(states_[c], group + c * ImaWordBytes, codes,
                         samples + (1 + 8 * g) * channels_ + c, channels_);
      }
    }
    return frames;
  }

  void encode(const std::int16_t* samples, std::uint8_t* block) override {
    std::memset(block, 0, blockBytes_);
    for (std::size_t c = 0; c < channels_; ++c) {
      // The header holds the first sample whole: the block's first frame is exact.
      ima::ChannelState& state = states_[c];
      state.predictor = samples[c];
      std::uint8_t* header = block + c * ImaHeaderBytes;
      storeLE16(header, static_cast<std::uint16_t>(samples[c]));
      header[2] = static_cast<std::uint8_t>(state.stepIndex);
    }
    const std::size_t headers = ImaHeaderBytes * channels_;
    const std::size_t groupBytes = ImaWordBytes * channels_;
    for (std::size_t g = 0; g < (frames_ - 1) / 8; ++g) {
      std::uint8_t* group = block + headers + g * groupBytes;
      for (std::size_t c = 0; c < channels_; ++c) {
        ima::encodeCodes(states_[c], samples + (1 + 8 * g) * channels_ + c, channels_,
                         std::size_t{2} * ImaWordBytes, group + c * ImaWordBytes);
      }
    }
  }

  void reset() override { std::fill(states_.begin(), states_.end(), ima::ChannelState{}); }

 private:
  std::size_t channels_;
  std::size_t blockBytes_;
  std::size_t frames_;
  std::vector<ima::ChannelState> states_;
};

// --- Microsoft ADPCM -----------------------------------------------------------------------------

constexpr std::array<std::int32_t, 16> Adaptation = {230, 230, 230, 230, 307, 409, 512, 614,
                                                     768, 614, 512, 409, 307, 230, 230, 230};
constexpr std::int32_t SmallestScale = 16;
// A scale that grows without end (a damaged block) is held where its products stay in range.
constexpr std::int32_t LargestScale = std::numeric_limits<std::int32_t>::max() / 768;

struct MsChannel {
  std::int32_t coefficient1 = 256;
  std::int32_t coefficient2 = 0;
  std::int32_t scale = SmallestScale;
  std::int32_t sample1 = 0;  // the latest sample
  std::int32_t sample2 = 0;  // the one before it
};

// One code (a signed nibble) applied; the new sample.
std::int16_t msExpand(MsChannel& ch, std::uint8_t nibble) {
  const std::int32_t code = nibble & 0x08 ? std::int32_t{nibble} - 16 : std::int32_t{nibble};
  const std::int64_t predicted =
      (std::int64_t{ch.sample1} * ch.coefficient1 + std::int64_t{ch.sample2} * ch.coefficient2) >>
      8;
  const std::int16_t sample = clamp16(predicted + std::int64_t{code} * ch.scale);
  ch.scale = std::clamp((Adaptation[nibble & 0x0F] * ch.scale) >> 8, SmallestScale, LargestScale);
  ch.sample2 = ch.sample1;
  ch.sample1 = sample;
  return sample;
}

// The code nearest the sample from the channel's prediction, applied as a decoder applies it.
std::uint8_t msEncodeOne(MsChannel& ch, std::int32_t sample) {
  const std::int64_t predicted =
      (std::int64_t{ch.sample1} * ch.coefficient1 + std::int64_t{ch.sample2} * ch.coefficient2) >>
      8;
  const std::int64_t error = sample - predicted;
  const std::int64_t half = ch.scale / 2;
  const std::int64_t code =
      std::clamp<std::int64_t>((error + (error < 0 ? -half : half)) / ch.scale, -8, 7);
  const auto nibble = static_cast<std::uint8_t>(code & 0x0F);
  msExpand(ch, nibble);
  return nibble;
}

class MsCoding final : public BlockCoding {
 public:
  explicit MsCoding(const SampleLayout& layout)
      : channels_(layout.channels),
        blockBytes_(layout.blockAlign),
        frames_(layout.blockFrames),
        pairs_(layout.coefficientPairs),
        coefficients_(layout.coefficients),
        channelsState_(layout.channels),
        scales_(layout.channels, SmallestScale) {}

  std::size_t decode(std::span<const std::uint8_t> bytes, std::int16_t* samples) override {
    const std::size_t headers = MsHeaderBytes * channels_;
    if (channels_ == 0 || bytes.size() < headers) return 0;
    // The header: each channel's predictor, then each one's scale, latest sample, the one before.
    const std::uint8_t* p = bytes.data();
    for (std::size_t c = 0; c < channels_; ++c) {
      MsChannel& ch = channelsState_[c];
      // A predictor past the list takes the last pair, as the list is all a decoder has.
      const std::size_t pair = std::min<std::size_t>(p[c], pairs_ - 1u);
      ch.coefficient1 = coefficients_[2 * pair];
      ch.coefficient2 = coefficients_[2 * pair + 1];
    }
    p += channels_;
    for (std::size_t c = 0; c < channels_; ++c)
      channelsState_[c].scale = static_cast<std::int16_t>(loadLE16(p + 2 * c));
    p += 2 * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
      channelsState_[c].sample1 = static_cast<std::int16_t>(loadLE16(p + 2 * c));
    p += 2 * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
      channelsState_[c].sample2 = static_cast<std::int16_t>(loadLE16(p + 2 * c));
    // The block's first two frames are the header's samples, the earlier first.
    for (std::size_t c = 0; c < channels_; ++c) {
      samples[c] = static_cast<std::int16_t>(channelsState_[c].sample2);
      samples[channels_ + c] = static_cast<std::int16_t>(channelsState_[c].sample1);
    }
    // Then a nibble for each sample, the channels in turn, the high nibble first.
    const std::size_t codes = std::min((bytes.size() - headers) * 2, (frames_ - 2) * channels_);
    const std::uint8_t* data = bytes.data() + headers;
    const std::size_t whole = codes / channels_ * channels_;
    for (std::size_t i = 0; i < whole; ++i) {
      const std::uint8_t byte = data[i / 2];
      const auto nibble = static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F);
      samples[2 * channels_ + i] = msExpand(channelsState_[i % channels_], nibble);
    }
    return 2 + whole / channels_;
  }

  void encode(const std::int16_t* samples, std::uint8_t* block) override {
    std::memset(block, 0, blockBytes_);
    // Each channel takes the pair that codes its block with the least error.
    for (std::size_t c = 0; c < channels_; ++c) {
      std::size_t best = 0;
      std::int64_t bestError = std::numeric_limits<std::int64_t>::max();
      for (std::size_t pair = 0; pair < pairs_; ++pair) {
        MsChannel ch = start(c, pair, samples);
        std::int64_t error = 0;
        for (std::size_t f = 2; f < frames_ && error < bestError; ++f) {
          const std::int32_t sample = samples[f * channels_ + c];
          msEncodeOne(ch, sample);
          const std::int64_t off = sample - ch.sample1;
          error += off * off;
        }
        if (error < bestError) {
          bestError = error;
          best = pair;
        }
      }
      channelsState_[c] = start(c, best, samples);
      block[c] = static_cast<std::uint8_t>(best);
    }
    std::uint8_t* p = block + channels_;
    for (std::size_t c = 0; c < channels_; ++c)
      storeLE16(p + 2 * c, static_cast<std::uint16_t>(channelsState_[c].scale));
    p += 2 * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
      storeLE16(p + 2 * c, static_cast<std::uint16_t>(channelsState_[c].sample1));
    p += 2 * channels_;
    for (std::size_t c = 0; c < channels_; ++c)
      storeLE16(p + 2 * c, static_cast<std::uint16_t>(channelsState_[c].sample2));
    p += 2 * channels_;
    const std::size_t codes = (frames_ - 2) * channels_;
    for (std::size_t i = 0; i < codes; ++i) {
      const std::uint8_t nibble =
          msEncodeOne(channelsState_[i % channels_], samples[2 * channels_ + i]);
      p[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? nibble << 4 : p[i / 2] | nibble);
    }
    for (std::size_t c = 0; c < channels_; ++c) scales_[c] = channelsState_[c].scale;
  }

  void reset() override { std::fill(scales_.begin(), scales_.end(), SmallestScale); }

 private:
  // A channel at the start of a block: the pair, the scale the last block reached, and the
  // block's first two samples in the header.
  MsChannel start(std::size_t c, std::size_t pair, const std::int16_t* samples) const {
    MsChannel ch;
    ch.coefficient1 = coefficients_[2 * pair];
    ch.coefficient2 = coefficients_[2 * pair + 1];
    ch.scale = std::clamp<std::int32_t>(scales_[c], SmallestScale, INT16_MAX);
    ch.sample2 = samples[c];
    ch.sample1 = samples[channels_ + c];
    return ch;
  }

  std::size_t channels_;
  std::size_t blockBytes_;
  std::size_t frames_;
  std::size_t pairs_;
  std::array<std::int16_t, 2 * MaxCoefficientPairs> coefficients_;
  std::vector<MsChannel> channelsState_;
  std::vector<std::int32_t> scales_;  // that each channel reached at the end of the last block
};

// --- blocks --------------------------------------------------------------------------------------

class BlockDecoder final : public Decoder {
 public:
  BlockDecoder(const SampleLayout& layout, std::unique_ptr<BlockCoding> coding)
      : coding_(std::move(coding)),
        channels_(layout.channels),
        framesPerBlock_(layout.blockFrames),
        block_(layout.blockAlign),
        samples_(std::size_t{layout.blockFrames} * layout.channels) {}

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
      std::int32_t* into = to + done * channels_;
      for (std::size_t i = 0; i < n * channels_; ++i) into[i] = std::int32_t{from[i]} * 65536;
      done += n;
      next_ += n;
    }
    return done;
  }

  Result<void> seek(DataIn& in, std::uint64_t frame) override {
    const std::uint64_t target = frame / framesPerBlock_;
    const auto skip = static_cast<std::size_t>(frame % framesPerBlock_);
    if (coding_->independentBlocks()) {
      if (!in.seekTo(target * block_.size())) return Failure{ErrIo, "the seek failed"};
      blocksRead_ = target;
      ended_ = false;
    } else if (held_ != 0 && blocksRead_ == target + 1) {
      // The block asked for is the one decoded last.
      next_ = std::min(skip, held_);
      return {};
    } else if (target < blocksRead_ || ended_) {
      // Blocks that go on from the ones before are decoded again from the first on a seek back;
      // forward, the blocks between are decoded and passed.
      if (!in.seekTo(0)) return Failure{ErrIo, "the seek failed"};
      coding_->reset();
      blocksRead_ = 0;
      ended_ = false;
    }
    held_ = next_ = 0;
    while (blocksRead_ <= target) {
      Result<bool> more = fill(in);
      if (!more) return more.takeFailure();
      if (!*more) return {};  // past the end: reads give nothing, as at the end
    }
    next_ = std::min(skip, held_);
    return {};
  }

 private:
  // The next block decoded; false at the end of the data.
  Result<bool> fill(DataIn& in) {
    held_ = next_ = 0;
    if (ended_) return false;
    std::size_t have = 0;
    while (have < block_.size()) {
      Result<std::size_t> got = in.read(block_.data() + have, block_.size() - have);
      if (!got) return got.takeFailure();
      if (*got == 0) break;
      have += *got;
    }
    if (have < block_.size()) ended_ = true;
    if (have == 0) return false;
    held_ = coding_->decode(std::span<const std::uint8_t>(block_).first(have), samples_.data());
    ++blocksRead_;
    return held_ != 0;
  }

  std::unique_ptr<BlockCoding> coding_;
  std::size_t channels_;
  std::uint32_t framesPerBlock_;
  std::vector<std::uint8_t> block_;
  std::vector<std::int16_t> samples_;  // interleaved, of the block decoded last
  std::size_t held_ = 0;               // frames in samples_
  std::size_t next_ = 0;               // the first of them not yet handed out
  std::uint64_t blocksRead_ = 0;       // the blocks decoded, counted from the first
  bool ended_ = false;
};

class BlockEncoder final : public Encoder {
 public:
  BlockEncoder(const SampleLayout& layout, std::unique_ptr<BlockCoding> coding)
      : coding_(std::move(coding)),
        channels_(layout.channels),
        framesPerBlock_(layout.blockFrames),
        samples_(std::size_t{layout.blockFrames} * layout.channels),
        block_(layout.blockAlign) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<void> encode(void* in, std::size_t frames, DataOut& out) override {
    const auto* from = static_cast<const std::int32_t*>(in);
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels_; ++c)
        samples_[held_ * channels_ + c] = static_cast<std::int16_t>(from[f * channels_ + c] >> 16);
      if (++held_ == framesPerBlock_)
        if (Result<void> ok = flush(out); !ok) return ok;
    }
    return {};
  }

  // The last block filled up with silence: a block always holds its frames.
  Result<void> finish(DataOut& out) override {
    if (held_ == 0) return {};
    std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(held_ * channels_), samples_.end(),
              std::int16_t{0});
    return flush(out);
  }

 private:
  Result<void> flush(DataOut& out) {
    coding_->encode(samples_.data(), block_.data());
    held_ = 0;
    return out.write(block_.data(), block_.size());
  }

  std::unique_ptr<BlockCoding> coding_;
  std::size_t channels_;
  std::size_t framesPerBlock_;
  std::vector<std::int16_t> samples_;
  std::vector<std::uint8_t> block_;
  std::size_t held_ = 0;
};

class CountedDecoder final : public Decoder {
 public:
  CountedDecoder(std::unique_ptr<Decoder> inner, std::uint64_t last)
      : inner_(std::move(inner)), last_(last) {}
  SampleType type() const override { return inner_->type(); }
  Result<std::size_t> decode(DataIn& in, void* out, std::size_t frames) override {
    const std::uint64_t left = last_ > at_ ? last_ - at_ : 0;
    Result<std::size_t> got =
        inner_->decode(in, out, static_cast<std::size_t>(std::min<std::uint64_t>(frames, left)));
    if (got) at_ += *got;
    return got;
  }
  Result<void> seek(DataIn& in, std::uint64_t frame) override {
    Result<void> done = inner_->seek(in, frame);
    if (done) at_ = frame;
    return done;
  }

 private:
  std::unique_ptr<Decoder> inner_;
  std::uint64_t last_;
  std::uint64_t at_ = 0;
};

bool blocksFit(const SampleLayout& layout) {
  return layout.channels != 0 && layout.blockAlign != 0 && layout.blockFrames != 0;
}

}  // namespace

std::uint32_t imaFramesPerBlock(std::uint32_t blockAlign, std::uint16_t channels) {
  const std::uint32_t header = ImaHeaderBytes * channels;
  if (channels == 0 || blockAlign < header) return 0;
  return (blockAlign - header) / (ImaWordBytes * channels) * 8 + 1;
}

std::uint32_t msFramesPerBlock(std::uint32_t blockAlign, std::uint16_t channels) {
  const std::uint32_t header = MsHeaderBytes * channels;
  if (channels == 0 || blockAlign < header) return 0;
  return (blockAlign - header) * 2 / channels + 2;
}

std::uint64_t framesIn(const SampleLayout& layout, std::uint64_t bytes) {
  if (!blocksFit(layout)) return 0;
  const std::uint64_t whole = bytes / layout.blockAlign * layout.blockFrames;
  const std::uint64_t rest = bytes % layout.blockAlign;
  const std::uint64_t channels = layout.channels;
  std::uint64_t partial = 0;
  if (layout.encoding == Encoding::ImaAdpcm && rest >= ImaHeaderBytes * channels)
    partial = std::min<std::uint64_t>(
        layout.blockFrames, 1 + (rest - ImaHeaderBytes * channels) / (ImaWordBytes * channels) * 8);
  if (layout.encoding == Encoding::MsAdpcm && rest >= MsHeaderBytes * channels)
    partial = 2 + std::min<std::uint64_t>((rest - MsHeaderBytes * channels) * 2 / channels,
                                          layout.blockFrames - 2);
  return whole + partial;
}

std::unique_ptr<Decoder> makeCountedDecoder(std::unique_ptr<Decoder> inner, std::uint64_t last) {
  if (!inner) return nullptr;
  return std::make_unique<CountedDecoder>(std::move(inner), last);
}

std::unique_ptr<Decoder> makeBlockDecoder(const SampleLayout& layout,
                                          std::unique_ptr<BlockCoding> coding) {
  if (!coding || !blocksFit(layout)) return nullptr;
  return std::make_unique<BlockDecoder>(layout, std::move(coding));
}

std::unique_ptr<Encoder> makeBlockEncoder(const SampleLayout& layout,
                                          std::unique_ptr<BlockCoding> coding) {
  if (!coding || !blocksFit(layout)) return nullptr;
  return std::make_unique<BlockEncoder>(layout, std::move(coding));
}

std::unique_ptr<BlockCoding> imaCoding(const SampleLayout& layout) {
  if (layout.encoding != Encoding::ImaAdpcm || !blocksFit(layout) ||
      layout.blockFrames > imaFramesPerBlock(layout.blockAlign, layout.channels))
    return nullptr;
  return std::make_unique<ImaCoding>(layout);
}

std::unique_ptr<BlockCoding> msCoding(const SampleLayout& layout) {
  if (layout.encoding != Encoding::MsAdpcm || !blocksFit(layout) || layout.blockFrames < 2 ||
      layout.coefficientPairs == 0 || layout.coefficientPairs > MaxCoefficientPairs ||
      layout.blockFrames > msFramesPerBlock(layout.blockAlign, layout.channels))
    return nullptr;
  return std::make_unique<MsCoding>(layout);
}

}  // namespace audioprocs::codec::wavblocks

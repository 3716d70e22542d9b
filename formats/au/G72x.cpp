// G.721 and G.723 ADPCM of AU files: the ITU coder's blocks (the floating multiply of the
// predictor, the log-domain quantizer, the step size and speed adaptation, the tone detector) in
// the integer widths the algorithm defines, and the bit packing of AU's G.72x data.
#include "formats/au/G72x.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace audioprocs::codec::g72x {

namespace {

// The tables of one rate: quantizer decision levels (log domain), the reconstruction level of
// each code, and the step size and speed adaptation weights of each code.
struct Tables {
  const std::int16_t* quantizer;
  int levels;  // entries of quantizer: one less than half the codes
  const std::int16_t* reconstruction;
  const int* weight;          // scale factor multiplier W, times 32 (beyond 16 bits at 32 kbit/s)
  const std::int16_t* speed;  // F, in the units of the speed control's means
  // Of a negative quantized difference, the bits taken as its magnitude: the 40 kbit/s coder's
  // reference takes all fifteen, the others fourteen.
  int magnitudeMask;
};

constexpr std::int16_t Quantizer24[3] = {8, 218, 331};
constexpr std::int16_t Reconstruction24[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int Weight24[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr std::int16_t Speed24[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

constexpr std::int16_t Quantizer32[7] = {-124, 80, 178, 246, 300, 349, 400};
constexpr std::int16_t Reconstruction32[16] = {-2048, 4,   135, 213, 273, 323, 373, 425,
                                               425,   373, 323, 273, 213, 135, 4,   -2048};
constexpr int Weight32[16] = {-12 * 32, 18 * 32,   41 * 32,   64 * 32,  112 * 32, 198 * 32,
                              355 * 32, 1122 * 32, 1122 * 32, 355 * 32, 198 * 32, 112 * 32,
                              64 * 32,  41 * 32,   18 * 32,   -12 * 32};
constexpr std::int16_t Speed32[16] = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                                      0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};

constexpr std::int16_t Quantizer40[15] = {-122, -16, 68,  139, 198, 250, 298, 339,
                                          378,  413, 445, 475, 502, 528, 553};
constexpr std::int16_t Reconstruction40[32] = {
    -2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
    566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int Weight40[32] = {448,   448,   768,   1248,  1280,  1312,  1856,  3200,
                              4512,  5728,  7008,  8960,  11456, 14080, 16928, 22272,
                              22272, 16928, 14080, 11456, 8960,  7008,  5728,  4512,
                              3200,  1856,  1312,  1280,  1248,  768,   448,   448};
constexpr std::int16_t Speed40[32] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200,
                                      0x200, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xC00,
                                      0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400, 0x200, 0x200,
                                      0x200, 0x200, 0x200, 0,     0,     0,     0,     0};

const Tables& tablesOf(Rate rate) {
  static constexpr Tables Rate24{Quantizer24, 3, Reconstruction24, Weight24, Speed24, 0x3FFF};
  static constexpr Tables Rate32{Quantizer32, 7, Reconstruction32, Weight32, Speed32, 0x3FFF};
  static constexpr Tables Rate40{Quantizer40, 15, Reconstruction40, Weight40, Speed40, 0x7FFF};
  switch (rate) {
    case Rate::G723_24:
      return Rate24;
    case Rate::G723_40:
      return Rate40;
    case Rate::G721:
      break;
  }
  return Rate32;
}

constexpr std::int16_t narrow(int value) {
  return static_cast<std::int16_t>(value);
}

// The number of the first power of two (1, 2, 4, ... 0x4000) above value: its bit length.
int bitLength(int value) {
  int i = 0;
  while (i < 15 && value >= (1 << i)) ++i;
  return i;
}

// The first of size levels that value lies below; size when none.
int levelOf(int value, const std::int16_t* levels, int size) {
  int i = 0;
  while (i < size && value >= levels[i]) ++i;
  return i;
}

// FMULT: a predictor coefficient (16 bits, two's complement) times a value in the coder's
// floating form (sign, 4-bit exponent, 6-bit mantissa), in the same floating arithmetic. The
// product's mantissa is cut, not rounded (the ITU's adds 0x30 first): AU's G.72x files are
// written and read by the coder that does so, and a decoder of them must predict as it did.
int floatMultiply(int coefficient, int value) {
  const auto magnitude = narrow(coefficient > 0 ? coefficient : (-coefficient) & 0x1FFF);
  const auto exponent = narrow(bitLength(magnitude) - 6);
  const auto mantissa = narrow(magnitude == 0  ? 32
                               : exponent >= 0 ? magnitude >> exponent
                                               : magnitude << -exponent);
  const auto productExponent = narrow(exponent + ((value >> 6) & 0xF) - 13);
  const auto productMantissa = narrow((mantissa * (value & 63)) >> 4);
  const auto product = narrow(productExponent >= 0 ? (productMantissa << productExponent) & 0x7FFF
                                                   : productMantissa >> -productExponent);
  return (coefficient ^ value) < 0 ? -product : product;
}

// The zero part of the prediction (six past differences), doubled.
int predictZeros(const State& s) {
  int sum = 0;
  for (int i = 0; i < 6; ++i) sum += floatMultiply(s.b[i] >> 2, s.dq[i]);
  return sum;
}

// The pole part (two past reconstructed samples), doubled.
int predictPoles(const State& s) {
  return floatMultiply(s.a[1] >> 2, s.sr[1]) + floatMultiply(s.a[0] >> 2, s.sr[0]);
}

// The quantizer's step size: the locked and unlocked multipliers mixed by the speed control.
int stepSize(const State& s) {
  if (s.ap >= 256) return s.yu;
  int y = s.yl >> 6;
  const int difference = s.yu - y;
  const int mix = s.ap >> 2;
  if (difference > 0) {
    y += (difference * mix) >> 6;
  } else if (difference < 0) {
    y += (difference * mix + 0x3F) >> 6;
  }
  return y;
}

// The code of a difference: its base-2 log less the step size, against the decision levels.
int quantize(int difference, int y, const Tables& t) {
  const auto magnitude = narrow(std::abs(difference));
  const auto exponent = narrow(bitLength(magnitude >> 1));
  const auto mantissa = narrow(((magnitude << 7) >> exponent) & 0x7F);
  const auto log = narrow((exponent << 7) + mantissa);
  const auto normalised = narrow(log - (y >> 2));
  const int i = levelOf(normalised, t.quantizer, t.levels);
  const int codes = (t.levels << 1) + 1;  // the largest code
  if (difference < 0) return codes - i;
  if (i == 0) return codes;  // a positive zero is sent as the code of the negative one
  return i;
}

// The quantized difference of a code's reconstruction level: sign and magnitude in 16 bits.
int reconstruct(bool negative, int level, int y) {
  const auto log = narrow(level + (y >> 2));
  if (log < 0) return negative ? -0x8000 : 0;
  const auto exponent = narrow((log >> 7) & 15);
  const auto mantissa = narrow(128 + (log & 127));
  const auto magnitude = narrow((mantissa << 7) >> (14 - exponent));
  return negative ? magnitude - 0x8000 : magnitude;
}

// A magnitude (or a negative value's magnitude) in the coder's floating form.
std::int16_t toFloating(int magnitude, bool negative) {
  const int exponent = bitLength(magnitude);
  const int value = (exponent << 6) + ((magnitude << 6) >> exponent);
  return narrow(negative ? value - 0x400 : value);
}

// Everything that learns from one sample: step sizes, predictor coefficients, the past values,
// the tone detector and the speed control.
void update(State& s, Rate rate, int y, int weight, int speed, int dq, int sr, int dqsez) {
  const bool pk0 = dqsez < 0;
  const auto magnitude = narrow(dq & 0x7FFF);

  // A modem tone: a large difference while the last sample looked like data.
  const auto ylInt = narrow(s.yl >> 15);
  const auto ylFrac = narrow((s.yl >> 10) & 0x1F);
  const auto threshold1 = narrow((32 + ylFrac) << ylInt);
  const auto threshold2 = narrow(ylInt > 9 ? 31 << 10 : threshold1);
  const auto dqThreshold = narrow((threshold2 + (threshold2 >> 1)) >> 1);
  const bool transition = s.td && magnitude > dqThreshold;

  s.yu = narrow(std::clamp(y + ((weight - y) >> 5), 544, 5120));
  s.yl += s.yu + ((-s.yl) >> 6);

  std::int16_t a2p = 0;
  if (transition) {
    std::fill(std::begin(s.a), std::end(s.a), std::int16_t{0});
    std::fill(std::begin(s.b), std::end(s.b), std::int16_t{0});
  } else {
    const bool pks1 = pk0 != (s.pk[0] != 0);
    a2p = narrow(s.a[1] - (s.a[1] >> 7));
    if (dqsez != 0) {
      const auto fa1 = narrow(pks1 ? s.a[0] : -s.a[0]);
      if (fa1 < -8191) {
        a2p = narrow(a2p - 0x100);
      } else if (fa1 > 8191) {
        a2p = narrow(a2p + 0xFF);
      } else {
        a2p = narrow(a2p + (fa1 >> 5));
      }
      if (pk0 != (s.pk[1] != 0)) {
        if (a2p <= -12160) {
          a2p = -12288;
        } else if (a2p >= 12416) {
          a2p = 12288;
        } else {
          a2p = narrow(a2p - 0x80);
        }
      } else if (a2p <= -12416) {
        a2p = -12288;
      } else if (a2p >= 12160) {
        a2p = 12288;
      } else {
        a2p = narrow(a2p + 0x80);
      }
    }
    s.a[1] = a2p;

    s.a[0] = narrow(s.a[0] - (s.a[0] >> 8));
    if (dqsez != 0) s.a[0] = narrow(pks1 ? s.a[0] - 192 : s.a[0] + 192);
    const auto a1Limit = narrow(15360 - a2p);
    if (s.a[0] < -a1Limit) {
      s.a[0] = narrow(-a1Limit);
    } else if (s.a[0] > a1Limit) {
      s.a[0] = a1Limit;
    }

    // The 40 kbit/s coder lets its zero coefficients leak more slowly.
    const int leak = rate == Rate::G723_40 ? 9 : 8;
    for (int i = 0; i < 6; ++i) {
      s.b[i] = narrow(s.b[i] - (s.b[i] >> leak));
      if (dq & 0x7FFF) s.b[i] = narrow((dq ^ s.dq[i]) >= 0 ? s.b[i] + 128 : s.b[i] - 128);
    }
  }

  for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
  s.dq[0] =
      magnitude == 0 ? narrow(dq >= 0 ? 0x20 : 0xFC20 - 0x10000) : toFloating(magnitude, dq < 0);

  s.sr[1] = s.sr[0];
  if (sr == 0) {
    s.sr[0] = 0x20;
  } else if (sr > 0) {
    s.sr[0] = toFloating(sr, false);
  } else if (sr > -32768) {
    s.sr[0] = toFloating(-sr, true);
  } else {
    s.sr[0] = narrow(0xFC20 - 0x10000);
  }

  s.pk[1] = s.pk[0];
  s.pk[0] = pk0 ? 1 : 0;

  if (transition) {
    s.td = false;
  } else {
    s.td = a2p < -11776;  // little correlation from sample to sample: perhaps data
  }

  s.dms = narrow(s.dms + ((speed - s.dms) >> 5));
  s.dml = narrow(s.dml + (((speed << 2) - s.dml) >> 7));
  if (transition) {
    s.ap = 256;
  } else if (y < 1536 || s.td || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3)) {
    s.ap = narrow(s.ap + ((0x200 - s.ap) >> 4));
  } else {
    s.ap = narrow(s.ap + ((-s.ap) >> 4));
  }
}

}  // namespace

bool rateOf(Encoding encoding, Rate& rate) {
  switch (encoding) {
    case Encoding::G721:
      rate = Rate::G721;
      return true;
    case Encoding::G723_24:
      rate = Rate::G723_24;
      return true;
    case Encoding::G723_40:
      rate = Rate::G723_40;
      return true;
    default:
      return false;
  }
}

// The coder's sums are kept in 16 bits: they wrap where a loud signal overflows them, and the
// files' reference decoder and encoder wrap the same way.
std::int16_t decode(State& state, Rate rate, unsigned code) {
  const Tables& t = tablesOf(rate);
  const unsigned bits = codeBits(rate);
  const int i = static_cast<int>(code & ((1u << bits) - 1));
  const auto zeros = narrow(predictZeros(state));
  const auto sez = narrow(zeros >> 1);
  const auto sei = narrow(zeros + predictPoles(state));
  const auto se = narrow(sei >> 1);  // the estimated signal
  const auto y = narrow(stepSize(state));
  const auto dq = narrow(reconstruct((i >> (bits - 1)) != 0, t.reconstruction[i], y));
  const auto sr =
      narrow(dq < 0 ? se - (dq & t.magnitudeMask) : se + dq);  // the reconstructed signal
  update(state, rate, y, t.weight[i], t.speed[i], dq, sr, narrow(sr - se + sez));
  // The signal has 14 bits; a 16-bit sample holds it shifted up.
  return narrow(sr << 2);
}

unsigned encode(State& state, Rate rate, std::int16_t sample) {
  const Tables& t = tablesOf(rate);
  const unsigned bits = codeBits(rate);
  const int sl = sample >> 2;  // to the coder's 14 bits
  const auto zeros = narrow(predictZeros(state));
  const auto sez = narrow(zeros >> 1);
  // Unlike the decoder, the encoder halves the full sum before it is cut to 16 bits.
  const auto se = narrow((zeros + predictPoles(state)) >> 1);
  const auto y = narrow(stepSize(state));
  const int i = quantize(narrow(sl - se), y, t);
  const auto dq = narrow(reconstruct((i >> (bits - 1)) != 0, t.reconstruction[i], y));
  const auto sr = narrow(dq < 0 ? se - (dq & t.magnitudeMask) : se + dq);
  update(state, rate, y, t.weight[i], t.speed[i], dq, sr, narrow(sr + sez - se));
  return static_cast<unsigned>(i);
}

namespace {

// Bytes of packed codes taken from the data per step.
constexpr std::size_t StepBytes = std::size_t{16} * 1024;

class G72xDecoder final : public Decoder {
 public:
  explicit G72xDecoder(Rate rate) : rate_(rate), buffer_(StepBytes) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<std::size_t> decode(DataIn& in, void* out, std::size_t frames) override {
    auto* to = static_cast<std::int32_t*>(out);
    const unsigned bits = codeBits(rate_);
    std::size_t done = 0;
    while (done < frames) {
      // Bytes are read only once the bits held make no whole code.
      if (pending_ < bits && at_ == held_) {
        if (ended_) break;
        // No more bytes than the codes still wanted need, so that reads follow the caller.
        const std::size_t want = std::min(buffer_.size(), ((frames - done) * bits + 7) / 8);
        Result<std::size_t> got = in.read(buffer_.data(), want);
        if (!got) return got.takeFailure();
        if (*got == 0) {
          ended_ = true;
          break;
        }
        held_ = *got;
        at_ = 0;
      }
      // Codes lie in the bytes from the lowest bit up, a code running on into the next byte.
      while (done < frames && (pending_ >= bits || at_ < held_)) {
        if (pending_ < bits) {
          bitsIn_ |= std::uint32_t{buffer_[at_++]} << pending_;
          pending_ += 8;
          continue;
        }
        const unsigned code = bitsIn_ & ((1u << bits) - 1);
        bitsIn_ >>= bits;
        pending_ -= bits;
        to[done++] = std::int32_t{g72x::decode(state_, rate_, code)} * 65536;
      }
    }
    return done;
  }

  Result<void> seek(DataIn& in, std::uint64_t frame) override {
    // Each code depends on all before it: the data is decoded again from its first byte.
    if (!in.seekTo(0)) return Failure{ErrIo, "the seek failed"};
    state_ = State{};
    bitsIn_ = 0;
    pending_ = 0;
    held_ = at_ = 0;
    ended_ = false;
    std::vector<std::int32_t> discard(4096);
    while (frame > 0) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(frame, discard.size()));
      Result<std::size_t> got = decode(in, discard.data(), step);
      if (!got) return got.takeFailure();
      if (*got == 0) break;  // past the end: reads give nothing, as at the end
      frame -= *got;
    }
    return {};
  }

 private:
  Rate rate_;
  State state_;
  std::vector<std::uint8_t> buffer_;
  std::size_t held_ = 0;
  std::size_t at_ = 0;
  std::uint32_t bitsIn_ = 0;
  unsigned pending_ = 0;
  bool ended_ = false;
};

class G72xEncoder final : public Encoder {
 public:
  explicit G72xEncoder(Rate rate) : rate_(rate) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<void> encode(void* in, std::size_t frames, DataOut& out) override {
    const auto* from = static_cast<const std::int32_t*>(in);
    const unsigned bits = codeBits(rate_);
    // Fewer bytes than samples come out: they are packed over the input as it is consumed.
    auto* bytes = static_cast<std::uint8_t*>(in);
    std::size_t written = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const auto sample = static_cast<std::int16_t>(from[i] >> 16);
      bitsOut_ |= g72x::encode(state_, rate_, sample) << pending_;
      pending_ += bits;
      ++codes_;
      if (pending_ >= 8) {
        bytes[written++] = static_cast<std::uint8_t>(bitsOut_);
        bitsOut_ >>= 8;
        pending_ -= 8;
      }
    }
    return out.write(bytes, written);
  }

  Result<void> finish(DataOut& out) override {
    // The last codes are followed by zero codes up to the end of a group that fills whole bytes
    // (two codes of 4 bits, eight of 3 or 5): readers that take the data in such groups find no
    // group split.
    const unsigned bits = codeBits(rate_);
    const unsigned group = bits == 4 ? 2 : 8;
    std::uint8_t tail[8] = {};
    std::size_t count = 0;
    while (codes_ % group != 0) {
      pending_ += bits;
      ++codes_;
      while (pending_ >= 8) {
        tail[count++] = static_cast<std::uint8_t>(bitsOut_);
        bitsOut_ >>= 8;
        pending_ -= 8;
      }
    }
    codes_ = 0;
    return out.write(tail, count);
  }

 private:
  Rate rate_;
  State state_;
  std::uint32_t bitsOut_ = 0;
  unsigned pending_ = 0;
  std::uint64_t codes_ = 0;  // written so far
};

}  // namespace

std::unique_ptr<Decoder> makeDecoder(const SampleLayout& layout) {
  Rate rate{};
  if (!rateOf(layout.encoding, rate) || layout.channels != 1) return nullptr;
  return std::make_unique<G72xDecoder>(rate);
}

std::unique_ptr<Encoder> makeEncoder(const SampleLayout& layout) {
  Rate rate{};
  if (!rateOf(layout.encoding, rate) || layout.channels != 1) return nullptr;
  return std::make_unique<G72xEncoder>(rate);
}

}  // namespace audioprocs::codec::g72x

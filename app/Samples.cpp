// Each loop writes sample i no further on than it has read, so one buffer serves both ways.
#include "app/Samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/ConversionKernels.h"

namespace audioprocs::app {

namespace {
// The host's 16-bit form is little-endian: the kernels, which take samples in the machine's order,
// serve it where the two agree.
constexpr bool HostOrderIsNative = std::endian::native == std::endian::little;
}  // namespace

// The mono samples shrink to the front of the buffer, and the bytes after them keep stale data.
// One channel or none returns at once, which also keeps zero out of the divisions below. A depth
// other than 8 is taken as 16-bit.
void mixToMono(std::uint8_t* bytes, std::size_t frames, unsigned channels, unsigned bitsPerSample) {
  if (channels <= 1) return;
  if (channels == 2 && bitsPerSample == 8) {
    kernels::mixStereoToMono8(bytes, bytes, frames);
    return;
  }
  if (channels == 2 && HostOrderIsNative) {
    kernels::mixStereoToMono16(reinterpret_cast<const std::int16_t*>(bytes),
                               reinterpret_cast<std::int16_t*>(bytes), frames);
    return;
  }
  if (bitsPerSample == 8) {
    // The samples are unsigned, so integer division already rounds down: 10, 20 and 22 sum to 52,
    // and 52 / 3 gives 17.
    for (std::size_t f = 0; f < frames; ++f) {
      unsigned sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += bytes[f * channels + c];
      bytes[f] = static_cast<std::uint8_t>(sum / channels);
    }
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    // Plain division would round a negative sum toward zero, so its magnitude is rounded up first:
    // -4 over 3 channels gives -((4 + 2) / 3) = -2, where -4 / 3 would give -1.
    long sum = 0;
    for (unsigned c = 0; c < channels; ++c) {
      std::size_t at = 2 * (f * channels + c);
      sum += static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    // Floor division keeps the rounding the same on both sides of zero.
    long mean = sum >= 0
                    ? sum / static_cast<long>(channels)
                    : -((-sum + static_cast<long>(channels) - 1) / static_cast<long>(channels));
    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(mean));
    bytes[2 * f] = static_cast<std::uint8_t>(value);
    bytes[2 * f + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}

void reduceTo8Bits(std::uint8_t* bytes, std::size_t count) {
  if constexpr (HostOrderIsNative) {
    kernels::reduceTo8Bits(reinterpret_cast<const std::int16_t*>(bytes), bytes, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(bytes[2 * i + 1] ^ 0x80);
}

void widenTo16Bits(std::uint8_t* bytes, std::size_t count) {
  // Sample i grows into bytes 2 * i and 2 * i + 1, so the walk runs from the last sample down;
  // from the front, sample 0 would cover sample 1 before it was read.
  for (std::size_t i = count; i-- > 0;) {
    // Taken before either store, since for i = 0 the zero goes into the very byte being read. 0x80
    // becomes 0 and 0xFF becomes 0x7F00, or 32512.
    std::uint8_t high = static_cast<std::uint8_t>(bytes[i] ^ 0x80);
    bytes[2 * i] = 0;
    bytes[2 * i + 1] = high;
  }
}

void unsignedToShort(std::int16_t* out, const std::uint8_t* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Loaded before the store: with in at its nearest, count bytes into out, the last sample sits
    // in the last byte its own result fills.
    const int u = in[i];
    const auto value = static_cast<std::int16_t>((u - 128) * 256);
    std::memcpy(out + i, &value, sizeof value);
  }
}

void hostToFloat(float* out, const std::uint8_t* in, std::size_t count, unsigned bits) {
  if (bits == 16) {
    for (std::size_t i = 0; i < count; ++i) {
      // The cast to 16 bits brings the sign back: bytes 0x00 0x80 become -32768, and so -1.0.
      const auto s = static_cast<std::int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
      const float value = static_cast<float>(s) / 32768.0f;
      std::memcpy(out + i, &value, sizeof value);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int u = in[i];
    const float value = static_cast<float>(u - 128) / 128.0f;
    std::memcpy(out + i, &value, sizeof value);
  }
}

void shortToHost(const std::int16_t* in, std::uint8_t* out, std::size_t count, unsigned bits) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s = 0;
    std::memcpy(&s, in + i, sizeof s);
    const auto u = static_cast<std::uint16_t>(s);
    if (bits == 16) {
      out[2 * i] = static_cast<std::uint8_t>(u);
      out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    } else {
      // Rounds down, not to nearest: -1 is 0xFFFF, and its high byte 0xFF becomes 0x7F, or 127,
      // one below the midpoint.
      out[i] = static_cast<std::uint8_t>((u >> 8) ^ 0x80);
    }
  }
}

namespace {

// x times scale (a power of two) rounded to nearest, ties away from zero, within [-top - 1, top];
// NaN is silence. The product is exact, and so are its truncation and the fraction left; a
// fraction of a half or more steps one away from zero.
inline std::int32_t roundedSample(float x, float scale, std::int32_t top) {
  // A NaN differs from itself. It has to go before the cast to an integer below, which has no
  // defined result for it.
  x = x == x ? x : 0.0f;
  x = std::min(std::max(x, -1.0f), 1.0f);
  const float v = x * scale;
  const auto whole = static_cast<std::int32_t>(v);
  const float fraction = v - static_cast<float>(whole);
  // With v = 2.5, whole is 2 and the fraction 0.5 adds one: 3. With v = -2.5, whole is -2 and the
  // fraction -0.5 takes one off: -3.
  const std::int32_t r = whole + static_cast<std::int32_t>(fraction >= 0.5f) -
                         static_cast<std::int32_t>(fraction <= -0.5f);
  // Only the upper end needs a limit: 1.0 scales to 32768, one above the 16-bit top, while -1.0
  // scales to -32768, which fits.
  return std::min(r, top);
}

// The same on four samples at once, in the compiler's vector types (SSE2 on every x86-64, the
// same code elsewhere): the compiler keeps a loop with selects and conversions scalar.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

// Has to agree with roundedSample() lane by lane, since floatToHost() uses that one for the
// samples left after the last group of four.
inline Ints4 roundedSamples(Floats4 x, float scale, std::int32_t top) {
  const auto bits = [](Floats4 f) {
    Ints4 i;
    std::memcpy(&i, &f, sizeof i);
    return i;
  };
  const auto floats = [](Ints4 i) {
    Floats4 f;
    std::memcpy(&f, &i, sizeof f);
    return f;
  };
  const Ints4 number = x == x;  // NOLINT(misc-redundant-expression): all ones where x is not NaN
  // The mask turns a NaN lane into 0.0. Left in, a NaN would fail both comparisons below and reach
  // the integer conversion.
  x = floats(bits(x) & number);
  const Ints4 below = x<-1.0f, above = x> 1.0f;
  // A select without branches: a lane keeps its bits where neither mask is set, and takes -1.0 or
  // 1.0 where one is.
  x = floats((bits(x) & ~(below | above)) | (bits(Floats4{} - 1.0f) & below) |
             (bits(Floats4{} + 1.0f) & above));
  const Floats4 v = x * scale;
  const Ints4 whole = __builtin_convertvector(v, Ints4);
  const Floats4 fraction = v - __builtin_convertvector(whole, Floats4);
  // A comparison is -1 where it holds.
  const Ints4 r = whole - (fraction >= 0.5f) + (fraction <= -0.5f);
  const Ints4 over = r > top;
  return (r & ~over) | ((Ints4{} + top) & over);
}

}  // namespace

void floatToHost(const float* in, std::uint8_t* out, std::size_t count, unsigned bits) {
  const float scale = bits == 16 ? 32768.0f : 128.0f;
  const std::int32_t top = bits == 16 ? 32767 : 127;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Floats4 x;
    std::memcpy(&x, in + i, sizeof x);
    const Ints4 r = roundedSamples(x, scale, top);
    if (bits == 16 && std::endian::native == std::endian::little) {
      using Shorts4 = std::int16_t __attribute__((vector_size(8)));
      // The values already lie in [-32768, 32767], so narrowing cannot wrap.
      const Shorts4 narrow = __builtin_convertvector(r, Shorts4);
      std::memcpy(out + 2 * i, &narrow, sizeof narrow);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      const auto u = static_cast<std::uint16_t>(r[k]);
      if (bits == 16) {
        out[2 * (i + k)] = static_cast<std::uint8_t>(u);
        out[2 * (i + k) + 1] = static_cast<std::uint8_t>(u >> 8);
      } else {
        out[i + k] = static_cast<std::uint8_t>(r[k] + 128);
      }
    }
  }
  for (; i < count; ++i) {
    const std::int32_t r = roundedSample(in[i], scale, top);
    if (bits == 16) {
      out[2 * i] = static_cast<std::uint8_t>(r);
      out[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(r) >> 8);
    } else {
      out[i] = static_cast<std::uint8_t>(r + 128);
    }
  }
}

}  // namespace audioprocs::app

namespace audioprocs::app {

namespace {
// 2^31, so the lowest integer becomes exactly -1.0. floatToInt() and doubleToInt() scale by 2^31 -
// 1 instead, so -2147483648 comes back as -2147483647.
constexpr double IntScale = 2147483648.0;
// x times scale, rounded to nearest (ties to even), clipped to [-scale - 1, scale]; 0 for NaN.
template <typename Float>
std::int64_t scaledToInt(Float x, double scale) {
  const double v = static_cast<double>(x) * scale;
  if (v != v) return 0;
  if (v >= scale) return static_cast<std::int64_t>(scale);
  // With a scale of 32767, -1.0 gives -32767; only input beyond full scale, such as -1.5, gets to
  // -32768.
  if (v <= -scale - 1) return static_cast<std::int64_t>(-scale - 1);
  return std::llrint(v);
}
}  // namespace

void intToShort(const std::int32_t* in, std::int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(in[i] >> 16);
}

// The conversions that may work in place read and write through memcpy: the buffer holds samples
// of one type before and of another after, and each load must see what is there.
template <typename To, typename From, typename Convert>
void convertForward(const From* in, To* out, std::size_t count, Convert convert) {
  const auto* from = reinterpret_cast<const unsigned char*>(in);
  auto* to = reinterpret_cast<unsigned char*>(out);
  // In a shared buffer To must be no wider than From: result i then ends no further on than sample
  // i, which is already loaded.
  for (std::size_t i = 0; i < count; ++i) {
    From x;
    std::memcpy(&x, from + i * sizeof(From), sizeof x);
    const To y = convert(x);
    std::memcpy(to + i * sizeof(To), &y, sizeof y);
  }
}
// For a To wider than From. With two floats widened to doubles, sample 1 goes from bytes 4-7 to
// 8-15, then sample 0 from 0-3 to 0-7; going forward, the first store would cover sample 1 unread.
template <typename To, typename From, typename Convert>
void convertBackward(const From* in, To* out, std::size_t count, Convert convert) {
  const auto* from = reinterpret_cast<const unsigned char*>(in);
  auto* to = reinterpret_cast<unsigned char*>(out);
  for (std::size_t i = count; i-- > 0;) {
    From x;
    std::memcpy(&x, from + i * sizeof(From), sizeof x);
    const To y = convert(x);
    std::memcpy(to + i * sizeof(To), &y, sizeof y);
  }
}

void intToFloat(const std::int32_t* in, float* out, std::size_t count) {
  convertForward(in, out, count, [](std::int32_t x) {
    return static_cast<float>(static_cast<double>(x) / IntScale);
  });
}

void intToDouble(const std::int32_t* in, double* out, std::size_t count) {
  convertBackward(in, out, count, [](std::int32_t x) { return static_cast<double>(x) / IntScale; });
}

void floatToDouble(const float* in, double* out, std::size_t count) {
  convertBackward(in, out, count, [](float x) { return static_cast<double>(x); });
}

void doubleToFloat(const double* in, float* out, std::size_t count) {
  convertForward(in, out, count, [](double x) { return static_cast<float>(x); });
}

// scaledToInt() multiplies as a double, since a float cannot hold 2147483647 and would round it up
// past the range of the result.
void floatToInt(const float* in, std::int32_t* out, std::size_t count) {
  convertForward(in, out, count,
                 [](float x) { return static_cast<std::int32_t>(scaledToInt(x, 2147483647.0)); });
}

void doubleToInt(const double* in, std::int32_t* out, std::size_t count) {
  convertForward(in, out, count,
                 [](double x) { return static_cast<std::int32_t>(scaledToInt(x, 2147483647.0)); });
}

// Full scale is 32767 both ways here, so -1.0 gives -32767, whereas floatToHost() scales by 32768
// and gives -32768.
void floatToShort(const float* in, std::int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(scaledToInt(in[i], 32767.0));
}

void doubleToShort(const double* in, std::int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(scaledToInt(in[i], 32767.0));
}

void intToHost(const std::int32_t* in, std::uint8_t* out, std::size_t count, unsigned bits) {
  if (bits == 8) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((in[i] >> 24) + 128);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint16_t>(in[i] >> 16);
    out[2 * i] = static_cast<std::uint8_t>(v);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
}

void hostToInt(const std::uint8_t* in, std::int32_t* out, std::size_t count, unsigned bits) {
  if (bits == 8) {
    // Flipping the top bit turns the unsigned form into two's complement: 0 becomes -2147483648
    // and 128 becomes 0.
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[i] ^ 0x80u) << 24);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint32_t>(in[2 * i] | (in[2 * i + 1] << 8));
    out[i] = static_cast<std::int32_t>(v << 16);
  }
}

void shortToInt(const std::int16_t* in, std::int32_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(in[i]))
                                       << 16);
}

void roundToBits(std::int32_t* samples, std::size_t count, unsigned bits, bool dither,
                 std::uint32_t& state) {
  if (bits >= 32) return;
  const unsigned drop = 32 - bits;
  const std::int64_t half = std::int64_t{1} << (drop - 1);
  const std::int64_t step = std::int64_t{1} << drop;
  // The highest multiple of step that 32 bits hold. At 16 bits it is 0x7FFF0000, where 0x7FFFFFFF,
  // rounded up to 2^31, is brought back to.
  const std::int64_t top = std::int64_t{0x7FFFFFFF} - (step - 1);
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t v = samples[i];
    if (dither) {
      // Two uniform values of one step each: triangular noise of plus or minus one step.
      state = state * 1664525u + 1013904223u;
      // Bits 8 to 31 of the state, as the low bits of such a generator repeat after short periods.
      // The advanced state goes back to the caller, so handing it to the next block carries the
      // noise on.
      const std::int64_t a = static_cast<std::int64_t>(state >> 8) & ((std::int64_t{1} << 24) - 1);
      state = state * 1664525u + 1013904223u;
      const std::int64_t b = static_cast<std::int64_t>(state >> 8) & ((std::int64_t{1} << 24) - 1);
      v += ((a - b) * step) >> 24;
    }
    // Ties to even, as lrint rounds.
    const std::int64_t floor = v >> drop;  // an arithmetic shift: rounds toward negative infinity
    // As floor rounds down, rest is 0 to step - 1 for negative samples too: at 16 bits, -1 gives
    // floor -1 and rest 65535, and so rounds to 0.
    const std::int64_t rest = v - floor * step;
    std::int64_t q = floor;
    // At 16 bits, 32768 is a tie over floor 0, which is even, and stays at 0; 98304 is a tie over
    // floor 1 and goes up to 2 steps.
    if (rest > half || (rest == half && (floor & 1))) q = floor + 1;
    std::int64_t r = q * step;
    if (r > top) r = top;
    // Only dither can lead here: the lowest sample is itself a multiple of step.
    if (r < -2147483648LL) r = -2147483648LL;
    samples[i] = static_cast<std::int32_t>(r);
  }
}

void floatToIntOfBits(const double* in, std::int32_t* out, std::size_t count, unsigned bits) {
  // For 24 bits the scale is 8388607 and the shift 8, so 1.0 becomes 0x7FFFFF00.
  const double scale =
      bits >= 32 ? 2147483647.0 : static_cast<double>((std::int64_t{1} << (bits - 1)) - 1);
  const unsigned shift = bits >= 32 ? 0 : 32 - bits;
  convertForward(in, out, count, [scale, shift](double x) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(scaledToInt(x, scale)) << shift);
  });
}

void mixIntToMono(std::int32_t* samples, std::size_t frames, unsigned channels) {
  for (std::size_t f = 0; f < frames; ++f) {
    // Two full-scale samples already overflow 32 bits. The mean fits again: 1 and 2 give 1.5,
    // rounded to 2, while 0 and 1 give 0.5, rounded to 0.
    std::int64_t sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += samples[f * channels + c];
    samples[f] = static_cast<std::int32_t>(std::nearbyint(static_cast<double>(sum) / channels));
  }
}

void mixDoubleToMono(double* samples, std::size_t frames, unsigned channels) {
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += samples[f * channels + c];
    // The mean lies no further out than the loudest channel, so mixing brings in no clipping.
    samples[f] = sum / channels;
  }
}

}  // namespace audioprocs::app

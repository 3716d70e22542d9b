// The sample loops written for speed against plain references: the generic decoder of every
// stateless encoding over every 8- and 16-bit value, every G.711 code and a sweep of 24-bit,
// 32-bit and float values, in both byte orders and at lengths that leave a tail; and the
// rounding of floats to the host's 8- and 16-bit forms against the library's rule (nearest,
// ties away from zero, clipped, NaN silent) over a sweep that holds every kind of tie.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "app/Samples.h"
#include "core/G711Tables.h"
#include "formats/Codec.h"
#include "formats/G711.h"

namespace audioprocs {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct MemoryIn final : codec::DataIn {
  explicit MemoryIn(const Bytes& bytes) : data(bytes) {}
  const Bytes& data;
  std::size_t at = 0;
  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    const std::size_t n = std::min(count, data.size() - at);
    std::memcpy(into, data.data() + at, n);
    at += n;
    return n;
  }
  bool seekTo(std::uint64_t byte) override {
    at = static_cast<std::size_t>(byte);
    return byte <= data.size();
  }
};

// Everything the decoder of the layout makes of bytes, in pieces of an odd number of frames so
// that the vector loops' tails run too.
template <typename Sample>
std::vector<Sample> decodeAll(const codec::SampleLayout& layout, const Bytes& bytes) {
  std::unique_ptr<codec::Decoder> decoder = codec::makeSampleDecoder(layout);
  EXPECT_TRUE(decoder);
  std::vector<Sample> out;
  if (!decoder) return out;
  MemoryIn in(bytes);
  std::vector<Sample> block(1001);
  for (;;) {
    Result<std::size_t> got = decoder->decode(in, block.data(), block.size());
    EXPECT_TRUE(got);
    if (!got || *got == 0) break;
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return out;
}

// Linear samples of width bytes: what each one is, left-justified into 32 bits, assembled from
// its bytes one at a time.
std::int32_t referenceLinear(const std::uint8_t* at, std::size_t width, bool little, bool isUnsigned) {
  std::uint32_t v = 0;
  for (std::size_t b = 0; b < width; ++b) v = (v << 8) | at[little ? width - 1 - b : b];
  v <<= 8 * (4 - width);
  if (isUnsigned) v ^= 0x80000000u;
  return static_cast<std::int32_t>(v);
}

// Every value of 8 and 16 bits, and for 24 and 32 bits a sweep that steps over every byte value
// in every position, in an odd count.
Bytes linearSweep(std::size_t width) {
  Bytes bytes;
  if (width <= 2) {
    for (std::uint32_t v = 0; v < (1u << (8 * width)); ++v)
      for (std::size_t b = 0; b < width; ++b) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  } else {
    std::mt19937 random(width);
    for (std::uint32_t v = 0; v < 70001; ++v) {
      const std::uint32_t word = v < 256 * 4 ? (v % 256) << (8 * (v / 256)) : static_cast<std::uint32_t>(random());
      for (std::size_t b = 0; b < width; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
  }
  return bytes;
}

struct LinearCase {
  std::size_t width;
  bool little;
  bool isUnsigned;
};

class SampleKernelsLinear : public testing::TestWithParam<LinearCase> {};

TEST_P(SampleKernelsLinear, DecodesEveryValueAsItsBytesSay) {
  const LinearCase c = GetParam();
  codec::SampleLayout layout;
  layout.encoding = c.width == 1 ? Encoding::Pcm8 : c.width == 2 ? Encoding::Pcm16
                    : c.width == 3                              ? Encoding::Pcm24
                                                                : Encoding::Pcm32;
  layout.order = c.little ? codec::ByteOrder::Little : codec::ByteOrder::Big;
  layout.unsignedPcm = c.isUnsigned;
  layout.containerBytes = static_cast<std::uint16_t>(c.width);
  layout.channels = 1;
  const Bytes bytes = linearSweep(c.width);
  const std::vector<std::int32_t> decoded = decodeAll<std::int32_t>(layout, bytes);
  ASSERT_EQ(decoded.size(), bytes.size() / c.width);
  for (std::size_t i = 0; i < decoded.size(); ++i)
    ASSERT_EQ(decoded[i], referenceLinear(bytes.data() + i * c.width, c.width, c.little, c.isUnsigned))
        << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    EveryWidthAndOrder, SampleKernelsLinear,
    testing::Values(LinearCase{1, false, false}, LinearCase{1, false, true}, LinearCase{2, true, false},
                    LinearCase{2, false, false}, LinearCase{3, true, false}, LinearCase{3, false, false},
                    LinearCase{3, true, true}, LinearCase{4, true, false}, LinearCase{4, false, false}),
    [](const testing::TestParamInfo<LinearCase>& row) {
      return std::to_string(8 * row.param.width) + (row.param.little ? "Little" : "Big") +
             (row.param.isUnsigned ? "Unsigned" : "Signed");
    });

TEST(SampleKernels, DecodesEveryG711Code) {
  Bytes codes;
  for (int repeat = 0; repeat < 3; ++repeat)
    for (int code = 0; code < 256; ++code) codes.push_back(static_cast<std::uint8_t>(code));
  codes.push_back(0x55);  // an odd count
  for (Encoding encoding : {Encoding::MuLaw, Encoding::ALaw}) {
    codec::SampleLayout layout;
    layout.encoding = encoding;
    layout.channels = 1;
    const std::vector<std::int32_t> decoded = decodeAll<std::int32_t>(layout, codes);
    ASSERT_EQ(decoded.size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const int linear = encoding == Encoding::MuLaw ? g711::muLawToLinear16(codes[i])
                                                     : g711::aLawToLinear16(codes[i]);
      ASSERT_EQ(decoded[i], linear * 65536) << encodingName(encoding) << " code " << int{codes[i]};
    }
  }
}

template <typename Float>
void expectFloatsDecoded(bool little) {
  using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
  std::mt19937_64 random(sizeof(Float));
  std::vector<Bits> patterns;
  for (Float x : {Float(0), Float(-0.0), Float(1), Float(-1), Float(0.5), std::numeric_limits<Float>::infinity(),
                  std::numeric_limits<Float>::denorm_min(), std::numeric_limits<Float>::max()})
    patterns.push_back(std::bit_cast<Bits>(x));
  for (int i = 0; i < 50001; ++i) patterns.push_back(static_cast<Bits>(random()));
  Bytes bytes;
  for (Bits bits : patterns)
    for (std::size_t b = 0; b < sizeof(Bits); ++b)
      bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * (little ? b : sizeof(Bits) - 1 - b))));
  codec::SampleLayout layout;
  layout.encoding = sizeof(Float) == 4 ? Encoding::Float32 : Encoding::Float64;
  layout.order = little ? codec::ByteOrder::Little : codec::ByteOrder::Big;
  layout.channels = 1;
  const std::vector<Float> decoded = decodeAll<Float>(layout, bytes);
  ASSERT_EQ(decoded.size(), patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i)
    ASSERT_EQ(std::bit_cast<Bits>(decoded[i]), patterns[i]) << "sample " << i;
}

TEST(SampleKernels, DecodesFloatsBitForBitInBothOrders) {
  expectFloatsDecoded<float>(true);
  expectFloatsDecoded<float>(false);
  expectFloatsDecoded<double>(true);
  expectFloatsDecoded<double>(false);
}

// What the encoder of the layout writes for samples, handed over in pieces of an odd size (the
// encoder works in place where a stored sample is no wider than the one it comes from).
Bytes encodeAll(const codec::SampleLayout& layout, std::vector<std::int32_t> samples) {
  std::unique_ptr<codec::Encoder> encoder = codec::makeSampleEncoder(layout);
  EXPECT_TRUE(encoder);
  struct Collect final : codec::DataOut {
    Bytes bytes;
    Result<void> write(const std::uint8_t* from, std::size_t count) override {
      bytes.insert(bytes.end(), from, from + count);
      return {};
    }
  } out;
  if (!encoder) return {};
  for (std::size_t at = 0; at < samples.size(); at += 1001) {
    const std::size_t n = std::min<std::size_t>(1001, samples.size() - at);
    EXPECT_TRUE(encoder->encode(samples.data() + at, n, out));
  }
  EXPECT_TRUE(encoder->finish(out));
  return out.bytes;
}

TEST(SampleKernels, CompressesEvery16BitValueToG711AsTheSegmentSearchDoes) {
  std::vector<std::int32_t> samples;
  for (int v = -32768; v <= 32767; ++v)
    for (std::int32_t low : {0, 0x7FFF, 0x8000, 0xFFFF}) samples.push_back(v * 65536 + low);
  for (Encoding encoding : {Encoding::MuLaw, Encoding::ALaw}) {
    codec::SampleLayout layout;
    layout.encoding = encoding;
    layout.channels = 1;
    const Bytes codes = encodeAll(layout, samples);
    ASSERT_EQ(codes.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto sample = static_cast<std::int16_t>(samples[i] >> 16);
      const std::uint8_t want = encoding == Encoding::MuLaw ? codec::g711::linearToMuLaw(sample)
                                                            : codec::g711::linearToALaw(sample);
      ASSERT_EQ(codes[i], want) << encodingName(encoding) << " of " << sample;
    }
  }
}

TEST(SampleKernels, Encodes24BitSamplesByteForByteInBothOrders) {
  std::mt19937 random(24);
  std::vector<std::int32_t> samples;
  for (int i = 0; i < 70001; ++i) samples.push_back(static_cast<std::int32_t>(random()));
  for (bool little : {true, false})
    for (bool isUnsigned : {false, true}) {
      codec::SampleLayout layout;
      layout.encoding = Encoding::Pcm24;
      layout.order = little ? codec::ByteOrder::Little : codec::ByteOrder::Big;
      layout.unsignedPcm = isUnsigned;
      layout.containerBytes = 3;
      layout.channels = 1;
      const Bytes bytes = encodeAll(layout, samples);
      ASSERT_EQ(bytes.size(), 3 * samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(referenceLinear(bytes.data() + 3 * i, 3, little, isUnsigned),
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) & 0xFFFFFF00u))
            << (little ? "little" : "big") << (isUnsigned ? " unsigned" : "") << ", sample " << i;
    }
}

// The library's rule for a float sample in the host's form, written as plainly as it reads.
long referenceRounded(float x, unsigned bits) {
  if (std::isnan(x)) return 0;
  x = std::clamp(x, -1.0f, 1.0f);
  const long top = bits == 16 ? 32767 : 127;
  return std::clamp(std::lround(x * (bits == 16 ? 32768.0f : 128.0f)), -top - 1, top);
}

TEST(SampleKernels, RoundsFloatsToTheHostFormAsTheRuleSays) {
  std::vector<float> sweep = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, std::nanf(""),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.49999997f / 32768.0f};
  // Every tie of both scales and the floats on either side of it.
  for (int k = -32769; k <= 32769; ++k)
    for (float scale : {32768.0f, 128.0f}) {
      const float tie = (static_cast<float>(k) + 0.5f) / scale;
      sweep.push_back(tie);
      sweep.push_back(std::nextafter(tie, 2.0f));
      sweep.push_back(std::nextafter(tie, -2.0f));
      sweep.push_back(static_cast<float>(k) / scale);
    }
  std::mt19937 random(7);
  std::uniform_real_distribution<float> near(-1.1f, 1.1f);
  for (int i = 0; i < 100001; ++i) sweep.push_back(i % 2 ? near(random) : std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  for (unsigned bits : {16u, 8u}) {
    Bytes out(sweep.size() * (bits / 8u));
    app::floatToHost(sweep.data(), out.data(), sweep.size(), bits);
    for (std::size_t i = 0; i < sweep.size(); ++i) {
      const long want = referenceRounded(sweep[i], bits);
      const long got = bits == 16 ? static_cast<std::int16_t>(out[2 * i] | out[2 * i + 1] << 8)
                                  : static_cast<long>(out[i]) - 128;
      ASSERT_EQ(got, want) << bits << "-bit, sample " << i << " = " << sweep[i];
    }
  }
}

}  // namespace
}  // namespace audioprocs

// The kernel of every pair of sample forms against its scalar twin: the generic decoder of the
// first form, the writer's own conversions between 32-bit integers, floats and doubles, and the
// generic encoder of the second, over every 8- and 16-bit value and a sweep of 24-bit, 32-bit and
// float values (NaNs, infinities, subnormals, both zeros), out of place and in place, at lengths
// that leave a vector loop's tail; and which pairs have a kernel at all.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/Samples.h"
#include "formats/Codec.h"
#include "formats/SampleForms.h"

namespace audioprocs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using codec::Form;

constexpr const char* FormNames[] = {
    "U8",     "S8",        "S16Little", "S16Big",    "S24Little", "S24Big", "S32Little",
    "S32Big", "F32Little", "F32Big",    "F64Little", "F64Big",    "MuLaw",  "ALaw"};

std::string nameOf(Form form) {
  return FormNames[static_cast<std::size_t>(form)];
}

codec::SampleLayout layoutOf(Form form) {
  codec::SampleLayout layout;
  layout.channels = 1;
  const auto f = static_cast<std::size_t>(form);
  // The forms of two orders come in pairs, little-endian first.
  layout.order = f >= 2 && f < 12 && f % 2 == 1 ? codec::ByteOrder::Big : codec::ByteOrder::Little;
  switch (form) {
    case Form::U8:
    case Form::S8:
      layout.encoding = Encoding::Pcm8;
      layout.unsignedPcm = form == Form::U8;
      layout.containerBytes = 1;
      break;
    case Form::S16Little:
    case Form::S16Big:
      layout.encoding = Encoding::Pcm16;
      layout.containerBytes = 2;
      break;
    case Form::S24Little:
    case Form::S24Big:
      layout.encoding = Encoding::Pcm24;
      layout.containerBytes = 3;
      break;
    case Form::S32Little:
    case Form::S32Big:
      layout.encoding = Encoding::Pcm32;
      layout.containerBytes = 4;
      break;
    case Form::F32Little:
    case Form::F32Big:
      layout.encoding = Encoding::Float32;
      break;
    case Form::F64Little:
    case Form::F64Big:
      layout.encoding = Encoding::Float64;
      break;
    case Form::MuLaw:
      layout.encoding = Encoding::MuLaw;
      break;
    case Form::ALaw:
      layout.encoding = Encoding::ALaw;
      break;
  }
  return layout;
}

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

struct MemoryOut final : codec::DataOut {
  Bytes bytes;
  Result<void> write(const std::uint8_t* from, std::size_t count) override {
    bytes.insert(bytes.end(), from, from + count);
    return {};
  }
};

// Bytes of samples of the form: every value of one and two bytes; of wider forms a sweep that
// steps every byte value through every position, floats' special values, and random words.
Bytes sweepOf(Form form) {
  const std::size_t width = codec::formBytes(form);
  Bytes bytes;
  if (width <= 2) {
    for (std::uint32_t v = 0; v < (1u << (8 * width)); ++v)
      for (std::size_t b = 0; b < width; ++b)
        bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    return bytes;
  }
  std::mt19937_64 random(width);
  auto push = [&](std::uint64_t word) {
    for (std::size_t b = 0; b < width; ++b)
      bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
  };
  for (std::uint64_t v = 0; v < 256 * width; ++v) push((v % 256) << (8 * (v / 256)));
  const bool isFloat = form >= Form::F32Little && form <= Form::F64Big;
  if (isFloat && width == 4) {
    for (std::uint32_t special : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u, 0xFFA00000u,
                                  0x00000001u, 0x807FFFFFu, 0x80000000u, 0x3F800000u, 0xBF800000u})
      for (bool swapped : {false, true}) push(swapped ? __builtin_bswap32(special) : special);
  }
  if (isFloat && width == 8) {
    for (std::uint64_t special :
         {0x7FF0000000000000ull, 0x7FF8000000000000ull, 0x7FF0000000000001ull,
          0xFFF4000000000000ull, 0x0000000000000001ull, 0x8000000000000000ull,
          0x3FF0000000000000ull, 0x47EFFFFFE0000000ull, 0x36A0000000000000ull})
      for (bool swapped : {false, true}) push(swapped ? __builtin_bswap64(special) : special);
  }
  for (int i = 0; i < 70001; ++i) push(random());
  return bytes;
}

// What the writer made of these samples before the kernels: decoded by the generic decoder, taken
// to the encoder's type as the writer takes them (integers over their full scale to doubles,
// floats through doubles), encoded by the generic encoder.
Bytes twin(Form from, Form to, const Bytes& in) {
  std::unique_ptr<codec::Decoder> decoder = codec::makeSampleDecoder(layoutOf(from));
  std::unique_ptr<codec::Encoder> encoder = codec::makeSampleEncoder(layoutOf(to));
  EXPECT_TRUE(decoder && encoder);
  if (!decoder || !encoder) return {};
  const std::size_t count = in.size() / codec::formBytes(from);
  std::vector<double> work(count);  // room for any type
  MemoryIn source(in);
  Result<std::size_t> got = decoder->decode(source, work.data(), count);
  EXPECT_TRUE(got && *got == count);
  const codec::SampleType made = decoder->type();
  const codec::SampleType wanted = encoder->type();
  if (!(made == codec::SampleType::Int32 && wanted == codec::SampleType::Int32)) {
    if (made == codec::SampleType::Int32)
      app::intToDouble(reinterpret_cast<const std::int32_t*>(work.data()), work.data(), count);
    else if (made == codec::SampleType::Float32)
      app::floatToDouble(reinterpret_cast<const float*>(work.data()), work.data(), count);
    if (wanted == codec::SampleType::Float32)
      app::doubleToFloat(work.data(), reinterpret_cast<float*>(work.data()), count);
  }
  MemoryOut out;
  EXPECT_TRUE(encoder->encode(work.data(), count, out));
  return out.bytes;
}

struct Pair {
  Form from;
  Form to;
};

std::vector<Pair> everyPair() {
  std::vector<Pair> pairs;
  for (std::size_t f = 0; f < codec::FormCount; ++f)
    for (std::size_t t = 0; t < codec::FormCount; ++t)
      pairs.push_back({static_cast<Form>(f), static_cast<Form>(t)});
  return pairs;
}

// The pairs that have a kernel; the others are looked at below.
std::vector<Pair> kernelPairs() {
  std::vector<Pair> pairs;
  for (const Pair& p : everyPair())
    if (codec::formKernel(p.from, p.to)) pairs.push_back(p);
  return pairs;
}

class SampleFormKernel : public testing::TestWithParam<Pair> {};

TEST_P(SampleFormKernel, MakesWhatTheDecoderAndEncoderMakeOfEverySample) {
  const auto [from, to] = GetParam();
  const codec::FormKernel kernel = codec::formKernel(from, to);
  const Bytes in = sweepOf(from);
  const Bytes expected = twin(from, to, in);
  const std::size_t inBytes = codec::formBytes(from);
  const std::size_t outBytes = codec::formBytes(to);
  const std::size_t count = in.size() / inBytes;
  ASSERT_EQ(expected.size(), count * outBytes);
  // In pieces of an odd number of samples, into room with guard bytes on both sides.
  Bytes out(count * outBytes + 64, 0xA5);
  for (std::size_t at = 0; at < count; at += 1001) {
    const std::size_t n = std::min<std::size_t>(1001, count - at);
    kernel(in.data() + at * inBytes, out.data() + 32 + at * outBytes, n);
  }
  for (std::size_t i = 0; i < 32; ++i) {
    ASSERT_EQ(out[i], 0xA5) << "wrote before its room";
    ASSERT_EQ(out[out.size() - 1 - i], 0xA5) << "wrote past its room";
  }
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(0,
              std::memcmp(out.data() + 32 + i * outBytes, expected.data() + i * outBytes, outBytes))
        << "sample " << i << " of " << nameOf(from) << " to " << nameOf(to);
  if (outBytes > inBytes) return;
  // In place, as a block read where it goes is changed there.
  Bytes inPlace = in;
  kernel(inPlace.data(), inPlace.data(), count);
  inPlace.resize(count * outBytes);
  ASSERT_EQ(inPlace, expected) << "in place";
}

INSTANTIATE_TEST_SUITE_P(EveryPairWithAKernel, SampleFormKernel, testing::ValuesIn(kernelPairs()),
                         [](const testing::TestParamInfo<Pair>& row) {
                           return nameOf(row.param.from) + "To" + nameOf(row.param.to);
                         });

// The pairs that have a kernel: every form to itself, integers to integers as wide or wider, any
// integer or G.711 code to floats, floats to floats, G.711 to 16 bits or more; none that must
// round, clip or compress.
TEST(SampleFormKernels, ExistWhereThePassIsExactAndNowhereElse) {
  auto precision = [](Form form) {
    return form == Form::MuLaw || form == Form::ALaw ? 16
                                                     : 8 * static_cast<int>(codec::formBytes(form));
  };
  auto isFloat = [](Form form) { return form >= Form::F32Little && form <= Form::F64Big; };
  auto isG711 = [](Form form) { return form == Form::MuLaw || form == Form::ALaw; };
  for (const Pair& p : everyPair()) {
    bool expected = false;
    if (isG711(p.to))
      expected = false;
    else if (isFloat(p.to))
      expected = true;
    else
      expected = !isFloat(p.from) && precision(p.to) >= precision(p.from);
    EXPECT_EQ(codec::formKernel(p.from, p.to) != nullptr, expected)
        << nameOf(p.from) << " to " << nameOf(p.to);
  }
  // G.711 reaches itself only through the compressor, which does not give back every code.
  EXPECT_EQ(codec::formKernel(Form::MuLaw, Form::MuLaw), nullptr);
}

TEST(SampleFormKernels, NameTheFormOfEveryStatelessLayout) {
  for (std::size_t f = 0; f < codec::FormCount; ++f) {
    const auto form = static_cast<Form>(f);
    EXPECT_EQ(codec::formOf(layoutOf(form)), form) << nameOf(form);
  }
  codec::SampleLayout packets = layoutOf(Form::S16Big);
  packets.blockBytes = 34;
  EXPECT_FALSE(codec::formOf(packets));
  codec::SampleLayout planar = layoutOf(Form::S8);
  planar.planar = true;
  EXPECT_FALSE(codec::formOf(planar));
  codec::SampleLayout wideUnsigned = layoutOf(Form::S16Little);
  wideUnsigned.unsignedPcm = true;
  EXPECT_FALSE(codec::formOf(wideUnsigned));
  EXPECT_EQ(codec::hostFormOf(8), Form::U8);
  EXPECT_EQ(codec::hostFormOf(16), Form::S16Little);
}

}  // namespace
}  // namespace audioprocs

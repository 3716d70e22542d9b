// The kernel of every pair of sample forms against its scalar twin: the generic decoder of the
// first form, the writer's own conversions between 32-bit integers, floats and doubles, and the
// generic encoder of the second, over every 8- and 16-bit value and a sweep of 24-bit, 32-bit and
// float values (NaNs, infinities, subnormals, both zeros), out of place and in place, at lengths
// that leave a vector loop's tail; and which pairs have a kernel at all. The typed reads (shorts,
// ints, floats, doubles) of every form, and of the module's host forms, against what the decoder
// and the library's conversions of its type make of the same samples.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Samples.h"
#include "audioprocs/AudioStream.h"
#include "common/TempFiles.h"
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


// ---- typed reads

// A typed read's samples as bytes, for a comparison bit for bit (NaNs too).
struct TypedSamples {
  Bytes shorts, ints, floats, doubles;
};

template <typename T>
Bytes bytesOf(const std::vector<T>& values) {
  Bytes bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// What each typed read makes of samples in the decoder's own type: the library's conversion of
// that type to the caller's (16-bit integers truncated, floats rounded and clipped to integers).
TypedSamples typedTwin(codec::SampleType made, const void* work, std::size_t count) {
  std::vector<std::int16_t> s(count);
  std::vector<std::int32_t> i(count);
  std::vector<float> f(count);
  std::vector<double> d(count);
  if (made == codec::SampleType::Int32) {
    const auto* w = static_cast<const std::int32_t*>(work);
    app::intToShort(w, s.data(), count);
    std::memcpy(i.data(), w, count * sizeof *w);
    app::intToFloat(w, f.data(), count);
    app::intToDouble(w, d.data(), count);
  } else if (made == codec::SampleType::Float32) {
    const auto* w = static_cast<const float*>(work);
    app::floatToShort(w, s.data(), count);
    app::floatToInt(w, i.data(), count);
    std::memcpy(f.data(), w, count * sizeof *w);
    app::floatToDouble(w, d.data(), count);
  } else {
    const auto* w = static_cast<const double*>(work);
    app::doubleToShort(w, s.data(), count);
    app::doubleToInt(w, i.data(), count);
    app::doubleToFloat(w, f.data(), count);
    std::memcpy(d.data(), w, count * sizeof *w);
  }
  return {bytesOf(s), bytesOf(i), bytesOf(f), bytesOf(d)};
}

// Every typed read of a stream opened by open(), in pieces of an odd number of frames to the end.
TypedSamples readTyped(const std::function<std::unique_ptr<app::InputStream>()>& open,
                       std::size_t count) {
  TypedSamples out;
  auto readAll = [&]<typename T>(Bytes& into, Result<std::size_t> (app::InputStream::*read)(
                                                    T*, std::size_t)) {
    std::unique_ptr<app::InputStream> in = open();
    if (!in) return;
    std::vector<T> values(count + 7);
    std::size_t done = 0;
    for (;;) {
      Result<std::size_t> got = ((*in).*read)(values.data() + done, 1001);
      ASSERT_TRUE(got) << got.failure().message;
      if (*got == 0) break;
      done += *got;
      ASSERT_LE(done, count);
    }
    values.resize(done);
    into = bytesOf(values);
  };
  readAll(out.shorts, &app::InputStream::readShort);
  readAll(out.ints, &app::InputStream::readInt);
  readAll(out.floats, &app::InputStream::readFloat);
  readAll(out.doubles, &app::InputStream::readDouble);
  return out;
}

void expectSame(const TypedSamples& got, const TypedSamples& expected, const std::string& what) {
  EXPECT_TRUE(got.shorts == expected.shorts) << what << ": shorts";
  EXPECT_TRUE(got.ints == expected.ints) << what << ": ints";
  EXPECT_TRUE(got.floats == expected.floats) << what << ": floats";
  EXPECT_TRUE(got.doubles == expected.doubles) << what << ": doubles";
}

class TypedRead : public testing::TestWithParam<Form> {};

// Raw samples of the form in memory, read by the library's generic decoder.
TEST_P(TypedRead, GivesWhatTheDecoderAndTheConversionsMakeOfEverySample) {
  const Form form = GetParam();
  const Bytes in = sweepOf(form);
  const codec::SampleLayout layout = layoutOf(form);
  const std::size_t count = in.size() / codec::formBytes(form);
  std::unique_ptr<codec::Decoder> decoder = codec::makeSampleDecoder(layout);
  ASSERT_TRUE(decoder);
  std::vector<double> work(count);
  MemoryIn source(in);
  Result<std::size_t> decoded = decoder->decode(source, work.data(), count);
  ASSERT_TRUE(decoded && *decoded == count);
  const TypedSamples expected = typedTwin(decoder->type(), work.data(), count);
  app::OpenOptions options;
  options.kind = app::InputKind::Raw;
  options.raw = {.sampleRate = 8000,
                 .channels = 1,
                 .encoding = layout.encoding,
                 .bigEndian = layout.order == codec::ByteOrder::Big,
                 .unsigned8 = form == Form::U8};
  const TypedSamples got = readTyped(
      [&]() -> std::unique_ptr<app::InputStream> {
        auto opened = app::InputStream::open(app::InputSource::memory(in, "sweep"), options);
        EXPECT_TRUE(opened) << opened.failure().message;
        return opened ? std::move(*opened) : nullptr;
      },
      count);
  expectSame(got, expected, nameOf(form));
}

INSTANTIATE_TEST_SUITE_P(EveryForm, TypedRead,
                         testing::ValuesIn([] {
                           std::vector<Form> forms;
                           for (std::size_t f = 0; f < codec::FormCount; ++f)
                             forms.push_back(static_cast<Form>(f));
                           return forms;
                         }()),
                         [](const testing::TestParamInfo<Form>& row) { return nameOf(row.param); });

// AU files of every 8- and 16-bit value, which the module reads: its host form (8-bit offset
// binary, 16-bit little-endian) taken to each type as the library's host conversions take it.
TEST(TypedRead, OfTheModulesHostFormsGivesWhatTheHostConversionsMake) {
  testfiles::TempDir dir;
  for (const unsigned bits : {8u, 16u}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit AU");
    const std::size_t count = std::size_t{1} << bits;
    Bytes file = {'.', 's', 'n', 'd', 0, 0, 0, 24};
    auto be32 = [&](std::uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(count * bits / 8));
    be32(bits == 8 ? 2 : 3);  // linear 8 or 16 bits
    be32(8000);
    be32(1);
    for (std::uint32_t v = 0; v < count; ++v) {
      if (bits == 16) file.push_back(static_cast<std::uint8_t>(v >> 8));
      file.push_back(static_cast<std::uint8_t>(v));
    }
    const std::string path = dir.file("every-" + std::to_string(bits) + ".au");
    ASSERT_TRUE(testfiles::writeWholeFile(path, file));
    auto open = [&]() -> std::unique_ptr<app::InputStream> {
      auto opened = app::InputStream::open(app::InputSource::file(path));
      EXPECT_TRUE(opened) << opened.failure().message;
      return opened ? std::move(*opened) : nullptr;
    };
    std::unique_ptr<app::InputStream> host = open();
    ASSERT_TRUE(host);
    ASSERT_FALSE(host->info().handler.empty()) << "read by " << host->info().reader;
    ASSERT_EQ(host->info().bitsPerSample, bits);
    Bytes hostBytes(count * bits / 8);
    Result<std::size_t> got = host->readFrames(hostBytes.data(), count);
    ASSERT_TRUE(got && *got == count);
    std::vector<std::int16_t> s(count);
    std::vector<std::int32_t> i(count);
    std::vector<float> f(count);
    std::vector<double> d(count);
    if (bits == 16)
      std::memcpy(s.data(), hostBytes.data(), hostBytes.size());
    else
      app::unsignedToShort(s.data(), hostBytes.data(), count);
    app::hostToInt(hostBytes.data(), i.data(), count, bits);
    app::hostToFloat(f.data(), hostBytes.data(), count, bits);
    app::intToDouble(i.data(), d.data(), count);
    expectSame(readTyped(open, count), {bytesOf(s), bytesOf(i), bytesOf(f), bytesOf(d)},
               std::to_string(bits) + "-bit host form");
  }
}

}  // namespace
}  // namespace audioprocs

// The raw codec: no header to find or write, a layout for every stateless encoding in either byte
// order; what it writes read by sox and python-soundfile told the same layout.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codecs/CodecHarness.h"
#include "formats/Codecs.h"
#include "formats/G711.h"
#include "formats/raw/RawCodec.h"

namespace audioprocs::codectest {
namespace {

using testfiles::TempDir;

// The twelve bytes are the opening of a RIFF/WAVE file, which a probe that looked at content could
// take for something it knows. Even so the probe gives 0 and parse fails, so a raw layout has to
// come from the caller.
TEST(RawCodec, HasNoHeaderToFind) {
  const Bytes anything = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(RawCodec.probe(anything, "x.raw"), 0);
  Result<StreamLayout> parsed = RawCodec.parse(viewOf(anything));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.failure().code, ErrUnrecognised);
  EXPECT_EQ(parsed.failure().message, "raw samples have no header: they are read with a layout given");
  WriteLayout layout;
  layout.samples = *RawCodec.layoutFor(Encoding::Pcm8, 1, true);
  // An odd byte count is the case in which a chunked format would add a pad byte, so the empty
  // trailer below shows that raw output ends with its last sample.
  layout.dataBytes = 3;
  EXPECT_TRUE(RawCodec.header(layout)->empty());
  EXPECT_TRUE(RawCodec.trailer(layout).empty()) << "no pad byte: raw is no chunk";
}

// Signed bytes are asked for through rawSampleLayout and its signedPcm8 flag; layoutFor gives
// unsigned ones. The rest of the test covers layouts that must be refused, starting with one of
// zero channels.
TEST(RawCodec, Pcm8IsUnsignedUnlessAsked) {
  Result<SampleLayout> host = RawCodec.layoutFor(Encoding::Pcm8, 2, false);
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->unsignedPcm);
  Result<SampleLayout> signedBytes = rawSampleLayout({.encoding = Encoding::Pcm8, .channels = 2, .signedPcm8 = true});
  ASSERT_TRUE(signedBytes);
  EXPECT_FALSE(signedBytes->unsignedPcm);
  EXPECT_FALSE(RawCodec.layoutFor(Encoding::Pcm16, 0, true));
  // These ADPCM encodings decode each code with state carried over from earlier ones, so a plain
  // sample layout can't describe them. The refusal must contain the encoding's name, not just
  // fail.
  for (Encoding stateful : {Encoding::Ima4, Encoding::G721, Encoding::G723_24, Encoding::G723_40}) {
    Result<SampleLayout> layout = RawCodec.layoutFor(stateful, 1, true);
    ASSERT_FALSE(layout);
    EXPECT_NE(layout.failure().message.find(encodingName(stateful)), std::string::npos);
  }
}

// One row gives the same layout three times: as our own request, as sox's options and as
// python-soundfile's subtype. The three must agree, or the peers read the bytes differently from
// how they were written.
struct RawCase {
  friend void PrintTo(const RawCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  Encoding encoding;
  bool littleEndian;
  bool signedPcm8;
  const char* soxType;        // sox's words for the layout; null where sox holds it in less
  const char* soundfileType;  // python-soundfile's subtype
};

// Makes samples that survive encoding without loss, so that the tests can compare for equality.
// Integer encodings use the full 32-bit scale with the bits they can't hold cleared: for Pcm8,
// 0x12345678 becomes 0x12000000. The fixed seed gives the same samples on each run.
std::vector<double> exactSamples(Encoding encoding, std::size_t count) {
  std::mt19937 random(5);
  std::vector<double> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto r = static_cast<std::int32_t>(random());
    switch (encoding) {
      case Encoding::Pcm8: samples[i] = r & ~0xFFFFFF; break;
      case Encoding::Pcm16: samples[i] = r & ~0xFFFF; break;
      case Encoding::Pcm24: samples[i] = r & ~0xFF; break;
      case Encoding::Pcm32: samples[i] = r; break;
      // Scaling by 2^-31 brings the integer to the range -1 to 1. Rounding to float here, before
      // the value is kept as a double, means that a Float32 file can give back exactly what is
      // expected.
      case Encoding::Float32: samples[i] = static_cast<float>(std::ldexp(r, -31)); break;
      // The factor fills mantissa bits that a 31-bit fraction would leave at zero, so a path that
      // went through float or 32-bit integers would show up as a difference.
      case Encoding::Float64: samples[i] = std::ldexp(r, -31) * 0.999; break;
      // Values are taken from the decode table, so each one has a code that gives it back. With
      // 1554 samples the index passes through all 256 codes at least six times; the factor 65536
      // lifts 16-bit values to the 32-bit scale.
      case Encoding::MuLaw: samples[i] = codec::g711::MuLawToLinear[i % 256] * 65536.0; break;
      case Encoding::ALaw: samples[i] = codec::g711::ALawToLinear[i % 256] * 65536.0; break;
      default: break;
    }
  }
  return samples;
}

class RawLayouts : public ::testing::TestWithParam<RawCase> {};

// Encodes 777 stereo frames, writes the bare bytes to a file and compares three decodes with the
// original samples: our own, python-soundfile's and, where the row has options for it, sox's.
TEST_P(RawLayouts, WrittenAsThePeersReadThatLayout) {
  const RawCase& c = GetParam();
  if (const std::string missing = peers::firstMissingTool({"sox", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  const std::uint16_t channels = 2;
  Result<SampleLayout> layout = rawSampleLayout(
      {.encoding = c.encoding, .channels = channels, .littleEndian = c.littleEndian, .signedPcm8 = c.signedPcm8});
  ASSERT_TRUE(layout) << layout.failure().message;
  std::unique_ptr<Encoder> encoder = makeSampleEncoder(*layout);
  std::unique_ptr<Decoder> decoder = makeSampleDecoder(*layout);
  ASSERT_TRUE(encoder && decoder) << "the generic codec holds every raw layout";
  const std::vector<double> samples = exactSamples(c.encoding, 2 * 777);
  // Eight bytes a sample is room for the widest type an encoder may ask for; four-byte types fill
  // just the first half.
  std::vector<std::uint8_t> buffer(samples.size() * 8);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The encoder's own input type decides how the buffer is packed, not the encoding in the row.
    // The offset must follow the same type: 8 * i for doubles, 4 * i for floats and integers.
    if (encoder->type() == SampleType::Float64) {
      std::memcpy(&buffer[8 * i], &samples[i], 8);
    } else if (encoder->type() == SampleType::Float32) {
      const auto f = static_cast<float>(samples[i]);
      std::memcpy(&buffer[4 * i], &f, 4);
    } else {
      const auto v = static_cast<std::int32_t>(samples[i]);
      std::memcpy(&buffer[4 * i], &v, 4);
    }
  }
  MemoryOut out;
  // The count is in frames: 777 frames of two channels are the 1554 samples in the buffer.
  ASSERT_TRUE(encoder->encode(buffer.data(), 777, out));
  TempDir dir;
  const std::string path = dir.file("ours.raw");
  ASSERT_TRUE(testfiles::writeWholeFile(path, out.bytes));

  // With no header to parse, the stream's description is filled in by hand from the layout that
  // was written and the number of bytes that came out.
  StreamLayout stream;
  stream.samples = *layout;
  stream.dataBytes = out.bytes.size();
  EXPECT_EQ(decodeAll(RawCodec, stream, out.bytes).samples, samples) << "our own read";

  // Float encodings are fetched as doubles and the others as int32, where python-soundfile puts
  // narrower samples in the top bits. Both match the scale of exactSamples, so no conversion is
  // needed before comparing.
  const bool asFloat = isFloat(c.encoding);
  const std::string soundfile =
      std::string("/usr/bin/python3 -c \"import soundfile as sf, sys; d, _ = sf.read(sys.argv[1], dtype='") +
      (asFloat ? "float64" : "int32") + "', format='RAW', subtype='" + c.soundfileType + "', endian='" +
      (c.littleEndian ? "LITTLE" : "BIG") +
      "', samplerate=8000, channels=2); sys.stdout.buffer.write(d.tobytes())\" " + peers::shellQuoted(path);
  Ran ran = run(soundfile, dir);
  ASSERT_TRUE(ran.ok) << ran.err;
  std::vector<double> theirs;
  // The step is the size of one value in the peer's output, and the condition stops before a value
  // that isn't there in full.
  for (std::size_t i = 0; i + (asFloat ? 8 : 4) <= ran.out.size(); i += asFloat ? 8 : 4) {
    if (asFloat) {
      double v;
      std::memcpy(&v, &ran.out[i], 8);
      theirs.push_back(v);
    } else {
      std::int32_t v;
      std::memcpy(&v, &ran.out[i], 4);
      theirs.push_back(v);
    }
  }
  EXPECT_EQ(firstDifference(theirs, samples), "") << "python-soundfile";
  if (!c.soxType) return;
  // The rate and channels are given as options because the file can't tell sox either. Output as
  // s32 scales narrower samples up, so the 8-bit value 0x12 arrives as 0x12000000, as in
  // exactSamples.
  ran = run(std::string("sox -t raw -r 8000 -c 2 ") + c.soxType + " " + peers::shellQuoted(path) + " -t s32 -", dir);
  ASSERT_TRUE(ran.ok) << ran.err;
  std::vector<double> sox;
  for (std::size_t i = 0; i + 4 <= ran.out.size(); i += 4) {
    std::int32_t v;
    std::memcpy(&v, &ran.out[i], 4);
    sox.push_back(v);
  }
  EXPECT_EQ(firstDifference(sox, samples), "") << "sox";
}

// Multi-byte encodings appear once in each byte order. For the one-byte encodings the order flag
// has nothing to swap, so MuLaw and ALaw have a single row each. The row names become test names,
// so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RawLayouts,
    ::testing::Values(RawCase{"Unsigned8", Encoding::Pcm8, true, false, "-e unsigned -b 8", "PCM_U8"},
                      RawCase{"Signed8", Encoding::Pcm8, true, true, "-e signed -b 8", "PCM_S8"},
                      RawCase{"Pcm16Little", Encoding::Pcm16, true, false, "-e signed -b 16 -L", "PCM_16"},
                      RawCase{"Pcm16Big", Encoding::Pcm16, false, false, "-e signed -b 16 -B", "PCM_16"},
                      RawCase{"Pcm24Little", Encoding::Pcm24, true, false, "-e signed -b 24 -L", "PCM_24"},
                      RawCase{"Pcm24Big", Encoding::Pcm24, false, false, "-e signed -b 24 -B", "PCM_24"},
                      RawCase{"Pcm32Little", Encoding::Pcm32, true, false, "-e signed -b 32 -L", "PCM_32"},
                      RawCase{"Pcm32Big", Encoding::Pcm32, false, false, "-e signed -b 32 -B", "PCM_32"},
                      RawCase{"Float32Little", Encoding::Float32, true, false, nullptr, "FLOAT"},
                      RawCase{"Float32Big", Encoding::Float32, false, false, nullptr, "FLOAT"},
                      RawCase{"Float64Little", Encoding::Float64, true, false, nullptr, "DOUBLE"},
                      RawCase{"Float64Big", Encoding::Float64, false, false, nullptr, "DOUBLE"},
                      RawCase{"MuLaw", Encoding::MuLaw, true, false, "-e mu-law -b 8", "ULAW"},
                      RawCase{"ALaw", Encoding::ALaw, false, false, "-e a-law -b 8", "ALAW"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace audioprocs::codectest

// The IFF voice codecs (8SVX and 16SV): mono and stereo (CHAN 6, the left channel's samples then
// the right's) and Fibonacci-delta, built in code and written by sox and python-soundfile, decoded
// as ffmpeg and sox decode them; what we write read back by sox, ffmpeg and python-soundfile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "codecs/CodecHarness.h"
#include "common/ChunkBuilder.h"
#include "formats/Codecs.h"
#include "formats/svx/Fibonacci.h"

namespace audioprocs::codectest {
namespace {

using chunktest::ChunkBuilder;
using testfiles::TempDir;

// A VHDR body: the sample counts, the rate, one octave, the compression code, full volume.
Bytes vhdrBody(std::uint16_t rate, std::uint8_t compression = 0, std::uint32_t oneShot = 0) {
  ChunkBuilder b;
  // The fields add up to the 20 bytes of a VHDR: three 32-bit counts, a 16-bit rate, two single
  // bytes and a 32-bit volume, where 0x10000 is 1.0 in 16.16 fixed point. With oneShot left at 0,
  // the frame counts expected below must come from the size of BODY.
  b.be32(oneShot).be32(0).be32(0).be16(rate).u8(1).u8(compression).be32(0x10000);
  return b.bytes();
}
// A CHAN chunk's body is one big-endian 32-bit number; this makes it.
Bytes word(std::uint32_t value) { return ChunkBuilder().be32(value).bytes(); }

// The array reference accepts just a four-character literal with its terminator, so a form type of
// the wrong length doesn't compile. Without a chan value no CHAN chunk is written at all, and when
// there is one it goes before BODY, where it counts.
Bytes voiceFile(const char (&type)[5], const Bytes& body, std::uint16_t rate = 8000,
                std::uint8_t compression = 0, std::optional<std::uint32_t> chan = std::nullopt) {
  ChunkBuilder b;
  b.form(type).chunk("VHDR", vhdrBody(rate, compression));
  if (chan) b.chunk("CHAN", word(*chan));
  b.chunk("BODY", body);
  return b.bytes();
}

// Brings signed 8-bit samples to the 32-bit scale the decoders deliver by multiplying by 2^24: the
// byte 0xFF is -1 and becomes -16777216.
std::vector<double> asSamples8(const Bytes& bytes) {
  std::vector<double> out;
  for (std::uint8_t b : bytes) out.push_back(static_cast<std::int8_t>(b) * 16777216.0);
  return out;
}

// --- refusals, by name -------------------------------------------------------------------------

struct RefusalCase {
  // gtest shows a parameter through this function, so a failing case appears under its name and
  // not as a dump of the file's bytes.
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  // Chooses the codec that is asked, not the kind of file: SixteenAsEight hands a 16SV file to the
  // 8SVX codec.
  bool sixteen;
  Bytes file;
  std::int32_t code;
  // Looked for inside the failure message, so a row may give just the part that matters to it.
  std::string words;
};

// Two kinds of refusal are kept apart. A form of another type is ErrUnrecognised, which leaves it
// to some other codec; a voice file of the right type that can't be decoded is ErrUnsupported,
// with the reason in words. EndsInsideVhdr declares 20 bytes of VHDR and holds 8.
std::vector<RefusalCase> refusalCases() {
  const Bytes samples(40, 3);
  return {
      {"NoVhdr", false, ChunkBuilder().form("8SVX").chunk("BODY", samples).bytes(), ErrUnsupported,
       "8SVX without a VHDR chunk (its voice header) is not read"},
      {"NoBody", false, ChunkBuilder().form("8SVX").chunk("VHDR", vhdrBody(8000)).bytes(), ErrUnsupported,
       "8SVX without a BODY chunk (its samples) is not read"},
      {"EndsInsideVhdr", false, ChunkBuilder().form("8SVX").id("VHDR").be32(20).be32(0).be32(0).bytes(),
       ErrUnsupported, "8SVX whose file ends inside its VHDR chunk is not read"},
      {"Exponential", false, voiceFile("8SVX", samples, 8000, 2), ErrUnsupported,
       "8SVX with a compressed BODY (compression 2, exponential) is not read (only uncompressed "
       "and Fibonacci-delta 8SVX)"},
      {"UnknownCompression", false, voiceFile("8SVX", samples, 8000, 7), ErrUnsupported,
       "8SVX with a compressed BODY (compression 7) is not read"},
      {"Fibonacci16sv", true, voiceFile("16SV", samples, 8000, 1), ErrUnsupported,
       "16SV with a compressed BODY (compression 1, Fibonacci-delta) is not read (only uncompressed 16SV)"},
      {"AnotherForm", false, ChunkBuilder().form("AIFF").chunk("COMM", Bytes(18, 0)).bytes(), ErrUnrecognised,
       "not an IFF 8SVX file"},
      {"SixteenAsEight", false, voiceFile("16SV", samples), ErrUnrecognised, "not an IFF 8SVX file"},
      {"EightAsSixteen", true, voiceFile("8SVX", samples), ErrUnrecognised, "not an IFF 16SV file"},
  };
}

class SvxRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Parses each file with the codec the row names and checks both the code and the words, since a
// caller may act on the first and a user reads the second.
TEST_P(SvxRefusal, SaysWhatTheFileIs) {
  const RefusalCase& c = GetParam();
  const Codec& codec = c.sixteen ? Svx16Codec : SvxCodec;
  Result<StreamLayout> parsed = codec.parse(viewOf(c.file));
  ASSERT_FALSE(parsed) << "read a file that should be refused";
  EXPECT_EQ(parsed.failure().code, c.code);
  EXPECT_NE(parsed.failure().message.find(c.words), std::string::npos) << parsed.failure().message;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SvxRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// The form type alone decides the score: each codec gives 0 to the other's files, and the last
// line shows that an .8svx name doesn't help an AIFF form.
TEST(SvxProbe, EachRowKnowsItsFormType) {
  const Bytes eight = voiceFile("8SVX", Bytes(4, 0));
  const Bytes sixteen = voiceFile("16SV", Bytes(4, 0));
  EXPECT_EQ(SvxCodec.probe(eight, ""), 100);
  EXPECT_EQ(SvxCodec.probe(sixteen, ""), 0);
  EXPECT_EQ(Svx16Codec.probe(sixteen, ""), 100);
  EXPECT_EQ(Svx16Codec.probe(eight, ""), 0);
  EXPECT_EQ(SvxCodec.probe(ChunkBuilder().form("AIFF").bytes(), "x.8svx"), 0);
}

// --- what a header says, built in code ---------------------------------------------------------

struct LayoutCase {
  friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  bool sixteen;
  Bytes file;
  std::uint16_t channels;
  // Frames for each channel, worked out from the size of BODY, the channel count, the sample width
  // and the compression.
  std::uint64_t frames;
  bool planar;
  bool fibonacci;
  // In these rows it is true for uncompressed one-channel 8SVX, wherever its BODY stands, and
  // false for stereo, Fibonacci-delta and 16SV.
  bool moduleReadsExactly;
};

// The frame counts follow from the body sizes. Plain stereo of 101 bytes gives 101 / 2 = 50 frames
// and drops the odd byte. Fibonacci-delta spends two bytes of each part on the pad and the first
// value, then makes two frames a byte: (101 - 2) * 2 = 198 in mono, (50 - 2) * 2 = 96 in stereo.
// 16SV stereo of 100 bytes gives 100 / 2 / 2 = 25.
std::vector<LayoutCase> layoutCases() {
  const Bytes body = chunktest::ramp(101);
  return {
      {"MonoPlain", false, voiceFile("8SVX", body), 1, 101, false, false, true},
      {"ChanRightIsOneChannel", false, voiceFile("8SVX", body, 8000, 0, 2), 1, 101, false, false, true},
      {"ChanLeftIsOneChannel", false, voiceFile("8SVX", body, 8000, 0, 4), 1, 101, false, false, true},
      {"ChanBothIsStereo", false, voiceFile("8SVX", chunktest::ramp(100), 8000, 0, 6), 2, 50, true, false, false},
      {"StereoOddBodyDropsTheLastByte", false, voiceFile("8SVX", body, 8000, 0, 6), 2, 50, true, false, false},
      {"BodyBeforeVhdr", false,
       ChunkBuilder().form("8SVX").chunk("BODY", body).chunk("VHDR", vhdrBody(8000)).bytes(), 1, 101, false,
       false, true},
      {"FibonacciMono", false, voiceFile("8SVX", body, 8000, 1), 1, 198, false, true, false},
      {"FibonacciStereo", false, voiceFile("8SVX", chunktest::ramp(100), 8000, 1, 6), 2, 96, true, true, false},
      {"SixteenMono", true, voiceFile("16SV", chunktest::ramp(100)), 1, 50, false, false, false},
      {"SixteenStereo", true, voiceFile("16SV", chunktest::ramp(100), 8000, 0, 6), 2, 25, true, false, false},
  };
}

class SvxLayout : public ::testing::TestWithParam<LayoutCase> {};

// Checks what parse reports, then decodes the whole body to see that the decoder delivers as many
// samples as the header's frame count promised.
TEST_P(SvxLayout, ChannelsFramesAndWhoReadsThem) {
  const LayoutCase& c = GetParam();
  const Codec& codec = c.sixteen ? Svx16Codec : SvxCodec;
  Result<StreamLayout> parsed = codec.parse(viewOf(c.file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->format, codec.format);
  EXPECT_EQ(parsed->sampleRate, 8000u);
  EXPECT_EQ(parsed->samples.channels, c.channels);
  EXPECT_EQ(parsed->frames, c.frames);
  EXPECT_EQ(parsed->samples.planar, c.planar);
  EXPECT_EQ(parsed->samples.fibonacci, c.fibonacci);
  EXPECT_EQ(parsed->samples.order, ByteOrder::Big);
  EXPECT_EQ(parsed->moduleReadsExactly, c.moduleReadsExactly);
  // The message is put together just when the check fails, and then the list has a first warning
  // to show.
  EXPECT_TRUE(parsed->warnings.empty()) << parsed->warnings.front();
  EXPECT_EQ(decodeAll(codec, *parsed, c.file).samples.size(), c.frames * c.channels);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SvxLayout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SvxParse, WarnsOfAFileCutShortAndADamagedRate) {
  ChunkBuilder b;
  // This form of chunk takes the declared size apart from the content: the header says 3000 bytes
  // and 1200 follow. The rate of 0 is the second damage, and neither one makes parse fail.
  b.form("8SVX").chunk("VHDR", vhdrBody(0)).chunk("BODY", 3000, chunktest::ramp(1200));
  const Bytes file = b.bytes();
  Result<StreamLayout> parsed = SvxCodec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->dataBytes, 1200u);
  EXPECT_EQ(parsed->declaredBytes, 3000u);
  EXPECT_EQ(parsed->frames, 1200u);
  // The count must be certain before the two entries are read by index. The order is part of what
  // is checked: the rate's warning first, then the missing data's.
  ASSERT_EQ(parsed->warnings.size(), 2u);
  EXPECT_EQ(parsed->warnings[0],
            "damaged sample rate: 8SVX's VHDR rate field (samplesPerSec) holds 0 (a rate is 1 to "
            "2147483647 Hz); shown as the header says");
  EXPECT_EQ(parsed->warnings[1],
            "the file ends before the declared data: 8SVX declares 3000 bytes of samples, the file "
            "holds 1200; the 1200 bytes there are delivered");
  // Kept apart from the warnings because the consequence differs: the file can still be read with
  // its rate shown as 0, but the rate can't be passed on to a file that is written.
  EXPECT_EQ(parsed->rateDamage,
            "damaged sample rate: 8SVX's VHDR rate field (samplesPerSec) holds 0 (a rate is 1 to "
            "2147483647 Hz); no file is written with it");
}

// A writer that can't go back to fill in its sizes leaves a placeholder there. The two
// placeholders are treated differently: 0xFFFFFFFF means everything up to the end of the file,
// while 0 is taken at its word and gives no frames, with a warning about the bytes that follow.
TEST(SvxParse, SizesWrittenOnAPipe) {
  {
    ChunkBuilder b;
    b.form("8SVX").chunk("VHDR", vhdrBody(8000)).chunk("BODY", 0xFFFFFFFF, chunktest::ramp(300));
    Result<StreamLayout> parsed = SvxCodec.parse(viewOf(b.bytes()));
    ASSERT_TRUE(parsed) << parsed.failure().message;
    EXPECT_EQ(parsed->frames, 300u);
    ASSERT_EQ(parsed->warnings.size(), 1u);
    EXPECT_EQ(parsed->warnings[0],
              "8SVX's BODY chunk declares an unknown size (0xFFFFFFFF, as written to a pipe); the "
              "300 bytes to the end of the file are read");
  }
  {
    ChunkBuilder b;
    b.form("8SVX").chunk("VHDR", vhdrBody(8000)).chunk("BODY", 0, chunktest::ramp(300));
    Result<StreamLayout> parsed = SvxCodec.parse(viewOf(b.bytes()));
    ASSERT_TRUE(parsed) << parsed.failure().message;
    EXPECT_EQ(parsed->frames, 0u) << "the size stands, as the module reads it";
    ASSERT_EQ(parsed->warnings.size(), 1u);
    EXPECT_NE(parsed->warnings[0].find("declares a size of 0 although 300 bytes follow"), std::string::npos);
  }
}

// Three CHAN chunks disagree. The last one before BODY says 2, one channel, and wins over the
// earlier 6; the 6 after BODY has no effect. Taking either of those would give two channels and 32
// frames in place of 64.
TEST(SvxParse, LastChanBeforeBodyCountsAndChunksPastTheHeadAreWalked) {
  ChunkBuilder b;
  // The 70001 bytes of ANNO push VHDR and BODY more than 64 KiB into the file, and the odd length
  // brings the IFF pad byte into the walk.
  b.form("8SVX").chunk("CHAN", word(6)).chunk("ANNO", Bytes(70001, 'a')).chunk("VHDR", vhdrBody(22050))
      .chunk("CHAN", word(2)).chunk("BODY", chunktest::ramp(64)).chunk("CHAN", word(6));
  const Bytes file = b.bytes();
  Result<StreamLayout> parsed = SvxCodec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->samples.channels, 1);
  EXPECT_EQ(parsed->sampleRate, 22050u);
  EXPECT_EQ(parsed->frames, 64u);
  EXPECT_EQ(decodeAll(SvxCodec, *parsed, file).samples, asSamples8(chunktest::ramp(64)));
}

// --- stereo: the left channel's samples, then the right's --------------------------------------

Bytes randomBytes(std::size_t count, unsigned seed) {
  // Each draw gives one byte, its low eight bits. The seed fixes the sequence, and callers give
  // each channel its own seed so that swapped or repeated channels can't compare equal.
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Sample i of the left channel and sample i of the right lie 200001 bytes apart in BODY, yet must
// come out side by side. The expected list is built straight from the two parts and compared with
// every mix of source and call size.
TEST(SvxStereo, InterleavesTheTwoPartsFromAFileOrAPipe) {
  const std::size_t frames = 200001;  // parts larger than a buffer, and odd
  const Bytes left = randomBytes(frames, 1);
  const Bytes right = randomBytes(frames, 2);
  Bytes body = left;
  body.insert(body.end(), right.begin(), right.end());
  const Bytes file = voiceFile("8SVX", body, 8000, 0, 6);
  Result<StreamLayout> parsed = SvxCodec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  ASSERT_EQ(parsed->frames, frames);
  std::vector<double> expected;
  for (std::size_t i = 0; i < frames; ++i) {
    expected.push_back(static_cast<std::int8_t>(left[i]) * 16777216.0);
    expected.push_back(static_cast<std::int8_t>(right[i]) * 16777216.0);
  }
  // A pipe can't jump between the two parts as a file can, so both ways of gathering them are run.
  // The call sizes cover single frames, 777, which doesn't divide the total, and 100000, which
  // leaves one frame for the third call.
  for (bool seekable : {true, false})
    for (std::size_t call : {1, 777, 100000})
      EXPECT_EQ(firstDifference(decodeAll(SvxCodec, *parsed, file, seekable, call).samples, expected), "")
          << (seekable ? "a file" : "a pipe") << ", " << call << " frames a call";
}

// Seeks in planar data have to place both channels. With 5000 frames of two bytes, frame 17 has
// its left sample at byte 34 of BODY and its right one at 10000 + 34.
TEST(SvxStereo, SixteenBitPartsAndSeeking) {
  const std::size_t frames = 5000;
  const Bytes left = randomBytes(2 * frames, 3);
  const Bytes right = randomBytes(2 * frames, 4);
  Bytes body = left;
  body.insert(body.end(), right.begin(), right.end());
  const Bytes file = voiceFile("16SV", body, 8000, 0, 6);
  Result<StreamLayout> parsed = Svx16Codec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  ASSERT_EQ(parsed->frames, frames);
  // The decoder is driven directly here, because the test needs to seek between reads on the same
  // decoder and input.
  std::unique_ptr<Decoder> decoder = Svx16Codec.decoder(parsed->samples);
  ASSERT_TRUE(decoder);
  MemoryIn in(file, parsed->dataOffset, parsed->dataBytes);
  // The targets go forward, back, to the start and to the last frame, so a position left over from
  // the read before would be noticed.
  for (std::uint64_t frame : {std::uint64_t{4321}, std::uint64_t{17}, std::uint64_t{0}, std::uint64_t{4999}}) {
    ASSERT_TRUE(decoder->seek(in, frame));
    std::int32_t got[2 * 3] = {};
    Result<std::size_t> n = decoder->decode(in, got, 3);
    ASSERT_TRUE(n);
    // Near the end a short count is a success: at frame 4999 three frames are asked for and one is
    // delivered.
    ASSERT_EQ(*n, std::min<std::uint64_t>(3, frames - frame));
    for (std::size_t i = 0; i < *n; ++i) {
      // Big-endian 16-bit samples are made signed before being multiplied by 65536; without the
      // cast the upper half of the range would come out positive.
      EXPECT_EQ(got[2 * i], static_cast<std::int16_t>(codec::loadBE16(&left[2 * (frame + i)])) * 65536);
      EXPECT_EQ(got[2 * i + 1], static_cast<std::int16_t>(codec::loadBE16(&right[2 * (frame + i)])) * 65536);
    }
  }
}

TEST(SvxStereo, AFileCutShortKeepsItsRightChannelWhereItWasWritten) {
  // BODY declares 2 x 100 bytes; the file ends 40 bytes into the right channel's part.
  Bytes body = randomBytes(140, 5);
  ChunkBuilder b;
  b.form("8SVX").chunk("VHDR", vhdrBody(8000)).chunk("CHAN", word(6)).chunk("BODY", 200, body);
  const Bytes file = b.bytes();
  Result<StreamLayout> parsed = SvxCodec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  // The right part starts at 200 / 2 = 100, from the declared size, so the 140 bytes hold 100 left
  // samples and 40 right ones. Only frames with both are delivered, and left samples 40 to 99 have
  // no partner.
  EXPECT_EQ(parsed->frames, 40u);
  const Decoded decoded = decodeAll(SvxCodec, *parsed, file);
  ASSERT_EQ(decoded.samples.size(), 80u);
  // Sample 1 is the right channel of frame 0. Splitting the 140 bytes that are there in half would
  // take it from byte 70, inside the left channel.
  EXPECT_EQ(decoded.samples[1], static_cast<std::int8_t>(body[100]) * 16777216.0);
}

// --- Fibonacci-delta ---------------------------------------------------------------------------

// The decode as the format defines it, written out plainly: a pad byte, the first value, then the
// high nibble of each byte before its low one, each a step through the table.
std::vector<int> fibonacciReference(const Bytes& part) {
  // Indexed by the nibble: 0 steps down by 34, 8 leaves the value as it is and 15 steps up by 21.
  static constexpr int Steps[16] = {-34, -21, -13, -8, -5, -3, -2, -1, 0, 1, 2, 3, 5, 8, 13, 21};
  std::vector<int> out;
  // The first value is where the steps start from and isn't put out itself, so a part of n bytes
  // gives 2 * (n - 2) values. A part shorter than two bytes makes at() throw.
  int value = static_cast<std::int8_t>(part.at(1));
  for (std::size_t i = 2; i < part.size(); ++i) {
    for (int nibble : {part[i] >> 4, part[i] & 15}) {
      // The clamped value is the one carried on to the next step. From 127, nibble 15 stays at
      // 127, and a following nibble 7 gives 126, not 147.
      value = std::clamp(value + Steps[nibble], -128, 127);
      out.push_back(value);
    }
  }
  return out;
}

// Turns 0x2F into 0xF2 and so on, from the third byte: the pad byte and the first value aren't
// nibble pairs and must stay as they are. The cast drops the bits that the left shift moves beyond
// eight.
Bytes nibblesSwapped(const Bytes& part) {
  Bytes out = part;
  for (std::size_t i = 2; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>((out[i] << 4) | (out[i] >> 4));
  return out;
}

struct FibonacciCase {
  friend void PrintTo(const FibonacciCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  int channels;
  // The size of one channel's part, with the pad byte and the first value counted in.
  std::size_t partBytes;
  std::uint8_t first;  // the first value of each part
};

class SvxFibonacci : public ::testing::TestWithParam<FibonacciCase> {};

// Builds one part for each channel with random step codes. The result depends on the row alone, so
// two tests that use the same row work on the same data.
std::vector<Bytes> fibonacciParts(const FibonacciCase& c) {
  std::vector<Bytes> parts;
  for (int ch = 0; ch < c.channels; ++ch) {
    Bytes part = randomBytes(c.partBytes, static_cast<unsigned>(10 + ch));
    part[0] = 0;
    // Each channel starts 40 higher, so a decoder that shared one first value between the parts
    // would fail. The sum wraps at eight bits: 0xF0 is -16 for the left channel, and 240 + 40 =
    // 280 is stored as 24 for the right.
    part[1] = static_cast<std::uint8_t>(c.first + 40 * ch);
    parts.push_back(part);
  }
  return parts;
}

// Lays the parts end to end, the left one first, and marks the file as stereo with CHAN 6 when
// there are two. A single part gets no CHAN chunk, which reads as mono.
Bytes fibonacciFile(const std::vector<Bytes>& parts) {
  Bytes body;
  for (const Bytes& part : parts) body.insert(body.end(), part.begin(), part.end());
  return voiceFile("8SVX", body, 8000, 1, parts.size() > 1 ? std::optional<std::uint32_t>(6) : std::nullopt);
}

// Compares the decoder with the plain reference above, part by part, at several call sizes from a
// file and a pipe, and then after a seek.
TEST_P(SvxFibonacci, DecodesAsTheFormatDefinesIt) {
  const FibonacciCase& c = GetParam();
  const std::vector<Bytes> parts = fibonacciParts(c);
  const Bytes file = fibonacciFile(parts);
  Result<StreamLayout> parsed = SvxCodec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  // Two nibbles for each byte after the first two: the 202-byte parts of Stereo give 400 frames.
  const std::size_t frames = 2 * (c.partBytes - 2);
  ASSERT_EQ(parsed->frames, frames);
  std::vector<double> expected(frames * parts.size());
  for (std::size_t ch = 0; ch < parts.size(); ++ch) {
    const std::vector<int> values = fibonacciReference(parts[ch]);
    // The reference decodes one part at a time; the index interleaves it, so value i of channel ch
    // goes to i * channels + ch.
    for (std::size_t i = 0; i < frames; ++i) expected[i * parts.size() + ch] = values[i] * 16777216.0;
  }
  // A byte holds two frames, so calls of one and three frames stop in the middle of one. The
  // decoder then has to keep its place and its running value for the next call.
  for (bool seekable : {true, false})
    for (std::size_t call : {1, 3, 4096})
      EXPECT_EQ(firstDifference(decodeAll(SvxCodec, *parsed, file, seekable, call).samples, expected), "")
          << (seekable ? "a file" : "a pipe") << ", " << call << " frames a call";

  // A seek decodes again from the first value.
  std::unique_ptr<Decoder> decoder = SvxCodec.decoder(parsed->samples);
  ASSERT_TRUE(decoder);
  MemoryIn in(file, parsed->dataOffset, parsed->dataBytes);
  // Each value depends on all the steps before it, so the target lies past the middle, where a
  // decoder that jumped without replaying them would be wrong. With 10000 frames it is 5001, which
  // is also the low nibble of its byte.
  const std::uint64_t at = frames / 2 + 1;
  ASSERT_TRUE(decoder->seek(in, at));
  std::vector<std::int32_t> got(2 * parts.size());
  ASSERT_EQ(*decoder->decode(in, got.data(), 2), 2u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[at * parts.size() + i]);
}

// ffmpeg's 8svx_fib decoder takes the low nibble of each byte first where the format's unpacker
// takes the high one: the same parts with their nibbles swapped must decode in ffmpeg to what we
// decode of the originals, pad byte, first value, clamping and the split of the parts included.
TEST_P(SvxFibonacci, AgreesWithFfmpegButForTheNibbleOrder) {
  const FibonacciCase& c = GetParam();
  if (!peers::toolPresent("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::vector<Bytes> parts = fibonacciParts(c);
  // This file, with the original nibble order, stays in memory for our decoder; the swapped one
  // goes to disk for ffmpeg. Handing both decoders the same file would compare two different
  // signals.
  const Bytes file = fibonacciFile(parts);
  std::vector<Bytes> swapped;
  for (const Bytes& part : parts) swapped.push_back(nibblesSwapped(part));
  const std::string path = dir.file("swapped.8svx");
  ASSERT_TRUE(testfiles::writeWholeFile(path, fibonacciFile(swapped)));
  Result<StreamLayout> parsed = SvxCodec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  bool ok = false;
  std::string err;
  const std::vector<double> theirs = peerDecode(PeerDecoder::Ffmpeg, path, false, dir, ok, err);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(firstDifference(decodeAll(SvxCodec, *parsed, file).samples, theirs), "");
}

// The first values put the clamp to work: 0x85 is -123, near the lower limit, and 0x7F is 127, at
// the upper one. MonoOddBody has 301 bytes, so its BODY is followed by a pad byte in the file,
// which mustn't be decoded as two more frames.
INSTANTIATE_TEST_SUITE_P(Fixtures, SvxFibonacci,
                         ::testing::Values(FibonacciCase{"Mono", 1, 5002, 0x85},
                                           FibonacciCase{"MonoOddBody", 1, 301, 0x7F},
                                           FibonacciCase{"Stereo", 2, 202, 10},
                                           FibonacciCase{"StereoLong", 2, 20000, 0xF0}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- files the peers write ---------------------------------------------------------------------

// python-soundfile counts the pad byte after an odd-sized 8SVX BODY as one more sample (of sox's
// files as of ours): that zero is dropped before comparing, and only that.
std::vector<double> withoutPadSample(std::vector<double> theirs, PeerDecoder peer, std::size_t expected) {
  // All the conditions must hold: with 1001 samples expected, just a list of 1002 that ends in
  // zero is shortened. An extra sample with another value stays in the list and makes the
  // comparison fail.
  if (peer == PeerDecoder::Soundfile && expected % 2 == 1 && theirs.size() == expected + 1 &&
      theirs.back() == 0)
    theirs.pop_back();
  return theirs;
}

struct PeerFile {
  friend void PrintTo(const PeerFile& c, std::ostream* out) { *out << c.name; }
  const char* name;
  const char* tool;
  // A shell command in which SRC, OUT and MONO.wav are placeholders; the test puts quoted paths in
  // their place before running it.
  std::string command;  // SRC and OUT stand for the paths
  const char* extension;
  bool sixteen;
  int channels;
  std::vector<PeerDecoder> readers;  // whose decodes ours must equal
  bool soundfileInterleavesParts;    // python-soundfile reads the two parts as interleaved frames
};

// Replaces every occurrence. The search goes on after the inserted text, so a replacement that
// contains the searched word isn't replaced again without end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<PeerFile> peerFiles() {
  // The Python code sits inside double quotes for the shell and uses single quotes within. The
  // string ends in a space so that a row can append its subtype, which arrives as the third
  // argument.
  const std::string sf =
      "/usr/bin/python3 -c \"import soundfile as sf, sys; d, r = sf.read(sys.argv[1]); "
      "sf.write(sys.argv[2], d, r, format='SVX', subtype=sys.argv[3])\" SRC OUT ";
  // The readers differ by what each peer can do. SoxStereo leaves out python-soundfile, which
  // would take the two parts as interleaved frames, and SoundfileMono16 leaves out sox, which
  // reads no 16SV. The mono files of python-soundfile need sox first to make a one-channel source.
  return {
      {"SoxMono", "sox", "sox -D SRC -c 1 -b 8 OUT", ".8svx", false, 1,
       {PeerDecoder::Sox, PeerDecoder::Ffmpeg, PeerDecoder::Soundfile}, false},
      {"SoxStereo", "sox", "sox -D SRC -b 8 OUT", ".8svx", false, 2, {PeerDecoder::Sox, PeerDecoder::Ffmpeg}, true},
      {"SoundfileMono8", "python3", "sox -D SRC -c 1 MONO.wav && " + replaced(sf, "SRC", "MONO.wav") + "PCM_S8",
       ".iff", false, 1, {PeerDecoder::Sox, PeerDecoder::Ffmpeg, PeerDecoder::Soundfile}, false},
      {"SoundfileMono16", "python3", "sox -D SRC -c 1 MONO.wav && " + replaced(sf, "SRC", "MONO.wav") + "PCM_16",
       ".iff", true, 1, {PeerDecoder::Ffmpeg, PeerDecoder::Soundfile}, false},
  };
}

class SvxPeerWritten : public ::testing::TestWithParam<PeerFile> {};

// Makes a stereo WAV file, has the peer turn it into an IFF voice, then compares our decode of
// that file with each listed reader's. The source samples aren't compared, since reducing them to
// 8 bits or to mono changes them.
TEST_P(SvxPeerWritten, DecodesAsEachPeerDecodes) {
  const PeerFile& c = GetParam();
  if (const std::string missing = peers::firstMissingTool({c.tool, "sox", "ffmpeg", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const std::string src = dir.file("src.wav");
  ASSERT_TRUE(testfiles::writeWholeFile(src, peers::wavFile16([] {
    std::vector<std::int16_t> s;
    // The products stay below 16 million, so int doesn't overflow, and the remainder less 32768
    // covers the 16-bit range. As 7919 is odd, no value repeats within the 2002 samples, which
    // makes a shifted or swapped sample visible.
    for (int i = 0; i < 2 * 1001; ++i) s.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
    return s;
  }(), 2, 8000)));
  const std::string out = dir.file(std::string("peer") + c.extension);
  std::string command = replaced(replaced(c.command, "SRC", peers::shellQuoted(src)), "OUT", peers::shellQuoted(out));
  command = replaced(command, "MONO.wav", peers::shellQuoted(dir.file("mono.wav")));
  // The parentheses join the two commands of a row with && into one, so anything added after the
  // text applies to both.
  ASSERT_TRUE(peers::runQuiet("(" + command + ")")) << command;
  const Bytes file = testfiles::readWholeFile(out);
  const Codec& codec = c.sixteen ? Svx16Codec : SvxCodec;
  Result<StreamLayout> parsed = codec.parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->samples.channels, c.channels);
  EXPECT_EQ(parsed->sampleRate, 8000u);
  // The odd count matters for mono 8-bit files: BODY then has 1001 bytes and a pad byte, which
  // mustn't be counted as a frame.
  EXPECT_EQ(parsed->frames, 1001u);
  EXPECT_TRUE(parsed->warnings.empty());
  const Decoded ours = decodeAll(codec, *parsed, file);
  // One file is checked against several readers, so the failure texts name the peer.
  for (PeerDecoder peer : c.readers) {
    bool ok = false;
    std::string err;
    const std::vector<double> theirs =
        withoutPadSample(peerDecode(peer, out, false, dir, ok, err), peer, ours.samples.size());
    ASSERT_TRUE(ok) << peerDecoderName(peer) << ": " << err;
    EXPECT_EQ(firstDifference(ours.samples, theirs), "") << "against " << peerDecoderName(peer);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, SvxPeerWritten, ::testing::ValuesIn(peerFiles()),
                         [](const auto& row) { return std::string(row.param.name); });

// --- files we write ----------------------------------------------------------------------------

struct WriteCase {
  friend void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  bool sixteen;
  std::uint16_t channels;
  std::size_t frames;
};

// Full-scale 32-bit values whose low bits are cleared to what the format holds: 0x12345678 becomes
// 0x12340000 for 16SV and 0x12000000 for 8SVX. Nothing is rounded on writing, and equality can be
// asked for on reading.
std::vector<double> exactSamples(bool sixteen, std::size_t count) {
  std::mt19937 random(21);
  std::vector<double> samples(count);
  for (auto& s : samples)
    s = static_cast<double>(static_cast<std::int32_t>(random()) & (sixteen ? ~0xFFFF : ~0xFFFFFF));
  return samples;
}

// The samples as a reader that interleaves the two parts sees them: the left channel's samples,
// then the right's, taken two at a time as frames.
std::vector<double> asPartsInOrder(const std::vector<double>& interleaved, std::size_t channels) {
  std::vector<double> out;
  // The frames L0 R0 L1 R1 become L0 L1 R0 R1. With one channel the order is unchanged.
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = c; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

// ffprobe estimates the duration of every IFF voice from its bit rate and says so: that note is
// no remark on the file (it says the same of sox's and python-soundfile's).
const std::vector<std::string> FfprobeAlways = {"Estimating duration from bitrate"};

class SvxWritten : public ::testing::TestWithParam<WriteCase> {};

// Writes a voice in memory, checks its header byte by byte, reads it with our own decoder and then
// gives the same bytes to the peers. Each must return the exact samples and say nothing on its
// error output.
TEST_P(SvxWritten, EveryPeerReadsItBack) {
  const WriteCase& c = GetParam();
  if (const std::string missing = peers::firstMissingTool({"sox", "ffmpeg", "ffprobe", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const Codec& codec = c.sixteen ? Svx16Codec : SvxCodec;
  const Encoding encoding = c.sixteen ? Encoding::Pcm16 : Encoding::Pcm8;
  const std::vector<double> samples = exactSamples(c.sixteen, c.frames * c.channels);
  Result<Bytes> file = writeFile(codec, encoding, c.channels, 16000, samples);
  ASSERT_TRUE(file) << file.failure().message;
  EXPECT_EQ(file->size() % 2, 0u) << "BODY is padded to an even size";
  EXPECT_EQ(codec::loadBE32(&(*file)[4]), file->size() - 8) << "the FORM size counts the pad byte";
  // VHDR: oneShotHiSamples the frames, no repeat, no cycle, the rate, one octave, no compression,
  // full volume.
  EXPECT_EQ(std::string(file->begin() + 12, file->begin() + 16), "VHDR");
  // The fixed offsets rest on the order of the chunks. FORM, its size and the type take 12 bytes,
  // then VHDR's id and size take 8, so its body starts at 20 and ends at 40. There a stereo file
  // has CHAN, with its value at 48.
  EXPECT_EQ(codec::loadBE32(&(*file)[20]), c.frames);
  EXPECT_EQ(codec::loadBE32(&(*file)[24]), 0u);
  EXPECT_EQ(codec::loadBE32(&(*file)[28]), 0u);
  EXPECT_EQ(codec::loadBE16(&(*file)[32]), 16000u);
  EXPECT_EQ((*file)[34], 1);
  EXPECT_EQ((*file)[35], 0);
  EXPECT_EQ(codec::loadBE32(&(*file)[36]), 0x10000u);
  if (c.channels == 2) {
    EXPECT_EQ(std::string(file->begin() + 40, file->begin() + 44), "CHAN");
    EXPECT_EQ(codec::loadBE32(&(*file)[48]), 6u);
  }
  const std::string path = dir.file(c.sixteen ? "ours.iff" : "ours.8svx");
  ASSERT_TRUE(testfiles::writeWholeFile(path, *file));

  Result<StreamLayout> parsed = codec.parse(viewOf(*file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_TRUE(parsed->warnings.empty());
  EXPECT_EQ(parsed->frames, c.frames);
  EXPECT_EQ(decodeAll(codec, *parsed, *file).samples, samples) << "our own read";

  std::vector<PeerDecoder> readers = {PeerDecoder::Ffmpeg, PeerDecoder::Soundfile};
  if (!c.sixteen) readers.push_back(PeerDecoder::Sox);  // sox reads no 16SV
  for (PeerDecoder peer : readers) {
    bool ok = false;
    std::string err;
    // The expected count decides whether a last zero may be dropped. A 16-bit BODY has an even
    // size and so no pad byte; the 0 passed for it is even, which switches the dropping off.
    const std::vector<double> theirs = withoutPadSample(peerDecode(peer, path, false, dir, ok, err),
                                                        peer, c.sixteen ? 0 : samples.size());
    ASSERT_TRUE(ok) << peerDecoderName(peer) << " could not read it: " << err;
    EXPECT_EQ(remarks(err), "") << peerDecoderName(peer) << " said something";
    // python-soundfile reads stereo IFF voices as interleaved frames, wrongly: it must see the
    // parts byte for byte.
    const bool inOrder = peer == PeerDecoder::Soundfile && c.channels > 1;
    EXPECT_EQ(firstDifference(theirs, inOrder ? asPartsInOrder(samples, c.channels) : samples), "")
        << "read back by " << peerDecoderName(peer);
  }
  // ffprobe is run apart from the decode because it reports on the header. Its one standing note
  // is excused through FfprobeAlways; any other remark fails the test.
  const Ran probe = run("ffprobe -v warning " + peers::shellQuoted(path), dir);
  EXPECT_TRUE(probe.ok);
  EXPECT_EQ(remarks(probe.err, FfprobeAlways), "") << "ffprobe said something";
  if (!c.sixteen) {
    // The null output -n makes sox read the file without writing one, and -V2 lets its warnings
    // through, so that a header it has doubts about is noticed.
    const Ran soxInfo = run("sox -V2 " + peers::shellQuoted(path) + " -n", dir);
    EXPECT_TRUE(soxInfo.ok);
    EXPECT_EQ(remarks(soxInfo.err), "") << "sox said something";
  }
}

// Mono8OddFrames is the row whose BODY needs a pad byte, with 1001 bytes. In Stereo8 each part has
// the odd size of 100001 bytes, but the two together are even, so a pad byte between or after them
// would be wrong.
INSTANTIATE_TEST_SUITE_P(Ours, SvxWritten,
                         ::testing::Values(WriteCase{"Mono8OddFrames", false, 1, 1001},
                                           WriteCase{"Mono8", false, 1, 4000},
                                           WriteCase{"Stereo8", false, 2, 100001},
                                           WriteCase{"Mono16", true, 1, 1001},
                                           WriteCase{"Stereo16", true, 2, 3001}),
                         [](const auto& row) { return std::string(row.param.name); });

// Backs up the remark excused in SvxWritten: ffprobe has to say it of a file that sox made as
// well. Should it stop doing so, this test fails and shows that the exception is no longer needed.
TEST(SvxWrite, FfprobeSaysTheSameOfSoxsOwnFile) {
  if (const std::string missing = peers::firstMissingTool({"sox", "ffprobe"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const std::string path = dir.file("sox.8svx");
  // There is no input file: -n stands for it, and synth makes a tenth of a second of a 440 Hz
  // tone.
  ASSERT_TRUE(peers::runQuiet("sox -n -r 8000 -c 2 -b 8 " + peers::shellQuoted(path) + " synth 0.1 sine 440"));
  const Ran probe = run("ffprobe -v warning " + peers::shellQuoted(path), dir);
  EXPECT_NE(probe.err.find(FfprobeAlways[0]), std::string::npos) << probe.err;
}

// Each codec takes its own sample width and one or two channels. The pairs refused here are the
// wrong width for each, three channels for 8SVX and none for 16SV.
TEST(SvxWrite, LayoutsAndHeaders) {
  EXPECT_FALSE(SvxCodec.layoutFor(Encoding::Pcm16, 1, false));
  EXPECT_FALSE(SvxCodec.layoutFor(Encoding::Pcm8, 3, false));
  EXPECT_FALSE(Svx16Codec.layoutFor(Encoding::Pcm8, 1, false));
  EXPECT_FALSE(Svx16Codec.layoutFor(Encoding::Pcm16, 0, false));
  for (const Codec* codec : {&SvxCodec, &Svx16Codec}) {
    for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
      WriteLayout layout;
      layout.samples = *codec->layoutFor(codec == &SvxCodec ? Encoding::Pcm8 : Encoding::Pcm16, channels, true);
      EXPECT_EQ(layout.samples.planar, channels == 2);
      EXPECT_EQ(layout.samples.order, ByteOrder::Big);
      layout.sampleRate = 8000;
      // The size before the counts are set is compared with the size after. It mustn't depend on
      // them, so that a header written ahead of the samples can be replaced in place once the
      // counts are known.
      const std::size_t empty = codec->header(layout)->size();
      layout.frames = 99999;
      layout.dataBytes = 99999u * channels;
      EXPECT_EQ(codec->header(layout)->size(), empty);
      // One more than 65535, the largest rate the field can hold. It has to be refused, since cut
      // to 16 bits it would be written as 0.
      layout.sampleRate = 65536;
      EXPECT_FALSE(codec->header(layout)) << "VHDR's rate is 16-bit";
    }
  }
}

// The format wants all left samples before the first right one, while frames arrive interleaved.
// The encoder therefore passes the left channel on at once and holds the right one in a temporary
// file until finish.
TEST(SvxWrite, TheRightChannelWaitsInAFileWithNoName) {
  TempDir dir;
  const char* before = std::getenv("TMPDIR");
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. After
  // that the pointer serves just to tell whether the variable was set.
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  Result<SampleLayout> layout = SvxCodec.layoutFor(Encoding::Pcm8, 2, false);
  ASSERT_TRUE(layout);
  std::unique_ptr<Encoder> encoder = SvxCodec.encoder(*layout);
  ASSERT_TRUE(encoder);
  // Two frames at the 32-bit scale, where 1 << 24 is the 8-bit value 1: left 1 and 3, right 2 and
  // 4.
  std::vector<std::int32_t> frames = {1 << 24, 2 << 24, 3 << 24, 4 << 24};
  MemoryOut out;
  ASSERT_TRUE(encoder->encode(frames.data(), 2, out));
  EXPECT_EQ(out.bytes, (Bytes{1, 3})) << "the left channel goes out as it comes";
  EXPECT_TRUE(dir.names().empty()) << "the temporary file has a name";
  // Until finish is called the output lacks the right channel; the call appends it after the last
  // left sample, giving 1 3 2 4.
  ASSERT_TRUE(encoder->finish(out));
  EXPECT_EQ(out.bytes, (Bytes{1, 3, 2, 4}));
  // A variable that wasn't set is removed again, since an empty TMPDIR isn't the same as none for
  // code that runs later in this process.
  if (before) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace audioprocs::codectest

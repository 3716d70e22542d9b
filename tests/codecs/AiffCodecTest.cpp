// The library's AIFF and AIFF-C codec: headers built here for every edge the parser meets (chunk
// order, chunks beyond the first 64 KiB, pad bytes, short files, damaged rates, refusals by
// name); every variant sox, ffmpeg and python-soundfile write, decoded and compared with their
// own decode; every variant written here read back by python-soundfile, ffprobe/ffmpeg and sox;
// and the Toisto AIFF suite, file by file, against what its JSON says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/ChunkBuilder.h"
#include "common/PeerTools.h"
#include "common/TempFiles.h"
#include "formats/Codecs.h"
#include "formats/aiff/Extended80.h"
#include "formats/aiff/Ima4.h"

namespace audioprocs::codec {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using chunktest::ChunkBuilder;
using Json = nlohmann::json;

// Used both as the command that runs the soundfile scripts and as an entry in the list given to
// firstMissingTool, so the interpreter looked for is the same one that is later run.
const char* const Python = "/usr/bin/python3";
// How long a peer may take over a file of a few thousand frames before the test gives up on it.
const char* const PeerTimeout = "timeout 60 ";
// The 65536 bytes viewOf hands a parser up front. A file no longer than this fits in the head;
// anything later has to be fetched through readAt, which the test with a 70001-byte APPL chunk
// forces by placing COMM at byte 12 + 8 + 70001 + 1 = 70022.
constexpr std::size_t HeadBytes = 64 * 1024;

// --- the codec driven as the library drives it -------------------------------------------------

FileView viewOf(const Bytes& bytes, std::size_t headBytes = HeadBytes) {
  // The view borrows the bytes twice, through the head span and through the reference captured by
  // readAt, so the vector must outlive the view and must not be resized while the view is in use.
  FileView view;
  // The length is clamped to the file because span::first with a count beyond the span is
  // undefined.
  view.head = std::span<const std::uint8_t>(bytes).first(std::min(bytes.size(), headBytes));
  view.size = bytes.size();
  view.readAt = [&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    // The offset is tested first so that the subtraction cannot wrap below zero. Adding offset and
    // count instead could overflow for a huge offset taken from a damaged header and let a bad
    // read through. A read that would run past the end copies nothing and gives false.
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  return view;
}

// The sample data of a file held in memory, as a source for decoders. It is a span over the
// caller's vector and copies nothing, so the file has to stay alive and unchanged for as long as a
// decoder reads from here.
class MemoryIn final : public DataIn {
 public:
  // The range is not checked here: offset + count must lie within the file. The tests pass the
  // dataOffset and dataBytes that parse returned for the same bytes.
  MemoryIn(const Bytes& file, std::uint64_t offset, std::uint64_t count)
      : data_(file.data() + offset, static_cast<std::size_t>(count)) {}
  // Returns at most 1001 bytes a call, and 0 once the data is used up, which is the end of the
  // stream and not an error. With 4-byte frames, 1001 bytes are 250 frames and one byte over; with
  // 34-byte ima4 packets they are 29 packets and 15 bytes over. A decoder therefore has to carry
  // the remainder into its next read.
  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    // Pieces of an odd size: frames and packets arrive cut in two.
    const std::size_t n = std::min({count, data_.size() - at_, std::size_t{1001}});
    // Nothing is copied at the end of the data, because memcpy wants valid pointers even for a
    // length of zero and an empty span may have none.
    if (n > 0) std::memcpy(into, data_.data() + at_, n);
    at_ += n;
    return n;
  }
  // Positions count from the start of the sample data, not of the file. A position equal to the
  // size is accepted and makes the next read return 0; one beyond it is refused and leaves the
  // current position as it was.
  bool seekTo(std::uint64_t byte) override {
    if (byte > data_.size()) return false;
    at_ = static_cast<std::size_t>(byte);
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Collects what an encoder writes. The bytes stay public because encodeFile takes their number for
// the final header and then copies them into the file behind it.
class MemoryOut final : public DataOut {
 public:
  Result<void> write(const std::uint8_t* bytes, std::size_t count) override {
    data.insert(data.end(), bytes, bytes + count);
    return {};
  }
  Bytes data;
};

// Picks the row by content alone, since the name passed to probe is empty. A tie goes to
// AiffCodec, so bytes that neither row recognises still reach a parser, which can then refuse them
// with a sentence.
const Codec& rowFor(const Bytes& bytes) {
  const std::span<const std::uint8_t> head(bytes);
  return AifcCodec.probe(head, "") > AiffCodec.probe(head, "") ? AifcCodec : AiffCodec;
}

// A file's samples decoded: integers (top bit at bit 31) or floats widened to double.
struct Decoded {
  // Filled in from parse before decodeFrom runs, which takes the channel count and the sample
  // layout from here.
  StreamLayout layout;
  SampleType type = SampleType::Int32;
  // Either ints or reals is filled, according to type, and the other stays empty. Samples are
  // interleaved: with two channels, frame f stands at 2f and 2f + 1.
  std::vector<std::int32_t> ints;
  std::vector<double> reals;
  std::string failure;  // the parse's sentence, when it failed
};

// Runs the decoder to the end of the data and returns the struct it was given with type and
// samples added. The layout must already be set. When decode fails part of the way, the samples
// delivered before that stay in the result beside the failure, so tests look at failure before
// they compare samples.
Decoded decodeFrom(const Bytes& bytes, DataIn* in, Decoded decoded) {
  std::unique_ptr<Decoder> decoder;
  const Codec& row = rowFor(bytes);
  // A row may have no decoder function, or have one that returns null for this layout; both cases
  // fall through to the general sample decoder. Only when that gives nothing too does the file
  // count as undecodable.
  if (row.decoder) decoder = row.decoder(decoded.layout.samples);
  if (!decoder) decoder = makeSampleDecoder(decoded.layout.samples);
  if (!decoder) {
    decoded.failure = "no decoder";
    return decoded;
  }
  decoded.type = decoder->type();
  const std::size_t channels = decoded.layout.samples.channels;
  // Frames asked for in one call, which also sizes the buffer: stereo Int32 needs 777 * 2 * 4 =
  // 6216 bytes. As 777 is 12 * 64 + 9, a call on ima4 data ends inside a packet, so the decoder
  // must keep the rest of that packet for the next call.
  constexpr std::size_t Step = 777;
  std::vector<std::uint8_t> out(Step * channels * sampleSize(decoded.type));
  for (;;) {
    Result<std::size_t> got = decoder->decode(*in, out.data(), Step);
    if (!got) {
      decoded.failure = got.failure().message;
      break;
    }
    // Zero frames is the end of the data. Without this exit the loop would go on for ever, since a
    // finished decoder reports success.
    if (*got == 0) break;
    // decode counts frames, while the vectors hold samples: 777 stereo frames add 1554 values.
    const std::size_t n = *got * channels;
    if (decoded.type == SampleType::Int32) {
      const auto* v = reinterpret_cast<const std::int32_t*>(out.data());
      decoded.ints.insert(decoded.ints.end(), v, v + n);
    } else if (decoded.type == SampleType::Float32) {
      const auto* v = reinterpret_cast<const float*>(out.data());
      // Each float is widened to double, which is exact, so the tests can compare reals with ==
      // whether the file held 32-bit or 64-bit floats.
      for (std::size_t i = 0; i < n; ++i) decoded.reals.push_back(v[i]);
    } else {
      const auto* v = reinterpret_cast<const double*>(out.data());
      decoded.reals.insert(decoded.reals.end(), v, v + n);
    }
  }
  return decoded;
}

// The whole reading path in one call: choose the row, parse the header, then decode the range of
// bytes the parser named. A file that is refused comes back with the parser's sentence in failure,
// no samples and a default layout.
Decoded decode(const Bytes& bytes) {
  Decoded decoded;
  const Codec& row = rowFor(bytes);
  Result<StreamLayout> parsed = row.parse(viewOf(bytes));
  if (!parsed) {
    decoded.failure = parsed.failure().message;
    return decoded;
  }
  decoded.layout = *parsed;
  // The source must be built before decoded is moved into the call below, because its range comes
  // from decoded.layout.
  MemoryIn in(bytes, decoded.layout.dataOffset, decoded.layout.dataBytes);
  return decodeFrom(bytes, &in, std::move(decoded));
}

Decoded decodeFile(const std::string& path) {
  return decode(testfiles::readWholeFile(path));
}

// Counts samples over all channels, so it is compared with frames times channels and not with
// frames.
std::size_t sampleCount(const Decoded& d) {
  return d.type == SampleType::Int32 ? d.ints.size() : d.reals.size();
}

// A file written as the library writes one: header (with no counts yet), samples, trailer, then
// the header again with the final counts, which must be as long as the first.
template <typename Sample>
Bytes encodeFile(const Codec& row, Encoding encoding, std::uint16_t channels, bool littleEndian,
                 std::uint32_t rate, std::vector<Sample> samples) {
  // The checks here are EXPECT and not ASSERT because ASSERT returns without a value and so cannot
  // stand in a function that returns Bytes. Each step the rest depends on is followed by its own
  // test and returns an empty file, which callers see after the failure has been recorded.
  Result<SampleLayout> layout = row.layoutFor(encoding, channels, littleEndian);
  EXPECT_TRUE(layout.ok()) << (layout ? "" : layout.failure().message);
  if (!layout) return {};
  // The same order as in decodeFrom: the row's own encoder first, the general one when the row has
  // none or returns null.
  std::unique_ptr<Encoder> encoder = row.encoder ? row.encoder(*layout) : nullptr;
  if (!encoder) encoder = makeSampleEncoder(*layout);
  EXPECT_TRUE(encoder);
  if (!encoder) return {};
  // The encoder is handed a bare pointer to the samples, so the size of the template argument must
  // match its sample type. Passing doubles to an encoder of 32-bit integers would make it read
  // half of each value as a sample.
  EXPECT_EQ(sampleSize(encoder->type()), sizeof(Sample));
  WriteLayout write{.format = row.format, .samples = *layout, .sampleRate = rate};
  Result<Bytes> first = row.header(write);
  EXPECT_TRUE(first.ok()) << (first ? "" : first.failure().message);
  if (!first) return {};
  MemoryOut data;
  const std::size_t frames = samples.size() / channels;
  // In two calls, the first of an odd number of frames.
  const std::size_t part = std::min<std::size_t>(frames, 37);
  // With 3 frames the first call takes all of them and the second is given 0 frames, which must
  // succeed as well. With 1000 ima4 frames the first call stops at frame 37 of a 64-frame packet,
  // so the encoder has to hold a part-filled packet between calls.
  EXPECT_TRUE(encoder->encode(samples.data(), part, data).ok());
  EXPECT_TRUE(encoder->encode(samples.data() + part * channels, frames - part, data).ok());
  // finish has to come before the size is taken. 1000 ima4 frames are 15 packets and 40 frames,
  // and the sixteenth packet is part of the data the header must count.
  EXPECT_TRUE(encoder->finish(data).ok());
  // The number of frames handed in, not the number stored: 1000 for ima4 data whose packets hold
  // 1024. What the header then declares is up to the row, and the ima4 test expects 1024 on
  // reading back.
  write.frames = frames;
  write.dataBytes = data.data.size();
  Result<Bytes> last = row.header(write);
  EXPECT_TRUE(last.ok());
  if (!last) return {};
  EXPECT_EQ(last->size(), first->size()) << "the header changes size with its counts";
  Bytes file = *last;
  file.insert(file.end(), data.data.begin(), data.data.end());
  // Empty or a pad byte, depending on the data: 3 bytes of 8-bit samples are followed by one zero
  // byte. It is asked for with the final counts in place, because the data's length decides it.
  const Bytes trailer = row.trailer(write);
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// --- fixtures ----------------------------------------------------------------------------------

Bytes extended(double rate) {
  // Exact for the rates of these tests: an integer part and a binary fraction.
  Bytes bytes(10, 0);
  // Zero has no leading 1 bit to normalise, so it is the ten zero bytes. Going on would store the
  // exponent of 0.5 beside an empty mantissa. Negative rates are not handled here; the
  // damaged-rate test builds its own bytes for those.
  if (rate == 0) return bytes;
  int exponent = 0;
  const double mantissa = std::frexp(rate, &exponent);  // in [0.5, 1)
  // frexp gives a mantissa from 0.5 up to 1, while the 80-bit format keeps its leading 1 before
  // the binary point, so the exponent is one lower. 8000 is 0.9765625 * 2^13, which stores 16383 +
  // 12 = 0x400B.
  storeBE16(bytes.data(), static_cast<std::uint16_t>(16383 + exponent - 1));
  // Scaling by 2^64 puts the leading 1 at bit 63 and still fits 64 bits, since the mantissa is
  // below 1. For 8000 it gives 0xFA00000000000000, so the field reads 40 0B FA and seven zero
  // bytes.
  const auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 64));
  for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  return bytes;
}

// Gives the 18 bytes of plain fields (2 + 4 + 2 + 10), and 24 when a compression type is passed.
// The type is read as exactly four characters, so shorter names need their spaces, as in "raw "
// and "GSM ". The fields are not checked against each other, which lets tests declare impossible
// counts.
Bytes commBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize,
               const Bytes& rate, const char* type = nullptr) {
  ChunkBuilder b;
  b.be16(channels).be32(frames).be16(sampleSize).raw(rate);
  if (type) {
    b.raw({static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
           static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])});
    b.u8(0).u8(0);  // an empty name, padded
  }
  return b.bytes();
}

// Eight bytes of fields, then the filler that the offset skips, then the samples. The filler is
// 0xEE so that a parser which ignored the offset would deliver values no test expects.
Bytes ssndBody(const Bytes& samples, std::uint32_t offset = 0) {
  ChunkBuilder b;
  b.be32(offset).be32(0);
  b.raw(Bytes(offset, 0xEE));
  b.raw(samples);
  return b.bytes();
}

// A plain file: FORM, COMM, SSND.
Bytes aiffFile(std::uint16_t channels, std::uint16_t sampleSize, const Bytes& samples,
               double rate = 8000, const char* form = "AIFF", const char* type = nullptr) {
  ChunkBuilder b;
  b.form(form == std::string("AIFC") ? "AIFC" : "AIFF");
  // Bits are rounded up to whole bytes: 12-bit samples take 2, so a stereo frame takes 4, and
  // 24-bit stereo takes 6.
  const std::size_t frameBytes = channels * ((sampleSize + 7u) / 8u);
  // The test for zero keeps the files with 0 channels or 0 bits from dividing by zero. For
  // compressed types the count follows sampleSize and not the encoding: 'ulaw' with a size of 16
  // and 2 bytes of data declares 1 frame, although the test expects both samples to be decoded.
  b.chunk("COMM", commBody(channels,
                           static_cast<std::uint32_t>(frameBytes ? samples.size() / frameBytes : 0),
                           sampleSize, extended(rate), type));
  b.chunk("SSND", ssndBody(samples));
  return b.bytes();
}

Bytes aifcFile(const char* type, std::uint16_t channels, std::uint16_t sampleSize,
               const Bytes& samples, double rate = 8000) {
  return aiffFile(channels, sampleSize, samples, rate, "AIFC", type);
}

// --- header and layout, built in code ----------------------------------------------------------

TEST(AiffCodecParse, ProbesByFormType) {
  const Bytes aiff = aiffFile(1, 8, {1, 2});
  const Bytes aifc = aifcFile("NONE", 1, 8, {1, 2});
  EXPECT_EQ(AiffCodec.probe(aiff, ""), 100);
  EXPECT_EQ(AifcCodec.probe(aiff, ""), 0);
  EXPECT_EQ(AifcCodec.probe(aifc, ""), 100);
  EXPECT_EQ(AiffCodec.probe(aifc, ""), 0);
  // The extension does not help a file whose content is something else: a WAV named x.aiff scores
  // 0 in both rows.
  const Bytes wav = peers::wavFile16({1, 2}, 1, 8000);
  EXPECT_EQ(AiffCodec.probe(wav, "x.aiff"), 0);
  EXPECT_EQ(AifcCodec.probe(wav, "x.aifc"), 0);
}

TEST(AiffCodecParse, ReadsThePlainFile) {
  const Decoded d = decode(aiffFile(2, 16, {0x12, 0x34, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x01}));
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.layout.format, formatByName("aiff"));
  EXPECT_EQ(d.layout.samples.channels, 2);
  EXPECT_EQ(d.layout.samples.encoding, Encoding::Pcm16);
  EXPECT_EQ(d.layout.sampleRate, 8000u);
  EXPECT_EQ(d.layout.exactRate, 8000.0);
  EXPECT_EQ(d.layout.frames, 2u);
  EXPECT_EQ(d.layout.declaredFrames, 2u);
  // 12 bytes of FORM header, 8 of COMM header, 18 of COMM body, 8 of SSND header and 8 of SSND
  // offset and block size put the first sample at byte 54.
  EXPECT_EQ(d.layout.dataOffset, 12u + 8 + 18 + 8 + 8);
  EXPECT_TRUE(d.layout.warnings.empty());
  EXPECT_TRUE(d.layout.rateDamage.empty());
  EXPECT_TRUE(d.layout.moduleReadsExactly);
  // 16-bit values sit in the upper half of each 32-bit one, so 0x8000, the lowest 16-bit sample,
  // becomes INT32_MIN.
  EXPECT_EQ(d.ints, (std::vector<std::int32_t>{0x12340000, INT32_MIN, 0x7FFF0000, 0x00010000}));
}

// Sample sizes of 1 to 32 bits: whole bytes, the sample left-justified, as the bytes stand.
TEST(AiffCodecParse, ReadsEverySampleSizeInWholeBytes) {
  for (std::uint16_t bits = 1; bits <= 32; ++bits) {
    SCOPED_TRACE(bits);
    // 1 to 8 bits take one byte, 9 to 16 two, 17 to 24 three and 25 to 32 four.
    const std::size_t width = (bits + 7u) / 8u;
    Bytes samples;
    for (std::size_t i = 0; i < width * 3; ++i)
      samples.push_back(static_cast<std::uint8_t>(0x91 + 17 * i));
    const Decoded d = decode(aiffFile(1, bits, samples));
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.layout.samples.containerBytes, width);
    EXPECT_EQ(d.layout.samples.significantBits, bits);
    ASSERT_EQ(d.ints.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
      // The sample's first byte goes to bits 24 to 31 and the next ones below it: 0x91 0xA2 gives
      // 0x91A20000. The expectation masks nothing, so a 12-bit sample keeps the low four bits of
      // its second byte if the file has them set.
      std::uint32_t expected = 0;
      for (std::size_t b = 0; b < width; ++b)
        expected |= std::uint32_t{samples[s * width + b]} << (24 - 8 * b);
      EXPECT_EQ(static_cast<std::uint32_t>(d.ints[s]), expected);
    }
    // The module reads only 8- and 16-bit AIFF.
    EXPECT_EQ(d.layout.moduleReadsExactly, bits == 8 || bits == 16);
  }
}

// Every compression type read, and what it holds.
TEST(AiffCodecParse, ReadsEveryCompressionType) {
  // A case fills either ints or reals and leaves the other empty. Both are compared, so a decoder
  // that delivered the right numbers in the wrong sample type would still fail.
  struct Case {
    const char* type;
    std::uint16_t sampleSize;
    Bytes data;
    Encoding encoding;
    std::vector<std::int32_t> ints;
    std::vector<double> reals;
  };
  const std::vector<Case> cases = {
      {"NONE", 16, {0x12, 0x34}, Encoding::Pcm16, {0x12340000}, {}},
      {"twos", 16, {0x12, 0x34}, Encoding::Pcm16, {0x12340000}, {}},
      {"sowt", 16, {0x12, 0x34}, Encoding::Pcm16, {0x34120000}, {}},
      {"sowt", 24, {0x12, 0x34, 0x56}, Encoding::Pcm24, {0x56341200}, {}},
      {"sowt", 32, {0x12, 0x34, 0x56, 0x78}, Encoding::Pcm32, {0x78563412}, {}},
      {"NONE", 24, {0x12, 0x34, 0x56}, Encoding::Pcm24, {0x12345600}, {}},
      {"raw ", 8, {0x00, 0xFF}, Encoding::Pcm8, {INT32_MIN, 0x7F000000}, {}},
      {"in24",
       16,
       {0x80, 0x00, 0x01},
       Encoding::Pcm24,
       {static_cast<std::int32_t>(0x80000100)},
       {}},
      {"in32",
       32,
       {0x80, 0x00, 0x00, 0x01},
       Encoding::Pcm32,
       {static_cast<std::int32_t>(0x80000001)},
       {}},
      {"42ni",
       24,
       {0x01, 0x00, 0x80},
       Encoding::Pcm24,
       {static_cast<std::int32_t>(0x80000100)},
       {}},
      {"23ni",
       32,
       {0x01, 0x00, 0x00, 0x80},
       Encoding::Pcm32,
       {static_cast<std::int32_t>(0x80000001)},
       {}},
      // Sample sizes that do not fit the type are ignored, as readers do.
      {"fl32", 16, {0x3F, 0xC0, 0x00, 0x00}, Encoding::Float32, {}, {1.5}},
      {"FL32", 32, {0xBF, 0x80, 0x00, 0x00}, Encoding::Float32, {}, {-1.0}},
      {"fl64", 64, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, Encoding::Float64, {}, {1.5}},
      {"FL64", 16, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, Encoding::Float64, {}, {-1.0}},
      {"ulaw", 16, {0x00, 0xFF}, Encoding::MuLaw, {-32124 * 65536, 0}, {}},
      {"ULAW", 8, {0x80}, Encoding::MuLaw, {32124 * 65536}, {}},
      {"alaw", 16, {0xD5, 0x55}, Encoding::ALaw, {8 * 65536, -8 * 65536}, {}},
      {"ALAW", 16, {0x2A}, Encoding::ALaw, {-32256 * 65536}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const Decoded d = decode(aifcFile(c.type, 1, c.sampleSize, c.data));
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.layout.format, formatByName("aifc"));
    EXPECT_EQ(d.layout.samples.encoding, c.encoding);
    // The module's exact reading is limited to plain AIFF, so it is false for each of these files,
    // even 'NONE' and 'twos' with the same 16-bit big-endian samples.
    EXPECT_FALSE(d.layout.moduleReadsExactly);
    EXPECT_EQ(d.ints, c.ints);
    EXPECT_EQ(d.reals, c.reals);
  }
}

TEST(AiffCodecParse, ReadsAifcNoneAsSoxWritesIt) {
  // The refusal "AIFF-C with compression 'NONE' is not read ... (only uncompressed AIFF)" is gone.
  ChunkBuilder b;
  b.form("AIFC");
  b.chunk("FVER", ChunkBuilder().be32(0xA2805140).bytes());
  ChunkBuilder comm;
  // The compression name is a counted string: the count byte 14 and 14 characters make 15 bytes,
  // so the zero added below brings the name to an even 16.
  comm.be16(1).be32(2).be16(16).raw(extended(44100)).id("NONE").u8(14);
  for (char c : std::string("not compressed")) comm.u8(static_cast<std::uint8_t>(c));
  comm.u8(0);
  b.chunk("COMM", comm.bytes());
  b.chunk("SSND", ssndBody({0x00, 0x01, 0xFF, 0xFF}));
  const Decoded d = decode(b.bytes());
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.ints, (std::vector<std::int32_t>{0x00010000, -65536}));
  EXPECT_EQ(d.layout.sampleRate, 44100u);
}

TEST(AiffCodecParse, AifcCommWithoutCompressionTypeIsUncompressed) {
  ChunkBuilder b;
  b.form("AIFC");
  // Without a type argument commBody stops after 18 bytes, where an AIFF-C file would go on with
  // its compression type. The file is read as uncompressed, and a warning says which type was
  // assumed.
  b.chunk("COMM", commBody(1, 2, 8, extended(8000)));
  b.chunk("SSND", ssndBody({0x01, 0x02}));
  const Decoded d = decode(b.bytes());
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.ints, (std::vector<std::int32_t>{0x01000000, 0x02000000}));
  ASSERT_EQ(d.layout.warnings.size(), 1u);
  EXPECT_NE(d.layout.warnings[0].find("'NONE'"), std::string::npos) << d.layout.warnings[0];
}

// Chunk order, distance, pad bytes and the SSND offset do not change the samples.
TEST(AiffCodecParse, FindsChunksInAnyOrderAndAtAnyDistance) {
  const Bytes samples = {0x01, 0x02, 0x03};
  struct Case {
    const char* name;
    Bytes file;
    bool moduleReads;
  };
  std::vector<Case> cases;
  {
    // Here SSND's place is known before the channel count and sample size are, so the parser
    // cannot work out frames until it has gone through the chunks.
    ChunkBuilder b;
    b.form("AIFF")
        .chunk("SSND", ssndBody(samples))
        .chunk("COMM", commBody(1, 3, 8, extended(8000)));
    cases.push_back({"ssnd before comm", b.bytes(), true});
  }
  {
    // A long chunk pushes COMM and SSND past the bytes a parser is first handed.
    ChunkBuilder b;
    // COMM starts at byte 70022, beyond the 64 KiB head, so its fields have to come through
    // readAt. The chunk's length is odd; a walk that forgot the pad byte would look for the next
    // chunk one byte early and not find COMM.
    b.form("AIFF").chunk("APPL", Bytes(70001, 0x55));
    b.chunk("COMM", commBody(1, 3, 8, extended(8000))).chunk("SSND", ssndBody(samples));
    cases.push_back({"past 64 KiB, odd chunk padded", b.bytes(), true});
  }
  {
    ChunkBuilder b;
    // The 3-byte NAME and the 1-byte ANNO both need a pad byte. SSND holds 8 + 5 + 3 bytes, of
    // which the 5 after its fields are filler, and the MARK behind it must not be taken for
    // samples.
    b.form("AIFF")
        .chunk("NAME", Bytes{'a', 'b', 'c'})
        .chunk("COMM", commBody(1, 3, 8, extended(8000)));
    b.chunk("ANNO", Bytes{'x'}).chunk("SSND", ssndBody(samples, 5)).chunk("MARK", Bytes{0, 0});
    cases.push_back({"odd chunks, offset 5, chunk after", b.bytes(), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.file);
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.ints, (std::vector<std::int32_t>{0x01000000, 0x02000000, 0x03000000}));
    EXPECT_TRUE(d.layout.warnings.empty());
    EXPECT_EQ(d.layout.moduleReadsExactly, c.moduleReads);
  }
}

// Two COMM or two SSND chunks: the last of each is read, as players read them, with a warning.
TEST(AiffCodecParse, ReadsTheLastOfTwoCommAndSsndChunks) {
  ChunkBuilder ssnds;
  // The two chunks hold different bytes, so the expected 9, 9, 9 can come only from the second.
  ssnds.form("AIFF").chunk("SSND", ssndBody({1, 2, 3})).chunk("SSND", ssndBody({9, 9, 9}));
  ssnds.chunk("COMM", commBody(1, 3, 8, extended(8000)));
  ChunkBuilder comms;
  // The first COMM declares two channels. Read by it, the 3 bytes of data would be one whole frame
  // and a piece, so the three expected samples show that the second COMM was used.
  comms.form("AIFF").chunk("COMM", commBody(2, 3, 8, extended(8000)));
  comms.chunk("SSND", ssndBody({9, 9, 9})).chunk("COMM", commBody(1, 3, 8, extended(8000)));
  for (const auto& [file, id] : {std::pair{ssnds.bytes(), "SSND"}, std::pair{comms.bytes(), "COMM"}}) {
    SCOPED_TRACE(id);
    const Decoded d = decode(file);
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.ints, (std::vector<std::int32_t>{0x09000000, 0x09000000, 0x09000000}));
    EXPECT_EQ(d.layout.warnings,
              std::vector<std::string>{std::string("AIFF holds 2 ") + id + " chunks; the last is read"});
    EXPECT_FALSE(d.layout.moduleReadsExactly);
  }
}

// A file read as it comes: no size, nothing beyond the first bytes; the header says how much.
TEST(AiffCodecParse, ReadsAStreamOfUnknownSize) {
  const Bytes file = aiffFile(1, 16, {0x00, 0x01, 0x00, 0x02});
  // readAt is left unset, so the parser has to manage with the head. As the size is Unknown, it
  // cannot compare SSND's declared length with the file, and it takes the 4 declared bytes without
  // a warning.
  FileView view;
  view.head = file;
  view.size = Unknown;
  const Result<StreamLayout> parsed = AiffCodec.parse(view);
  ASSERT_TRUE(parsed.ok()) << parsed.failure().message;
  EXPECT_EQ(parsed->dataBytes, 4u);
  EXPECT_EQ(parsed->frames, 2u);
  EXPECT_TRUE(parsed->warnings.empty());
}

TEST(AiffCodecParse, ReadsWhatIsThereOfAShortFileWithAWarning) {
  Bytes file = aiffFile(2, 16, Bytes(40, 0x11));
  // A frame is 4 bytes, so the 27 bytes left hold 6 frames in 24 bytes and 3 bytes over. dataBytes
  // still reports all 27, while frames and the decoded samples stop at the last whole frame.
  file.resize(file.size() - 13);  // 27 of 40 bytes: 6 whole frames and a piece
  const Decoded d = decode(file);
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.layout.frames, 6u);
  EXPECT_EQ(d.layout.declaredBytes, 40u);
  EXPECT_EQ(d.layout.dataBytes, 27u);
  EXPECT_EQ(d.ints.size(), 12u);
  ASSERT_EQ(d.layout.warnings.size(), 1u);
  EXPECT_EQ(d.layout.warnings[0],
            "the file ends before the declared data: AIFF declares 40 bytes of samples, the file "
            "holds 27; the 27 bytes there are delivered");
  EXPECT_FALSE(d.layout.moduleReadsExactly);
}

TEST(AiffCodecParse, ReadsAnUnknownSsndSizeToTheEnd) {
  ChunkBuilder b;
  // COMM says 0 frames and SSND gives no usable size, so the 5 frames can be derived only from the
  // bytes up to the end of the file.
  b.form("AIFF").chunk("COMM", commBody(1, 0, 8, extended(8000)));
  b.chunk("SSND", 0xFFFFFFFF, ssndBody({1, 2, 3, 4, 5}));
  const Decoded d = decode(b.bytes());
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.layout.frames, 5u);
  ASSERT_EQ(d.layout.warnings.size(), 1u);
  EXPECT_NE(d.layout.warnings[0].find("unknown size (0xFFFFFFFF"), std::string::npos);
  EXPECT_FALSE(d.layout.moduleReadsExactly);
}

// ffmpeg writing to a pipe leaves SSND's size at 0 and the samples follow; sox and libsndfile
// read them to the end. An empty SSND followed by chunks stays empty.
TEST(AiffCodecParse, ReadsASsndOfSizeZeroFollowedBySamplesToTheEnd) {
  ChunkBuilder b;
  // FORM, COMM's frame count and SSND all say 0. SSND's body is 8 bytes of fields and 6 of
  // samples, and the warning counts the 6.
  b.form("AIFF", 0).chunk("COMM", commBody(1, 0, 16, extended(44100)));
  b.chunk("SSND", 0, ssndBody({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
  const Decoded d = decode(b.bytes());
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.ints, (std::vector<std::int32_t>{0x01020000, 0x03040000, 0x05060000}));
  ASSERT_EQ(d.layout.warnings.size(), 1u);
  EXPECT_EQ(d.layout.warnings[0],
            "AIFF's SSND chunk declares a size of 0 although 6 bytes follow "
            "(as written to a pipe); all 6 are read");
  EXPECT_FALSE(d.layout.moduleReadsExactly);

  ChunkBuilder empty;
  empty.form("AIFF").chunk("COMM", commBody(1, 0, 16, extended(44100)));
  // The same declared size of 0, told apart by what follows: here a well-formed ANNO chunk comes
  // next, so the file is read as truly empty, with no frames and no warning.
  empty.chunk("SSND", Bytes{}).chunk("ANNO", Bytes{'h', 'i'});
  const Decoded e = decode(empty.bytes());
  ASSERT_EQ(e.failure, "");
  EXPECT_EQ(e.layout.frames, 0u);
  EXPECT_TRUE(e.layout.warnings.empty());
}

TEST(AiffCodecParse, ModuleReadsOnlyWholeFramesOfPlainAiff) {
  EXPECT_TRUE(decode(aiffFile(1, 8, {1, 2, 3})).layout.moduleReadsExactly);
  EXPECT_TRUE(decode(aiffFile(3, 16, Bytes(12, 7))).layout.moduleReadsExactly);
  // A frame cut in two at the end of the data.
  ChunkBuilder b;
  // A stereo 16-bit frame is 4 bytes and the data has 3. The 3-channel file above passes because
  // its 12 bytes are exactly two frames of 6.
  b.form("AIFF")
      .chunk("COMM", commBody(2, 1, 16, extended(8000)))
      .chunk("SSND", ssndBody({1, 2, 3}));
  EXPECT_FALSE(decode(b.bytes()).layout.moduleReadsExactly);
  EXPECT_FALSE(decode(aifcFile("NONE", 1, 8, {1, 2})).layout.moduleReadsExactly);
  EXPECT_FALSE(decode(aiffFile(1, 24, {1, 2, 3})).layout.moduleReadsExactly);
}

// The rate rounded to nearest, as ffprobe gives it; the exact rate kept.
TEST(AiffCodecParse, RoundsAFractionalRate) {
  // A half goes up, 44100.5 to 44101, while exactRate keeps the fraction. 2147483647 is the
  // highest rate here that counts as undamaged; the next test has 2147483648 reported as damage.
  for (const auto& [exact, rounded] : std::vector<std::pair<double, std::uint32_t>>{
           {5298.25, 5298}, {8912.75, 8913}, {44100.5, 44101}, {1, 1}, {2147483647, 2147483647}}) {
    SCOPED_TRACE(exact);
    const Decoded d = decode(aiffFile(1, 8, {1}, exact));
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.layout.sampleRate, rounded);
    EXPECT_EQ(d.layout.exactRate, exact);
    EXPECT_EQ(d.layout.rateDamage, "");
  }
}

// Damaged rates are named as Diagnosis names them; the file is still read.
TEST(AiffCodecParse, NamesADamagedRate) {
  // Takes the sign and exponent together in 16 bits and the mantissa as it is stored, with its
  // leading 1 written out. That makes it possible to build values extended() cannot, such as
  // negative, infinite or unnormalised ones.
  auto raw = [](std::uint16_t se, std::uint64_t mantissa) {
    Bytes bytes(10);
    storeBE16(bytes.data(), se);
    for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
    return bytes;
  };
  // The mantissa of exactly 1.0, so the exponent alone sets the value: 16383 + 31 is 2^31 =
  // 2147483648, and 0x8000 | (16383 + 13) is -(2^13) = -8192. A mantissa of 0x10 lacks this top
  // bit, which makes it unnormalised with exponent 1 and denormal with exponent 0.
  constexpr std::uint64_t One = std::uint64_t{1} << 63;
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {raw(0, 0), "0"},
      {raw(0x7FFF, One | 1), "not a number"},
      {raw(0x7FFF, 0), "infinity"},
      {raw(0xFFFF, One), "minus infinity"},
      {raw(0x8000 | (16383 + 13), One), "-8192"},
      {raw(16383 - 7, One), "a number below 1"},
      {raw(0x8000 | (16383 - 1), One), "a negative number above -1"},
      {raw(1, 0x10), "an unnormalised number"},
      {raw(0, 0x10), "a denormal number (below 1)"},
      {raw(16383 + 32, One), "4294967296"},
      {raw(16383 + 31, One), "2147483648"},
      {raw(16383 + 64, One), "2^64 or more"},
  };
  for (const auto& [bytes, found] : cases) {
    SCOPED_TRACE(found);
    ChunkBuilder b;
    b.form("AIFF").chunk("COMM", commBody(1, 1, 8, bytes)).chunk("SSND", ssndBody({1}));
    const Decoded d = decode(b.bytes());
    // Damage to the rate is reported in rateDamage and not in failure, because the samples can be
    // decoded without knowing the rate.
    ASSERT_EQ(d.failure, "");
    EXPECT_EQ(d.layout.rateDamage, "AIFF's COMM rate field (80-bit extended) holds " + found);
    EXPECT_EQ(d.ints.size(), 1u);
  }
}

// What is not read says what the file is and why, in one sentence.
TEST(AiffCodecParse, RefusesByName) {
  // message is a part of the sentence and is searched for in it, so a case may give only the words
  // that matter to it. name appears in the trace alone.
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  std::vector<Case> cases = {
      {"mace", aifcFile("MAC3", 1, 8, {1, 2}),
       "AIFF-C with compression 'MAC3' (MACE 3:1) is not read (only linear PCM, 32- and 64-bit "
       "floating point, mu-law, A-law, IMA ADPCM 'ima4' and GSM 6.10 'GSM ')"},
      {"ace2", aifcFile("ACE2", 1, 8, {1, 2}), "'ACE2' (MACE 2:1) is not read"},
      {"gsm stereo", aifcFile("GSM ", 2, 16, {1, 2}), "AIFF-C GSM 6.10 of 2 channels is not read (mono only)"},
      {"agsm", aifcFile("agsm", 1, 16, {1, 2}), "'agsm' (GSM 6.10) is not read"},
      {"dwvw", aifcFile("DWVW", 1, 16, {1, 2}), "'DWVW' (delta with variable word width)"},
      {"unknown", aifcFile("ab\x01z", 1, 16, {1, 2}),
       "AIFF-C with compression 'ab\\x01z' is not read"},
      {"lowercase none", aifcFile("none", 1, 16, {1, 2}), "compression 'none' is not read"},
      {"33 bits", aiffFile(1, 33, Bytes(8, 0)),
       "AIFF with 33-bit samples is not read (1 to 32 bits)"},
      {"0 bits", aiffFile(1, 0, Bytes(8, 0)), "AIFF with 0-bit samples is not read (1 to 32 bits)"},
      {"0 channels", aiffFile(0, 8, Bytes(8, 0)),
       "AIFF whose COMM chunk declares 0 channels is not read"},
      {"a negative channel count", aiffFile(0xFFFF, 16, Bytes(8, 0)),
       "AIFF whose COMM chunk declares -1 channels (numChannels is a signed 16-bit field)"},
  };
  {
    ChunkBuilder b;
    b.form("AIFF").chunk("SSND", ssndBody({1}));
    cases.push_back(
        {"no comm", b.bytes(), "AIFF without a COMM chunk (what its samples are) is not read"});
  }
  {
    ChunkBuilder b;
    b.form("AIFC").chunk("COMM", commBody(1, 1, 8, extended(8000), "NONE"));
    cases.push_back(
        {"no ssnd", b.bytes(), "AIFF-C without an SSND chunk (its samples) is not read"});
  }
  {
    ChunkBuilder b;
    b.form("AIFF").chunk("COMM", Bytes(10, 0)).chunk("SSND", ssndBody({1}));
    cases.push_back({"short comm", b.bytes(),
                     "AIFF whose COMM chunk holds 10 of its 18 bytes of fields is not read"});
  }
  {
    ChunkBuilder b;
    b.form("AIFF")
        .chunk("COMM", commBody(1, 1, 8, extended(8000)))
        .chunk("SSND", ssndBody({1, 2}, 0));
    // SSND comes last and its data is even, so the file ends with 4 bytes of offset, 4 of block
    // size and 2 of samples. The offset field therefore starts 10 bytes from the end, and it is
    // changed afterwards because ssndBody would have added filler to match it.
    Bytes file = b.bytes();
    storeBE32(&file[file.size() - 10], 3);  // offset 3 of the 2 bytes there are
    cases.push_back(
        {"offset beyond", file,
         "AIFF whose SSND offset (3 bytes) lies beyond its 2 bytes of samples is not read"});
  }
  {
    // With no samples the file ends with SSND's 8 bytes of fields. Cutting 5 leaves 3 of them, so
    // not even the offset is complete.
    Bytes file = aiffFile(1, 8, {});
    file.resize(file.size() - 5);
    cases.push_back(
        {"ends in ssnd fields", file,
         "AIFF whose file ends inside its SSND chunk's offset and block size is not read"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<StreamLayout> parsed = rowFor(c.file).parse(viewOf(c.file));
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.failure().message.find(c.message), std::string::npos)
        << parsed.failure().message;
    EXPECT_EQ(parsed.failure().message.find('\n'), std::string::npos);
  }
}

// --- ima4 --------------------------------------------------------------------------------------

// The largest difference, in 16-bit steps, between two runs of 16-bit samples held in 32 bits.
std::int32_t largestDifference16(const std::vector<std::int32_t>& a,
                                 const std::vector<std::int32_t>& b) {
  // Both values are brought down to 16 bits before they are subtracted. Only the length the two
  // runs share is compared and two empty runs differ by 0, so callers have to check the lengths
  // separately.
  std::int32_t worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs((a[i] >> 16) - (b[i] >> 16)));
  return worst;
}

TEST(AiffCodecIma4, PacketsDecodeFromTheirHeader) {
  // Predictor 0x1280 (top nine bits), step index 10 (step 19); codes 0..15 twice.
  Bytes packet(ima4::PacketBytes, 0);
  // The predictor's nine bits stand above the seven of the step index: 0x1280 has its low seven
  // bits clear, so the index 10 can be put there with an or.
  storeBE16(packet.data(), 0x1280 | 10);
  // The lower half of a byte is the earlier code, so the bytes run 0x10, 0x32, 0x54 and so on, and
  // the pattern starts again after 8 bytes. 32 bytes hold the 64 codes of one packet.
  for (std::size_t i = 0; i < 32; ++i)
    packet[2 + i] = static_cast<std::uint8_t>(((2 * i) % 16) | (((2 * i + 1) % 16) << 4));
  std::int16_t samples[ima4::PacketFrames];
  ima4::ChannelState state;
  ima4::decodePacket(packet.data(), samples, state);
  // The first codes worked by hand: code 0 adds step/8, code 1 step/8 + step/4.
  EXPECT_EQ(samples[0], 0x1280 + 19 / 8);               // step 19, index 10 -> 9
  // In numbers: 0x1280 is 4736, the first sample is 4736 + 2 = 4738, and the second adds 17 / 8 +
  // 17 / 4 = 2 + 4 to reach 4744. The divisions are done one by one in integers, as the format
  // defines them; dividing the sum would round differently.
  EXPECT_EQ(samples[1], samples[0] + 17 / 8 + 17 / 4);  // step 17, index 9 -> 8

  // A packet whose header agrees with where the channel got to (the same step index, the
  // predictor within 127) goes on from there; one that does not starts from its header.
  struct Next {
    // The three cases start from a channel at 0x1234 (4660) with index 10. 0x1200 is 52 away with
    // the same index, so decoding goes on from 4660. 0x1300 is 204 away, so it restarts there.
    // 0x1200 with index 11 disagrees on the step and restarts too, with step 21.
    std::uint16_t header;
    std::int32_t first;  // its first sample, of code 0: start + step / 8
  };
  for (const Next& n : {Next{0x1200 | 10, 0x1234 + 19 / 8}, Next{0x1300 | 10, 0x1300 + 19 / 8},
                        Next{0x1200 | 11, 0x1200 + 21 / 8}}) {
    SCOPED_TRACE(n.header);
    Bytes next(ima4::PacketBytes, 0x00);
    storeBE16(next.data(), n.header);
    // A fresh state for each case, since decodePacket moves it on and the next case would
    // otherwise start from the last one's end.
    ima4::ChannelState reached{0x1234, 10};
    ima4::decodePacket(next.data(), samples, reached);
    EXPECT_EQ(samples[0], n.first);
  }
}

TEST(AiffCodecIma4, EncodesCloseToTheInputAndCompletesTheLastPacket) {
  const std::uint16_t channels = 2;
  const std::size_t frames = 1000;  // 15 packets and 40 frames
  std::vector<std::int32_t> input(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    // The sine is cut to a whole 16-bit step before it is multiplied, so the low 16 bits are zero.
    // The peak, 20000 * 65536, is about 1.31e9 and fits 32 bits.
    input[f * 2] =
        static_cast<std::int32_t>(20000 * std::sin(0.05 * static_cast<double>(f))) * 65536;
    input[f * 2 + 1] =
        static_cast<std::int32_t>(9000 * std::cos(0.011 * static_cast<double>(f))) * 65536;
  }
  const Bytes file = encodeFile(AifcCodec, Encoding::Ima4, channels, false, 8000, input);
  const Decoded d = decode(file);
  ASSERT_EQ(d.failure, "");
  // Both counts are whole packets: 1000 frames need 16 packets of 64, which is 1024. The data is
  // one 34-byte packet per channel for each of them, 16 * 34 * 2 = 1088 bytes.
  EXPECT_EQ(d.layout.frames, 16u * 64);
  EXPECT_EQ(d.layout.declaredFrames, 16u * 64);
  EXPECT_EQ(d.layout.dataBytes, 16u * 34 * channels);
  ASSERT_EQ(d.ints.size(), 16u * 64 * channels);
  double worst = 0;
  // The first packet of both channels is left out, because the encoder's step needs some samples
  // to grow to the size of the tone and the error is large until then.
  for (std::size_t i = 64 * channels; i < input.size(); ++i)
    worst = std::max(worst, std::fabs((d.ints[i] >> 16) - (input[i] >> 16) + 0.0));
  EXPECT_LT(worst, 1200) << "far from the input once the step has adapted";
  // The step comes down from the tones within the packet, towards silence.
  for (std::size_t i = d.ints.size() - 8 * channels; i < d.ints.size(); ++i)
    EXPECT_LT(std::abs(d.ints[i] >> 16), 512) << "the last packet is completed with silence";
}

TEST(AiffCodecIma4, SeeksToAnyFrame) {
  std::vector<std::int32_t> input(300);
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<std::int32_t>(15000 * std::sin(0.1 * static_cast<double>(i))) * 65536;
  const Bytes file = encodeFile(AifcCodec, Encoding::Ima4, 1, false, 8000, input);
  const Decoded all = decode(file);
  ASSERT_EQ(all.failure, "");
  // 300 samples are completed to 5 packets, 320 frames. The positions are the start, the inside
  // and last frame of the first packet, the first frame of the second, one inside a later packet,
  // the last frame, and the end, where 0 frames must be delivered without an error.
  for (std::uint64_t frame : {0u, 1u, 63u, 64u, 130u, 319u, 320u}) {
    SCOPED_TRACE(frame);
    Result<StreamLayout> parsed = AifcCodec.parse(viewOf(file));
    ASSERT_TRUE(parsed.ok());
    std::unique_ptr<Decoder> decoder = AifcCodec.decoder(parsed->samples);
    ASSERT_TRUE(decoder);
    MemoryIn in(file, parsed->dataOffset, parsed->dataBytes);
    ASSERT_TRUE(decoder->seek(in, frame).ok());
    // Larger than the 320 frames there are, because one decode call is expected to deliver all
    // that is left after the seek.
    std::vector<std::int32_t> out(400);
    Result<std::size_t> got = decoder->decode(in, out.data(), out.size());
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(*got, all.ints.size() - frame);
    // A seek starts the channel from its packet's header: exact from the start, within the
    // header's 127 elsewhere.
    const std::vector<std::int32_t> after(out.begin(),
                                          out.begin() + static_cast<std::ptrdiff_t>(*got));
    const std::vector<std::int32_t> expected(all.ints.begin() + static_cast<std::ptrdiff_t>(frame),
                                             all.ints.end());
    // Within the first packet a seek and a straight run both start from the same header, so they
    // agree to the bit. Later on, the straight run carries its predictor across packets while the
    // seek takes the header's, which has lost its low seven bits.
    if (frame < 64) {
      EXPECT_EQ(after, expected);
    } else {
      EXPECT_LE(largestDifference16(after, expected), 127);
    }
  }
}

// --- writing, in code --------------------------------------------------------------------------

TEST(AiffCodecWrite, LayoutsOfEachRow) {
  EXPECT_FALSE(AiffCodec.layoutFor(Encoding::Float32, 1, false).ok());
  EXPECT_FALSE(AiffCodec.layoutFor(Encoding::MuLaw, 1, false).ok());
  // AIFF has no way to say little-endian, so 16-bit samples are refused in that order. 8-bit ones
  // are accepted with the same flag, as a single byte has no order.
  EXPECT_FALSE(AiffCodec.layoutFor(Encoding::Pcm16, 1, true).ok());
  EXPECT_TRUE(AiffCodec.layoutFor(Encoding::Pcm8, 1, true).ok());
  EXPECT_FALSE(AifcCodec.layoutFor(Encoding::G721, 1, false).ok());
  EXPECT_FALSE(AifcCodec.layoutFor(Encoding::Pcm16, 0, false).ok());
  const Result<SampleLayout> sowt = AifcCodec.layoutFor(Encoding::Pcm16, 2, true);
  ASSERT_TRUE(sowt.ok());
  EXPECT_EQ(sowt->order, ByteOrder::Little);
  EXPECT_EQ(sowt->containerBytes, 2);
  // ffmpeg reads every 'sowt' as 16-bit.
  for (Encoding wide : {Encoding::Pcm24, Encoding::Pcm32}) {
    const Result<SampleLayout> refused = AifcCodec.layoutFor(wide, 2, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.failure().message.find("'sowt' is written with 16-bit samples only"),
              std::string::npos);
  }
  const Result<SampleLayout> ima = AifcCodec.layoutFor(Encoding::Ima4, 2, false);
  ASSERT_TRUE(ima.ok());
  EXPECT_EQ(ima->blockBytes, 34u);
  EXPECT_EQ(ima->blockFrames, 64u);
}

TEST(AiffCodecWrite, HeaderSaysTheCountsAndPadsOddData) {
  const std::vector<std::int32_t> input = {0x01000000, 0x02000000, 0x03000000};
  const Bytes file = encodeFile(AiffCodec, Encoding::Pcm8, 1, false, 11025, input);
  // 54 bytes of header, 3 of samples and a pad byte. FORM's size is at byte 4, COMM's frame count
  // at 22, and SSND's size, offset and block size at 42, 46 and 50. FORM declares 58 - 8 = 50.
  ASSERT_EQ(file.size(), 54u + 3 + 1);
  EXPECT_EQ(loadBE32(&file[4]), file.size() - 8) << "the FORM counts the pad byte";
  EXPECT_EQ(loadBE32(&file[42]), 8u + 3) << "SSND does not";
  EXPECT_EQ(loadBE32(&file[46]), 0u) << "offset";
  EXPECT_EQ(loadBE32(&file[50]), 0u) << "block size";
  EXPECT_EQ(loadBE32(&file[22]), 3u) << "frames";
  EXPECT_EQ(file.back(), 0);
  const Decoded d = decode(file);
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.ints, input);
  EXPECT_EQ(d.layout.sampleRate, 11025u);
  EXPECT_TRUE(d.layout.warnings.empty());

  const Bytes aifc =
      encodeFile(AifcCodec, Encoding::Float32, 1, false, 8000, std::vector<float>{0.5f});
  // The checks that follow index into the file directly, so it must be long enough for the 4-byte
  // FVER value at byte 20.
  ASSERT_GE(aifc.size(), 24u);
  EXPECT_EQ(std::string(aifc.begin() + 8, aifc.begin() + 16), "AIFCFVER");
  EXPECT_EQ(loadBE32(&aifc[20]), 0xA2805140u);
  // FORM, FVER (12 bytes), COMM's header; its type at 18 into the body, the name's count next.
  const auto name = std::string(aifc.begin() + 55, aifc.begin() + 55 + aifc[54]);
  EXPECT_EQ(std::string(aifc.begin() + 50, aifc.begin() + 54), "fl32");
  EXPECT_EQ(name, "32-bit floating point");
}

// --- peers -------------------------------------------------------------------------------------

struct PeerRun {
  // ok means the command ended with exit status 0, so a command stopped by the time limit counts
  // as failed. out is kept as bytes because it often holds raw samples.
  bool ok = false;
  Bytes out;
  std::string err;
};

// A command with its standard output and standard error each caught in a file, bounded in time.
PeerRun run(const testfiles::TempDir& dir, const std::string& command) {
  // The two file names are the same for each call, so a run overwrites the last one's output. That
  // works because both files are read into the result before returning, and it means two runs must
  // not share a directory at the same time.
  const std::string out = dir.file("peer-stdout"), err = dir.file("peer-stderr");
  PeerRun r;
  r.ok = std::system((PeerTimeout + command + " >" + peers::shellQuoted(out) + " 2>" +
                      peers::shellQuoted(err))
                         .c_str()) == 0;
  r.out = testfiles::readWholeFile(out);
  const Bytes err8 = testfiles::readWholeFile(err);
  r.err.assign(err8.begin(), err8.end());
  return r;
}

std::string q(const std::string& path) {
  return peers::shellQuoted(path);
}

// python-soundfile's view of a file: a first line "channels rate frames subtype", then the
// samples as int32 or float64.
struct SoundfileRead {
  bool ok = false;
  int channels = 0;
  long rate = 0;
  long frames = 0;
  std::string subtype;
  std::vector<std::int32_t> ints;
  std::vector<double> reals;
  std::string err;
};

SoundfileRead soundfileRead(const testfiles::TempDir& dir, const std::string& path, bool asFloat) {
  // The text line and the samples go through different layers of Python's output. Without the
  // flush the line could stay in the text buffer and come out after the samples, and the parsing
  // below would then find no header.
  const std::string script =
      "import sys, soundfile as sf\n"
      "i = sf.info(sys.argv[1])\n"
      "d, r = sf.read(sys.argv[1], dtype=sys.argv[2], always_2d=True)\n"
      "sys.stdout.write('%d %d %d %s\\n' % (i.channels, i.samplerate, d.shape[0], i.subtype))\n"
      "sys.stdout.flush()\n"
      "sys.stdout.buffer.write(d.tobytes())\n";
  const PeerRun r = run(dir, std::string(Python) + " -c " + q(script) + " " + q(path) + " " +
                                 (asFloat ? "float64" : "int32"));
  SoundfileRead s;
  s.err = r.err;
  if (!r.ok) return s;
  // The first newline ends the header line. Later bytes of value 10 belong to the samples, so the
  // rest is not split into lines.
  const auto newline = std::find(r.out.begin(), r.out.end(), '\n');
  if (newline == r.out.end()) return s;
  // One more than the 63 characters sscanf may store, for the terminating zero. A result other
  // than 4 fields leaves ok false, which the callers assert on.
  char subtype[64] = {};
  if (std::sscanf(std::string(r.out.begin(), newline).c_str(), "%d %ld %ld %63s", &s.channels,
                  &s.rate, &s.frames, subtype) != 4)
    return s;
  s.subtype = subtype;
  const std::size_t bytes = static_cast<std::size_t>(r.out.end() - newline - 1);
  if (asFloat) {
    // numpy writes values in the machine's own byte order, so they are copied as they are: 8 bytes
    // for each float64, 4 for each int32 below.
    s.reals.resize(bytes / 8);
    std::memcpy(s.reals.data(), &*(newline + 1), s.reals.size() * 8);
  } else {
    s.ints.resize(bytes / 4);
    std::memcpy(s.ints.data(), &*(newline + 1), s.ints.size() * 4);
  }
  s.ok = true;
  return s;
}

template <typename T>
std::vector<T> fromLittleEndianBytes(const Bytes& bytes) {
  // Copies without swapping, so it holds on a little-endian machine, matching the -L, s32le and
  // f64le asked of the peers. Bytes at the end that do not fill a value are dropped by the
  // division.
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// ffmpeg says "Guessed Channel Layout for Input Stream #0.0 : mono" of every AIFF, whoever wrote
// it (the format has no channel layout but in an optional CHAN chunk): that line is no warning
// about the file.
std::string withoutGuessedLayout(const std::string& text) {
  // Goes line by line, keeping each newline, and also handles a last line that has none. Only
  // lines that begin with the phrase are left out, so a real warning that mentions it further
  // along would still be seen.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (line.rfind("Guessed Channel Layout", 0) != 0) out += line;
    at = end;
  }
  return out;
}

// Decides which of the two vectors the peer tests compare and which sample type they ask of the
// peers. mu-law, A-law, IMA ADPCM and GSM count as integers here.
bool floatEncoding(Encoding e) {
  return e == Encoding::Float32 || e == Encoding::Float64;
}

class AiffCodecPeers : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine without the tools reports a
  // skip and not a failure. The sources are made anew for each test in its own directory.
  void SetUp() override {
    const std::string missing = peers::firstMissingTool({"sox", "ffmpeg", "ffprobe", Python});
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
    if (!peers::runQuiet(std::string(Python) + " -c 'import soundfile, numpy'"))
      GTEST_SKIP() << "python3-soundfile is not installed";
    ASSERT_TRUE(dir.ok());
    // A float source of an odd number of frames, two tones: every bit of a 32-bit sample is
    // used, and odd-sized data needs its pad byte.
    ASSERT_TRUE(peers::runQuiet("sox -R -n -r 22050 -c 2 -e floating-point -b 32 " +
                                q(dir.file("source.wav")) +
                                " synth 0.1 sine 440 sine 1234.5 vol 0.9"));
    // remix 1 takes the first channel alone, without mixing, so the mono source has the same 2205
    // frames as the stereo one (22050 * 0.1).
    ASSERT_TRUE(peers::runQuiet("sox -R " + q(dir.file("source.wav")) + " -c 1 " +
                                q(dir.file("mono.wav")) + " remix 1"));
  }
  testfiles::TempDir dir{"aiff-codec"};
};

// Every variant the peers write, decoded here and by the peer that wrote it and python-soundfile.
TEST_F(AiffCodecPeers, ReadsWhatPeersWrite) {
  // The writer decides the command line, how the text in how is used, and which tool's decode is
  // compared at the end of the loop.
  enum class Writer { Sox, Ffmpeg, Soundfile };
  struct Variant {
    const char* name;
    Writer writer;
    const char* how;  // sox's output options, ffmpeg's codec, soundfile's subtype
    const char* extension;
    bool stereo;
    Encoding encoding;
  };
  const std::vector<Variant> variants = {
      {"sox-s8", Writer::Sox, "-e signed -b 8", ".aiff", true, Encoding::Pcm8},
      {"sox-s16", Writer::Sox, "-e signed -b 16", ".aiff", true, Encoding::Pcm16},
      {"sox-s24", Writer::Sox, "-e signed -b 24", ".aiff", false, Encoding::Pcm24},
      {"sox-s32", Writer::Sox, "-e signed -b 32", ".aiff", true, Encoding::Pcm32},
      {"sox-aifc-none16", Writer::Sox, "-t aifc -e signed -b 16", ".aifc", true, Encoding::Pcm16},
      {"sox-aifc-none24", Writer::Sox, "-t aifc -e signed -b 24", ".aifc", false, Encoding::Pcm24},
      {"sox-aifc-fl32", Writer::Sox, "-t aifc -e floating-point -b 32", ".aifc", true,
       Encoding::Float32},
      {"sox-aifc-fl64", Writer::Sox, "-t aifc -e floating-point -b 64", ".aifc", false,
       Encoding::Float64},
      {"ffmpeg-s8", Writer::Ffmpeg, "pcm_s8", ".aiff", true, Encoding::Pcm8},
      {"ffmpeg-s16", Writer::Ffmpeg, "pcm_s16be", ".aiff", true, Encoding::Pcm16},
      {"ffmpeg-s24", Writer::Ffmpeg, "pcm_s24be", ".aiff", false, Encoding::Pcm24},
      {"ffmpeg-s32", Writer::Ffmpeg, "pcm_s32be", ".aiff", true, Encoding::Pcm32},
      {"ffmpeg-aifc-none16", Writer::Ffmpeg, "pcm_s16be", ".aifc", false, Encoding::Pcm16},
      {"ffmpeg-aifc-sowt", Writer::Ffmpeg, "pcm_s16le", ".aifc", true, Encoding::Pcm16},
      {"ffmpeg-aifc-fl32", Writer::Ffmpeg, "pcm_f32be", ".aifc", true, Encoding::Float32},
      {"ffmpeg-aifc-fl64", Writer::Ffmpeg, "pcm_f64be", ".aifc", false, Encoding::Float64},
      {"ffmpeg-aifc-ulaw", Writer::Ffmpeg, "pcm_mulaw", ".aifc", false, Encoding::MuLaw},
      {"ffmpeg-aifc-alaw", Writer::Ffmpeg, "pcm_alaw", ".aifc", true, Encoding::ALaw},
      {"ffmpeg-aifc-ima4-mono", Writer::Ffmpeg, "adpcm_ima_qt", ".aifc", false, Encoding::Ima4},
      {"ffmpeg-aifc-ima4-stereo", Writer::Ffmpeg, "adpcm_ima_qt", ".aifc", true, Encoding::Ima4},
      {"soundfile-s8", Writer::Soundfile, "PCM_S8", ".aiff", true, Encoding::Pcm8},
      {"soundfile-u8", Writer::Soundfile, "PCM_U8", ".aiff", false, Encoding::Pcm8},
      {"soundfile-s16", Writer::Soundfile, "PCM_16", ".aiff", true, Encoding::Pcm16},
      {"soundfile-s24", Writer::Soundfile, "PCM_24", ".aiff", false, Encoding::Pcm24},
      {"soundfile-s32", Writer::Soundfile, "PCM_32", ".aiff", true, Encoding::Pcm32},
      {"soundfile-float", Writer::Soundfile, "FLOAT", ".aiff", true, Encoding::Float32},
      {"soundfile-double", Writer::Soundfile, "DOUBLE", ".aiff", false, Encoding::Float64},
      {"soundfile-ulaw", Writer::Soundfile, "ULAW", ".aiff", true, Encoding::MuLaw},
      {"soundfile-alaw", Writer::Soundfile, "ALAW", ".aiff", false, Encoding::ALaw},
      {"soundfile-ima", Writer::Soundfile, "IMA_ADPCM", ".aiff", true, Encoding::Ima4},
      {"soundfile-ima-mono", Writer::Soundfile, "IMA_ADPCM", ".aiff", false, Encoding::Ima4},
      {"soundfile-gsm", Writer::Soundfile, "GSM610", ".aiff", false, Encoding::Gsm},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string source = dir.file(v.stereo ? "source.wav" : "mono.wav");
    const std::string file = dir.file(std::string(v.name) + v.extension);
    // Declared outside the switch so that one assertion after it covers all three writers and can
    // show the tool's own error text.
    PeerRun made;
    switch (v.writer) {
      case Writer::Sox:
        made = run(dir, "sox -R -D " + q(source) + " " + v.how + " " + q(file));
        break;
      case Writer::Ffmpeg:
        made = run(
            dir, "ffmpeg -nostdin -v error -y -i " + q(source) + " -c:a " + v.how + " " + q(file));
        break;
      case Writer::Soundfile:
        made = run(dir, std::string(Python) + " -c " +
                            q("import sys, soundfile as sf\n"
                              "d, r = sf.read(sys.argv[1])\n"
                              "sf.write(sys.argv[2], d, r, subtype=sys.argv[3], format='AIFF')\n") +
                            " " + q(source) + " " + q(file) + " " + v.how);
        break;
    }
    ASSERT_TRUE(made.ok) << made.err;

    const Decoded ours = decodeFile(file);
    ASSERT_EQ(ours.failure, "");
    EXPECT_EQ(ours.layout.samples.encoding, v.encoding);
    EXPECT_EQ(ours.layout.samples.channels, v.stereo ? 2 : 1);
    EXPECT_EQ(ours.layout.sampleRate, 22050u);
    // The warnings[0] after the check is evaluated only when the check fails, and then there is at
    // least one warning, so an empty list is not indexed.
    EXPECT_TRUE(ours.layout.warnings.empty()) << ours.layout.warnings[0];
    EXPECT_EQ(sampleCount(ours), ours.layout.frames * ours.layout.samples.channels);
    const bool real = floatEncoding(v.encoding);

    // python-soundfile, for every variant: the same samples (its IMA ADPCM decode is the
    // format's, to the bit).
    const SoundfileRead sf = soundfileRead(dir, file, real);
    ASSERT_TRUE(sf.ok) << sf.err;
    EXPECT_EQ(sf.channels, ours.layout.samples.channels);
    EXPECT_EQ(static_cast<std::uint64_t>(sf.frames), ours.layout.frames);
    if (real) {
      EXPECT_EQ(sf.reals, ours.reals);
    } else if (v.encoding == Encoding::Ima4) {
      // libsndfile starts every packet from its header.
      EXPECT_EQ(sf.ints.size(), ours.ints.size());
      // Up to 127 because the header keeps nine of the predictor's sixteen bits: a decoder that
      // starts from it can be off by the seven lost bits. The comparison stops at the shorter run,
      // hence the check of the sizes before it.
      EXPECT_LE(largestDifference16(sf.ints, ours.ints), 127);
    } else {
      EXPECT_EQ(sf.ints, ours.ints);
    }

    // The writer's own decode.
    if (v.writer == Writer::Sox && !real) {
      // sox is asked for signed 32-bit output, which puts narrower samples in the top bits just as
      // Decoded does. Float files are left out, since their values would be turned into integers.
      const PeerRun sox = run(dir, "sox " + q(file) + " -t raw -e signed -b 32 -L -");
      ASSERT_TRUE(sox.ok) << sox.err;
      EXPECT_EQ(fromLittleEndianBytes<std::int32_t>(sox.out), ours.ints);
    }
    if (v.writer == Writer::Ffmpeg) {
      // For ima4 this is compared to the bit, unlike with soundfile above: the decoder here
      // continues a channel across packets when the header agrees, and the test expects ffmpeg's
      // output to match that.
      const PeerRun ff = run(dir, "ffmpeg -nostdin -v error -i " + q(file) + " -f " +
                                      (real ? "f64le" : "s32le") + " -");
      ASSERT_TRUE(ff.ok) << ff.err;
      if (real) {
        EXPECT_EQ(fromLittleEndianBytes<double>(ff.out), ours.reals);
      } else {
        EXPECT_EQ(fromLittleEndianBytes<std::int32_t>(ff.out), ours.ints);
      }
    }
  }
}

// ffmpeg writing AIFF and AIFF-C to a pipe cannot go back to its sizes: the samples are read to
// the end, as sox and python-soundfile read them.
TEST_F(AiffCodecPeers, ReadsWhatFfmpegWritesToAPipe) {
  // Big-endian 16-bit makes an AIFF, little-endian an AIFF-C 'sowt'.
  for (const char* codec : {"pcm_s16be", "pcm_s16le"}) {
    SCOPED_TRACE(codec);
    const std::string file = dir.file(std::string("pipe-") + codec + ".aiff");
    // cat puts a real pipe behind ffmpeg, and run then catches what cat passes on. The bytes are
    // written to a file of their own below, because the next run would overwrite the captured
    // output.
    const PeerRun made = run(dir, "ffmpeg -nostdin -v error -i " + q(dir.file("source.wav")) +
                                      " -c:a " + codec + " -f aiff - | cat");
    ASSERT_TRUE(made.ok) << made.err;
    ASSERT_TRUE(testfiles::writeWholeFile(file, made.out));
    const Decoded ours = decodeFile(file);
    ASSERT_EQ(ours.failure, "");
    ASSERT_EQ(ours.layout.warnings.size(), 1u);
    EXPECT_NE(ours.layout.warnings[0].find("declares a size of 0"), std::string::npos);
    // The header's counts are 0, so this number can come only from the data: 2205 stereo 16-bit
    // frames are 8820 bytes up to the end of the file.
    EXPECT_EQ(ours.layout.frames, 2205u);
    const SoundfileRead sf = soundfileRead(dir, file, false);
    ASSERT_TRUE(sf.ok) << sf.err;
    EXPECT_EQ(sf.ints, ours.ints);
    const PeerRun sox = run(dir, "sox " + q(file) + " -t raw -e signed -b 32 -L -");
    ASSERT_TRUE(sox.ok) << sox.err;
    EXPECT_EQ(fromLittleEndianBytes<std::int32_t>(sox.out), ours.ints);
  }
}

// Every variant written here, read back by python-soundfile (the same samples), opened and
// decoded by ffprobe and ffmpeg without a word, and by sox without a warning where it reads it.
TEST_F(AiffCodecPeers, PeersReadWhatIsWritten) {
  // subtype and codec are the names the two peers must report, which checks the compression type
  // and sample size in the header and not just the samples. soxReads is false for the variants sox
  // is not asked about.
  struct Variant {
    const char* name;
    const Codec* row;
    Encoding encoding;
    std::uint16_t channels;
    bool littleEndian;
    const char* subtype;  // soundfile's
    const char* codec;    // ffprobe's
    bool soxReads;
  };
  const std::vector<Variant> variants = {
      {"aiff-pcm8-mono", &AiffCodec, Encoding::Pcm8, 1, false, "PCM_S8", "pcm_s8", true},
      {"aiff-pcm16-stereo", &AiffCodec, Encoding::Pcm16, 2, false, "PCM_16", "pcm_s16be", true},
      {"aiff-pcm16-three", &AiffCodec, Encoding::Pcm16, 3, false, "PCM_16", "pcm_s16be", true},
      {"aiff-pcm24-mono", &AiffCodec, Encoding::Pcm24, 1, false, "PCM_24", "pcm_s24be", true},
      {"aiff-pcm32-stereo", &AiffCodec, Encoding::Pcm32, 2, false, "PCM_32", "pcm_s32be", true},
      {"aifc-none8-mono", &AifcCodec, Encoding::Pcm8, 1, false, "PCM_S8", "pcm_s8", true},
      {"aifc-none16-stereo", &AifcCodec, Encoding::Pcm16, 2, false, "PCM_16", "pcm_s16be", true},
      {"aifc-none24-mono", &AifcCodec, Encoding::Pcm24, 1, false, "PCM_24", "pcm_s24be", true},
      {"aifc-sowt16-stereo", &AifcCodec, Encoding::Pcm16, 2, true, "PCM_16", "pcm_s16le", true},
      {"aifc-fl32-stereo", &AifcCodec, Encoding::Float32, 2, false, "FLOAT", "pcm_f32be", true},
      {"aifc-fl64-mono", &AifcCodec, Encoding::Float64, 1, false, "DOUBLE", "pcm_f64be", true},
      {"aifc-ulaw-mono", &AifcCodec, Encoding::MuLaw, 1, false, "ULAW", "pcm_mulaw", false},
      {"aifc-alaw-stereo", &AifcCodec, Encoding::ALaw, 2, false, "ALAW", "pcm_alaw", false},
      {"aifc-ima4-mono", &AifcCodec, Encoding::Ima4, 1, false, "IMA_ADPCM", "adpcm_ima_qt", false},
      {"aifc-ima4-stereo", &AifcCodec, Encoding::Ima4, 2, false, "IMA_ADPCM", "adpcm_ima_qt",
       false},
      {"aifc-gsm-mono", &AifcCodec, Encoding::Gsm, 1, false, "GSM610", "gsm", false},
  };
  constexpr std::size_t Frames = 2205;  // odd: 8-bit and 24-bit mono data need a pad byte
  constexpr std::uint32_t Rate = 22050;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const bool real = floatEncoding(v.encoding);
    // The peak is at most 0.9 + 0.05, so scaling to 32 bits cannot overflow. The term with i %
    // channels shifts each channel's phase, so swapped channels would show in the comparison.
    std::vector<double> wave(Frames * v.channels);
    for (std::size_t i = 0; i < wave.size(); ++i)
      wave[i] = 0.9 * std::sin(0.031 * static_cast<double>(i) +
                               0.7 * static_cast<double>(i % v.channels)) +
                0.05 * std::sin(1.7 * static_cast<double>(i));
    Bytes bytes;
    if (v.encoding == Encoding::Float32) {
      bytes = encodeFile(*v.row, v.encoding, v.channels, v.littleEndian, Rate,
                         std::vector<float>(wave.begin(), wave.end()));
    } else if (v.encoding == Encoding::Float64) {
      bytes = encodeFile(*v.row, v.encoding, v.channels, v.littleEndian, Rate, wave);
    } else {
      // Held to what the encoding keeps, so that a lossless variant reads back as written.
      const unsigned bits = precisionBits(v.encoding);
      // For 16 bits this is ~0xFFFF = 0xFFFF0000, and for 24 bits 0xFFFFFF00. Encodings of 32 bits
      // or more keep everything.
      const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
      std::vector<std::int32_t> ints(wave.size());
      for (std::size_t i = 0; i < wave.size(); ++i)
        ints[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                                std::lround(wave[i] * 2147483647.0))) &
                                            mask);
      bytes = encodeFile(*v.row, v.encoding, v.channels, v.littleEndian, Rate, ints);
      // The four lossy encodings cannot give the input back, so they are checked further down
      // against what the peers decode.
      if (v.encoding != Encoding::MuLaw && v.encoding != Encoding::ALaw &&
          v.encoding != Encoding::Ima4 && v.encoding != Encoding::Gsm) {
        const Decoded back = decode(bytes);
        EXPECT_EQ(back.ints, ints) << "written samples read back by this codec";
      }
    }
    ASSERT_FALSE(bytes.empty());
    const std::string file =
        dir.file(std::string(v.name) + (v.row == &AifcCodec ? ".aifc" : ".aiff"));
    ASSERT_TRUE(testfiles::writeWholeFile(file, bytes));
    const Decoded ours = decode(bytes);
    ASSERT_EQ(ours.failure, "");
    // ima4 counts whole packets: (2205 + 63) / 64 = 35, and 35 * 64 = 2240 frames. The others, GSM
    // among them, report the 2205 that were written.
    const std::uint64_t frames =
        v.encoding == Encoding::Ima4 ? (Frames + 63) / 64 * 64 : std::uint64_t{Frames};
    EXPECT_EQ(ours.layout.frames, frames);
    if (real) {
      // A Float32 file holds the nearest float and not the double from the wave, so the
      // expectation goes through the same rounding before it is compared exactly.
      for (std::size_t i = 0; i < wave.size() && i < ours.reals.size(); ++i)
        EXPECT_EQ(ours.reals[i], v.encoding == Encoding::Float32
                                     ? static_cast<double>(static_cast<float>(wave[i]))
                                     : wave[i]);
    }

    const SoundfileRead sf = soundfileRead(dir, file, real);
    ASSERT_TRUE(sf.ok) << sf.err;
    EXPECT_EQ(sf.subtype, v.subtype);
    EXPECT_EQ(sf.channels, v.channels);
    EXPECT_EQ(sf.rate, Rate);
    EXPECT_EQ(static_cast<std::uint64_t>(sf.frames), frames);
    if (real) {
      EXPECT_EQ(sf.reals, ours.reals);
    } else if (v.encoding == Encoding::Ima4) {
      EXPECT_LE(largestDifference16(sf.ints, ours.ints), 127);
    } else {
      EXPECT_EQ(sf.ints, ours.ints);
    }

    // The rate comes before the channel count in the expected line although the options ask for
    // channels first, because ffprobe prints fields in its own order: the first variant gives
    // "pcm_s8,22050,1".
    const PeerRun probe = run(dir,
                              "ffprobe -v warning -show_entries stream=codec_name,channels,"
                              "sample_rate -of csv=p=0 " +
                                  q(file));
    ASSERT_TRUE(probe.ok) << probe.err;
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(std::string(probe.out.begin(), probe.out.end()),
              std::string(v.codec) + "," + std::to_string(Rate) + "," + std::to_string(v.channels) +
                  "\n");
    // At this level ffmpeg reports warnings too, so an empty error text shows that it found
    // nothing odd in the header.
    const PeerRun ff = run(dir, "ffmpeg -nostdin -v warning -i " + q(file) + " -f " +
                                    (real ? "f64le" : "s32le") + " -");
    ASSERT_TRUE(ff.ok) << ff.err;
    EXPECT_EQ(withoutGuessedLayout(ff.err), "");
    if (real) {
      EXPECT_EQ(fromLittleEndianBytes<double>(ff.out), ours.reals);
    } else if (v.encoding == Encoding::Gsm) {
      // ffmpeg decodes the last frame whole, past the frames COMM counts.
      std::vector<std::int32_t> theirs = fromLittleEndianBytes<std::int32_t>(ff.out);
      // 2205 samples lie in 14 GSM frames of 160, which decode to 2240, so the last 35 are cut
      // off. The length is checked first because resize would otherwise fill a short result with
      // zeros and hide the gap.
      ASSERT_GE(theirs.size(), ours.ints.size());
      theirs.resize(ours.ints.size());
      EXPECT_EQ(theirs, ours.ints);
    } else {
      EXPECT_EQ(fromLittleEndianBytes<std::int32_t>(ff.out), ours.ints);
    }

    if (v.soxReads) {
      // -V2 makes sox print its warnings, so the empty error text below means that it gave none.
      // For the float variants the run itself is the test, and the samples are not compared.
      const PeerRun sox = run(dir, "sox -V2 " + q(file) + " -t raw -e signed -b 32 -L -");
      ASSERT_TRUE(sox.ok) << sox.err;
      EXPECT_EQ(sox.err, "");
      if (!real) {
        EXPECT_EQ(fromLittleEndianBytes<std::int32_t>(sox.out), ours.ints);
      }
    }
  }
}

// --- the Toisto AIFF suite ---------------------------------------------------------------------

// The shared folder beside the repository; AUDIOPROCS_SHARED_DIR in the environment names another
// (a worktree that lies elsewhere).
fs::path toistoRoot() {
  // An environment variable that is set but empty counts as unset, so the folder compiled in as
  // AUDIOPROCS_SHARED_DIR is used then.
  const char* shared = std::getenv("AUDIOPROCS_SHARED_DIR");
  return fs::path(shared && *shared ? shared : AUDIOPROCS_SHARED_DIR) / "peer-suites" /
         "toisto-aiff";
}

// The compressions python-soundfile reads that this codec refuses by name.
const std::vector<std::string> RefusedButReadBySoundfile = {"'DWVW'"};

struct ToistoFile {
  // audio is the path that is opened and also the key into the peers' results; relative, the
  // folder and file name, serves for sorting and messages. expected stays an empty object when
  // there is no JSON beside the file, and compareWithSuite then reports "channels", since the
  // default of -1 matches no file.
  fs::path audio;
  std::string relative;
  Json expected;
};

std::vector<ToistoFile> toistoFiles(const std::vector<std::string>& folders) {
  std::vector<ToistoFile> files;
  for (const std::string& folder : folders) {
    const fs::path tests = toistoRoot() / "tests" / folder;
    std::error_code error;
    // A folder that is not there adds nothing and raises no error, so the caller has to check that
    // it got files at all.
    if (!fs::is_directory(tests, error)) continue;
    for (const auto& entry : fs::directory_iterator(tests, error)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".json") continue;
      fs::path json = entry.path();
      json.replace_extension(".json");
      std::ifstream in(json);
      ToistoFile f{entry.path(), folder + "/" + entry.path().filename().string(), Json::object()};
      // The last argument turns off exceptions, so malformed JSON gives a discarded value and does
      // not stop the listing.
      if (in) f.expected = Json::parse(in, nullptr, false);
      files.push_back(std::move(f));
    }
  }
  // Directory order is not specified; sorting keeps the messages and the printed list the same
  // from run to run.
  std::sort(files.begin(), files.end(),
            [](const ToistoFile& a, const ToistoFile& b) { return a.relative < b.relative; });
  return files;
}

// Which of the files sox or python-soundfile reads, asked once of each for all of them.
std::map<std::string, bool> readByPeers(const testfiles::TempDir& dir,
                                        const std::vector<ToistoFile>& files) {
  // Gets an entry for every file in the list, true or false, so that the caller can use at().
  // python-soundfile goes through the whole list in one process, which saves starting Python and
  // loading its modules for each file.
  std::map<std::string, bool> reads;
  std::string list;
  for (const ToistoFile& f : files) list += f.audio.string() + "\n";
  const std::string listFile = dir.file("files.txt");
  EXPECT_TRUE(testfiles::writeWholeFile(listFile, Bytes(list.begin(), list.end())));
  const PeerRun sf = run(dir, std::string(Python) + " -c " +
                                  q("import sys, soundfile as sf\n"
                                    "for p in open(sys.argv[1]).read().split('\\n'):\n"
                                    "  if not p: continue\n"
                                    "  try:\n"
                                    "    sf.read(p)\n"
                                    "    print(p)\n"
                                    "  except Exception:\n"
                                    "    pass\n") +
                                  " " + q(listFile));
  std::string text(sf.out.begin(), sf.out.end());
  // The script prints the path of each file it could read, so a line is itself the key. If the
  // last line had no newline, end would be npos, substr would take the rest, and the loop would
  // stop.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    reads[text.substr(at, end - at)] = true;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  for (const ToistoFile& f : files) {
    // sox is asked only about the files soundfile did not read, as one reader is enough.
    if (reads.count(f.audio.string())) continue;
    reads[f.audio.string()] =
        peers::runQuiet(PeerTimeout + std::string("sox ") + q(f.audio.string()) +
                        " -t raw -e signed -b 32 -L /dev/null");
  }
  return reads;
}

// A sample of the suite as its JSON gives it: at the width of the sample's whole bytes (-128..127
// for 1 to 8 bits, ...), 16 bits for G.711 and ADPCM, the value itself for floats.
double suiteValue(const Decoded& d, std::size_t index) {
  if (d.type != SampleType::Int32) return d.reals[index];
  const SampleLayout& s = d.layout.samples;
  // Encodings without whole-byte containers have 0 here and are taken as 16-bit. A 24-bit sample
  // held as 0x12345600 is shifted right by 8 to 0x123456, and a 12-bit one is compared at the 16
  // bits of its two bytes.
  const unsigned width = s.containerBytes ? s.containerBytes * 8u : 16u;
  const double value = static_cast<double>(d.ints[index] >> (32 - width));
  // Offset-binary samples ('raw ') stand in the suite as they are stored.
  return s.unsignedPcm ? value + std::ldexp(1.0, static_cast<int>(width) - 1) : value;
}

double jsonValue(const Json& value) {
  // Infinities are written as strings, as JSON has no numbers for them. Other text, and values
  // that are neither number nor string, become NaN, which sameValue accepts only against a decoded
  // NaN.
  if (value.is_number()) return value.get<double>();
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  return std::numeric_limits<double>::quiet_NaN();
}

bool sameValue(double ours, double theirs, double tolerance) {
  // NaN and infinity have to be dealt with before the subtraction: NaN equals nothing, itself
  // included, and infinity minus infinity is NaN, so equal infinities would fail the test against
  // the tolerance.
  if (std::isnan(theirs)) return std::isnan(ours);
  if (std::isinf(theirs)) return ours == theirs;
  return std::fabs(ours - theirs) <= tolerance;
}

// What differs between the file as read here and its JSON; empty when nothing does.
std::string compareWithSuite(const Decoded& d, const Json& expected) {
  const std::size_t channels = d.layout.samples.channels;
  // Returns at the first difference, in the order channels, rate, frames, samples. The later steps
  // rely on the earlier ones: the samples are indexed with a channel and frame count that have by
  // then been compared.
  if (static_cast<long>(channels) != expected.value("channels", -1L)) return "channels";
  const double rate = expected.value("sampleRate", 0.0);
  // A damaged rate field has no meaningful rate to compare, so the check is left out for it.
  // Otherwise the suite's rate is rounded to nearest, as the parser rounds its own.
  if (d.layout.rateDamage.empty() && d.layout.sampleRate != std::lround(rate)) return "sample rate";
  // GSM 6.10 frames hold 160 samples: the suite counts the last one whole, COMM (and libsndfile
  // with it) the samples written into it. The end then lies in the fill.
  const long suiteFrames = expected.value("samplesPerChannel", -1L);
  // For example, 4410 frames counted by COMM are (4410 + 159) / 160 * 160 = 4480 for the suite.
  // Only that exact count is accepted as fill; another difference is still reported as "frames".
  const bool gsmFill = d.layout.samples.encoding == Encoding::Gsm &&
                       suiteFrames == static_cast<long>((d.layout.frames + 159) / 160 * 160);
  if (static_cast<long>(d.layout.frames) != suiteFrames && !gsmFill) return "frames";
  const bool real = d.type != SampleType::Int32;
  // The suite writes floats with six decimals.
  const double tolerance = std::max(expected.value("tolerance", 0.0), real ? 1e-6 : 0.0);
  const std::size_t frames = d.layout.frames;
  for (const char* part : {"startSamples", "endSamples"}) {
    // A JSON without one of the lists is compared on the other alone. The end is left out with GSM
    // fill because the suite's last values lie beyond the frames decoded here.
    if (!expected.contains(part) || (gsmFill && std::string(part) == "endSamples")) continue;
    const Json& perChannel = expected[part];
    if (perChannel.size() != channels) return std::string(part) + " channels";
    for (std::size_t c = 0; c < channels; ++c) {
      const Json& values = perChannel[c];
      const std::size_t count = values.size();
      // Must come before the line that works out first: frames - count is unsigned and would wrap
      // to a huge index if the list were longer than the file.
      if (count > frames) return std::string(part) + " longer than the file";
      // The end list is lined up with the end of the file: 10 values of a 100-frame file are
      // compared with frames 90 to 99.
      const std::size_t first = std::string(part) == "startSamples" ? 0 : frames - count;
      for (std::size_t i = 0; i < count; ++i) {
        const double ours = suiteValue(d, (first + i) * channels + c);
        if (!sameValue(ours, jsonValue(values[i]), tolerance))
          return std::string(part) + "[" + std::to_string(c) + "][" + std::to_string(i) +
                 "]: " + std::to_string(ours) + " against " + values[i].dump();
      }
    }
  }
  return {};
}

TEST(AiffCodecToisto, ReadsEveryFileThatSoxOrSoundfileReads) {
  if (!fs::is_directory(toistoRoot() / "tests"))
    GTEST_SKIP() << "the Toisto AIFF suite is not at " << toistoRoot();
  if (!peers::firstMissingTool({"sox", Python}).empty() ||
      !peers::runQuiet(std::string(Python) + " -c 'import soundfile'"))
    GTEST_SKIP() << "sox and python3-soundfile are needed to tell which files peers read";
  testfiles::TempDir dir{"aiff-toisto"};
  ASSERT_TRUE(dir.ok());
  const std::vector<ToistoFile> files = toistoFiles({"aiff", "aifc", "compressed", "exported"});
  ASSERT_FALSE(files.empty());
  const std::map<std::string, bool> reads = readByPeers(dir, files);
  // Files that neither peer reads are not held to the suite and only raise readOnlyHere when they
  // decode. Of the rest, equal counts those without a difference, and those refused by a known
  // type name are listed apart.
  std::size_t readByPeer = 0, equal = 0, readOnlyHere = 0;
  std::string refusedKnown;  // the files refused by name, for the count line
  for (const ToistoFile& f : files) {
    SCOPED_TRACE(f.relative);
    const Decoded d = decodeFile(f.audio.string());
    if (!reads.at(f.audio.string())) {
      if (d.failure.empty()) ++readOnlyHere;
      continue;
    }
    ++readByPeer;
    if (!d.failure.empty()) {
      // The list holds type names with their quotes, as they stand in the refusal, so a file
      // passes only when it was refused for that compression and not for some other reason.
      const bool known = std::any_of(
          RefusedButReadBySoundfile.begin(), RefusedButReadBySoundfile.end(),
          [&d](const std::string& type) { return d.failure.find(type) != std::string::npos; });
      EXPECT_TRUE(known) << d.failure;
      if (known) refusedKnown += " " + f.relative;
      continue;
    }
    const std::string difference = compareWithSuite(d, f.expected);
    EXPECT_EQ(difference, "");
    if (difference.empty()) ++equal;
  }
  std::printf(
      "toisto-aiff: %zu of %zu read equal (the files sox or python-soundfile reads; refused by "
      "name:%s); %zu more read here that neither reads\n",
      equal, readByPeer, refusedKnown.empty() ? " none" : refusedKnown.c_str(), readOnlyHere);
}

TEST(AiffCodecToisto, InvalidFilesNeverCrash) {
  if (!fs::is_directory(toistoRoot() / "tests"))
    GTEST_SKIP() << "the Toisto AIFF suite is not at " << toistoRoot();
  std::size_t read = 0, refused = 0;
  for (const ToistoFile& f : toistoFiles({"invalid"})) {
    SCOPED_TRACE(f.relative);
    const Decoded d = decodeFile(f.audio.string());
    // Both outcomes are allowed, but each has a rule: a file that is read must deliver as many
    // samples as its layout promises, and a refusal must be a single line.
    if (d.failure.empty()) {
      ++read;
      EXPECT_EQ(sampleCount(d), d.layout.frames * d.layout.samples.channels);
    } else {
      ++refused;
      EXPECT_EQ(d.failure.find('\n'), std::string::npos);
    }
  }
  std::printf("toisto-aiff invalid: %zu read, %zu refused, none crashed\n", read, refused);
}

// The suite's damaged files that libsndfile reads: read with the warnings that name each damage
// (none where a reader finds nothing off) and libsndfile's samples.
struct ToistoDamage {
  const char* file;
  std::vector<std::string> warnings;  // a part of each warning, in order
};

// gtest finds this by the type's namespace and uses it where it prints the parameter. Without it,
// the struct would be shown as a dump of its bytes.
void PrintTo(const ToistoDamage& c, std::ostream* out) {
  *out << c.file;
}

// One test per damaged file, with its parameters in the list at the end, so a failure or a skip
// concerns that file alone.
class AiffCodecToistoDamaged : public ::testing::TestWithParam<ToistoDamage> {};

TEST_P(AiffCodecToistoDamaged, ReadAsLibsndfileReadsIt) {
  const ToistoDamage& c = GetParam();
  const fs::path path = toistoRoot() / "tests" / "invalid" / c.file;
  if (!fs::is_regular_file(path)) GTEST_SKIP() << "the Toisto AIFF suite is not at " << toistoRoot();
  if (!peers::runQuiet(std::string(Python) + " -c 'import soundfile, numpy'"))
    GTEST_SKIP() << "python3-soundfile is not installed";
  testfiles::TempDir dir;
  const Decoded d = decodeFile(path.string());
  ASSERT_EQ(d.failure, "");
  // The count must match exactly, so a warning nobody listed fails the test too. It is an ASSERT
  // because the loop below indexes both lists with the same i.
  ASSERT_EQ(d.layout.warnings.size(), c.warnings.size()) << ::testing::PrintToString(d.layout.warnings);
  for (std::size_t i = 0; i < c.warnings.size(); ++i)
    EXPECT_NE(d.layout.warnings[i].find(c.warnings[i]), std::string::npos) << d.layout.warnings[i];
  // A warning has to rule out the module's exact reading. The reverse is not demanded: files
  // listed without warnings are not checked for it.
  if (!c.warnings.empty()) {
    EXPECT_FALSE(d.layout.moduleReadsExactly);
  }
  const SoundfileRead theirs = soundfileRead(dir, path.string(), false);
  ASSERT_TRUE(theirs.ok) << theirs.err;
  EXPECT_EQ(d.ints, theirs.ints);
}

// Begins at the apostrophe, leaving out the name of the format, so that the same text can be
// looked for in the warnings of both .aiff and .aifc files.
const std::string FormOff = "'s FORM declares";

INSTANTIATE_TEST_SUITE_P(
    Suite, AiffCodecToistoDamaged,
    ::testing::Values(
        ToistoDamage{"invalid-double-comm-ssnd.aiff",
                     {"holds 2 COMM chunks; the last is read", "holds 2 SSND chunks"}},
        ToistoDamage{"invalid-extra-ssnd-after-form-end.aiff",
                     {FormOff + " 30 bytes where its chunks take 8910",
                      "COMM declares 0 sample frames where its SSND holds 4411"}},
        ToistoDamage{"invalid-extra-garbage-at-end.aiff", {"445 bytes after the last chunk"}},
        ToistoDamage{"invalid-file-too-short.aiff", {"the file ends before the declared data"}},
        ToistoDamage{"invalid-ssnd-large-size.aiff", {"the file ends before the declared data"}},
        ToistoDamage{"invalid-chunk-comm-short.aifc",
                     {"COMM chunk ends before its compression type", FormOff}},
        ToistoDamage{"invalid-chunk-comt-twice.aiff", {FormOff}},
        ToistoDamage{"invalid-fver-bad-value.aifc", {FormOff}},
        ToistoDamage{"invalid-no-fver.aifc", {FormOff}},
        ToistoDamage{"unspecified-chunk-name-non-ascii.aiff", {FormOff}},
        ToistoDamage{"invalid-chunk-id3-twice.aiff", {}},
        ToistoDamage{"invalid-chunk-mark-twice.aiff", {}},
        // The rate is said apart (rateDamage), as for every family.
        ToistoDamage{"invalid-samplerate-0.aiff", {}}),
    [](const auto& row) {
      // gtest accepts only letters, digits and underscores in these names, so
      // "invalid-no-fver.aifc" becomes "invalid_no_fver". As the extension is dropped and names
      // have to be unique, an .aiff and an .aifc file with the same stem could not both be listed.
      std::string name = row.param.file;
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace audioprocs::codec

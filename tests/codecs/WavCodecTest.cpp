// The WAV codec: every variant that sox, ffmpeg and python-soundfile write, parsed and decoded
// sample for sample as each of them decodes it; every variant we write read back by all three
// without a word; refusals by name and the edge cases of the chunk walk, built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codecs/CodecHarness.h"
#include "formats/Codecs.h"
#include "formats/G711.h"
#include "formats/wav/WavAdpcm.h"

namespace audioprocs::codectest {
namespace {

using testfiles::TempDir;

const Codec& wav() { return WavCodec; }

// WAV words are little-endian whatever the host, so the low byte goes first and the casts drop the
// rest: 0x1234 becomes 34 12. The header fields built here all go through this or put32, so a
// change of order here would break every built file at once.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The two halves go through put16, low half first, so 0x12345678 becomes 78 56 34 12. The first
// cast drops the high half on purpose.
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
// Taking the array by reference makes the compiler accept only literals of exactly four letters.
// The terminating zero is left out, and the trailing space of "fmt " has to be spelt out.
void putId(Bytes& b, const char (&id)[5]) { b.insert(b.end(), id, id + 4); }

// A fmt body: tag, channels, rate, byte rate, block align, bits, then any extension bytes.
Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
              std::uint16_t blockAlign, const Bytes& extension = {}) {
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  // For formats whose block is one frame this is the true byte rate: 8000 Hz with a block align of
  // 4 gives 32000. The product is kept in 32 bits.
  put32(b, rate * blockAlign);
  put16(b, blockAlign);
  put16(b, bits);
  // The cbSize word is not added here. A caller that wants an extension passes it as the first two
  // bytes, low byte first, and a caller that passes nothing gets the bare 16-byte body of plain
  // PCM.
  b.insert(b.end(), extension.begin(), extension.end());
  return b;
}

// cbSize 22, valid bits, mask, and the sub-format GUID of subTag.
Bytes extensiblePart(std::uint16_t validBits, std::uint16_t subTag, bool standardGuid = true) {
  // The 22 counts what follows the cbSize word itself: 2 bytes of valid bits, 4 of mask, 2 of
  // sub-format tag and 14 of GUID tail. With the 16 bytes of fmtBody in front, the whole body is
  // 40 bytes.
  Bytes b;
  put16(b, 22);
  put16(b, validBits);
  // The mask names two speakers whatever the channel count, and the tests use it with one and
  // three channels too. Those files must still parse, so a mask that disagrees with the channel
  // count is no reason to refuse.
  put32(b, 0x3);
  put16(b, subTag);
  // The sub-format GUID is the format tag followed by these fixed bytes. Its first field is 32
  // bits wide, so the first two zeros are that field's high half and belong to the tag.
  const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  b.insert(b.end(), tail.begin(), tail.end());
  // Changing the last byte makes a GUID that differs from the standard one in a single place while
  // the tag stays a known one. The parser therefore has to compare the whole tail and not just the
  // tag.
  if (!standardGuid) b.back() = 0x72;
  return b;
}

// One chunk as riffOf lays it down. The constructor lets a row be written as {"fmt ", body}, with
// a third value only where the header has to lie about the size.
struct Chunk {
  Chunk(const char* chunkId, Bytes chunkBody, std::optional<std::uint32_t> size = std::nullopt)
      : id(chunkId), body(std::move(chunkBody)), declared(size) {}
  // Not owned, and read as exactly four bytes with no look at the terminator. It must point at a
  // string that outlives the chunk, as the literals used here do.
  const char* id;
  Bytes body;
  std::optional<std::uint32_t> declared;  // a size other than the body's
};

// Lays out the 12-byte head and then the chunks in the given order, with no check that the order
// or the sizes make sense, since many tests need files that are wrong. A 16-byte fmt and 12 bytes
// of data give 12 + 24 + 20 = 56 bytes, with 48 in the size word.
Bytes riffOf(const std::vector<Chunk>& chunks, const char (&type)[5] = "WAVE",
             const char (&magic)[5] = "RIFF") {
  Bytes b;
  putId(b, magic);
  // A place holder, since the length is known only after the chunks are laid down. The loop at the
  // end overwrites these four bytes.
  put32(b, 0);
  putId(b, type);
  for (const Chunk& chunk : chunks) {
    b.insert(b.end(), chunk.id, chunk.id + 4);
    // A declared size changes the header word alone. The body is still written as it is, so the
    // file can claim more than it holds.
    put32(b, chunk.declared.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    b.insert(b.end(), chunk.body.begin(), chunk.body.end());
    // Chunks start at even offsets. The pad byte follows the body but is not counted in the
    // chunk's size word, and a reader that forgets it finds the next id one byte too early.
    if (chunk.body.size() % 2) b.push_back(0);
  }
  // The RIFF size leaves out the magic and the size word itself, 8 bytes together. It is the real
  // length for RF64 and BW64 heads as well, where the parser has to take its sizes from ds64.
  const auto size = static_cast<std::uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return b;
}

// The block align is two bytes per channel, so stereo gives 4 and mono gives 2. The product is an
// int and needs the cast back to 16 bits.
Bytes pcm16Fmt(std::uint16_t channels = 2) { return fmtBody(1, channels, 8000, 16, static_cast<std::uint16_t>(2 * channels)); }

// --- refusals, by name -------------------------------------------------------------------------

struct RefusalCase {
  // GoogleTest finds this friend through the type of the parameter and prints the name for a
  // failing row. Without it the report would show the raw bytes of the struct.
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  Bytes file;
  std::int32_t code;
  // A part of the expected message, searched for and not compared whole, so the parser may say
  // more around it.
  std::string words;
};

// Each row puts one particular thing wrong in a small file and pins both the code and the words.
// ErrUnsupported goes with most of them, ErrDamaged with headers that contradict themselves or
// lack what they need, and ErrUnrecognised with a RIFF file of another type.
std::vector<RefusalCase> refusalCases() {
  // The refusals come from the headers and the chunk order, so the samples can be any bytes. They
  // are there so that a row with a bad fmt is not refused for lacking data instead.
  const Bytes samples(40, 0x11);
  // The extension bytes are cbSize, then samples per block, low byte first. A mono IMA block of
  // 256 bytes holds one sample in its 4-byte header and two in each other byte: 1 + 2 * 252 = 505,
  // or F9 01, so FA 01 asks for one too many. Stereo needs 8 header bytes, which a block align of
  // 6 cannot hold. Microsoft blocks give 2 + 2 * 249 = 500, or F4 01, followed by the count of
  // pairs. Seven pairs take 28 bytes, and the row that is cut short has two.
  return {
      {"ImaAdpcmOfThreeBits", riffOf({{"fmt ", fmtBody(0x11, 1, 8000, 3, 256, {2, 0, 0xF9, 1})}, {"data", samples}}),
       ErrUnsupported, "WAV IMA ADPCM with 3-bit codes is not read (only 4-bit)"},
      {"ImaAdpcmBlockTooSmall", riffOf({{"fmt ", fmtBody(0x11, 2, 8000, 4, 6, {2, 0, 1, 0})}, {"data", samples}}),
       ErrDamaged, "WAV IMA ADPCM with a block align of 6 holds no block of 2 channels"},
      {"ImaAdpcmMoreSamplesThanTheBlockHolds",
       riffOf({{"fmt ", fmtBody(0x11, 1, 8000, 4, 256, {2, 0, 0xFA, 1})}, {"data", samples}}), ErrDamaged,
       "WAV IMA ADPCM declaring 506 samples in a block of 256 bytes (at most 505) is damaged"},
      {"MicrosoftAdpcmOfManyPairs",
       riffOf({{"fmt ", fmtBody(0x02, 1, 8000, 4, 256, {4, 0, 0xF4, 1, 40, 0})}, {"data", samples}}),
       ErrUnsupported, "WAV Microsoft ADPCM listing 40 coefficient pairs is not read (up to 32)"},
      {"MicrosoftAdpcmPairsCutShort",
       riffOf({{"fmt ", fmtBody(0x02, 1, 8000, 4, 256, {6, 0, 0xF4, 1, 7, 0, 0, 1})}, {"data", samples}}),
       ErrDamaged, "WAV Microsoft ADPCM whose fmt chunk ends inside its 7 coefficient pairs is damaged"},
      {"GsmStereo", riffOf({{"fmt ", fmtBody(0x31, 2, 8000, 0, 65, {2, 0, 0x40, 1})}, {"data", samples}}),
       ErrUnsupported, "WAV GSM 6.10 of 2 channels is not read (mono only)"},
      {"GsmOtherBlocks", riffOf({{"fmt ", fmtBody(0x31, 1, 8000, 0, 33, {2, 0, 0xA0, 0})}, {"data", samples}}),
       ErrDamaged, "WAV GSM 6.10 with a block align of 33 is not read (its blocks are of 65 bytes)"},
      {"G721Stereo", riffOf({{"fmt ", fmtBody(0x40, 2, 8000, 4, 64, {2, 0, 0, 0})}, {"data", samples}}),
       ErrUnsupported, "WAV G.721 ADPCM of 2 channels is not read (mono only)"},
      {"TrueSpeech", riffOf({{"fmt ", fmtBody(0x22, 1, 8000, 1, 32, {0, 0})}, {"data", samples}}),
       ErrUnsupported, "WAV with format 0x0022 (TrueSpeech) is not read"},
      {"Mp3", riffOf({{"fmt ", fmtBody(0x55, 2, 44100, 0, 1, {0, 0})}, {"data", samples}}),
       ErrUnsupported, "WAV with format 0x0055 (MP3) is not read"},
      {"UnknownTag", riffOf({{"fmt ", fmtBody(0x1234, 1, 8000, 16, 2)}, {"data", samples}}),
       ErrUnsupported, "WAV with format 0x1234 is not read"},
      {"ExtensibleAdpcm",
       riffOf({{"fmt ", fmtBody(0xFFFE, 2, 8000, 4, 512, extensiblePart(4, 0x11))}, {"data", samples}}),
       ErrUnsupported, "WAV (extensible) with format 0x0011 (IMA ADPCM) is not read"},
      {"ExtensibleOtherGuid",
       riffOf({{"fmt ", fmtBody(0xFFFE, 2, 8000, 16, 4, extensiblePart(16, 1, false))}, {"data", samples}}),
       ErrUnsupported, "WAV (extensible) with sub-format 00000001-0000-0010-8000-00aa00389b72 is not read"},
      {"ExtensibleTooShort", riffOf({{"fmt ", fmtBody(0xFFFE, 2, 8000, 16, 4, {0, 0})}, {"data", samples}}),
       ErrUnsupported, "extensible format chunk is too short"},
      {"FourBitPcm", riffOf({{"fmt ", fmtBody(1, 1, 8000, 4, 1)}, {"data", samples}}), ErrUnsupported,
       "WAV with 4-bit PCM samples is not read (only 8 to 32 bits)"},
      {"SixtyFourBitPcm", riffOf({{"fmt ", fmtBody(1, 1, 8000, 64, 8)}, {"data", samples}}),
       ErrUnsupported, "WAV with 64-bit PCM samples is not read"},
      {"HalfFloat", riffOf({{"fmt ", fmtBody(3, 1, 8000, 16, 2, {0, 0})}, {"data", samples}}),
       ErrUnsupported, "WAV with 16-bit float samples is not read (only 32- and 64-bit float)"},
      {"SixteenBitMuLaw", riffOf({{"fmt ", fmtBody(7, 1, 8000, 16, 2, {0, 0})}, {"data", samples}}),
       ErrUnsupported, "WAV with 16-bit mu-law samples is not read"},
      {"BlockAlignOff", riffOf({{"fmt ", fmtBody(1, 2, 8000, 16, 3)}, {"data", samples}}), ErrUnsupported,
       "the WAV block align of 3 does not match 2 channels of 16 bits"},
      {"NoChannels", riffOf({{"fmt ", fmtBody(1, 0, 8000, 16, 0)}, {"data", samples}}), ErrUnsupported,
       "the WAV file declares no channels"},
      {"NoFmt", riffOf({{"LIST", Bytes(6, 'a')}}), ErrUnsupported, "the WAV file has no fmt chunk"},
      {"NoData", riffOf({{"fmt ", pcm16Fmt()}}), ErrUnsupported, "the WAV file has no data chunk"},
      {"DataFirst", riffOf({{"data", samples}, {"fmt ", pcm16Fmt()}}), ErrUnsupported,
       "the WAV file's data chunk comes before its fmt chunk"},
      {"TwoFmt", riffOf({{"fmt ", pcm16Fmt()}, {"fmt ", pcm16Fmt()}, {"data", samples}}), ErrUnsupported,
       "the WAV file has two fmt chunks"},
      {"FmtTooShort", riffOf({{"fmt ", Bytes(12, 1)}, {"data", samples}}), ErrUnsupported,
       "the WAV file's fmt chunk is too short"},
      {"EndsInsideFmt", riffOf({{"fmt ", Bytes(10, 1), 16}}), ErrUnsupported,
       "the WAV file ends inside its fmt chunk"},
      {"EndsInsideChunk", riffOf({{"fmt ", pcm16Fmt()}, {"LIST", Bytes(4, 'a'), 5000}}), ErrUnsupported,
       "the WAV file ends inside a chunk"},
      {"Rf64WithoutDs64", riffOf({{"fmt ", pcm16Fmt()}, {"data", samples}}, "WAVE", "RF64"), ErrDamaged,
       "RF64 without a ds64 chunk first (its 64-bit sizes) is not read"},
      {"RiffOfAnotherType", riffOf({{"fmt ", pcm16Fmt()}}, "AVI "), ErrUnrecognised,
       "not a WAV file"},
  };
}

class WavRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The message is checked for its words and also for how it begins: a small letter, or one of the
// format names WAV and RF64. A new message that starts with any other capital fails here even if
// its words are right.
TEST_P(WavRefusal, SaysWhatTheFileIs) {
  const RefusalCase& c = GetParam();
  Result<StreamLayout> parsed = wav().parse(viewOf(c.file));
  // Stops the test if the parse succeeded, because failure() is read on the lines after this.
  ASSERT_FALSE(parsed) << "read a file that should be refused";
  EXPECT_EQ(parsed.failure().code, c.code);
  EXPECT_NE(parsed.failure().message.find(c.words), std::string::npos) << parsed.failure().message;
  // The cast matters because islower is undefined for negative char values. An empty message
  // yields the terminating zero here, which is not a lower-case letter, so it fails without
  // reading out of bounds.
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(parsed.failure().message[0])) ||
              parsed.failure().message.starts_with("WAV") || parsed.failure().message.starts_with("RF64"))
      << parsed.failure().message;
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, WavRefusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// The content decides and the file name does not: a WAVE head scores 100 under "x.raw" or no name
// at all, and other content scores 0 even as "x.wav".
TEST(WavProbe, KnowsRiffWaveAndRf64Only) {
  EXPECT_EQ(wav().probe(riffOf({{"fmt ", pcm16Fmt()}}), "x.raw"), 100);
  EXPECT_EQ(wav().probe(riffOf({{"fmt ", pcm16Fmt()}}, "WAVE", "RF64"), ""), 100);
  EXPECT_EQ(wav().probe(riffOf({}, "AVI "), "x.wav"), 0);
  // Four bytes hold the magic but not the type at offset 8. The probe has to check the length
  // before it looks there.
  EXPECT_EQ(wav().probe(Bytes{'R', 'I', 'F', 'F'}, "x.wav"), 0);
}

// --- the chunk walk and the data's size, built in code -----------------------------------------

TEST(WavParse, PlainPcm16Fields) {
  // Six little-endian 16-bit values, 1 to 6, which make three stereo frames of 4 bytes.
  const Bytes samples = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
  const Bytes file = riffOf({{"fmt ", pcm16Fmt()}, {"data", samples}});
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->format, wav().format);
  EXPECT_EQ(parsed->samples.encoding, Encoding::Pcm16);
  EXPECT_EQ(parsed->samples.order, ByteOrder::Little);
  EXPECT_EQ(parsed->samples.channels, 2);
  EXPECT_EQ(parsed->samples.containerBytes, 2);
  EXPECT_EQ(parsed->sampleRate, 8000u);
  // The samples start after the 12-byte RIFF head, the fmt chunk of 8 + 16 bytes and the 8-byte
  // data header: 12 + 24 + 8 = 44.
  EXPECT_EQ(parsed->dataOffset, 44u);
  EXPECT_EQ(parsed->dataBytes, 12u);
  // What the header declares and what the file holds are separate fields. They agree here because
  // nothing is cut.
  EXPECT_EQ(parsed->declaredBytes, 12u);
  EXPECT_EQ(parsed->frames, 3u);
  EXPECT_TRUE(parsed->warnings.empty());
  EXPECT_TRUE(parsed->rateDamage.empty());
  EXPECT_FALSE(parsed->moduleReadsExactly);
  const Decoded decoded = decodeAll(wav(), *parsed, file);
  ASSERT_EQ(decoded.samples.size(), 6u);
  // Integer samples come out left-justified in 32 bits, so the 16-bit value 1 is 65536 and 6 is
  // 393216. Doubles hold these without rounding, which is why the comparison can be exact.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(decoded.samples[static_cast<std::size_t>(i)], (i + 1) * 65536.0);
}

TEST(WavParse, OddChunksArePaddedAndChunksPastTheHeadAreReadThroughTheView) {
  // WAV's 8-bit samples are unsigned with 0x80 as silence. These are silence, one step up and one
  // step down, and a step is 1 << 24 once left-justified in 32 bits.
  const Bytes samples = {0x80, 0x81, 0x7F};
  // A 3-byte chunk (one pad byte) and a 70,000-byte one stand before fmt: fmt lies beyond the
  // first 64 KiB that the head holds.
  const Bytes file = riffOf({{"abcd", Bytes(3, 9)}, {"JUNK", Bytes(70000, 0)},
                             {"fmt ", fmtBody(1, 1, 11025, 8, 1)}, {"data", samples}});
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->samples.encoding, Encoding::Pcm8);
  EXPECT_TRUE(parsed->samples.unsignedPcm);
  // In order: the RIFF head, the odd chunk of 8 + 3 bytes with its pad, the header and body of the
  // large chunk, the fmt chunk of 8 + 16 bytes, and the data header. Leaving out the pad would put
  // every later offset one byte low.
  EXPECT_EQ(parsed->dataOffset, 12u + 12u + 8u + 70000u + 24u + 8u);
  // The data chunk is odd too, and its pad byte must not be counted as a fourth frame.
  EXPECT_EQ(parsed->frames, 3u);
  const Decoded decoded = decodeAll(wav(), *parsed, file);
  EXPECT_EQ(decoded.samples, (std::vector<double>{0.0, 1 << 24, -(1 << 24)}));
}

TEST(WavParse, ExtensibleContainerWiderThanItsValidBits) {
  // 24 valid bits in 32-bit containers: read as the 32-bit values they are, left-justified.
  const Bytes samples = {0x00, 0x56, 0x34, 0x12, 0x00, 0xFF, 0xFF, 0xFF};
  // The bits field holds the container's 32, and the block align of 4 follows from it. The 24
  // valid bits stand only in the extension.
  const Bytes file =
      riffOf({{"fmt ", fmtBody(0xFFFE, 1, 48000, 32, 4, extensiblePart(24, 1))}, {"data", samples}});
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->samples.encoding, Encoding::Pcm32);
  // The valid bits are kept beside the encoding. They do not choose it: the encoding follows the
  // container.
  EXPECT_EQ(parsed->samples.significantBits, 24);
  const Decoded decoded = decodeAll(wav(), *parsed, file);
  // The bytes 00 56 34 12 are 0x12345600, and 00 FF FF FF are 0xFFFFFF00, which is -256 as a
  // signed value. Neither is shifted, because the valid bits are already at the top of the
  // container.
  EXPECT_EQ(decoded.samples, (std::vector<double>{0x12345600, -256}));
}

// One mono 16-bit file whose data chunk declares one size while the file holds another, with what
// the parser must make of it.
struct SizeCase {
  friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  std::optional<std::uint32_t> declared;  // the data chunk's size word
  std::size_t present;                    // sample bytes in the file
  // The test writes these without a pad byte, so their bodies must have an even length.
  std::vector<Chunk> after;               // chunks after the data
  std::uint64_t dataBytes;
  std::string warning;                    // empty: none
};

class WavDataSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WavDataSize, ReadsWhatIsThereAndSaysSo) {
  // The fmt chunk comes from riffOf. The data chunk is appended by hand, so the RIFF size that
  // riffOf wrote is out of date and is written again further down.
  const SizeCase& c = GetParam();
  Bytes file = riffOf({{"fmt ", pcm16Fmt(1)}});
  putId(file, "data");
  put32(file, c.declared.value_or(static_cast<std::uint32_t>(c.present)));
  // The bytes count up from 0 and wrap at 256. In the row with a declared size of 0 they start 00
  // 01 02 03, which is no chunk id in letters, unlike the LIST of the row after it.
  for (std::size_t i = 0; i < c.present; ++i) file.push_back(static_cast<std::uint8_t>(i));
  for (const Chunk& chunk : c.after) {
    file.insert(file.end(), chunk.id, chunk.id + 4);
    put32(file, static_cast<std::uint32_t>(chunk.body.size()));
    file.insert(file.end(), chunk.body.begin(), chunk.body.end());
  }
  // The RIFF size counts what the file holds: only the data chunk's size is off.
  const auto riffSize = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->dataBytes, c.dataBytes);
  // A frame is 2 bytes, as the file is mono and 16-bit.
  EXPECT_EQ(parsed->frames, c.dataBytes / 2);
  if (c.warning.empty()) {
    // The streamed part is evaluated only when the check fails, that is, when there is a warning
    // to show. Calling front() on an empty list would be undefined.
    EXPECT_TRUE(parsed->warnings.empty()) << parsed->warnings.front();
  } else {
    // Exactly one warning is wanted, and the stop here keeps the index on the next line in range.
    ASSERT_EQ(parsed->warnings.size(), 1u);
    EXPECT_EQ(parsed->warnings[0], c.warning);
  }
  // The decoder must deliver what the parser promised, neither stopping at a declared 0 nor
  // running on into a chunk after the data.
  EXPECT_EQ(decodeAll(wav(), *parsed, file).samples.size(), c.dataBytes / 2);
}

// A declared 0 has two meanings that these rows keep apart: with 800 bytes of samples behind it,
// it is a size never filled in, and with a LIST chunk behind it, it is truly empty. A size beyond
// the end is cut to the 800 bytes present, and a right size stops before the next chunk.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, WavDataSize,
    ::testing::Values(
        SizeCase{"AsDeclared", std::nullopt, 800, {}, 800, ""},
        SizeCase{"UnknownSizeToTheEnd", 0xFFFFFFFF, 800, {}, 800,
                 "WAV's data chunk declares an unknown size (0xFFFFFFFF, as written to a pipe); the "
                 "800 bytes to the end of the file are read"},
        SizeCase{"ZeroSizeWithSamplesAfter", 0, 800, {}, 800,
                 "WAV's data chunk declares a size of 0 although 800 bytes follow (as written to a "
                 "pipe); all 800 are read"},
        SizeCase{"ZeroSizeThenAChunk", 0, 0, {{"LIST", Bytes(10, 'x')}}, 0, ""},
        SizeCase{"CutShort", 2000, 800, {}, 800,
                 "the file ends before the declared data: WAV declares 2000 bytes of samples, the "
                 "file holds 800; the 800 bytes there are delivered"},
        SizeCase{"ChunkAfterTheData", 400, 400, {{"LIST", Bytes(10, 'x')}}, 400, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A rate of 0 does not stop the parse, so the file can still be shown with the rate its header
// holds. Two texts carry the damage: a warning for the reader, and rateDamage, which says that no
// file is written with such a rate. They differ only in their endings.
TEST(WavParse, DamagedRateIsShownAndNamed) {
  const Bytes file = riffOf({{"fmt ", fmtBody(1, 1, 0, 16, 2)}, {"data", Bytes(8, 0)}});
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->sampleRate, 0u);
  // The list must not be empty before its first entry is read. Further warnings would be allowed
  // here.
  ASSERT_FALSE(parsed->warnings.empty());
  EXPECT_EQ(parsed->warnings[0],
            "damaged sample rate: WAV's fmt rate field (nSamplesPerSec) holds 0 (a rate is 1 to "
            "2147483647 Hz); shown as the header says");
  EXPECT_EQ(parsed->rateDamage,
            "damaged sample rate: WAV's fmt rate field (nSamplesPerSec) holds 0 (a rate is 1 to "
            "2147483647 Hz); no file is written with it");
}

TEST(WavParse, DecodesTheSameInCallsOfAnySize) {
  // 3000 frames of three channels at 3 bytes a sample, 27,000 bytes in all.
  std::vector<std::uint8_t> samples(3000 * 3 * 3);
  // A fixed seed gives the same bytes on every run, because the standard fixes the output of
  // mt19937.
  std::mt19937 random(7);
  for (auto& b : samples) b = static_cast<std::uint8_t>(random());
  const Bytes file = riffOf({{"fmt ", fmtBody(0xFFFE, 3, 8000, 24, 9, extensiblePart(24, 1))}, {"data", samples}});
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  const Decoded whole = decodeAll(wav(), *parsed, file);
  ASSERT_EQ(whole.samples.size(), 3000u * 3);
  // One frame a call is the smallest step. Calls of 7 and 333 frames leave a remainder, since 3000
  // is 428 * 7 + 4 and 9 * 333 + 3, and 4096 asks for more than the file holds. Any state lost
  // between calls would show as a difference from the whole decode.
  for (std::size_t frames : {1, 7, 333, 4096})
    EXPECT_EQ(decodeAll(wav(), *parsed, file, false, frames).samples, whole.samples)
        << frames << " frames a call";
}

// --- layouts and headers written ---------------------------------------------------------------

TEST(WavWrite, LayoutForEveryStatelessEncoding) {
  struct Row {
    Encoding encoding;
    // Bytes per integer sample. The rows for float, mu-law and A-law expect 0, so the field is set
    // for integer PCM alone.
    std::uint16_t container;
    bool isUnsigned;
  };
  for (const Row& row : {Row{Encoding::Pcm8, 1, true}, Row{Encoding::Pcm16, 2, false},
                         Row{Encoding::Pcm24, 3, false}, Row{Encoding::Pcm32, 4, false},
                         Row{Encoding::Float32, 0, false}, Row{Encoding::Float64, 0, false},
                         Row{Encoding::MuLaw, 0, false}, Row{Encoding::ALaw, 0, false}}) {
    Result<SampleLayout> layout = wav().layoutFor(row.encoding, 2, false);
    ASSERT_TRUE(layout) << encodingName(row.encoding);
    EXPECT_EQ(layout->order, ByteOrder::Little) << "WAV is little-endian whatever is asked";
    EXPECT_EQ(layout->containerBytes, row.container);
    EXPECT_EQ(layout->unsignedPcm, row.isUnsigned);
    // A layout is of use only if a sample encoder can be made from it, so the two are checked
    // together.
    EXPECT_TRUE(makeSampleEncoder(*layout)) << encodingName(row.encoding);
  }
  // These encodings have no layout in WAV. The refusal has to contain the encoding's name, so that
  // the user can tell which one was asked for.
  for (Encoding other : {Encoding::Ima4, Encoding::G723_24, Encoding::G723_40}) {
    Result<SampleLayout> layout = wav().layoutFor(other, 1, true);
    ASSERT_FALSE(layout);
    EXPECT_NE(layout.failure().message.find(encodingName(other)), std::string::npos);
  }
  // No channels would mean a frame of no bytes, so the layout refuses it before any header is
  // built.
  EXPECT_FALSE(wav().layoutFor(Encoding::Pcm16, 0, true));
}

// The block-align field holds a frame's bytes in 16 bits: the most channels whose frame fits are
// laid out, one more is refused by the layout (before any header), naming the field.
TEST(WavWrite, TheLargestFrameIsWhatTheBlockAlignFieldHolds) {
  for (const auto& [encoding, bytes] :
       {std::pair{Encoding::Pcm16, 2u}, std::pair{Encoding::Pcm24, 3u},
        std::pair{Encoding::Pcm32, 4u}, std::pair{Encoding::Float32, 4u},
        std::pair{Encoding::Float64, 8u}}) {
    SCOPED_TRACE(encodingName(encoding));
    // Rounded down, so the product fits in the field. For 16-bit samples it is 32767 channels and
    // 65534 bytes, and one channel more gives 65536, which 16 bits cannot hold. For 24-bit samples
    // 21845 channels fill the field exactly, and for 64-bit floats the limit is 8191 channels and
    // 65528 bytes.
    const auto most = static_cast<std::uint16_t>(0xFFFF / bytes);
    EXPECT_TRUE(wav().layoutFor(encoding, most, true));
    // The sum is at most 32768, so it still fits a 16-bit channel count. The refusal comes from
    // the frame size and not from a count that wrapped.
    Result<SampleLayout> refused = wav().layoutFor(encoding, most + 1, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().code, ErrUnsupported);
    EXPECT_NE(refused.failure().message.find("block-align"), std::string::npos)
        << refused.failure().message;
  }
  // With one byte a sample the frame has as many bytes as channels, so the largest channel count
  // just fits the field and there is no larger one to refuse.
  for (Encoding byteWide : {Encoding::Pcm8, Encoding::MuLaw, Encoding::ALaw})
    EXPECT_TRUE(wav().layoutFor(byteWide, 0xFFFF, true)) << encodingName(byteWide);
}

// The header's length must depend on neither the frame count nor whether that count is known. A
// header written before the samples can then be replaced by the finished one without moving them.
TEST(WavWrite, HeaderKeepsItsSizeAndSaysUnknownOnAPipe) {
  for (Encoding encoding : {Encoding::Pcm16, Encoding::Pcm24, Encoding::Float32, Encoding::MuLaw}) {
    WriteLayout layout;
    layout.samples = *wav().layoutFor(encoding, 2, true);
    layout.sampleRate = 44100;
    // Built before any length is set, as a writer has to do when it starts.
    const Bytes empty = *wav().header(layout);
    layout.frames = 123457;
    // Frames times two channels times the bytes of a sample: 246,914 for mu-law, 493,828 for 16
    // bits, 740,742 for 24 bits and 987,656 for 32-bit floats.
    layout.dataBytes = 123457 * 2 * (encoding == Encoding::MuLaw ? 1 : encoding == Encoding::Pcm16 ? 2 : encoding == Encoding::Pcm24 ? 3 : 4);
    const Bytes full = *wav().header(layout);
    EXPECT_EQ(empty.size(), full.size()) << encodingName(encoding);
    layout.lengthUnknown = true;
    const Bytes piped = *wav().header(layout);
    ASSERT_EQ(piped.size(), full.size());
    // Both size words say unknown: the RIFF size at offset 4 and the data size in the last four
    // bytes. The header therefore has to end with the data chunk's id and size, so that the
    // samples follow directly.
    EXPECT_EQ(loadLE32(&piped[4]), 0xFFFFFFFFu);
    EXPECT_EQ(loadLE32(&piped[piped.size() - 4]), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(piped.end() - 8, piped.end() - 4), "data");
  }
  WriteLayout odd;
  odd.samples = *wav().layoutFor(Encoding::Pcm8, 1, true);
  odd.dataBytes = 3;
  // Three bytes of samples need one pad byte and four need none. The braces matter: Bytes{0} is
  // one byte of value 0, while Bytes(0) would be empty.
  EXPECT_EQ(wav().trailer(odd), Bytes{0});
  odd.dataBytes = 4;
  EXPECT_TRUE(wav().trailer(odd).empty());
}

// --- files the peers write ---------------------------------------------------------------------

constexpr std::uint32_t PeerRate = 8000;
// The source script below writes 1001 frames at 8000 Hz as plain literals, so these two constants
// and the script have to change together.
constexpr std::size_t PeerFrames = 1001;

// The common source: float64 samples of 2 or 3 channels, written by python-soundfile.
bool makeSource(const TempDir& dir, int channels) {
  // The peaks are at most 0.9, 0.8 and 0.2, so nothing clips in any format, and the seeded noise
  // is the same on every run. The slice keeps the first columns, so a mono source is the 440 Hz
  // tone alone.
  const std::string script =
      "import soundfile as sf, numpy as np, sys\n"
      "t = np.arange(1001) / 8000\n"
      "noise = np.random.RandomState(1).uniform(-1, 1, 1001)\n"
      "d = np.stack([0.9 * np.sin(2 * np.pi * 440 * t), 0.5 * np.sin(2 * np.pi * 97 * t) + 0.3 * noise,"
      " 0.2 * np.cos(2 * np.pi * 3000 * t)], 1)\n"
      "sf.write(sys.argv[1], d[:, :int(sys.argv[2])], 8000, subtype='DOUBLE')\n";
  // The script goes to a file and not onto a command line, so its quotes and line breaks need no
  // escaping for the shell.
  testfiles::writeWholeFile(dir.file("make.py"), Bytes(script.begin(), script.end()));
  // The output is named src followed by the channel count and .wav. The tests that call this build
  // the same name again to find it.
  return peers::runQuiet("/usr/bin/python3 " + peers::shellQuoted(dir.file("make.py")) + " " +
                         peers::shellQuoted(dir.file("src" + std::to_string(channels) + ".wav")) + " " +
                         std::to_string(channels));
}

// One file made by another program, with the encoding our parser must report for it.
struct PeerFile {
  friend void PrintTo(const PeerFile& c, std::ostream* out) { *out << c.name; }
  const char* name;
  const char* tool;  // the program that must be there
  // The command, with SRC and OUT to be replaced by the paths.
  std::string command;
  // Used twice: to choose the source file, and as the channel count expected back from the parser.
  int channels;
  Encoding encoding;
  std::vector<PeerDecoder> readers;  // the peers whose own decode ours must equal
};

const std::vector<PeerDecoder> AllReaders = {PeerDecoder::Sox, PeerDecoder::Ffmpeg, PeerDecoder::Soundfile};

std::vector<PeerFile> peerFiles() {
  // The -D turns sox's dither off. With dither the samples it writes would carry added noise.
  const std::string sox = "sox -D SRC ";
  // The -nostdin keeps ffmpeg from reading the test's own input, and -y lets it write over an
  // existing file without asking. A row adds the encoder name and the output.
  const std::string ff = "ffmpeg -nostdin -v error -y -i SRC -c:a ";
  // After -c the script's arguments start at 1: the source, the output, then the format and
  // subtype that each row appends. The words have to stay in that order.
  const std::string sf =
      "/usr/bin/python3 -c \"import soundfile as sf, sys; d, r = sf.read(sys.argv[1]); "
      "sf.write(sys.argv[2], d, r, format=sys.argv[3], subtype=sys.argv[4])\" SRC OUT ";
  // The rows that pass through cat give the tool an output it cannot seek in, so it cannot go back
  // to fill in the sizes, and the frame count still has to be 1001. The WAVEX rows bring the same
  // encodings in through the extensible fmt chunk.
  return {
      {"SoxU8", "sox", sox + "-b 8 -e unsigned-integer OUT", 2, Encoding::Pcm8, AllReaders},
      {"SoxS16", "sox", sox + "-b 16 OUT", 2, Encoding::Pcm16, AllReaders},
      {"SoxS16ThreeChannels", "sox", sox + "-b 16 OUT", 3, Encoding::Pcm16, AllReaders},
      {"SoxS16ToAPipe", "sox", sox + "-b 16 -t wav - | cat > OUT", 2, Encoding::Pcm16, AllReaders},
      {"SoxS24", "sox", sox + "-b 24 OUT", 2, Encoding::Pcm24, AllReaders},
      {"SoxS32", "sox", sox + "-e signed-integer -b 32 OUT", 2, Encoding::Pcm32, AllReaders},
      {"SoxF32", "sox", sox + "-e floating-point -b 32 OUT", 2, Encoding::Float32, AllReaders},
      {"SoxF64", "sox", sox + "-e floating-point -b 64 OUT", 2, Encoding::Float64, AllReaders},
      {"SoxMuLaw", "sox", sox + "-e mu-law OUT", 2, Encoding::MuLaw, AllReaders},
      {"SoxALaw", "sox", sox + "-e a-law OUT", 2, Encoding::ALaw, AllReaders},
      {"FfmpegU8", "ffmpeg", ff + "pcm_u8 OUT", 2, Encoding::Pcm8, AllReaders},
      {"FfmpegS16", "ffmpeg", ff + "pcm_s16le OUT", 2, Encoding::Pcm16, AllReaders},
      {"FfmpegS16ThreeChannels", "ffmpeg", ff + "pcm_s16le OUT", 3, Encoding::Pcm16, AllReaders},
      {"FfmpegS16ToAPipe", "ffmpeg", ff + "pcm_s16le -f wav - | cat > OUT", 2, Encoding::Pcm16, AllReaders},
      {"FfmpegS24", "ffmpeg", ff + "pcm_s24le OUT", 2, Encoding::Pcm24, AllReaders},
      {"FfmpegS32", "ffmpeg", ff + "pcm_s32le OUT", 2, Encoding::Pcm32, AllReaders},
      {"FfmpegF32", "ffmpeg", ff + "pcm_f32le OUT", 2, Encoding::Float32, AllReaders},
      {"FfmpegF64", "ffmpeg", ff + "pcm_f64le OUT", 2, Encoding::Float64, AllReaders},
      {"FfmpegALaw", "ffmpeg", ff + "pcm_alaw OUT", 2, Encoding::ALaw, AllReaders},
      {"FfmpegMuLaw", "ffmpeg", ff + "pcm_mulaw OUT", 2, Encoding::MuLaw, AllReaders},
      {"SoundfileU8", "python3", sf + "WAV PCM_U8", 2, Encoding::Pcm8, AllReaders},
      {"Soundfile16", "python3", sf + "WAV PCM_16", 2, Encoding::Pcm16, AllReaders},
      {"Soundfile24", "python3", sf + "WAV PCM_24", 2, Encoding::Pcm24, AllReaders},
      {"Soundfile32", "python3", sf + "WAV PCM_32", 2, Encoding::Pcm32, AllReaders},
      {"SoundfileFloat", "python3", sf + "WAV FLOAT", 2, Encoding::Float32, AllReaders},
      {"SoundfileDouble", "python3", sf + "WAV DOUBLE", 2, Encoding::Float64, AllReaders},
      {"SoundfileMuLaw", "python3", sf + "WAV ULAW", 2, Encoding::MuLaw, AllReaders},
      {"SoundfileALaw", "python3", sf + "WAV ALAW", 2, Encoding::ALaw, AllReaders},
      {"SoundfileWavex16", "python3", sf + "WAVEX PCM_16", 2, Encoding::Pcm16, AllReaders},
      {"SoundfileWavex24", "python3", sf + "WAVEX PCM_24", 3, Encoding::Pcm24, AllReaders},
      {"SoundfileWavex32", "python3", sf + "WAVEX PCM_32", 2, Encoding::Pcm32, AllReaders},
      {"SoundfileWavexFloat", "python3", sf + "WAVEX FLOAT", 2, Encoding::Float32, AllReaders},
      {"SoundfileWavexDouble", "python3", sf + "WAVEX DOUBLE", 2, Encoding::Float64, AllReaders},
      {"SoundfileWavexMuLaw", "python3", sf + "WAVEX ULAW", 2, Encoding::MuLaw, AllReaders},
      {"SoundfileWavexALaw", "python3", sf + "WAVEX ALAW", 2, Encoding::ALaw, AllReaders},
  };
}

// The search goes on behind the text just put in, so a replacement that contains the searched word
// is not replaced again without end. The searched word must not be empty, as an empty one is found
// at every position and the loop would not finish.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// sox holds samples as 32-bit integers: a float comes back to within one step of 2^-31.
constexpr double SoxFloatStep = 1.0 / 2147483648.0;

class WavPeerWritten : public ::testing::TestWithParam<PeerFile> {};

// Our decode is compared with what each reader makes of the same file and not with the source. The
// rounding the writing tool did on the way in therefore plays no part.
TEST_P(WavPeerWritten, DecodesAsEachPeerDecodes) {
  const PeerFile& c = GetParam();
  // All the readers are needed whichever tool wrote the file, so a missing one skips the row
  // instead of failing it.
  if (const std::string missing = peers::firstMissingTool({c.tool, "sox", "ffmpeg", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  ASSERT_TRUE(makeSource(dir, c.channels));
  const std::string src = dir.file("src" + std::to_string(c.channels) + ".wav");
  const std::string out = dir.file("peer.wav");
  // The parentheses make one command of a row that holds a pipeline, such as sox writing into cat.
  ASSERT_TRUE(peers::runQuiet("(" + replaced(replaced(c.command, "SRC", peers::shellQuoted(src)), "OUT",
                                             peers::shellQuoted(out)) + ")"))
      << c.command;
  const Bytes file = testfiles::readWholeFile(out);
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->samples.encoding, c.encoding);
  EXPECT_EQ(parsed->samples.channels, c.channels);
  EXPECT_EQ(parsed->sampleRate, PeerRate);
  EXPECT_EQ(parsed->frames, PeerFrames);
  const Decoded ours = decodeAll(wav(), *parsed, file);
  // Float encodings are compared as floats, and the others, mu-law and A-law included, as 32-bit
  // integers.
  const bool asFloat = isFloat(c.encoding);
  for (PeerDecoder peer : c.readers) {
    bool ok = false;
    std::string err;
    const std::vector<double> theirs = peerDecode(peer, out, asFloat, dir, ok, err);
    ASSERT_TRUE(ok) << peerDecoderName(peer) << " could not read it: " << err;
    // The match must be exact except for floats that went through sox, where one step of its
    // 32-bit integers, about 4.7e-10, is allowed.
    const double tolerance = asFloat && peer == PeerDecoder::Sox ? SoxFloatStep : 0;
    // An empty string means no difference. Otherwise the text describes the first one and appears
    // in the failure.
    EXPECT_EQ(firstDifference(ours.samples, theirs, tolerance), "") << "against " << peerDecoderName(peer);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, WavPeerWritten, ::testing::ValuesIn(peerFiles()),
                         [](const auto& row) { return std::string(row.param.name); });

// --- files we write, read back by the peers ----------------------------------------------------

struct WriteCase {
  friend void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  Encoding encoding;
  std::uint16_t channels;
};

// Samples each encoding holds exactly, so that every reader must give them back as they are.
std::vector<double> exactSamples(Encoding encoding, std::size_t count) {
  // The seed is fixed, so a failing sample can be found again at the same index.
  std::mt19937 random(11);
  std::vector<double> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto r = static_cast<std::int32_t>(random());
    switch (encoding) {
      // The mask keeps the bits the encoding stores, at the top of the 32: 0x12345678 becomes
      // 0x12000000 for 8 bits, 0x12340000 for 16 and 0x12345600 for 24. Any bit left below them
      // would be lost in writing, and the exact comparison would fail.
      case Encoding::Pcm8: samples[i] = static_cast<double>(r & ~0xFFFFFF); break;
      case Encoding::Pcm16: samples[i] = static_cast<double>(r & ~0xFFFF); break;
      case Encoding::Pcm24: samples[i] = static_cast<double>(r & ~0xFF); break;
      case Encoding::Pcm32: samples[i] = static_cast<double>(r); break;
      case Encoding::Float32:
        // Dividing by 2^31 brings the integer into the range -1 to 1. The cast then rounds it to
        // what a float can hold, so the file loses nothing more.
        samples[i] = static_cast<float>(std::ldexp(static_cast<double>(r), -31));
        break;
      // The factor fills the low bits that a scaled 32-bit integer leaves at zero. A writer that
      // passed doubles through floats or integers would be caught by our own exact read.
      case Encoding::Float64: samples[i] = std::ldexp(static_cast<double>(r), -31) * 0.999; break;
      // The values come from the decode table itself, so each is one the encoding can give back.
      // The callers ask for at least 1001 samples, so all 256 codes take part. Samples are
      // compared and not codes, so two codes for the same value do no harm.
      case Encoding::MuLaw: samples[i] = codec::g711::MuLawToLinear[i % 256] * 65536.0; break;
      case Encoding::ALaw: samples[i] = codec::g711::ALawToLinear[i % 256] * 65536.0; break;
      default: break;
    }
  }
  return samples;
}

class WavWritten : public ::testing::TestWithParam<WriteCase> {};

// The file is first read by our own parser and then by the peers. An error in our writer that our
// reader shares would pass the first step and be caught by the second.
TEST_P(WavWritten, EveryPeerReadsItBackExactlyWithoutAWord) {
  const WriteCase& c = GetParam();
  if (const std::string missing = peers::firstMissingTool({"sox", "ffmpeg", "ffprobe", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const std::size_t frames = 1001;  // odd: a pad byte after 8-bit mono
  const std::vector<double> samples = exactSamples(c.encoding, frames * c.channels);
  Result<Bytes> file = writeFile(wav(), c.encoding, c.channels, 22050, samples);
  ASSERT_TRUE(file) << file.failure().message;
  // An odd count shows whether the pad is written: 1001 bytes for 8-bit mono, 3003 for 24-bit mono
  // or for A-law with three channels.
  EXPECT_EQ(file->size() % 2, 0u) << "the data chunk is padded to an even size";
  const std::string path = dir.file("ours.wav");
  ASSERT_TRUE(testfiles::writeWholeFile(path, *file));

  Result<StreamLayout> parsed = wav().parse(viewOf(*file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_TRUE(parsed->warnings.empty());
  EXPECT_EQ(parsed->frames, frames);
  EXPECT_EQ(decodeAll(wav(), *parsed, *file).samples, samples) << "our own read";

  const bool asFloat = isFloat(c.encoding);
  for (PeerDecoder peer : AllReaders) {
    bool ok = false;
    std::string err;
    const std::vector<double> theirs = peerDecode(peer, path, asFloat, dir, ok, err);
    ASSERT_TRUE(ok) << peerDecoderName(peer) << " could not read it: " << err;
    // Decoding the samples rightly is not enough. A complaint from the peer also fails the test,
    // since it would mean a header it finds odd.
    EXPECT_EQ(remarks(err), "") << peerDecoderName(peer) << " said something";
    const double tolerance = asFloat && peer == PeerDecoder::Sox ? SoxFloatStep : 0;
    EXPECT_EQ(firstDifference(theirs, samples, tolerance), "") << "read back by " << peerDecoderName(peer);
  }
  // Opened once more at the level where warnings are printed as well as errors.
  const Ran probe = run("ffprobe -v warning " + peers::shellQuoted(path), dir);
  EXPECT_TRUE(probe.ok);
  EXPECT_EQ(remarks(probe.err), "") << "ffprobe said something";
  // The -V2 lets sox print its warnings, and the -n gives it a null output, so that it does
  // nothing but read the file.
  const Ran soxInfo = run("sox -V2 " + peers::shellQuoted(path) + " -n", dir);
  EXPECT_TRUE(soxInfo.ok);
  EXPECT_EQ(remarks(soxInfo.err), "") << "sox said something";
}

INSTANTIATE_TEST_SUITE_P(
    Ours, WavWritten,
    ::testing::Values(WriteCase{"Pcm8Mono", Encoding::Pcm8, 1}, WriteCase{"Pcm8Stereo", Encoding::Pcm8, 2},
                      WriteCase{"Pcm16Mono", Encoding::Pcm16, 1}, WriteCase{"Pcm16Stereo", Encoding::Pcm16, 2},
                      WriteCase{"Pcm16ThreeChannels", Encoding::Pcm16, 3},
                      WriteCase{"Pcm16SixChannels", Encoding::Pcm16, 6},
                      WriteCase{"Pcm16TenChannels", Encoding::Pcm16, 10},
                      WriteCase{"Pcm24Mono", Encoding::Pcm24, 1}, WriteCase{"Pcm24Stereo", Encoding::Pcm24, 2},
                      WriteCase{"Pcm32Stereo", Encoding::Pcm32, 2},
                      WriteCase{"Float32Mono", Encoding::Float32, 1},
                      WriteCase{"Float32Stereo", Encoding::Float32, 2},
                      WriteCase{"Float32FourChannels", Encoding::Float32, 4},
                      WriteCase{"Float64Stereo", Encoding::Float64, 2},
                      WriteCase{"MuLawMono", Encoding::MuLaw, 1}, WriteCase{"MuLawStereo", Encoding::MuLaw, 2},
                      WriteCase{"ALawMono", Encoding::ALaw, 1}, WriteCase{"ALawThreeChannels", Encoding::ALaw, 3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WavWrite, AFileWrittenToAPipeIsReadToItsEnd) {
  const std::vector<double> samples = exactSamples(Encoding::Pcm16, 2 * 500);
  // The last argument writes the file as if to a pipe, with its length marked unknown.
  Result<Bytes> file = writeFile(wav(), Encoding::Pcm16, 2, 8000, samples, true);
  ASSERT_TRUE(file) << file.failure().message;
  Result<StreamLayout> parsed = wav().parse(viewOf(*file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  // The header does not hold this count. It comes from the bytes up to the end of the file: 2000
  // at 4 bytes a frame.
  EXPECT_EQ(parsed->frames, 500u);
  ASSERT_EQ(parsed->warnings.size(), 1u);
  EXPECT_NE(parsed->warnings[0].find("unknown size"), std::string::npos);
  EXPECT_EQ(decodeAll(wav(), *parsed, *file).samples, samples);
}

// --- ADPCM, GSM 6.10 and G.721 -------------------------------------------------------------------

// A Microsoft ADPCM block by hand: a header may add pairs to the seven, and a block may name one.
TEST(WavCodedParse, MicrosoftAdpcmTakesThePairsTheHeaderAdds) {
  // The built-in set has seven pairs, so a block that names the eighth decodes rightly only if the
  // pairs are read from the header.
  Bytes extension;
  // Two 16-bit words and eight pairs of two 16-bit words make 36 bytes.
  put16(extension, 4 + 8 * 4);  // cbSize: samples per block, the count, eight pairs
  // The block's 8 bytes agree with this: 7 of header, which carry two samples, and one byte of two
  // codes.
  put16(extension, 4);          // samples per block: the two of the header and two codes
  put16(extension, 8);
  for (std::size_t i = 0; i < 14; ++i)
    put16(extension, static_cast<std::uint16_t>(wavblocks::StandardCoefficients[i]));
  // Coefficients are in 256ths, so 0 and 256 predict the sample before the latest unchanged. That
  // keeps the expected values easy to work out by hand.
  put16(extension, 0);  // the eighth pair: the sample before the latest, alone
  put16(extension, 256);
  Bytes block = {7};  // the eighth pair
  put16(block, 16);   // the scale
  put16(block, 100);  // the latest sample
  put16(block, 50);   // the one before it, the block's first
  block.push_back(0x10);  // codes 1 (high nibble first), then 0
  const Bytes file = riffOf({{"fmt ", fmtBody(0x02, 1, 8000, 4, 8, extension)}, {"data", block}});
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->samples.encoding, Encoding::MsAdpcm);
  EXPECT_EQ(parsed->samples.coefficientPairs, 8u);
  EXPECT_EQ(parsed->frames, 4u);
  // 50 + 1 * 16 from the sample before 100; then 100 from the one before 66.
  const std::vector<double> expected = {50 * 65536.0, 100 * 65536.0, 66 * 65536.0, 100 * 65536.0};
  // The block stores the latest sample first but the output runs in time order, so 50 comes before
  // 100. The last code is 0 and adds nothing, so the result does not depend on how the scale
  // adapts after the first code.
  EXPECT_EQ(decodeAll(wav(), *parsed, file).samples, expected);
}

// The fact chunk counts the frames of the coded formats; a count that the blocks before the last
// already pass is no count of this data (libsndfile writes one block's frames there for IMA ADPCM).
TEST(WavCodedParse, TheFactChunkCountsFramesWhereItCan) {
  struct Row {
    const char* name;
    std::uint32_t fact;
    std::uint64_t frames;
  };
  // A header of 4 bytes carries one sample and the other 32 bytes carry two each: 1 + 64 = 65.
  const Bytes fmt = fmtBody(0x11, 1, 8000, 4, 36, {2, 0, 65, 0});  // 65 frames in 36 bytes
  // The data is two blocks, 130 frames. A count is believed when it ends inside the last block, as
  // 100 does, or at its end. A count of 65 would leave the second block unused, and 500 or
  // 0xFFFFFFFF is more than the blocks hold, so for those the blocks give the count.
  for (const Row& row : {Row{"within the last block", 100, 100}, Row{"all of it", 130, 130},
                         Row{"one block's", 65, 130}, Row{"more than is there", 500, 130},
                         Row{"unknown", 0xFFFFFFFF, 130}}) {
    Bytes fact;
    put32(fact, row.fact);
    const Bytes file = riffOf({{"fmt ", fmt}, {"fact", fact}, {"data", Bytes(72, 0x11)}});
    Result<StreamLayout> parsed = wav().parse(viewOf(file));
    ASSERT_TRUE(parsed) << parsed.failure().message;
    EXPECT_EQ(parsed->frames, row.frames) << row.name;
  }
  // A header's count of frames may end inside a word of eight codes.
  const Bytes inside = riffOf({{"fmt ", fmtBody(0x11, 1, 8000, 4, 36, {2, 0, 61, 0})}, {"data", Bytes(72, 0x11)}});
  // One sample from the header and 60 codes make 61. The 60 codes are seven words of eight and
  // half of an eighth, so the decoder has to drop the rest of that word and still start the second
  // block at its proper place.
  Result<StreamLayout> short61 = wav().parse(viewOf(inside));
  ASSERT_TRUE(short61) << short61.failure().message;
  EXPECT_EQ(short61->frames, 122u);
  EXPECT_EQ(decodeAll(wav(), *short61, inside).samples.size(), 122u);
  // A block cut short decodes the words that are whole.
  const Bytes cut = riffOf({{"fmt ", fmt}, {"data", Bytes(36 + 4 + 9, 0x11)}});
  // The second block has its 4-byte header and 9 bytes of codes. The header gives one sample, the
  // two whole words give 16, and the ninth byte is left over, so 65 + 1 + 16 = 82 frames.
  Result<StreamLayout> parsed = wav().parse(viewOf(cut));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->frames, 65u + 1 + 16);
  EXPECT_EQ(decodeAll(wav(), *parsed, cut).samples.size(), 65u + 1 + 16);
}

// A test signal of 16-bit values in 32-bit samples: tones, a step and noise.
std::vector<double> codedSignal(std::size_t frames, std::uint16_t channels) {
  // The generator is drawn from once a sample, so the noise depends on the channel count. Two
  // calls with the same arguments give the same signal.
  std::mt19937 random(5);
  std::vector<double> samples(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c) {
      const double t = static_cast<double>(f) / 8000;
      // The parts add up to at most 0.6 + 0.2 + 0.05 = 0.85, so no value clips. Each channel has
      // its own tone, 300 Hz and then 200 Hz more for the next, so swapped channels would show.
      // The jump of 0.4 in the middle makes the adaptive coders catch up.
      const double v = 0.6 * std::sin(2 * M_PI * (300 + 200.0 * static_cast<double>(c)) * t) +
                       (f > frames / 2 ? 0.2 : -0.2) +
                       0.05 * (static_cast<double>(random() % 2001) / 1000 - 1);
      // Rounded to a 16-bit value and then left-justified: 0.5 becomes 16384 and is stored as
      // 16384 * 65536. The low 16 bits stay zero, so a 16-bit file holds the signal exactly.
      samples[f * channels + c] = static_cast<double>(std::lround(v * 32767)) * 65536.0;
    }
  return samples;
}

// One format we write in blocks or as a code stream, with the name python-soundfile has for it and
// whether sox can be asked to read it back.
struct CodedCase {
  friend void PrintTo(const CodedCase& c, std::ostream* out) { *out << c.name; }
  const char* name;
  Encoding encoding;
  std::uint16_t channels;
  const char* subtype;  // python-soundfile's
  bool soxReads;
};

const std::vector<CodedCase> CodedCases = {
    {"ImaAdpcmMono", Encoding::ImaAdpcm, 1, "IMA_ADPCM", true},
    {"ImaAdpcmStereo", Encoding::ImaAdpcm, 2, "IMA_ADPCM", true},
    {"MsAdpcmMono", Encoding::MsAdpcm, 1, "MS_ADPCM", true},
    {"MsAdpcmStereo", Encoding::MsAdpcm, 2, "MS_ADPCM", true},
    {"GsmMono", Encoding::Gsm, 1, "GSM610", true},
    {"G721Mono", Encoding::G721, 1, "G721_32", false},
};

class WavCoded : public ::testing::TestWithParam<CodedCase> {};

// Seeking lands on the frame a decode from the start gives, forward and back, across blocks.
TEST_P(WavCoded, SeeksToTheExactFrame) {
  const CodedCase& c = GetParam();
  // Not a whole number of blocks, so the last one is filled out, and the parser must still report
  // exactly 3001 frames.
  const std::size_t frames = 3001;
  Result<Bytes> file = writeFile(wav(), c.encoding, c.channels, 8000, codedSignal(frames, c.channels));
  ASSERT_TRUE(file) << file.failure().message;
  Result<StreamLayout> parsed = wav().parse(viewOf(*file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->frames, frames);
  const std::vector<double> whole = decodeAll(wav(), *parsed, *file).samples;
  // The decode may run on into the fill of the last block, so more samples than frames * channels
  // are accepted.
  ASSERT_GE(whole.size(), frames * c.channels);
  std::unique_ptr<Decoder> decoder = decoderFor(wav(), parsed->samples);
  ASSERT_TRUE(decoder);
  // The input covers the data chunk alone, so positions in it count from the first block and not
  // from the start of the file.
  MemoryIn in(*file, parsed->dataOffset, parsed->dataBytes);
  std::vector<std::int32_t> got(50 * c.channels);
  // The order jumps forward and back, so state left from an earlier seek would show. A GSM block
  // of 65 bytes holds 320 frames and a mono IMA block of 256 bytes holds 505, so the pairs 321 and
  // 320, 505 and 504 lie about the edges of such blocks. Reading two frames at 2999 ends exactly
  // at the last of the 3001.
  for (std::uint64_t at : {2000, 17, 0, 505, 504, 1000, 2999, 321, 320, 1999}) {
    ASSERT_TRUE(decoder->seek(in, at)) << at;
    Result<std::size_t> n = decoder->decode(in, got.data(), 2);
    // Both the success and the count are checked before the samples. A short read would otherwise
    // compare values left in the buffer by the seek before.
    ASSERT_TRUE(n && *n == 2) << at;
    for (std::size_t i = 0; i < 2u * c.channels; ++i)
      ASSERT_EQ(got[i], whole[at * c.channels + i]) << "frame " << at << ", sample " << i;
  }
}

// Written here: python-soundfile reads the same samples and they lie no farther from the input
// than libsndfile's own round trip of it; ffprobe opens it without an error, sox without a
// warning where it reads the format.
TEST_P(WavCoded, PeersReadWhatIsWritten) {
  const CodedCase& c = GetParam();
  if (const std::string missing = peers::firstMissingTool({"sox", "ffprobe", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const std::size_t frames = 4001;
  const std::vector<double> input = codedSignal(frames, c.channels);
  Result<Bytes> file = writeFile(wav(), c.encoding, c.channels, 8000, input);
  ASSERT_TRUE(file) << file.failure().message;
  const std::string ours = dir.file("ours.wav");
  ASSERT_TRUE(testfiles::writeWholeFile(ours, *file));
  Result<StreamLayout> parsed = wav().parse(viewOf(*file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_TRUE(parsed->warnings.empty());
  std::vector<double> decoded = decodeAll(wav(), *parsed, *file).samples;
  // Cuts off the fill of the last block, so that the error sum further down covers the input's own
  // frames.
  decoded.resize(frames * c.channels);

  bool ok = false;
  std::string err;
  std::vector<double> theirs = peerDecode(PeerDecoder::Soundfile, ours, false, dir, ok, err);
  ASSERT_TRUE(ok) << err;
  // The peer may also deliver the fill. It is cut off on the next line, but a shorter result would
  // mean lost frames.
  ASSERT_GE(theirs.size(), decoded.size());
  theirs.resize(decoded.size());
  EXPECT_EQ(firstDifference(decoded, theirs), "") << "read back by python-soundfile";

  // libsndfile's round trip of the same input, from a 16-bit WAV of it.
  Result<Bytes> source = writeFile(wav(), Encoding::Pcm16, c.channels, 8000, input);
  ASSERT_TRUE(source);
  ASSERT_TRUE(testfiles::writeWholeFile(dir.file("source.wav"), *source));
  // Reading as int16 hands libsndfile the same integers, with no way through floats that could
  // round them.
  ASSERT_TRUE(peers::runQuiet(std::string("/usr/bin/python3 -c \"import soundfile as sf, sys; ") +
                              "d, r = sf.read(sys.argv[1], dtype='int16'); sf.write(sys.argv[2], d, r, "
                              "subtype='" + c.subtype + "')\" " + peers::shellQuoted(dir.file("source.wav")) +
                              " " + peers::shellQuoted(dir.file("theirs.wav"))));
  std::vector<double> trip = peerDecode(PeerDecoder::Soundfile, dir.file("theirs.wav"), false, dir, ok, err);
  ASSERT_TRUE(ok) << err;
  ASSERT_GE(trip.size(), input.size());
  // The sum of squared differences in steps of 16 bits. It runs over the length of the input, so
  // the argument must be at least that long, which the checks and the resize above see to.
  auto squaredError = [&](const std::vector<double>& v) {
    double sum = 0;
    for (std::size_t i = 0; i < input.size(); ++i) sum += std::pow((v[i] - input[i]) / 65536.0, 2);
    return sum;
  };
  // These codings lose something, so the input cannot come back exactly. The measure is the loss
  // of an established encoder on the same signal, with two percent to spare for different choices
  // of equal worth.
  EXPECT_LE(squaredError(decoded), squaredError(trip) * 1.02) << "farther from the input than libsndfile's";

  const Ran probe = run("ffprobe -v error " + peers::shellQuoted(ours), dir);
  EXPECT_TRUE(probe.ok);
  EXPECT_EQ(remarks(probe.err), "") << "ffprobe said something";
  if (c.soxReads) {
    // Raw 32-bit samples on standard output, so there is no second header to parse.
    const Ran sox = run("sox -V2 " + peers::shellQuoted(ours) + " -t s32 -", dir);
    EXPECT_TRUE(sox.ok);
    EXPECT_EQ(remarks(sox.err), "") << "sox said something";
    std::vector<double> soxs;
    // Takes whole 4-byte samples and stops at our own length, so the fill that sox also decodes is
    // not compared.
    for (std::size_t i = 0; i + 4 <= sox.out.size() && soxs.size() < decoded.size(); i += 4) {
      std::int32_t v;
      // Copied, not cast, because the output is a row of bytes with no promise of alignment for a
      // 32-bit integer.
      std::memcpy(&v, &sox.out[i], 4);
      soxs.push_back(v);
    }
    EXPECT_EQ(firstDifference(decoded, soxs), "") << "read back by sox";
  }
}

INSTANTIATE_TEST_SUITE_P(Ours, WavCoded, ::testing::ValuesIn(CodedCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Written by the peers: our samples are libsndfile's and sox's, where each reads the file, to the
// frame the fact chunk counts (the readers that ignore it go on through the last block's fill).
struct CodedPeerFile {
  friend void PrintTo(const CodedPeerFile& c, std::ostream* out) { *out << c.name; }
  const char* name;
  const char* tool;
  std::string command;  // SRC and OUT replaced by the paths
  int channels;
  Encoding encoding;
  std::vector<PeerDecoder> readers;  // libsndfile refuses IMA ADPCM of more than two channels
};

const std::vector<PeerDecoder> SoxAndSoundfile = {PeerDecoder::Soundfile, PeerDecoder::Sox};
const std::vector<PeerDecoder> SoxOnly = {PeerDecoder::Sox};
const std::vector<PeerDecoder> SoundfileOnly = {PeerDecoder::Soundfile};

std::vector<CodedPeerFile> codedPeerFiles() {
  // Two runs: the first makes SRC16, a 16-bit copy of the source with no dither, and the second
  // encodes that copy. The name SRC16 begins with SRC, so the test has to fill it in first.
  const std::string sox = "sox -D SRC -b 16 SRC16 && sox SRC16 ";
  const std::string ff = "ffmpeg -nostdin -v error -y -i SRC -c:a ";
  const std::string sf =
      "/usr/bin/python3 -c \"import soundfile as sf, sys; d, r = sf.read(sys.argv[1]); "
      "sf.write(sys.argv[2], d, r, subtype=sys.argv[3])\" SRC OUT ";
  // Three channels of IMA ADPCM go to sox alone and G.721 goes to python-soundfile alone. The
  // other rows are checked against both.
  return {
      {"SoxImaAdpcm", "sox", sox + "-e ima-adpcm OUT", 2, Encoding::ImaAdpcm, SoxAndSoundfile},
      {"SoxImaAdpcmThreeChannels", "sox", sox + "-e ima-adpcm OUT", 3, Encoding::ImaAdpcm, SoxOnly},
      {"SoxMsAdpcm", "sox", sox + "-e ms-adpcm OUT", 2, Encoding::MsAdpcm, SoxAndSoundfile},
      {"SoxMsAdpcmMono", "sox", sox + "-e ms-adpcm OUT", 1, Encoding::MsAdpcm, SoxAndSoundfile},
      {"SoxGsm", "sox", sox + "-e gsm-full-rate OUT", 1, Encoding::Gsm, SoxAndSoundfile},
      {"FfmpegImaAdpcm", "ffmpeg", ff + "adpcm_ima_wav OUT", 2, Encoding::ImaAdpcm, SoxAndSoundfile},
      {"FfmpegImaAdpcmMono", "ffmpeg", ff + "adpcm_ima_wav OUT", 1, Encoding::ImaAdpcm, SoxAndSoundfile},
      {"FfmpegMsAdpcm", "ffmpeg", ff + "adpcm_ms OUT", 2, Encoding::MsAdpcm, SoxAndSoundfile},
      {"FfmpegGsm", "ffmpeg", ff + "gsm_ms OUT", 1, Encoding::Gsm, SoxAndSoundfile},
      {"SoundfileImaAdpcm", "python3", sf + "IMA_ADPCM", 2, Encoding::ImaAdpcm, SoxAndSoundfile},
      {"SoundfileMsAdpcm", "python3", sf + "MS_ADPCM", 2, Encoding::MsAdpcm, SoxAndSoundfile},
      {"SoundfileMsAdpcmMono", "python3", sf + "MS_ADPCM", 1, Encoding::MsAdpcm, SoxAndSoundfile},
      {"SoundfileGsm", "python3", sf + "GSM610", 1, Encoding::Gsm, SoxAndSoundfile},
      {"SoundfileG721", "python3", sf + "G721_32", 1, Encoding::G721, SoundfileOnly},
  };
}

class WavCodedPeerWritten : public ::testing::TestWithParam<CodedPeerFile> {};

TEST_P(WavCodedPeerWritten, DecodesAsLibsndfileDecodes) {
  const CodedPeerFile& c = GetParam();
  if (const std::string missing = peers::firstMissingTool({c.tool, "sox", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  ASSERT_TRUE(makeSource(dir, c.channels));
  const std::string src = dir.file("src" + std::to_string(c.channels) + ".wav");
  const std::string out = dir.file("peer.wav");
  // SRC16 is replaced before SRC. The other way round, the SRC inside SRC16 would be taken first
  // and leave a path with a stray 16 behind it.
  ASSERT_TRUE(peers::runQuiet(
      "(" +
      replaced(replaced(replaced(c.command, "SRC16", peers::shellQuoted(dir.file("src16.wav"))), "SRC",
                        peers::shellQuoted(src)),
               "OUT", peers::shellQuoted(out)) +
      ")"))
      << c.command;
  const Bytes file = testfiles::readWholeFile(out);
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->samples.encoding, c.encoding);
  EXPECT_EQ(parsed->samples.channels, c.channels);
  // At least and not exactly, since a writer may leave no exact count, and the parser then counts
  // the last block whole. With blocks of 505 frames the 1001 would be reported as 1010.
  EXPECT_GE(parsed->frames, PeerFrames);
  std::vector<double> ours = decodeAll(wav(), *parsed, file).samples;
  // Cuts our decode to the reported frames. As this can only shorten it, the check after it
  // catches a decode that came out too short.
  ours.resize(std::min<std::size_t>(ours.size(), parsed->frames * c.channels));
  EXPECT_EQ(ours.size(), parsed->frames * c.channels);
  for (PeerDecoder peer : c.readers) {
    bool ok = false;
    std::string err;
    std::vector<double> theirs = peerDecode(peer, out, false, dir, ok, err);
    ASSERT_TRUE(ok) << peerDecoderName(peer) << " could not read it: " << err;
    // A reader may go on past our end through the fill, but it must not stop earlier. The surplus
    // is dropped before the comparison.
    ASSERT_GE(theirs.size(), ours.size()) << peerDecoderName(peer);
    theirs.resize(ours.size());
    EXPECT_EQ(firstDifference(ours, theirs), "") << "against " << peerDecoderName(peer);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, WavCodedPeerWritten, ::testing::ValuesIn(codedPeerFiles()),
                         [](const auto& row) { return std::string(row.param.name); });

// 400 values make 800 bytes, which is 200 stereo frames. The steps of 131 end at 52,269, which
// fits in 16 bits, and from the 252nd value on they read as negative samples.
Bytes exactSamplesBytes() {
  Bytes b;
  for (int i = 0; i < 400; ++i) put16(b, static_cast<std::uint16_t>(i * 131));
  return b;
}

// --- RF64 and BW64 -------------------------------------------------------------------------------

// The 64-bit sizes of ds64, for a data chunk whose 32-bit size says 0xFFFFFFFF.
Bytes ds64Body(std::uint64_t data, std::uint64_t frames) {
  // The body is 28 bytes: three 64-bit numbers, each with its low word first, and a 32-bit count
  // of table entries. A data size of 4,831,838,208 is written as the words 0x20000000 and 1.
  Bytes b;
  put32(b, 0xFFFFFFFF);  // the RIFF size, low and high words: not relied on
  put32(b, 0);
  put32(b, static_cast<std::uint32_t>(data));
  put32(b, static_cast<std::uint32_t>(data >> 32));
  put32(b, static_cast<std::uint32_t>(frames));
  put32(b, static_cast<std::uint32_t>(frames >> 32));
  put32(b, 0);  // no table
  return b;
}

TEST(WavRf64, SizesComeFromDs64) {
  const Bytes samples = exactSamplesBytes();
  // Both magics mean the same layout, so the same file is built and checked under each.
  for (const char* magic : {"RF64", "BW64"}) {
    SCOPED_TRACE(magic);
    // A title after the samples: found past the data chunk's size in ds64.
    const Bytes list = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 4, 0, 0, 0, 'h', 'i', '!', 0};
    // The ds64 chunk stands first, as the parser demands. The magic is chosen again from two
    // literals because riffOf takes an array of five characters, which the loop's pointer is not.
    Bytes file = riffOf({{"ds64", ds64Body(samples.size(), samples.size() / 4)},
                         {"fmt ", pcm16Fmt()},
                         {"data", samples, 0xFFFFFFFF},
                         {"LIST", list}},
                        "WAVE", magic[0] == 'R' ? "RF64" : "BW64");
    Result<StreamLayout> parsed = wav().parse(viewOf(file));
    ASSERT_TRUE(parsed) << parsed.failure().message;
    EXPECT_EQ(parsed->frames, samples.size() / 4);
    EXPECT_TRUE(parsed->warnings.empty());
    // The LIST chunk can be reached only by stepping over 800 bytes, the size in ds64, and not by
    // the 0xFFFFFFFF in the data header. The zero that ends the text is not part of the title.
    EXPECT_EQ(parsed->metadata.get(TextKey::Title), "hi!");
    EXPECT_FALSE(parsed->notInPlace.empty()) << "its sizes are not changed in place";
  }
  // Past 4 GiB: the whole of a file of 4.5 GiB, from its header alone.
  const std::uint64_t big = std::uint64_t{9} << 29;
  const Bytes head = riffOf({{"ds64", ds64Body(big, big / 4)}, {"fmt ", pcm16Fmt()}}, "WAVE", "RF64");
  Bytes withData = head;
  // Just the header of the data chunk, with no samples behind it.
  withData.insert(withData.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
  FileView view = viewOf(withData);
  // The view claims the full 4.5 GiB although the bytes behind it stop at the data header. The
  // parser has to work out the sizes without reading a sample.
  view.size = withData.size() + big;
  Result<StreamLayout> parsed = wav().parse(view);
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->dataBytes, big);
  EXPECT_EQ(parsed->frames, big / 4);
  // Cut short: what is there, said.
  view.size = withData.size() + big / 2;
  // With half the data there, the count is big / 2 bytes at 4 bytes a frame, so big / 8. The
  // warning has to quote the size from ds64, as the 32-bit word says nothing of use.
  parsed = wav().parse(view);
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->frames, big / 8);
  ASSERT_EQ(parsed->warnings.size(), 1u);
  EXPECT_NE(parsed->warnings[0].find("RF64 declares " + std::to_string(big)), std::string::npos);
}

// ffmpeg's RF64 (written so whatever its size) reads whole, as python-soundfile reads it.
TEST(WavRf64, ReadsWhatFfmpegWrites) {
  if (const std::string missing = peers::firstMissingTool({"ffmpeg", "/usr/bin/python3"}); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  ASSERT_TRUE(makeSource(dir, 2));
  const std::string out = dir.file("rf64.wav");
  ASSERT_TRUE(peers::runQuiet("ffmpeg -nostdin -v error -y -i " + peers::shellQuoted(dir.file("src2.wav")) +
                              " -c:a pcm_s24le -rf64 always " + peers::shellQuoted(out)));
  const Bytes file = testfiles::readWholeFile(out);
  // Makes sure that the option took effect. An ordinary RIFF file would pass the rest of the test
  // without touching the ds64 path.
  ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
  Result<StreamLayout> parsed = wav().parse(viewOf(file));
  ASSERT_TRUE(parsed) << parsed.failure().message;
  EXPECT_EQ(parsed->frames, PeerFrames);
  EXPECT_TRUE(parsed->warnings.empty());
  bool ok = false;
  std::string err;
  const std::vector<double> theirs = peerDecode(PeerDecoder::Soundfile, out, false, dir, ok, err);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(firstDifference(decodeAll(wav(), *parsed, file).samples, theirs), "");
}

}  // namespace
}  // namespace audioprocs::codectest

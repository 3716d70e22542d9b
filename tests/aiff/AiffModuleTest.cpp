// AIFF files on disk through the real module as the host loads it: identify, open, the header the
// host sees, the samples in the host's form, positions; new files created, described and written,
// every byte of their headers checked.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "aiff/AiffFileSupport.h"
#include "aiff/AiffFixtures.h"
#include "audioprocs/Application.h"
#include "audioprocs/HostErrors.h"
#include "common/AudioHeaders.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"

namespace audioprocs {
namespace {

using namespace aifftest;

// Puts AIFF files through the real module and checks both what the host sees and what lies on
// disk. SetUp loads the module and looks up the AIFF handler's index, which the tests pass to
// open. The reading and refusing suites build a file from chunks, store it with place and open it,
// while the writing suite creates a file, sets its header, writes samples, closes it and then
// compares the raw bytes before reading it back. The header has to be set before the samples are
// written, and the handle closed before the disk is inspected.
class AiffModule : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests use module and aiff without
  // checking them again.
  void SetUp() override {
    Failure failure;
    module = realModule(failure);
    ASSERT_NE(module, nullptr) << failure.message;
    const auto index = module->findHandlerByEntry("AIFFIOProc");
    ASSERT_TRUE(index.has_value());
    aiff = *index;
    ASSERT_TRUE(module->handler(aiff).writable()) << "ENABLEAIFFWRITE=YES should enable writing";
    ASSERT_TRUE(dir.ok());
  }

  // Uses EXPECT because an ASSERT can't return from a function with a result: a failed write is
  // recorded, the path is still returned, and the test goes on to fail at its open.
  std::string place(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(writeWholeFile(path, bytes));
    return path;
  }

  Module* module = nullptr;
  std::size_t aiff = 0;
  // gtest builds a new fixture for each test, so the fixed names in.aif and new.aif belong to one
  // test at a time.
  TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Existing files.

struct DiskFile {
  // Becomes part of the gtest name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  std::string name;
  Bytes file;
  std::uint16_t channels;
  std::uint16_t bitsPerSample;
  std::uint32_t samplesPerSec;
  Bytes samples;  // as stored in the file, from the first sample byte
};

// gtest finds this by argument-dependent lookup; without it a failing row would be printed as a
// dump of the struct's raw bytes.
void PrintTo(const DiskFile& row, std::ostream* os) {
  *os << row.name;
}

std::vector<DiskFile> diskFiles() {
  const Bytes mono8 = commBody(1, 8, 22050);
  // 40 bytes divide evenly into frames of 1, 2 and 4 bytes, so one sequence serves every layout
  // below.
  const Bytes samples = sequence(40, 0x03);
  // Six bytes that an SSND offset of 6 has to skip. The rows using them still expect only samples,
  // so a reader ignoring the offset would report 46 bytes instead of 40.
  Bytes padded = sequence(6, 0xF0);
  append(padded, samples);
  // One byte more than the 18 of a plain COMM gives an odd size of 19. IFF chunks start on even
  // positions, so a reader that steps by 19 alone misses SSND by a byte.
  Bytes oddComm = commBody(2, 16, 44100);
  oddComm.push_back(0x99);
  // The last row's rate is 22050.25: exponent 0x400D is 14 above the bias 0x3FFF, so 0xAC44
  // (44100) counts in halves and the 0x80 after it adds a quarter. The host sees 22050.
  return {
      {"commThenSsnd8BitMono",
       aiffForm().chunk("COMM", mono8).chunk("SSND", ssndBody(0, 0, samples)).bytes(), 1, 8, 22050,
       samples},
      {"ssndBeforeComm8BitStereo",
       aiffForm()
           .chunk("SSND", ssndBody(0, 2, samples))
           .chunk("COMM", commBody(2, 8, 11025))
           .bytes(),
       2, 8, 11025, samples},
      {"annotationsAround16BitStereo",
       aiffForm()
           .chunk("NAME", sequence(7))
           .chunk("COMM", commBody(2, 16, 48000))
           .chunk("ANNO", sequence(3))
           .chunk("SSND", ssndBody(0, 0, samples))
           .bytes(),
       2, 16, 48000, samples},
      {"oddCommPadByte16BitStereo",
       aiffForm().chunk("COMM", oddComm).chunk("SSND", ssndBody(0, 0, samples)).bytes(), 2, 16,
       44100, samples},
      {"ssndOffsetPadding8BitMono",
       aiffForm().chunk("COMM", commBody(1, 8, 8000)).chunk("SSND", ssndBody(6, 0, padded)).bytes(),
       1, 8, 8000, samples},
      {"ssndOffsetPaddingSsndFirst16BitMono",
       aiffForm()
           .chunk("SSND", ssndBody(6, 0, padded))
           .chunk("COMM", commBody(1, 16, 16000))
           .bytes(),
       1, 16, 16000, samples},
      {"fractionalRate8BitMono",
       aiffForm()
           .chunk("COMM", commBody(1, 0, 8, {0x40, 0x0D, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}))
           .chunk("SSND", ssndBody(0, 0, samples))
           .bytes(),
       1, 8, 22050, samples},
  };
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class AiffModuleReads : public AiffModule, public testing::WithParamInterface<DiskFile> {};

TEST_P(AiffModuleReads, HeaderSamplesAndPositions) {
  const DiskFile& row = GetParam();
  const FileSource source = FileSource::file(place("in.aif", row.file));
  // identify searches for a handler and must come up with this one; identifies asks this handler
  // directly.
  EXPECT_EQ(module->identify(source), std::optional<std::size_t>(aiff));
  EXPECT_TRUE(module->identifies(aiff, source));

  Failure failure;
  auto file = module->open(aiff, source, AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(file->getHeader(header), 40);
  EXPECT_EQ(header.headerLength, 40u);
  EXPECT_EQ(header.mediaType, 2u);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.channels, row.channels);
  // The expected blockAlign is the channel count at 16 bits too: the 48000 Hz stereo row wants 2
  // here but 48000 * 2 * 2 = 192000 bytes per second below.
  EXPECT_EQ(header.blockAlign, row.channels);
  EXPECT_EQ(header.bitsPerSample, row.bitsPerSample);
  EXPECT_EQ(header.samplesPerSec, row.samplesPerSec);
  EXPECT_EQ(header.avgBytesPerSec, row.samplesPerSec * row.channels * (row.bitsPerSample / 8u));
  EXPECT_EQ(header.dataLength, row.samples.size());

  // The samples are compared in the host's form, so lengths and positions from here on are bytes
  // of the converted data.
  const Bytes expected = aiffToHost(row.samples, row.bitsPerSample);
  Bytes got(expected.size());
  ASSERT_EQ(file->read(got.data(), static_cast<std::int32_t>(got.size())),
            static_cast<std::int32_t>(got.size()));
  EXPECT_EQ(hex(got), hex(expected));

  const auto length = static_cast<std::int32_t>(expected.size());
  EXPECT_EQ(file->seek(0, SeekFromEnd), length);
  EXPECT_EQ(file->seek(1000, SeekFromStart), length) << "a target past the data is clamped";
  // Byte 4 starts a frame in every layout: the fifth of 8-bit mono, the second of 16-bit stereo.
  ASSERT_EQ(file->seek(4, SeekFromStart), 4);
  Bytes frame(4);
  ASSERT_EQ(file->read(frame.data(), 4), 4);
  EXPECT_EQ(hex(frame), hex(Bytes(expected.begin() + 4, expected.begin() + 8)));
  // A target before the start is an error, unlike one past the end, which is clamped.
  EXPECT_EQ(file->seek(-1, SeekFromStart), -1);
  EXPECT_EQ(file->lastError(), ErrSeekRange);
  EXPECT_EQ(file->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Aiff, AiffModuleReads, testing::ValuesIn(diskFiles()),
                         [](const auto& row) { return row.param.name; });

struct RefusedFile {
  std::string name;
  Bytes file;
};

void PrintTo(const RefusedFile& row, std::ostream* os) {
  *os << row.name;
}

std::vector<RefusedFile> refusedFiles() {
  const Bytes ssnd = ssndBody(0, 0, sequence(12));
  // Each row spoils one thing. An offset of 13 is one past the 12 bytes present. A size of
  // 0xFFFFFFF8 plus the 8 bytes of chunk header is 0 in 32 bits, so a walk that wraps would come
  // back to the same chunk for ever.
  return {
      {"aifcForm",
       aiffForm("AIFC").chunk("COMM", commBody(1, 8, 8000)).chunk("SSND", ssnd).bytes()},
      {"twentyFourBitSamples",
       aiffForm().chunk("COMM", commBody(1, 24, 8000)).chunk("SSND", ssnd).bytes()},
      {"ssndOffsetBeyondData", aiffForm()
                                   .chunk("COMM", commBody(1, 8, 8000))
                                   .chunk("SSND", ssndBody(13, 0, sequence(12)))
                                   .bytes()},
      {"endsInsideComm", aiffForm().chunk("SSND", ssnd).chunk("COMM", 18, sequence(9)).bytes()},
      {"skippedChunkOfSizeMinus8", aiffForm()
                                       .chunk("JUNK", 0xFFFFFFF8, {})
                                       .chunk("COMM", commBody(1, 8, 8000))
                                       .chunk("SSND", ssnd)
                                       .bytes()},
      {"noSsnd", aiffForm().chunk("COMM", commBody(1, 8, 8000)).bytes()},
  };
}

class AiffModuleRefuses : public AiffModule, public testing::WithParamInterface<RefusedFile> {};

TEST_P(AiffModuleRefuses, NeitherIdentifiedNorOpened) {
  const FileSource source = FileSource::file(place("in.aif", GetParam().file));
  EXPECT_FALSE(module->identifies(aiff, source));
  // Compared with an earlier count, not with zero, so files held open for other reasons don't
  // matter.
  const std::size_t before = hostOpenFileCount();
  Failure failure;
  EXPECT_FALSE(module->open(aiff, source, AccessMode::Read, failure));
  EXPECT_EQ(hostOpenFileCount(), before) << "a refused file is left open";
}

INSTANTIATE_TEST_SUITE_P(Aiff, AiffModuleRefuses, testing::ValuesIn(refusedFiles()),
                         [](const auto& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// New files.

AudioHeader pcm8(std::uint16_t channels, std::uint32_t rate, std::uint32_t dataLength,
                 std::uint16_t blockAlign) {
  // Bits per sample are left to the helper's default; the 16-bit test below sets that field
  // itself. One byte per sample makes the byte rate simply rate * channels.
  return testfiles::audioHeader({.channels = channels,
                                 .samplesPerSec = rate,
                                 .avgBytesPerSec = rate * channels,
                                 .blockAlign = blockAlign,
                                 .dataLength = dataLength});
}

// Exponent 14 over the bias makes the top mantissa word count in halves: 44100 / 2 = 22050. The
// next constant has the same mantissa and an exponent one higher, which doubles it.
constexpr Extended80 Rate22050 = {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
constexpr Extended80 Rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

struct NewFile {
  std::string name;
  AudioHeader header;
  Bytes headerBytes;
};

void PrintTo(const NewFile& row, std::ostream* os) {
  *os << row.name;
}

std::vector<NewFile> newFiles() {
  // The first row spells out all 54 bytes: 12 of FORM, 26 of COMM, 16 up to the first sample. For
  // n sample bytes the FORM size is n + 46 and the SSND size n + 8, so 1000 gives 1046 and 1008.
  // The odd row has 1001 bytes: 500 whole frames, but sizes of 1047 and 1009 that count the last
  // byte.
  return {
      {"mono22050",
       pcm8(1, 22050, 1000, 1),
       {0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x04, 0x16, 0x41, 0x49, 0x46, 0x46, 0x43, 0x4F,
        0x4D, 0x4D, 0x00, 0x00, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x08,
        0x40, 0x0D, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x53, 0x4E, 0x44,
        0x00, 0x00, 0x03, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"stereo44100", pcm8(2, 44100, 4000, 2), writtenHeader(4046, 2, 2000, Rate44100, 4008, 2)},
      {"threeChannels8000", pcm8(3, 8000, 999, 3),
       writtenHeader(1045, 3, 333, rateToExtended80(8000), 1007, 3)},
      {"oddStereoLength", pcm8(2, 22050, 1001, 2), writtenHeader(1047, 2, 500, Rate22050, 1009, 2)},
  };
}

class AiffModuleWrites : public AiffModule, public testing::WithParamInterface<NewFile> {};

// The header goes to the start of the file, the samples after it, sign-flipped to AIFF's signed
// bytes; the module reads its own file back as the host wrote it.
TEST_P(AiffModuleWrites, HeaderBytesSamplesAndReadBack) {
  const NewFile& row = GetParam();
  const std::string path = dir.file("new.aif");
  Bytes hostSamples(row.header.dataLength);
  // The step 13 is odd, so all 256 byte values occur before the pattern repeats.
  for (std::size_t i = 0; i < hostSamples.size(); ++i)
    hostSamples[i] = static_cast<std::uint8_t>(i * 13 + 5);
  {
    Failure failure;
    auto file = module->open(aiff, FileSource::file(path), AccessMode::Create, failure);
    ASSERT_TRUE(file) << failure.message;
    ASSERT_EQ(file->setHeader(row.header), 54);
    // write gets a copy, so hostSamples stays a valid reference whatever happens to the buffer.
    Bytes buffer = hostSamples;
    ASSERT_EQ(file->write(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(buffer.size()));
    ASSERT_EQ(file->close(), 0);
  }
  const Bytes onDisk = readWholeFile(path);
  // Must be fatal: the iterators at 54 below would be invalid in a shorter file. It also rules out
  // a pad byte after the odd row's 1001 samples.
  ASSERT_EQ(onDisk.size(), 54 + hostSamples.size());
  EXPECT_EQ(hex(Bytes(onDisk.begin(), onDisk.begin() + 54)), hex(row.headerBytes));
  Bytes stored = hostSamples;
  // Flipping the top bit turns unsigned into signed: the first sample, 0x05, is stored as 0x85.
  for (auto& b : stored) b ^= 0x80;
  EXPECT_EQ(Bytes(onDisk.begin() + 54, onDisk.end()), stored);

  Failure failure;
  auto file = module->open(aiff, FileSource::file(path), AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(file->getHeader(header), 40);
  EXPECT_EQ(header.channels, row.header.channels);
  EXPECT_EQ(header.samplesPerSec, row.header.samplesPerSec);
  EXPECT_EQ(header.bitsPerSample, 8);
  // The odd row wants 1001 back, which 500 frames of 2 bytes could not give.
  EXPECT_EQ(header.dataLength, row.header.dataLength);
  Bytes back(hostSamples.size());
  ASSERT_EQ(file->read(back.data(), static_cast<std::int32_t>(back.size())),
            static_cast<std::int32_t>(back.size()));
  EXPECT_EQ(back, hostSamples);
}

INSTANTIATE_TEST_SUITE_P(Aiff, AiffModuleWrites, testing::ValuesIn(newFiles()),
                         [](const auto& row) { return row.param.name; });

TEST_F(AiffModule, SixteenBitHeaderRefusedAndFileKeepsItsHeader) {
  const std::string path = dir.file("new.aif");
  Failure failure;
  auto file = module->open(aiff, FileSource::file(path), AccessMode::Create, failure);
  ASSERT_TRUE(file) << failure.message;
  ASSERT_EQ(file->setHeader(pcm8(1, 22050, 1000, 1)), 54);
  // Differs from the accepted header in channels, rate, length and alignment, so any of it
  // reaching the file would show in the final comparison.
  AudioHeader sixteen = pcm8(2, 44100, 400, 4);
  sixteen.bitsPerSample = 16;
  EXPECT_EQ(file->setHeader(sixteen), -1);
  EXPECT_EQ(file->lastError(), ErrFormatNotWritable);
  // The refused header is what the host sees next.
  AudioHeader seen{};
  ASSERT_EQ(file->getHeader(seen), 40);
  EXPECT_EQ(seen.bitsPerSample, 16);
  ASSERT_EQ(file->close(), 0);
  // The file is the first header alone. It still announces 1000 frames though none were written,
  // so closing does not adjust the sizes to the samples received.
  EXPECT_EQ(hex(readWholeFile(path)), hex(writtenHeader(1046, 1, 1000, Rate22050, 1008, 1)));
}

}  // namespace
}  // namespace audioprocs

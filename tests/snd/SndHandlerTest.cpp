// The SND/AU header reader and writer on a linked handler over in-memory files: accepted and
// refused headers, the data-offset word, the header bytes written, host failures, and the data
// path through a linked SNDIOProc (round trips, mu-law expansion, refused headers).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SndTestSupport.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostServices.h"
#include "audioprocs/testing/FaultInjection.h"
#include "common/AudioHeaders.h"
#include "common/FormatRows.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"
#include "formats/au/SndHandler.h"

namespace audioprocs {
namespace {

using sndtest::Bytes;
using sndtest::concat;
using sndtest::ramp;
using sndtest::sndHeader;
using sndtest::SndWords;

// The value a 32-bit field shows after the 0xA5 fill in GivesFieldsOffsetAndFlags. A field that
// still equals it was not written by the reader; change the fill byte and this constant together.
constexpr std::uint32_t Untouched32 = 0xA5A5A5A5;

// Not derived from testing::Test, so a suite can combine it with either testing::Test or
// testing::TestWithParam without ending up with two Test bases.
class HandlerFixture {
 protected:
  SndHandler handler{testfiles::identityOf("au")};
};

// An in-memory file opened for the length of a test step.
class OpenMemory {
 public:
  // The memory is shared, not owned outright: a test that keeps its own pointer can look at the
  // bytes while the file is open, or reopen them after it is released.
  OpenMemory(std::shared_ptr<MemoryFile> memory, StorageMode mode)
      : file_(hostOpenMemory(std::move(memory), mode)) {}
  // For tests that need only the open file. The MemoryFile made here is not handed back, so use
  // the other constructor when the bytes must be checked afterwards.
  explicit OpenMemory(const Bytes& bytes, StorageMode mode = StorageMode::Read)
      : OpenMemory(std::make_shared<MemoryFile>(bytes), mode) {}
  // Releasing in the destructor also covers the early returns that ASSERT macros and the refused
  // rows take out of a test body.
  ~OpenMemory() { hostReleaseFile(file_); }
  // Copying is off because two objects holding the same HostFile would each release it.
  OpenMemory(const OpenMemory&) = delete;
  OpenMemory& operator=(const OpenMemory&) = delete;
  HostFile* get() const { return file_; }

 private:
  HostFile* file_;
};

// ---------------------------------------------------------------------------------------------
// readFormatHeader

struct ReadCase {
  const char* name;
  Bytes file;
  // When false, the fields below stay at their defaults and are not compared: the test returns
  // once it has seen the -1.
  bool accepted;
  std::uint16_t formatTag = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t convFlags = 0;
  // Also the position at which the reader must leave the file, and the base from which the test
  // takes the expected first sample bytes.
  std::int32_t dataOffset = 0;
  std::uint32_t dataLength = 0;
  std::uint16_t blockAlign = 0;
};

// A header naming `offset`, then `tail` bytes: what follows the six words up to any offset.
Bytes fileWithOffset(std::uint32_t offset, std::size_t tail) {
  // Encoding 2 with one channel makes one frame one byte, so an odd offset or length never splits
  // a sample.
  Bytes header = sndHeader({.dataOffset = offset, .encoding = 2, .channels = 1});
  header.resize(24);  // the trailing word belongs to whatever follows the six words
  return concat(header, ramp(tail, 0x40));
}

// The expectations for a header built from the defaults of sndHeader: 16-bit mono at 8000, samples
// from byte 28. Only the data length varies, and it is the file size minus 28.
ReadCase accepted16Mono(const char* name, Bytes file, std::uint32_t dataLength) {
  return {name, std::move(file), true, FormatPcm, 16, 1, 8000, ConvByteSwap, 28, dataLength, 2};
}

// `offset` is the word stored in the header and `used` the position the reader is expected to
// settle on. They differ when the word lies outside 24 to 64, the range accepted for this file; 28
// is then taken instead.
ReadCase offsetCase(const char* name, std::uint32_t offset, std::int32_t used) {
  // The six words kept by fileWithOffset take 24 bytes and the tail 40. A word of 44 therefore
  // leaves 64 - 44 = 20 bytes of data, while 65 falls back to 28 and leaves 36.
  Bytes file = fileWithOffset(offset, 40);  // 64 bytes in all
  // `file` is copied here, not moved: the initializers run from left to right, and the data length
  // further down still needs file.size().
  return {name, file,
          true, FormatPcm,
          8,    1,
          8000, ConvSignFlip,
          used, static_cast<std::uint32_t>(file.size()) - static_cast<std::uint32_t>(used),
          1};
}

// The initializer stops after `accepted`, so the expected values keep their zero defaults.
ReadCase refused(const char* name, Bytes file) {
  return {name, std::move(file), false};
}

std::vector<ReadCase> readCases() {
  const Bytes plain = sndHeader({});
  const Bytes data4 = {1, 2, 3, 4};
  // Some rows work as pairs. Encoding 0x00010003 is refused although its low half is 3, so that
  // word counts in full, while channels 0x00010002 reads as 2. With 65535 channels an 8-bit frame
  // is 65535 bytes and just fits the 16-bit blockAlign; a 16-bit frame would be 131070 bytes, and
  // 0 is expected instead.
  std::vector<ReadCase> rows = {
      // Length of the file.
      accepted16Mono("Exactly28BytesHasNoData", plain, 0),
      refused("Short27Bytes", Bytes(plain.begin(), plain.end() - 1)),
      refused("ShortOnlyMagic", Bytes(plain.begin(), plain.begin() + 4)),
      refused("EmptyFile", {}),
      // The magic, in any letter case; nothing but the letters folds.
      accepted16Mono("MagicLowerCase", concat(plain, data4), 4),
      accepted16Mono("MagicUpperCase", concat(sndHeader({}, ".SND"), data4), 4),
      accepted16Mono("MagicMixedCaseSnD", concat(sndHeader({}, ".sNd"), data4), 4),
      accepted16Mono("MagicMixedCaseSnd", concat(sndHeader({}, ".Snd"), data4), 4),
      refused("MagicByteReversed", concat(sndHeader({}, "dns."), data4)),
      refused("MagicOtherLetter", concat(sndHeader({}, ".snx"), data4)),
      refused("MagicDotWithTopBit", concat(sndHeader({}, "\xAEsnd"), data4)),
      refused("MagicNulInsteadOfDot", concat(sndHeader({}, "\0snd"), data4)),
      refused("MagicOfAnotherFormat", concat(sndHeader({}, "FORM"), data4)),
      // Encodings.
      {"Encoding1MuLaw", concat(sndHeader({.encoding = 1, .channels = 1}), data4), true,
       FormatMuLaw, 8, 1, 8000, 0, 28, 4, 1},
      {"Encoding2Linear8Stereo", concat(sndHeader({.encoding = 2, .channels = 2}), data4), true,
       FormatPcm, 8, 2, 8000, ConvSignFlip, 28, 4, 2},
      {"Encoding3Linear16Stereo",
       concat(sndHeader({.encoding = 3, .sampleRate = 44100, .channels = 2}), data4), true,
       FormatPcm, 16, 2, 44100, ConvByteSwap, 28, 4, 4},
      refused("Encoding0", concat(sndHeader({.encoding = 0}), data4)),
      refused("Encoding4", concat(sndHeader({.encoding = 4}), data4)),
      refused("Encoding27", concat(sndHeader({.encoding = 27}), data4)),
      refused("EncodingAllOnes", concat(sndHeader({.encoding = 0xFFFFFFFF}), data4)),
      refused("EncodingInHighHalf", concat(sndHeader({.encoding = 0x00010003}), data4)),
      // The channels word: its low 16 bits.
      {"ChannelsWordHighHalfIgnored", concat(sndHeader({.channels = 0x00010002}), data4), true,
       FormatPcm, 16, 2, 8000, ConvByteSwap, 28, 4, 4},
      {"ChannelsZero", concat(sndHeader({.channels = 0}), data4), true, FormatPcm, 16, 0, 8000,
       ConvByteSwap, 28, 4, 0},
      {"Channels65535Linear8", concat(sndHeader({.encoding = 2, .channels = 0xFFFF}), data4), true,
       FormatPcm, 8, 0xFFFF, 8000, ConvSignFlip, 28, 4, 0xFFFF},
      {"Channels65535Linear16FrameTooWideForBlockAlign",
       concat(sndHeader({.channels = 0xFFFF}), data4), true, FormatPcm, 16, 0xFFFF, 8000,
       ConvByteSwap, 28, 4, 0},
      // The sample rate as it stands.
      {"SampleRateZero", concat(sndHeader({.sampleRate = 0}), data4), true, FormatPcm, 16, 1, 0,
       ConvByteSwap, 28, 4, 2},
      {"SampleRateAllOnes", concat(sndHeader({.sampleRate = 0xFFFFFFFF}), data4), true, FormatPcm,
       16, 1, 0xFFFFFFFF, ConvByteSwap, 28, 4, 2},
      // The data-size word never counts: the samples run to the end of the file.
      accepted16Mono("DataSizeZeroIgnored", concat(sndHeader({.dataSize = 0}), ramp(10)), 10),
      accepted16Mono("DataSizeAllOnesIgnored",
                     concat(sndHeader({.dataSize = 0xFFFFFFFF}), ramp(10)), 10),
      accepted16Mono("DataSizeLargerThanFileIgnored",
                     concat(sndHeader({.dataSize = 1000}), ramp(10)), 10),
      accepted16Mono("DataSizeSmallerThanFileIgnored", concat(sndHeader({.dataSize = 2}), ramp(10)),
                     10),
      accepted16Mono("TrailingWordIgnored", concat(sndHeader({.trailing = 0xDEADBEEF}), data4), 4),
      // The data-offset word, in a file of 64 bytes.
      offsetCase("Offset24SamplesStartInTrailingWord", 24, 24),
      offsetCase("Offset28", 28, 28),
      offsetCase("Offset32", 32, 32),
      offsetCase("Offset44BehindAnnotation", 44, 44),
      offsetCase("OffsetAtEndOfFileHasNoData", 64, 64),
      offsetCase("OffsetOnePastEndTakes28", 65, 28),
      offsetCase("Offset23Takes28", 23, 28),
      offsetCase("Offset0Takes28", 0, 28),
      offsetCase("OffsetTopBitTakes28", 0x80000000, 28),
      offsetCase("OffsetAllOnesTakes28", 0xFFFFFFFF, 28),
  };
  return rows;
}

// Both tests of this suite run over the same rows, so a new row checks the reader and identify
// together.
class ReadHeader : public HandlerFixture, public testing::TestWithParam<ReadCase> {};

TEST_P(ReadHeader, GivesFieldsOffsetAndFlags) {
  const ReadCase& row = GetParam();
  OpenMemory file(row.file);
  AudioHeader header;
  // Filling the header with a known pattern shows two things at once: the checked fields were
  // really set, and the fields the reader leaves alone can be recognised by Untouched32.
  std::memset(&header, 0xA5, sizeof header);
  // No row expects -7 here, nor all ones in the flags below, so an output the reader forgot to set
  // cannot pass. This matters most for the mu-law row, whose expected flags are 0.
  std::int32_t dataOffset = -7;
  std::uint32_t convFlags = 0xFFFFFFFF;

  std::int32_t result = handler.readFormatHeader(header, file.get(), dataOffset, convFlags);
  // After a refusal only the result counts. The header, the offset, the flags and the file
  // position are not checked, so callers should not rely on them.
  if (!row.accepted) {
    EXPECT_EQ(result, -1);
    return;
  }
  ASSERT_EQ(result, 0);
  // The reader sets the in-memory header's own length of 40 and media type 2. Neither comes from
  // the file, and both differ from the zeros that defaultHeader leaves.
  EXPECT_EQ(header.headerLength, 40u);
  EXPECT_EQ(header.mediaType, 2u);
  EXPECT_EQ(header.formatTag, row.formatTag);
  EXPECT_EQ(header.bitsPerSample, row.bitsPerSample);
  EXPECT_EQ(header.channels, row.channels);
  EXPECT_EQ(header.samplesPerSec, row.samplesPerSec);
  EXPECT_EQ(header.dataLength, row.dataLength);
  EXPECT_EQ(header.blockAlign, row.blockAlign);
  EXPECT_EQ(convFlags, row.convFlags);
  EXPECT_EQ(dataOffset, row.dataOffset);
  // Fields the reader has no say in keep what they held.
  EXPECT_EQ(header.contentType, Untouched32);
  EXPECT_EQ(header.avgBytesPerSec, Untouched32);
  EXPECT_EQ(header.reserved1, Untouched32);
  EXPECT_EQ(header.reserved2, Untouched32);

  // The file is left at the first sample byte.
  EXPECT_EQ(hostSeek(file.get(), 0, SeekFromCurrent), row.dataOffset);
  Bytes first(4, 0);
  std::int32_t n = hostRead(file.get(), first.data(), 4);
  // Near the end of the file fewer than four bytes remain: for offset 64 in the 64-byte file the
  // minimum is 0, and the read must return 0 rather than fail.
  std::size_t expected = std::min<std::size_t>(4, row.file.size() - row.dataOffset);
  ASSERT_EQ(n, static_cast<std::int32_t>(expected));
  // Cuts off the zero padding that a short read leaves in the buffer, so that the comparison
  // covers just the bytes read.
  first.resize(expected);
  EXPECT_EQ(first,
            Bytes(row.file.begin() + row.dataOffset,
                  row.file.begin() + row.dataOffset + static_cast<std::ptrdiff_t>(expected)));
}

TEST_P(ReadHeader, IdentifyAgreesWithTheReader) {
  const ReadCase& row = GetParam();
  OpenMemory file(row.file);
  // Compares two booleans: identify must return 0 for precisely the rows the reader accepts. The
  // first argument is null, so these calls give identify nothing but the open file to judge by.
  EXPECT_EQ(handler.identify(nullptr, file.get()) == 0, row.accepted);
}

// GoogleTest builds the test names from the row names, which must be unique within the suite and
// hold only letters, digits and underscores. That is why the rows are named in one run without
// spaces.
INSTANTIATE_TEST_SUITE_P(Snd, ReadHeader, testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<ReadCase>& row) {
                           return std::string(row.param.name);
                         });

// A host read, seek or length query that fails makes the reader refuse the file.
struct HostFaultCase {
  const char* name;
  faults::Target target;
  // Which call of the target is hit, starting at 1. For seeks the order inside the reader matters:
  // the first finds the file length and the second goes to the first sample, so reordering them
  // changes what a row tests.
  std::uint32_t nth;
  faults::Effect effect;
};

class ReadHeaderHostFault : public HandlerFixture, public testing::TestWithParam<HostFaultCase> {
 protected:
  // An armed fault is state outside the fixture. Clearing it here keeps it from reaching the next
  // test, also when an assertion ends this one early.
  void TearDown() override { faults::disarm(); }
};

TEST_P(ReadHeaderHostFault, Refuses) {
  const HostFaultCase& row = GetParam();
  // The header is one that the ReadHeader rows accept, with 16 bytes of data behind it, so a
  // refusal can only come from the fault.
  OpenMemory file(concat(sndHeader({}), ramp(16)));
  AudioHeader header{};
  std::int32_t dataOffset = 0;
  std::uint32_t convFlags = 0;
  // Armed after the file is open, so that the count starts with the reader's own host calls and
  // not with those of opening.
  faults::arm(row.target, row.nth, row.effect);
  EXPECT_EQ(handler.readFormatHeader(header, file.get(), dataOffset, convFlags), -1);
  // Without this check, a row whose nth call no longer takes place would not be noticed as testing
  // nothing.
  EXPECT_TRUE(faults::fired());
}

// The rows follow the reader through its host calls: the header read, the seek for the length,
// then the seek to the first sample. A short header read must be refused just as a failed one is.
INSTANTIATE_TEST_SUITE_P(
    Snd, ReadHeaderHostFault,
    testing::Values(
        HostFaultCase{"HeaderReadFails", faults::Target::Read, 1, faults::Effect::Fail},
        HostFaultCase{"HeaderReadShort", faults::Target::Read, 1, faults::Effect::Short},
        HostFaultCase{"LengthSeekFails", faults::Target::Seek, 1, faults::Effect::Fail},
        HostFaultCase{"FirstSampleSeekFails", faults::Target::Seek, 2, faults::Effect::Fail}),
    [](const testing::TestParamInfo<HostFaultCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// writeFormatHeader

AudioHeader headerOf(std::uint16_t formatTag, std::uint16_t bits, std::uint16_t channels,
                     std::uint32_t rate, std::uint32_t dataLength) {
  // headerLength and mediaType are passed as 0, which shows that the writer and conversionFlags
  // need neither of them to recognise a format.
  return testfiles::audioHeader({.headerLength = 0,
                                 .mediaType = 0,
                                 .formatTag = formatTag,
                                 .channels = channels,
                                 .samplesPerSec = rate,
                                 .bitsPerSample = bits,
                                 .dataLength = dataLength});
}

// Fields the writer does not look at, filled with noise.
AudioHeader withNoise(AudioHeader header) {
  // The values contradict the format on purpose; blockAlign 333, for one, does not fit 16-bit
  // stereo. The OtherFieldsIgnored row still expects the same 28 bytes as the row without noise.
  header.headerLength = 12345;
  header.contentType = 0xDEADBEEF;
  header.mediaType = 77;
  header.avgBytesPerSec = 999;
  header.blockAlign = 333;
  header.reserved1 = 0x01020304;
  header.reserved2 = 0x05060708;
  return header;
}

AudioHeader sndDefaultHeader() {
  // Makes its own handler because it is called while the rows are being built, when no fixture
  // object exists.
  SndHandler handler{testfiles::identityOf("au")};
  AudioHeader header;
  // If defaultHeader left a field unset that the writer uses, 0x5A bytes would turn up in the
  // written header and break the DefaultHeaderOfANewFile row.
  std::memset(&header, 0x5A, sizeof header);
  handler.defaultHeader(header);
  return header;
}

struct WriteCase {
  const char* name;
  AudioHeader header;
  Bytes expected;  // empty: refused, nothing written
};

std::vector<WriteCase> writeCases() {
  // Each expected block is seven big-endian words: magic, data offset 28 (0x1C), data size,
  // encoding, sample rate, channels, and a zero word. For example 88200 is 00 01 58 88 and 22050
  // is 00 00 56 22. The encoding is 1 for the mu-law tag at either bit depth, 2 for 8-bit PCM, and
  // 3 for PCM of 16 and 24 bits. The 16-bit channel count is widened with zeros, so 0xFFFF becomes
  // 00 00 FF FF.
  return {
      {"MonoMuLaw8000Length1000",
       headerOf(FormatMuLaw, 8, 1, 8000, 1000),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x1F, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"StereoPcm16At22050Length88200",
       headerOf(FormatPcm, 16, 2, 22050, 88200),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x01, 0x58, 0x88, 0x00, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x56, 0x22, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
      {"DefaultHeaderOfANewFile",
       sndDefaultHeader(),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x56, 0x22, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
      {"OtherFieldsIgnored",
       withNoise(headerOf(FormatPcm, 16, 2, 22050, 88200)),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x01, 0x58, 0x88, 0x00, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x56, 0x22, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
      {"Pcm8WritesEncoding2",
       headerOf(FormatPcm, 8, 2, 11025, 7),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x2B, 0x11, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
      {"Pcm24WritesEncoding3",
       headerOf(FormatPcm, 24, 1, 8000, 0),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x1F, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"MuLaw16WritesEncoding1",
       headerOf(FormatMuLaw, 16, 1, 8000, 0),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x1F, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"ZeroRateAndChannelsWrittenAsGiven",
       headerOf(FormatPcm, 16, 0, 0, 0),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"LargestValuesZeroExtended",
       headerOf(FormatPcm, 16, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
       {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
        0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {"ALawRefused", headerOf(FormatALaw, 8, 1, 8000, 0), {}},
      {"TagZeroRefused", headerOf(0, 16, 1, 8000, 0), {}},
      {"TagTwoRefused", headerOf(2, 16, 1, 8000, 0), {}},
  };
}

class WriteHeader : public HandlerFixture, public testing::TestWithParam<WriteCase> {};

TEST_P(WriteHeader, WritesTheBytesOrNothing) {
  const WriteCase& row = GetParam();
  // A file with something in it already, positioned at 0 as the callers leave it.
  const Bytes before = ramp(40, 0x90);
  // Kept in a shared pointer so that the bytes can be compared while the file is still open.
  auto memory = std::make_shared<MemoryFile>(before);
  OpenMemory file(memory, StorageMode::ReadWrite);
  HostIoInfo info{};
  // Puts the error record into a known state first; otherwise the ErrNone check after a successful
  // write would prove nothing.
  HostIOProc::reportError(&info, ErrNone);

  std::int32_t result = handler.writeFormatHeader(&info, row.header, file.get());
  if (row.expected.empty()) {
    // A refusal must come before the first host write: the error is recorded, the position is
    // still 0 and the 40 bytes already in the file are unchanged.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(hostLastError(&info), ErrFormatNotWritable);
    EXPECT_EQ(hostSeek(file.get(), 0, SeekFromCurrent), 0);
    EXPECT_EQ(memory->bytes(), before);
    return;
  }
  // The result is the number of bytes written, and the position ends right behind them, where
  // sample data would follow.
  EXPECT_EQ(result, 28);
  EXPECT_EQ(hostLastError(&info), ErrNone);
  EXPECT_EQ(hostSeek(file.get(), 0, SeekFromCurrent), 28);
  // Of the 40 bytes that were there, the first 28 are replaced and the last 12 must survive:
  // writing a header does not shorten the file.
  EXPECT_EQ(memory->bytes(), concat(row.expected, Bytes(before.begin() + 28, before.end())));
}

INSTANTIATE_TEST_SUITE_P(Snd, WriteHeader, testing::ValuesIn(writeCases()),
                         [](const testing::TestParamInfo<WriteCase>& row) {
                           return std::string(row.param.name);
                         });

// The rows that the writer takes.
std::vector<WriteCase> writtenCases() {
  std::vector<WriteCase> rows;
  // The loop keeps the temporary vector alive until it ends, so its rows can be taken by reference
  // and moved out.
  for (WriteCase& row : writeCases())
    if (!row.expected.empty()) rows.push_back(std::move(row));
  return rows;
}

class WriteThenRead : public HandlerFixture, public testing::TestWithParam<WriteCase> {};

TEST_P(WriteThenRead, ReadsBackTheSameFormat) {
  const WriteCase& row = GetParam();
  auto memory = std::make_shared<MemoryFile>();
  {
    // The inner scope releases the writing file before the same memory is opened again for
    // reading.
    OpenMemory file(memory, StorageMode::Create);
    HostIoInfo info{};
    ASSERT_EQ(handler.writeFormatHeader(&info, row.header, file.get()), 28);
    // Ten bytes of data, a length that no row declares in its header, so the length read back can
    // only come from the size of the file.
    ASSERT_EQ(hostWrite(file.get(), "0123456789", 10), 10);
  }
  OpenMemory file(memory, StorageMode::Read);
  AudioHeader header{};
  std::int32_t dataOffset = 0;
  std::uint32_t convFlags = 0;
  ASSERT_EQ(handler.readFormatHeader(header, file.get(), dataOffset, convFlags), 0);
  EXPECT_EQ(header.formatTag, row.header.formatTag);
  // The depth read back follows from the encoding word, not from the depth that was written. 8-bit
  // PCM stays 8, mu-law gives 8 even when 16 was asked for, and 24-bit PCM comes back as 16
  // because it was stored under encoding 3.
  EXPECT_EQ(header.bitsPerSample, row.header.formatTag == FormatPcm && row.header.bitsPerSample == 8
                                      ? 8
                                  : row.header.formatTag == FormatMuLaw ? 8
                                                                        : 16);
  EXPECT_EQ(header.channels, row.header.channels);
  EXPECT_EQ(header.samplesPerSec, row.header.samplesPerSec);
  EXPECT_EQ(header.dataLength, 10u);  // whatever data size went into the file
  EXPECT_EQ(dataOffset, 28);
  // The flags from the reader must match what conversionFlags derives from the same header, so the
  // two ways of getting them cannot drift apart.
  EXPECT_EQ(convFlags, handler.conversionFlags(header));
}

INSTANTIATE_TEST_SUITE_P(Snd, WriteThenRead, testing::ValuesIn(writtenCases()),
                         [](const testing::TestParamInfo<WriteCase>& row) {
                           return std::string(row.param.name);
                         });

class WriteHeaderHostFault : public HandlerFixture, public testing::Test {
 protected:
  // Backs up the disarm inside the loop, in case the test is left before reaching it.
  void TearDown() override { faults::disarm(); }
};

TEST_F(WriteHeaderHostFault, HostWriteResultComesBackUnchanged) {
  struct Row {
    const char* name;
    faults::Effect effect;
    std::int32_t result;
  };
  // The short write stops at 14 of the 28 header bytes. The writer passes that count on instead of
  // turning it into -1, so a caller has to compare the result with 28 and not merely test for a
  // negative value.
  for (const Row& row : {Row{"failed write", faults::Effect::Fail, -1},
                         Row{"short write", faults::Effect::Short, 14}}) {
    SCOPED_TRACE(row.name);
    auto memory = std::make_shared<MemoryFile>();
    OpenMemory file(memory, StorageMode::Create);
    HostIoInfo info{};
    faults::arm(faults::Target::Write, 1, row.effect);
    EXPECT_EQ(handler.writeFormatHeader(&info, headerOf(FormatPcm, 16, 2, 22050, 0), file.get()),
              row.result);
    EXPECT_TRUE(faults::fired());
    // Disarmed in each round, so that opening the next round's file does not run with a fault
    // still set.
    faults::disarm();
  }
}

// ---------------------------------------------------------------------------------------------
// defaultHeader, formatHeaderSize, conversionFlags

class SndSmallOperations : public HandlerFixture, public testing::Test {};

TEST_F(SndSmallOperations, DefaultHeaderIsStereo16BitAt22050WithNoData) {
  AudioHeader header;
  // The fill makes the zero checks below meaningful: a field that defaultHeader skipped would
  // still hold 0x5A bytes.
  std::memset(&header, 0x5A, sizeof header);
  // The return value is the size of the in-memory header, 40, even though the headerLength field
  // itself is left at 0.
  EXPECT_EQ(handler.defaultHeader(header), 40);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.channels, 2);
  EXPECT_EQ(header.samplesPerSec, 22050u);
  // One frame is 2 channels of 16 bits, which makes 4 bytes.
  EXPECT_EQ(header.blockAlign, 4);
  EXPECT_EQ(header.bitsPerSample, 16);
  EXPECT_EQ(header.dataLength, 0u);
  EXPECT_EQ(header.headerLength, 0u);
  EXPECT_EQ(header.contentType, 0u);
  EXPECT_EQ(header.mediaType, 0u);
  EXPECT_EQ(header.reserved1, 0u);
  EXPECT_EQ(header.reserved2, 0u);
}

// The size the handler announces is what its writer puts in front of the samples, for every
// header it accepts: the 28 bytes of the six words, whatever the encoding and channels.
TEST_F(SndSmallOperations, FormatHeaderSizeIsWhatTheWriterWrites) {
  for (const AudioHeader& header :
       {headerOf(FormatPcm, 16, 2, 22050, 0), headerOf(FormatPcm, 8, 1, 8000, 100),
        headerOf(FormatMuLaw, 8, 1, 8000, 7)}) {
    // A fresh, empty file for each header; otherwise the size check below would count bytes left
    // over from the header before.
    auto memory = std::make_shared<MemoryFile>();
    OpenMemory file(memory, StorageMode::Create);
    HostIoInfo info{};
    EXPECT_EQ(handler.writeFormatHeader(&info, header, file.get()), handler.formatHeaderSize());
    EXPECT_EQ(memory->bytes().size(), static_cast<std::size_t>(handler.formatHeaderSize()));
    EXPECT_EQ(handler.formatHeaderSize(), 28);
  }
}

TEST_F(SndSmallOperations, ConversionFlagsByFormat) {
  struct Row {
    const char* name;
    std::uint16_t formatTag;
    std::uint16_t bits;
    std::uint32_t flags;
  };
  // The flags must agree with the encoding the writer chooses. 24-bit PCM is stored under encoding
  // 3 and so is swapped like 16-bit, and only a depth of exactly 8 gets the sign flip.
  const Row rows[] = {
      {"mu-law 8-bit: codes untouched", FormatMuLaw, 8, 0},
      {"mu-law 16-bit: codes untouched", FormatMuLaw, 16, 0},
      {"PCM 8-bit: sign flip", FormatPcm, 8, ConvSignFlip},
      {"PCM 16-bit: byte swap", FormatPcm, 16, ConvByteSwap},
      {"PCM 24-bit: written as 16-bit, byte swap", FormatPcm, 24, ConvByteSwap},
      {"PCM 0-bit: byte swap", FormatPcm, 0, ConvByteSwap},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(handler.conversionFlags(headerOf(row.formatTag, row.bits, 1, 8000, 0)), row.flags);
  }
}

// ---------------------------------------------------------------------------------------------
// Through a linked SNDIOProc: the common operations on top of the format's.

class LinkedSnd : public testing::Test {
 protected:
  // Belongs to the fixture, so it outlives the files a test body opens, which are locals and are
  // destroyed first.
  std::unique_ptr<Module> module = sndtest::linkedSndModule();

  std::unique_ptr<AudioFile> openMemory(const std::shared_ptr<MemoryFile>& memory,
                                        AccessMode mode) {
    Failure failure;
    auto file = module->open(0, FileSource::inMemory(memory), mode, failure);
    // This check is not fatal and a null file can still be returned, so each caller asserts on the
    // pointer before using it.
    EXPECT_TRUE(file) << failure.message;
    return file;
  }
};

TEST_F(LinkedSnd, MuLawCodesExpandOnlyAfterTheHeaderQuery) {
  auto memory = std::make_shared<MemoryFile>(
      concat(sndHeader({.encoding = 1, .channels = 1}), {0x00, 0x7F, 0x80, 0xFF}));
  auto file = openMemory(memory, AccessMode::Read);
  ASSERT_TRUE(file);

  Bytes raw(4);
  // No header query has been made yet, so the codes arrive exactly as they are stored.
  ASSERT_EQ(file->read(raw.data(), 4), 4);
  EXPECT_EQ(raw, (Bytes{0x00, 0x7F, 0x80, 0xFF}));

  AudioHeader header{};
  // From this call on the file presents itself as 8-bit PCM, and reads have to deliver what the
  // header promises. The order of read, query and second read is the point of the test.
  ASSERT_EQ(file->getHeader(header), 40);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.bitsPerSample, 8);
  EXPECT_EQ(header.avgBytesPerSec, 8000u);

  // The first read used up all four codes. Positions count from the first sample, so 0 here is
  // byte 28 of the file.
  ASSERT_EQ(file->seek(0, SeekFromStart), 0);
  Bytes expanded(4);
  ASSERT_EQ(file->read(expanded.data(), 4), 4);
  // Mu-law 0x00 decodes to -32124 and 0x80 to +32124. Their upper bytes, -126 and 125, moved up by
  // 128 give 2 and 253; 0x7F and 0xFF are the two zeros and give 128.
  EXPECT_EQ(expanded, (Bytes{2, 128, 253, 128}));
}

// The first sample byte and the end of the data follow the data-offset word through open, read
// and seek.
TEST_F(LinkedSnd, DataOffsetWordPlacesTheSamples) {
  struct Row {
    const char* name;
    std::uint32_t offsetWord;
    // The offset that is really used. It differs from offsetWord in the last row, where 65 lies
    // past the end of the 64-byte file.
    std::size_t firstSample;
  };
  const Row rows[] = {
      {"24: the trailing word is sample data", 24, 24},
      {"28", 28, 28},
      {"32", 32, 32},
      {"44: behind annotation text", 44, 44},
      {"64: at the end, no data", 64, 64},
      {"65: one past the end, 28 taken", 65, 28},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = fileWithOffset(row.offsetWord, 40);
    auto file = openMemory(std::make_shared<MemoryFile>(bytes), AccessMode::Read);
    ASSERT_TRUE(file);
    AudioHeader header{};
    ASSERT_EQ(file->getHeader(header), 40);
    const std::size_t length = bytes.size() - row.firstSample;
    EXPECT_EQ(header.dataLength, length);
    Bytes samples(64, 0);
    // Asks for 64 bytes, more than any row has behind its first sample (40 at most), so the read
    // must stop at the end of the data and return the shorter count.
    ASSERT_EQ(file->read(samples.data(), 64), static_cast<std::int32_t>(length));
    samples.resize(length);
    // Signed 8-bit in the file, unsigned for the host.
    Bytes expected(bytes.begin() + static_cast<std::ptrdiff_t>(row.firstSample), bytes.end());
    // Flipping the top bit turns signed into unsigned samples: 0x80, the lowest signed value,
    // becomes 0x00, and 0x00 becomes 0x80, the midpoint.
    for (auto& b : expected) b ^= 0x80;
    EXPECT_EQ(samples, expected);
    // Seek results are relative to the first sample as well: with the word 24 the end is at 40,
    // not at file position 64.
    EXPECT_EQ(file->seek(0, SeekFromEnd), static_cast<std::int32_t>(length));
    EXPECT_EQ(file->seek(0, SeekFromStart), 0);
    // Position -1 would lie inside the header. The seek is refused with ErrSeekRange, even though
    // the underlying file has bytes there.
    EXPECT_EQ(file->seek(-1, SeekFromStart), -1);
    EXPECT_EQ(file->lastError(), ErrSeekRange);
  }
}

// What the host writes goes to the file in the format's form and comes back in the host's.
struct RoundTripCase {
  const char* name;
  std::uint16_t formatTag;
  std::uint16_t bits;
  std::uint16_t channels;
  std::uint32_t rate;
  bool declareLength;  // false: the header says 0 bytes of data
  // What the host passes to write. It differs from `stored` where the format flips signs or swaps
  // bytes, and from `readBack` for mu-law, which is expanded on reading but not compressed on
  // writing.
  Bytes hostSamples;
  Bytes stored;
  Bytes readBack;  // after the header query
};

// LinkedSnd is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class LinkedSndRoundTrip : public LinkedSnd, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(LinkedSndRoundTrip, StoresTheFormatsBytesAndReadsTheHostsBack) {
  const RoundTripCase& row = GetParam();
  const auto length = static_cast<std::uint32_t>(row.hostSamples.size());
  auto memory = std::make_shared<MemoryFile>();
  {
    // The inner scope closes and destroys the writing file before the memory is examined and
    // opened again.
    auto file = openMemory(memory, AccessMode::Create);
    ASSERT_TRUE(file);
    AudioHeader header =
        headerOf(row.formatTag, row.bits, row.channels, row.rate, row.declareLength ? length : 0);
    // setHeader returns the number of bytes put into the file, while getHeader further down
    // returns the 40 of the in-memory header.
    ASSERT_EQ(file->setHeader(header), 28);
    // write gets a copy, so the row's own samples stay as they are whatever happens to the buffer.
    Bytes buffer = row.hostSamples;
    ASSERT_EQ(file->write(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(length));
    EXPECT_EQ(file->close(), 0);
  }
  const Bytes written = memory->bytes();
  ASSERT_EQ(written.size(), 28 + row.stored.size());
  // Bytes 8 to 11 are the data-size word. It holds what the header declared, not what was written
  // afterwards, so it stays 0 in the row that declares nothing.
  EXPECT_EQ(loadBE32(&written[8]), row.declareLength ? length : 0u);
  EXPECT_EQ(Bytes(written.begin() + 28, written.end()), row.stored);

  auto file = openMemory(memory, AccessMode::Read);
  ASSERT_TRUE(file);
  AudioHeader header{};
  // Has to come before the read: the mu-law row expects expanded samples, and these are delivered
  // only once the header has been asked for.
  ASSERT_EQ(file->getHeader(header), 40);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.bitsPerSample, row.formatTag == FormatMuLaw ? 8 : row.bits);
  EXPECT_EQ(header.channels, row.channels);
  EXPECT_EQ(header.samplesPerSec, row.rate);
  // Taken from the size of the file, so it is right also in the row whose stored data size is 0.
  EXPECT_EQ(header.dataLength, length);
  EXPECT_EQ(header.blockAlign, row.channels * header.bitsPerSample / 8);
  // For the stereo row this is 22050 * 2 * 16 / 8 = 88200 bytes per second, with a blockAlign of
  // 4. For mu-law the 8 bits of the expanded form count.
  EXPECT_EQ(header.avgBytesPerSec, row.rate * row.channels * header.bitsPerSample / 8);
  // Eight bytes more than the data, so that a read running past the end shows up as a count larger
  // than `length`.
  Bytes back(length + 8, 0xEE);
  ASSERT_EQ(file->read(back.data(), static_cast<std::int32_t>(back.size())),
            static_cast<std::int32_t>(length));
  back.resize(length);
  EXPECT_EQ(back, row.readBack);
  EXPECT_EQ(file->seek(0, SeekFromEnd), static_cast<std::int32_t>(length));
}

// How the stored bytes come about: 8-bit samples have the top bit flipped (0x00 to 0x80, 0x7F to
// 0xFF), 16-bit samples have their two bytes exchanged (34 12 to 12 34), and mu-law codes go in
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Snd, LinkedSndRoundTrip,
    testing::Values(RoundTripCase{"Pcm8MonoSignFlippedInFile",
                                  FormatPcm,
                                  8,
                                  1,
                                  8000,
                                  true,
                                  {0x00, 0x7F, 0x80, 0xFF},
                                  {0x80, 0xFF, 0x00, 0x7F},
                                  {0x00, 0x7F, 0x80, 0xFF}},
                    RoundTripCase{"Pcm16StereoBigEndianInFile",
                                  FormatPcm,
                                  16,
                                  2,
                                  22050,
                                  true,
                                  {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
                                  {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07},
                                  {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
                    RoundTripCase{"Pcm16DeclaredZeroStillReadsToTheEnd",
                                  FormatPcm,
                                  16,
                                  1,
                                  44100,
                                  false,
                                  {0x34, 0x12, 0xCD, 0xAB},
                                  {0x12, 0x34, 0xAB, 0xCD},
                                  {0x34, 0x12, 0xCD, 0xAB}},
                    RoundTripCase{"MuLawCodesStoredUnaltered",
                                  FormatMuLaw,
                                  8,
                                  1,
                                  8000,
                                  true,
                                  {0x00, 0x7F, 0x80, 0xFF},
                                  {0x00, 0x7F, 0x80, 0xFF},
                                  {2, 128, 253, 128}}),
    [](const testing::TestParamInfo<RoundTripCase>& row) { return std::string(row.param.name); });

TEST_F(LinkedSnd, DataSizeWordHoldsTheLastHeaderWritten) {
  auto memory = std::make_shared<MemoryFile>();
  auto file = openMemory(memory, AccessMode::Create);
  ASSERT_TRUE(file);
  EXPECT_EQ(loadBE32(&memory->bytes()[8]), 0u) << "a new file says 0 until its header is set";

  Bytes samples = ramp(6);
  // The samples are written before any setHeader call, so they already lie behind the header that
  // the file got when it was created.
  ASSERT_EQ(file->write(samples.data(), 6), 6);
  // Declares 10 bytes although only 6 were written: the word takes the declared length without
  // checking it against the data.
  ASSERT_EQ(file->setHeader(headerOf(FormatPcm, 8, 1, 8000, 10)), 28);
  EXPECT_EQ(loadBE32(&memory->bytes()[8]), 10u);
  ASSERT_EQ(file->setHeader(headerOf(FormatPcm, 8, 1, 8000, 6)), 28);
  EXPECT_EQ(loadBE32(&memory->bytes()[8]), 6u);
  // setHeader put the position back behind the samples written.
  ASSERT_EQ(file->write(samples.data(), 2), 2);
  EXPECT_EQ(file->close(), 0);
  // The 28 header bytes plus 6 and then 2 samples. Had setHeader left the position right behind
  // the header, the last write would have overwritten the first samples and the size would be 34.
  EXPECT_EQ(memory->size(), 28u + 8u);
  EXPECT_EQ(loadBE32(&memory->bytes()[8]), 6u) << "closing does not rewrite the header";
}

TEST_F(LinkedSnd, RefusedHeaderRecordsFormatNotWritableAndWritesNothing) {
  auto memory = std::make_shared<MemoryFile>();
  auto file = openMemory(memory, AccessMode::Create);
  ASSERT_TRUE(file);
  // Taken after opening, because creating the file already puts a header into it; the refused call
  // must leave that header as it is.
  const Bytes before = memory->bytes();
  EXPECT_EQ(file->setHeader(headerOf(FormatALaw, 8, 1, 8000, 0)), -1);
  EXPECT_EQ(file->lastError(), ErrFormatNotWritable);
  EXPECT_EQ(memory->bytes(), before);
}

// A header written at the start of a file whose samples start elsewhere would overwrite them.
TEST_F(LinkedSnd, HeaderOfAnAnnotatedFileIsNotRewritten) {
  // The samples start at byte 44, so the bytes from 28 to 43 are neither header nor samples, and a
  // new 28-byte header naming offset 28 would turn them into sound.
  const Bytes bytes = fileWithOffset(44, 40);
  auto memory = std::make_shared<MemoryFile>(bytes);
  auto file = openMemory(memory, AccessMode::ReadWrite);
  ASSERT_TRUE(file);
  // The format and the length both fit the file: 8-bit mono, and 64 - 44 = 20 bytes. That leaves
  // the place of the samples as the reason for the refusal.
  EXPECT_EQ(file->setHeader(headerOf(FormatPcm, 8, 1, 8000, 20)), -1);
  EXPECT_EQ(memory->bytes(), bytes);
}

}  // namespace
}  // namespace audioprocs

// SND/AU files on disk through the loaded module: which files open and what they report, where
// their samples start, mu-law codes expanded only after the header query, the header bytes of a
// new file and of the headers set on it, round trips, and a header the format cannot store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SndTestSupport.h"
#include "audioprocs/Application.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "common/AudioHeaders.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"
#include "core/G711Tables.h"

namespace audioprocs {
namespace {

using sndtest::Bytes;
using sndtest::concat;
using sndtest::ramp;
using sndtest::sndHeader;
using sndtest::SndWords;

// Googletest builds a fresh fixture object for each test, so the temporary directory and the
// handler index are not shared between tests, and two tests may use the same file name.
class SndModule : public testing::Test {
 protected:
  // The assertions here are fatal, and googletest skips the test body after a fatal failure in
  // SetUp. That is why the tests use module, snd and dir without checking them again.
  void SetUp() override {
    Failure failure;
    module = sndtest::realModule(failure);
    ASSERT_NE(module, nullptr) << failure.message;
    auto found = module->findHandlerByEntry("SNDIOProc");
    ASSERT_TRUE(found);
    snd = *found;
    // The tests below create files as well as read them, so a handler that cannot write stops the
    // test here with a clear message instead of in a later open.
    ASSERT_TRUE(module->handler(snd).writable()) << "ENABLEAUWRITE did not reach the module";
    ASSERT_TRUE(dir.ok());
  }

  // EXPECT is used because ASSERT macros return without a value and do not compile in a function
  // returning a string. After a failed write the test is marked failed but still receives the
  // path.
  std::string put(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(sndtest::writeWholeFile(path, bytes));
    return path;
  }

  // The caller owns the returned file. A null result means the open was refused, so callers check
  // the pointer before using it.
  std::unique_ptr<AudioFile> open(const std::string& path, AccessMode mode, Failure& failure) {
    return module->open(snd, FileSource::file(path), mode, failure);
  }

  // Borrowed from sndtest::realModule; the fixture does not delete it.
  Module* module = nullptr;
  std::size_t snd = 0;
  // A file opened as a local in a test body is destroyed before this member, even when an
  // assertion leaves the test early.
  sndtest::TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Existing files

struct ExistingCase {
  const char* name;
  Bytes file;
  // When this is false the test returns before it looks at the fields below, so refused rows leave
  // them at their defaults.
  bool opens;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t rate = 0;
  std::size_t firstSample = 0;  // where the samples start in the file
};
// Googletest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const ExistingCase& row, std::ostream* out) {
  *out << row.name;
}

// An 8-bit linear header naming the offset word, then bytes up to 64 in all.
Bytes offsetFile(std::uint32_t offsetWord) {
  Bytes header = sndHeader({.dataOffset = offsetWord, .encoding = 2, .channels = 1});
  header.resize(24);  // from byte 24 on: annotation text or samples, as the offset says
  // 24 header bytes and 40 more give 64, so an offset word of 64 points exactly at the end of the
  // file and 65 is the first value beyond it.
  return concat(header, ramp(40, 0x40));
}

// Sets the expectations that the offset rows share: mono, 8 bits, 8000 Hz. offsetFile names no
// rate, so the 8000 relies on the default in SndWords.
ExistingCase opens8(const char* name, std::uint32_t offsetWord, std::size_t firstSample) {
  return {name, offsetFile(offsetWord), true, 1, 8, 8000, firstSample};
}

std::vector<ExistingCase> existingCases() {
  const Bytes plain = sndHeader({});
  // The rows sit on both sides of each limit. 28 bytes open with no samples, 27 are refused. The
  // magic may differ in case but not in byte order. A channels word of 0x00010002 counts as 2. An
  // offset of 64 in a 64-byte file is accepted with length 0, while 65 falls back to 28 and leaves
  // 64 - 28 = 36 sample bytes.
  return {
      {"Exactly28Bytes", plain, true, 1, 16, 8000, 28},
      {"Short27Bytes", Bytes(plain.begin(), plain.end() - 1), false},
      {"Empty", {}, false},
      {"MagicUpperCase", concat(sndHeader({}, ".SND"), ramp(6)), true, 1, 16, 8000, 28},
      {"MagicMixedCase", concat(sndHeader({}, ".sNd"), ramp(6)), true, 1, 16, 8000, 28},
      {"MagicByteReversed", concat(sndHeader({}, "dns."), ramp(6)), false},
      {"Encoding0Refused", concat(sndHeader({.encoding = 0}), ramp(6)), false},
      {"Encoding4Refused", concat(sndHeader({.encoding = 4}), ramp(6)), false},
      {"Encoding27Refused", concat(sndHeader({.encoding = 27}), ramp(6)), false},
      {"MuLaw", concat(sndHeader({.encoding = 1, .sampleRate = 8000}), ramp(6)), true, 1, 8, 8000,
       28},
      {"ChannelsWordLowHalf",
       concat(sndHeader({.sampleRate = 44100, .channels = 0x00010002}), ramp(8)), true, 2, 16,
       44100, 28},
      {"ChannelsZero", concat(sndHeader({.channels = 0}), ramp(6)), true, 0, 16, 8000, 28},
      opens8("Offset24", 24, 24),
      opens8("Offset28", 28, 28),
      opens8("Offset32", 32, 32),
      opens8("Offset44", 44, 44),
      opens8("OffsetAtTheEnd", 64, 64),
      opens8("OffsetOnePastTheEnd", 65, 28),
  };
}

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time beside the one SndModule already has.
class SndExisting : public SndModule, public testing::WithParamInterface<ExistingCase> {};

TEST_P(SndExisting, OpensWithItsHeaderAndSamplesOrIsRefused) {
  const ExistingCase& row = GetParam();
  const std::string path = put("existing.au", row.file);
  // Identification and opening must agree on each row, so both are checked against the same flag.
  EXPECT_EQ(module->identifies(snd, FileSource::file(path)), row.opens);
  Failure failure;
  auto file = open(path, AccessMode::Read, failure);
  if (!row.opens) {
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(failure.code, 0) << "a refused file records no code";
    // A refused open must also give back the host file it used to look at the header.
    EXPECT_EQ(hostOpenFileCount(), 0u);
    // Leaving here also protects the code below, which reads the encoding word at bytes 12 to 15;
    // the Empty row has no such bytes.
    return;
  }
  ASSERT_TRUE(file) << failure.message;
  AudioHeader h{};
  ASSERT_EQ(file->getHeader(h), 40);
  // The expected length comes from the real file size and the first sample byte, not from the size
  // word in the header.
  const std::size_t length = row.file.size() - row.firstSample;
  EXPECT_EQ(h.headerLength, 40u);
  EXPECT_EQ(h.mediaType, 2u);
  EXPECT_EQ(h.formatTag, FormatPcm);
  EXPECT_EQ(h.channels, row.channels);
  EXPECT_EQ(h.bitsPerSample, row.bits);
  EXPECT_EQ(h.samplesPerSec, row.rate);
  // For the 44100 Hz stereo 16-bit row this gives 2 * 16 / 8 = 4, and the next check 44100 * 2 * 2
  // = 176400. With zero channels both are 0.
  EXPECT_EQ(h.blockAlign, row.channels * row.bits / 8);
  EXPECT_EQ(h.avgBytesPerSec, row.rate * row.channels * (row.bits / 8u));
  EXPECT_EQ(h.dataLength, length);
  // Positions count from the first sample byte, so seeking to the end returns the sample length,
  // not the file size. The seek after it rewinds for the read below.
  EXPECT_EQ(file->seek(0, 2), static_cast<std::int32_t>(length));
  EXPECT_EQ(file->seek(0, 0), 0);

  // The first bytes read are the ones at the first sample byte (8-bit: sign flipped; 16-bit:
  // swapped; mu-law: expanded, since the header was asked for).
  Bytes first(2, 0xEE);
  const std::int32_t n = file->read(first.data(), 2);
  // Rows without samples, such as Exactly28Bytes and OffsetAtTheEnd, must read 0 bytes here; both
  // vectors then end up empty and compare equal.
  ASSERT_EQ(n, static_cast<std::int32_t>(std::min<std::size_t>(2, length)));
  first.resize(static_cast<std::size_t>(n));
  Bytes expected(row.file.begin() + static_cast<std::ptrdiff_t>(row.firstSample),
                 row.file.begin() + static_cast<std::ptrdiff_t>(row.firstSample) + n);
  // The header is a row of big-endian 32-bit words, and the encoding is the fourth, behind magic,
  // offset and size.
  const std::uint32_t encoding = loadBE32(&row.file[12]);
  if (encoding == 2) {
    // Flipping the top bit turns signed samples into the host's unsigned ones: 0x80, the lowest
    // signed value, becomes 0x00, and 0x00 becomes the midpoint 0x80.
    for (auto& b : expected) b ^= 0x80;
  } else if (encoding == 3 && n == 2) {
    // The test for n == 2 keeps this swap off an empty vector when a 16-bit row holds no samples.
    std::swap(expected[0], expected[1]);
  } else if (encoding == 1) {
    for (auto& b : expected) b = MuLawTable[b];
  }
  EXPECT_EQ(first, expected);
  EXPECT_EQ(file->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Snd, SndExisting, testing::ValuesIn(existingCases()),
                         [](const testing::TestParamInfo<ExistingCase>& row) {
                           // Googletest uses this as part of the test name, so the row names must
                           // be unique and made of letters and digits.
                           return std::string(row.param.name);
                         });

// The same four codes are read twice from one open file, with the header query between. Once the
// header has announced PCM, reads have to deliver PCM.
TEST_F(SndModule, MuLawCodesReadRawUntilTheHeaderQueryThenExpanded) {
  const std::string path =
      put("codes.au", concat(sndHeader({.encoding = 1, .channels = 1}), {0x00, 0x7F, 0x80, 0xFF}));
  Failure failure;
  auto file = open(path, AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  Bytes bytes(4);
  ASSERT_EQ(file->read(bytes.data(), 4), 4);
  EXPECT_EQ(bytes, (Bytes{0x00, 0x7F, 0x80, 0xFF}));
  AudioHeader h{};
  ASSERT_EQ(file->getHeader(h), 40);
  EXPECT_EQ(h.formatTag, FormatPcm);
  // The first read used up all four codes, so without this seek the second would find nothing
  // left.
  ASSERT_EQ(file->seek(0, 0), 0);
  ASSERT_EQ(file->read(bytes.data(), 4), 4);
  // Each value is the top byte of the 16-bit decode plus 128. Code 0x00 stands for -32124, whose
  // high byte is -126, giving 2; 0x80 stands for 32124, giving 125 + 128 = 253; 0x7F and 0xFF are
  // both zero, giving 128.
  EXPECT_EQ(bytes, (Bytes{2, 128, 253, 128}));
}

// ---------------------------------------------------------------------------------------------
// New files

AudioHeader headerOf(std::uint16_t tag, std::uint16_t bits, std::uint16_t channels,
                     std::uint32_t rate, std::uint32_t dataLength) {
  // The block size is derived from the other arguments, for example 2 * 16 / 8 = 4. The cast is
  // needed because the product is an int, which a braced initializer will not narrow silently.
  return testfiles::audioHeader({.formatTag = tag,
                                 .channels = channels,
                                 .samplesPerSec = rate,
                                 .blockAlign = static_cast<std::uint16_t>(channels * bits / 8),
                                 .bitsPerSample = bits,
                                 .dataLength = dataLength});
}

struct SetHeaderCase {
  const char* name;
  AudioHeader header;
  // The whole file, not just its start: no samples are written in this test.
  Bytes written;
};
void PrintTo(const SetHeaderCase& row, std::ostream* out) {
  *out << row.name;
}

class SndSetHeader : public SndModule, public testing::WithParamInterface<SetHeaderCase> {};

TEST_P(SndSetHeader, WritesTheHeaderBytes) {
  const SetHeaderCase& row = GetParam();
  const std::string path = dir.file("set.au");
  Failure failure;
  auto file = open(path, AccessMode::Create, failure);
  ASSERT_TRUE(file) << failure.message;
  EXPECT_EQ(file->setHeader(row.header), 28);
  // No samples follow, yet closing must leave the declared length in the header as it was set.
  EXPECT_EQ(file->close(), 0);
  EXPECT_EQ(sndtest::readWholeFile(path), row.written);
}

// In the expected bytes, 0x1C is the data offset 28, 0x03E8 is 1000, 0x1F40 is 8000, 0x00015888 is
// 88200 and 0x5622 is 22050. The encoding word is 1 for mu-law and 3 for 16-bit linear, and the
// last four bytes stay zero.
INSTANTIATE_TEST_SUITE_P(
    Snd, SndSetHeader,
    testing::Values(SetHeaderCase{"MonoMuLaw8000Length1000",
                                  headerOf(FormatMuLaw, 8, 1, 8000, 1000),
                                  {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00,
                                   0x03, 0xE8, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x1F, 0x40,
                                   0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
                    SetHeaderCase{"StereoPcm16At22050Length88200",
                                  headerOf(FormatPcm, 16, 2, 22050, 88200),
                                  {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x01,
                                   0x58, 0x88, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x56, 0x22,
                                   0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}}),
    [](const testing::TestParamInfo<SetHeaderCase>& row) { return std::string(row.param.name); });

struct RoundTripCase {
  const char* name;
  AudioHeader header;
  Bytes host;      // what the host writes
  Bytes stored;    // what the file holds behind the header
  Bytes readBack;  // what the host reads after the header query
};
void PrintTo(const RoundTripCase& row, std::ostream* out) {
  *out << row.name;
}

class SndRoundTrip : public SndModule, public testing::WithParamInterface<RoundTripCase> {};

// Writes the host's bytes, checks what is stored behind the header, then reopens the file and
// reads it as a host would. The inner scope ends the writing file's life before the disk is looked
// at.
TEST_P(SndRoundTrip, StoresTheFormatsBytesAndReadsTheHostsBack) {
  const RoundTripCase& row = GetParam();
  const std::string path = dir.file("round.au");
  const auto length = static_cast<std::int32_t>(row.host.size());
  {
    Failure failure;
    auto file = open(path, AccessMode::Create, failure);
    ASSERT_TRUE(file) << failure.message;
    ASSERT_EQ(file->setHeader(row.header), 28);
    // The write converts the buffer in place, so it gets a copy and the row stays unchanged.
    Bytes buffer = row.host;
    ASSERT_EQ(file->write(buffer.data(), length), length);
    EXPECT_EQ(file->close(), 0);
  }
  const Bytes disk = sndtest::readWholeFile(path);
  // Fatal on purpose: the next line steps 28 bytes into the vector, which a shorter file would not
  // allow.
  ASSERT_EQ(disk.size(), 28 + row.stored.size());
  EXPECT_EQ(Bytes(disk.begin() + 28, disk.end()), row.stored);

  Failure failure;
  auto file = open(path, AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  AudioHeader h{};
  // This query is needed for more than its fields: the mu-law row reads back expanded values only
  // after it.
  ASSERT_EQ(file->getHeader(h), 40);
  EXPECT_EQ(h.formatTag, FormatPcm);
  EXPECT_EQ(h.channels, row.header.channels);
  EXPECT_EQ(h.samplesPerSec, row.header.samplesPerSec);
  EXPECT_EQ(h.bitsPerSample, row.header.formatTag == FormatMuLaw ? 8 : row.header.bitsPerSample);
  // Linear16LengthLeftAtZero sets a header with length 0 and still expects 4 here, so the declared
  // value alone cannot be what is reported.
  EXPECT_EQ(h.dataLength, static_cast<std::uint32_t>(length));
  // Four bytes more than the file holds are asked for, so the read has to stop at the last sample
  // and return the true count.
  Bytes back(row.host.size() + 4, 0xEE);
  ASSERT_EQ(file->read(back.data(), static_cast<std::int32_t>(back.size())), length);
  back.resize(row.host.size());
  EXPECT_EQ(back, row.readBack);
}

// The linear rows come back as they were written: 8-bit 0x00 is stored as 0x80, and the 16-bit
// sample 0x1234 goes from 0x34, 0x12 to 0x12, 0x34 on disk. The mu-law row does not, because its
// codes are stored untouched and expanded on reading.
INSTANTIATE_TEST_SUITE_P(Snd, SndRoundTrip,
                         testing::Values(RoundTripCase{"Linear8Stereo",
                                                       headerOf(FormatPcm, 8, 2, 11025, 4),
                                                       {0x00, 0x7F, 0x80, 0xFF},
                                                       {0x80, 0xFF, 0x00, 0x7F},
                                                       {0x00, 0x7F, 0x80, 0xFF}},
                                         RoundTripCase{"Linear16Mono",
                                                       headerOf(FormatPcm, 16, 1, 44100, 6),
                                                       {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F},
                                                       {0x12, 0x34, 0x80, 0x00, 0x7F, 0xFF},
                                                       {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F}},
                                         RoundTripCase{"Linear16LengthLeftAtZero",
                                                       headerOf(FormatPcm, 16, 2, 22050, 0),
                                                       {0x01, 0x02, 0x03, 0x04},
                                                       {0x02, 0x01, 0x04, 0x03},
                                                       {0x01, 0x02, 0x03, 0x04}},
                                         RoundTripCase{"MuLawCodesStoredAsGiven",
                                                       headerOf(FormatMuLaw, 8, 1, 8000, 4),
                                                       {0x00, 0x7F, 0x80, 0xFF},
                                                       {0x00, 0x7F, 0x80, 0xFF},
                                                       {2, 128, 253, 128}}),
                         [](const testing::TestParamInfo<RoundTripCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(SndModule, ALawHeaderIsRefusedWithFormatNotWritable) {
  const std::string path = dir.file("alaw.au");
  Failure failure;
  auto file = open(path, AccessMode::Create, failure);
  ASSERT_TRUE(file) << failure.message;
  // Taken after the create and before the refused header, so the comparison at the end does not
  // depend on what a new file holds at this point.
  const Bytes before = sndtest::readWholeFile(path);
  EXPECT_EQ(file->setHeader(headerOf(FormatALaw, 8, 1, 8000, 0)), -1);
  EXPECT_EQ(file->lastError(), ErrFormatNotWritable);
  EXPECT_EQ(file->close(), 0);
  // Compared after the close, so a late header update would be noticed too.
  EXPECT_EQ(sndtest::readWholeFile(path), before);
}

// A refused header changes nothing on disk, so a host that falls back to a header the format
// takes and goes on writing finds its samples where they belong: behind the header and behind
// the samples it wrote before, never over the header at the start of the file.
TEST_F(SndModule, SamplesWrittenAfterARefusedHeaderFollowTheHeaderAndEarlierSamples) {
  // With 0 earlier samples the 40 later ones must start at byte 28. With 10 they must start at 28
  // + 10 = 38, which fails if setting a header leaves the position right behind the header.
  for (const std::size_t before : {std::size_t{0}, std::size_t{10}}) {
    SCOPED_TRACE(std::to_string(before) + " samples before the refused header");
    const std::string path = dir.file("fallback.au");
    Failure failure;
    auto file = open(path, AccessMode::Create, failure);
    ASSERT_TRUE(file) << failure.message;
    const Bytes first = ramp(before, 0x10);
    const Bytes second = ramp(40, 0x40);
    Bytes buffer = first;
    ASSERT_EQ(file->write(buffer.data(), static_cast<std::int32_t>(before)),
              static_cast<std::int32_t>(before));
    EXPECT_EQ(file->setHeader(headerOf(FormatALaw, 8, 1, 8000, 0)), -1);
    EXPECT_EQ(file->lastError(), ErrFormatNotWritable);
    // The accepted header has to cover the samples on both sides of the refusal, 10 + 40 = 50 in
    // the second pass.
    const auto total = static_cast<std::uint32_t>(before + second.size());
    ASSERT_EQ(file->setHeader(headerOf(FormatMuLaw, 8, 1, 8000, total)), 28);
    buffer = second;
    ASSERT_EQ(file->write(buffer.data(), 40), 40);
    EXPECT_EQ(file->close(), 0);

    // Before any header was set the samples went out unconverted, after it as the codes given.
    EXPECT_EQ(
        sndtest::readWholeFile(path),
        concat(sndHeader({.dataSize = total, .encoding = 1, .sampleRate = 8000, .channels = 1}),
               concat(first, second)));
  }
}

}  // namespace
}  // namespace audioprocs

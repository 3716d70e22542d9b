// IFF 8SVX files on disk through the real module as the host loads it: identify, open, the header
// the host sees, the samples in the host's form, positions; files refused; new files created,
// described and written, every byte of their headers checked, and stereo or 16-bit refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "common/AudioHeaders.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"
#include "iff/IffTestSupport.h"

namespace audioprocs {
namespace {

using namespace ifftest;

// Runs IFF 8SVX files through the real module, each test working on a file inside its own
// temporary directory. SetUp finds the handler by its entry name and keeps its index, which the
// tests then pass to identifies and open. Three tables feed parameterized suites: files to read,
// files to refuse and files to create. Expected bytes come from the chunk builder or a literal, so
// reading is checked against bytes the module did not write. Creation follows the host's order of
// open, setHeader, write and close, and the result is checked on disk before the module reads it
// back.
class IffModule : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here ends SetUp, and googletest then skips the test body, so the tests can
    // use module and iff without checking them again.
    Failure failure;
    module = realModule(failure);
    ASSERT_NE(module, nullptr) << failure.message;
    const auto index = module->findHandlerByEntry("IFFIOProc");
    ASSERT_TRUE(index.has_value());
    iff = *index;
    ASSERT_TRUE(module->handler(iff).writable()) << "ENABLEIFFWRITE=YES should enable writing";
    ASSERT_TRUE(dir.ok());
  }

  std::string place(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // After a failed write the path is still returned and the test goes on.
    EXPECT_TRUE(writeWholeFile(path, bytes));
    return path;
  }

  Module* module = nullptr;
  // Index of the IFF handler within the module, valid once SetUp has found it; the 0 is only a
  // placeholder.
  std::size_t iff = 0;
  TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Existing files.

struct DiskFile {
  std::string name;
  Bytes file;
  // The rate the host must see, which is also its bytes per second, since a frame is one channel
  // of one byte.
  std::uint32_t samplesPerSec;
  Bytes samples;  // as stored in the file, from the first sample byte
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// DiskFile; failures then show the row's name instead of a dump of the struct.
void PrintTo(const DiskFile& row, std::ostream* os) {
  *os << row.name;
}

std::vector<DiskFile> diskFiles() {
  // Every signed byte value, so that the sign flip shows on each.
  const Bytes samples = ramp(256, 0x80);
  // An odd length gives BODY a pad byte. Where another chunk follows, the reader must step over
  // that byte to find it, yet leave it out of the data length: 37, not 38.
  const Bytes odd = ramp(37, 0xF0);
  // The rows vary what surrounds VHDR and BODY: either order, skipped chunks of odd and even size,
  // a 21-byte VHDR whose extra byte brings a pad byte with it, and chunks after the samples that
  // must not be read as sound.
  return {
      {"vhdrThenBody", plain8svx(samples, 22050), 22050, samples},
      {"bodyBeforeVhdr", svxForm().chunk("BODY", samples).chunk("VHDR", vhdrAt(11025)).bytes(),
       11025, samples},
      {"oddBodyBeforeVhdr", svxForm().chunk("BODY", odd).chunk("VHDR", vhdrAt(8000)).bytes(), 8000,
       odd},
      {"nameBeforeVhdr",
       svxForm()
           .chunk("NAME", ramp(9, 0x61))
           .chunk("VHDR", vhdrAt(16000))
           .chunk("BODY", samples)
           .bytes(),
       16000, samples},
      {"nameAndAuthorBeforeVhdrAnnoAfter",
       svxForm()
           .chunk("NAME", ramp(6, 0x61))
           .chunk("AUTH", ramp(3, 0x41))
           .chunk("VHDR", vhdrAt(44100))
           .chunk("ANNO", ramp(11, 0x41))
           .chunk("BODY", odd)
           .bytes(),
       44100, odd},
      {"oddVhdrPadByte",
       svxForm().chunk("VHDR", concat(vhdrAt(48000), {0x55})).chunk("BODY", samples).bytes(), 48000,
       samples},
      {"leftChanChunkKeepsOneChannel",
       svxForm()
           .chunk("VHDR", vhdrAt(22050))
           .chunk("CHAN", ChunkBuilder().be32(4).bytes())
           .chunk("BODY", samples)
           .bytes(),
       22050, samples},
      {"chunksAfterBody",
       svxForm().chunk("VHDR", vhdrAt(8000)).chunk("BODY", odd).chunk("ANNO", ramp(4)).bytes(),
       8000, odd},
  };
}

class IffModuleReads : public IffModule, public testing::WithParamInterface<DiskFile> {};

TEST_P(IffModuleReads, HeaderSamplesAndPositions) {
  const DiskFile& row = GetParam();
  const FileSource source = FileSource::file(place("in.iff", row.file));
  // identify puts the question to the whole module and must settle on this handler; identifies
  // asks this handler alone.
  EXPECT_EQ(module->identify(source), std::optional<std::size_t>(iff));
  EXPECT_TRUE(module->identifies(iff, source));

  Failure failure;
  auto file = module->open(iff, source, AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(file->getHeader(header), 40);
  EXPECT_EQ(header.headerLength, 40u);
  EXPECT_EQ(header.mediaType, 2u);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.bitsPerSample, 8);
  EXPECT_EQ(header.samplesPerSec, row.samplesPerSec);
  EXPECT_EQ(header.avgBytesPerSec, row.samplesPerSec);
  // Sample bytes only: headers, pad bytes and later chunks don't count.
  EXPECT_EQ(header.dataLength, row.samples.size());

  // The host's 8-bit samples are unsigned, so stored 0x80 (-128) becomes 0x00, silence 0x00
  // becomes 0x80 and 0x7F becomes 0xFF.
  const Bytes expected = flipped(row.samples);
  Bytes got(expected.size());
  ASSERT_EQ(file->read(got.data(), static_cast<std::int32_t>(got.size())),
            static_cast<std::int32_t>(got.size()));
  EXPECT_EQ(hex(got), hex(expected));

  const auto length = static_cast<std::int32_t>(expected.size());
  EXPECT_EQ(file->seek(0, SeekFromEnd), length);
  EXPECT_EQ(file->seek(100000, SeekFromStart), length) << "a target past the data is clamped";
  // Positions count from the first sample byte, not from the start of the file. Reading 4 bytes
  // from 5 leaves the position at 9, so the later seek by -3 lands on 6. The shortest row has 37
  // samples, so these offsets fit each row.
  ASSERT_EQ(file->seek(5, SeekFromStart), 5);
  Bytes some(4);
  ASSERT_EQ(file->read(some.data(), 4), 4);
  EXPECT_EQ(hex(some), hex(Bytes(expected.begin() + 5, expected.begin() + 9)));
  EXPECT_EQ(file->seek(-3, SeekFromCurrent), 6);
  // Unlike a target past the end, one before the start is an error and is not clamped.
  EXPECT_EQ(file->seek(-1, SeekFromStart), -1);
  EXPECT_EQ(file->lastError(), ErrSeekRange);
  EXPECT_EQ(file->close(), 0);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Iff, IffModuleReads, testing::ValuesIn(diskFiles()),
                         [](const auto& row) { return row.param.name; });

struct RefusedFile {
  std::string name;
  Bytes file;
};

void PrintTo(const RefusedFile& row, std::ostream* os) {
  *os << row.name;
}

std::vector<RefusedFile> refusedFiles() {
  const Bytes body = ramp(12);
  // VHDR's body spans bytes 20 to 39 of the plain file, so a 30-byte prefix stops halfway through
  // it. A chunk size of 0xFFFFFFF8 plus the 8-byte chunk header wraps to 0 in 32 bits, so a reader
  // adding them that way would never get past the chunk.
  return {
      {"compressedVoice",
       svxForm().chunk("VHDR", vhdrBody({.compression = 1})).chunk("BODY", body).bytes()},
      {"compressedVoiceBodyFirst",
       svxForm().chunk("BODY", body).chunk("VHDR", vhdrBody({.compression = 1})).bytes()},
      {"aiffForm", svxForm("AIFF").chunk("VHDR", vhdrAt(8000)).chunk("BODY", body).bytes()},
      {"endsInsideVhdr", prefixOf(plain8svx(body), 30)},
      {"skippedChunkOfSizeMinus8", svxForm()
                                       .chunk("JUNK", 0xFFFFFFF8, {})
                                       .chunk("VHDR", vhdrAt(8000))
                                       .chunk("BODY", body)
                                       .bytes()},
      {"noBody", svxForm().chunk("VHDR", vhdrAt(8000)).bytes()},
      {"noVhdr", svxForm().chunk("BODY", body).bytes()},
  };
}

class IffModuleRefuses : public IffModule, public testing::WithParamInterface<RefusedFile> {};

TEST_P(IffModuleRefuses, NeitherIdentifiedNorOpened) {
  const FileSource source = FileSource::file(place("in.iff", GetParam().file));
  EXPECT_FALSE(module->identifies(iff, source));
  EXPECT_EQ(module->identify(source), std::nullopt) << "no handler of the module takes this file";
  // Counted just before the open, so the comparison sees only what the refused open leaves behind.
  const std::size_t before = hostOpenFileCount();
  Failure failure;
  EXPECT_FALSE(module->open(iff, source, AccessMode::Read, failure));
  EXPECT_EQ(hostOpenFileCount(), before) << "a refused file is left open";
}

INSTANTIATE_TEST_SUITE_P(Iff, IffModuleRefuses, testing::ValuesIn(refusedFiles()),
                         [](const auto& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// New files.

AudioHeader pcm8(std::uint16_t channels, std::uint32_t rate, std::uint32_t dataLength) {
  return testfiles::audioHeader({.channels = channels,
                                 .samplesPerSec = rate,
                                 .avgBytesPerSec = rate * channels,
                                 .blockAlign = channels,
                                 .dataLength = dataLength});
}

struct NewFile {
  std::string name;
  AudioHeader header;
  // The 48 bytes expected at the start of the file: 12 of FORM, 28 of VHDR and the 8-byte BODY
  // chunk header.
  Bytes headerBytes;
  // Differs from the rate in header when that doesn't fit VHDR's 16-bit field: 96000 - 65536 =
  // 30464.
  std::uint32_t readBackRate;
};

void PrintTo(const NewFile& row, std::ostream* os) {
  *os << row.name;
}

std::vector<NewFile> newFiles() {
  AudioHeader muLaw = pcm8(1, 8000, 300);
  muLaw.formatTag = FormatMuLaw;
  // The FORM size counts what follows its own 8 bytes: 40 header bytes plus the samples, so 1000
  // samples give 1040, or 0x410. The first row is spelled out in bytes so that one check doesn't
  // lean on writtenHeader. Four channels and a mu-law tag are accepted here, and the file keeps
  // neither.
  return {
      {"mono22050",
       pcm8(1, 22050, 1000),
       {0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x04, 0x10, 0x38, 0x53, 0x56, 0x58,
        0x56, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x56, 0x22, 0x01, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x42, 0x4F, 0x44, 0x59, 0x00, 0x00, 0x03, 0xE8},
       22050},
      {"oddLength8000", pcm8(1, 8000, 999), writtenHeader(1039, 8000, 999), 8000},
      {"rate96000StoredAsLow16Bits", pcm8(1, 96000, 500), writtenHeader(540, 30464, 500), 30464},
      {"fourChannelsStoredAsOne", pcm8(4, 44100, 400), writtenHeader(440, 44100, 400), 44100},
      {"muLawTagStoredAsBytes", muLaw, writtenHeader(340, 8000, 300), 8000},
  };
}

class IffModuleWrites : public IffModule, public testing::WithParamInterface<NewFile> {};

// The header goes to the start of the file, the samples after it, sign-flipped to 8SVX's signed
// bytes with no pad byte; the module reads its own file back as one channel of what the host wrote.
TEST_P(IffModuleWrites, HeaderBytesSamplesAndReadBack) {
  const NewFile& row = GetParam();
  const std::string path = dir.file("new.iff");
  Bytes hostSamples(row.header.dataLength);
  // 13 is odd, so the values run through all 256 bytes before repeating; the shortest row has 300
  // samples and so covers each one.
  for (std::size_t i = 0; i < hostSamples.size(); ++i)
    hostSamples[i] = static_cast<std::uint8_t>(i * 13 + 5);
  {
    Failure failure;
    auto file = module->open(iff, FileSource::file(path), AccessMode::Create, failure);
    ASSERT_TRUE(file) << failure.message;
    ASSERT_EQ(file->setHeader(row.header), 48);
    // Written from a copy, so hostSamples stays intact for the comparisons below even if write
    // converts the buffer in place.
    Bytes buffer = hostSamples;
    ASSERT_EQ(file->write(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(buffer.size()));
    ASSERT_EQ(file->close(), 0);
  }
  const Bytes onDisk = readWholeFile(path);
  // The odd row shows that no pad byte is added: 48 + 999 = 1047, which is its FORM size of 1039
  // plus 8.
  ASSERT_EQ(onDisk.size(), 48 + hostSamples.size());
  EXPECT_EQ(hex(prefixOf(onDisk, 48)), hex(row.headerBytes));
  EXPECT_EQ(Bytes(onDisk.begin() + 48, onDisk.end()), flipped(hostSamples));

  Failure failure;
  auto file = module->open(iff, FileSource::file(path), AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(file->getHeader(header), 40);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.samplesPerSec, row.readBackRate);
  EXPECT_EQ(header.bitsPerSample, 8);
  EXPECT_EQ(header.dataLength, row.header.dataLength);
  // Asks for 8 bytes more than the file holds: read must stop at the end of the data and return
  // the shorter count.
  Bytes back(hostSamples.size() + 8, 0xEE);
  ASSERT_EQ(file->read(back.data(), static_cast<std::int32_t>(back.size())),
            static_cast<std::int32_t>(hostSamples.size()));
  back.resize(hostSamples.size());
  EXPECT_EQ(back, hostSamples);
}

INSTANTIATE_TEST_SUITE_P(Iff, IffModuleWrites, testing::ValuesIn(newFiles()),
                         [](const auto& row) { return row.param.name; });

TEST_F(IffModule, StereoOrSixteenBitHeaderRefusedAndFileKeepsItsHeader) {
  AudioHeader stereo = pcm8(2, 44100, 400);
  AudioHeader sixteen = pcm8(1, 44100, 400);
  sixteen.bitsPerSample = 16;
  for (const AudioHeader& refused : {stereo, sixteen}) {
    const std::string path = dir.file("new.iff");
    Failure failure;
    auto file = module->open(iff, FileSource::file(path), AccessMode::Create, failure);
    ASSERT_TRUE(file) << failure.message;
    // An accepted header goes in first, so that there is something on disk for the refused one to
    // spoil.
    ASSERT_EQ(file->setHeader(pcm8(1, 22050, 1000)), 48);
    EXPECT_EQ(file->setHeader(refused), -1);
    EXPECT_EQ(file->lastError(), ErrFormatNotWritable);
    // The refused header is what the host sees next.
    AudioHeader seen{};
    ASSERT_EQ(file->getHeader(seen), 40);
    EXPECT_EQ(seen.channels, refused.channels);
    EXPECT_EQ(seen.bitsPerSample, refused.bitsPerSample);
    ASSERT_EQ(file->close(), 0);
    // No samples were written, so the file is just the 48 bytes of the accepted header, still
    // announcing its 1000 samples.
    EXPECT_EQ(hex(readWholeFile(path)), hex(writtenHeader(1040, 22050, 1000)));
  }
}

}  // namespace
}  // namespace audioprocs

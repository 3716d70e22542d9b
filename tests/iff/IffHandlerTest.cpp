// The IFF 8SVX header reader and writer on in-memory files: chunk orders, chunks before and after
// VHDR, pad bytes, VHDR sizes, compressed voices refused, files that end early, and every byte of
// the 48-byte header written, with the writer's refusals.
#include "common/AudioHeaders.h"
#include "common/FormatRows.h"
#include "formats/svx/IffHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"
#include "audioprocs/testing/FaultInjection.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"
#include "iff/IffTestSupport.h"

namespace audioprocs {
namespace {

using namespace ifftest;

// Drives IffHandler through in-memory files in both directions. For reading, each row pairs a
// built file with the expected offset, length and rate, or with a refusal; readHeader() runs the
// reader on a marked header and also keeps where the file ends up. A further test repeats such
// reads while each counted read and seek fails in turn. For writing, writeHeader() collects the
// bytes, the result and the error, to be compared with expected headers, and the last test feeds
// written headers back through readHeader(). Both helpers make a new handler and file on each
// call, so nothing carries over between runs.
IffHandler makeHandler() {
  return IffHandler(testfiles::identityOf("8svx"));
}

struct ReadOutcome {
  std::int32_t result = 0;
  AudioHeader header{};
  std::int32_t dataOffset = 0;
  std::uint32_t convFlags = 0;
  std::int32_t position = 0;  // where the file stands after the reader
};

// Fills the header with a marker first, to show which fields the reader leaves alone.
ReadOutcome readHeader(const Bytes& bytes) {
  auto memory = std::make_shared<MemoryFile>(bytes);
  HostFile* file = hostOpenMemory(memory, StorageMode::Read);
  IffHandler handler = makeHandler();
  ReadOutcome out;
  std::memset(&out.header, 0xAB, sizeof out.header);
  out.result = handler.readFormatHeader(out.header, file, out.dataOffset, out.convFlags);
  // Has to come before the release below. It costs one seek, which the fault test takes off its
  // count.
  out.position = hostSeek(file, 0, SeekFromCurrent);
  hostReleaseFile(file);
  return out;
}

struct ReadRow {
  std::string name;
  Bytes file;
  // When false, the test looks at the result alone, and the fields below keep their defaults.
  bool accepted;
  std::int32_t dataOffset = 0;
  // The length that the reader reports, which may exceed the bytes present: a BODY that declares
  // 0x10000 over ten bytes is still reported as 0x10000.
  std::uint32_t dataLength = 0;
  std::uint32_t samplesPerSec = 8000;
};

// googletest finds this overload through the row's namespace and prints the name in a failure
// message, in place of the raw bytes of the row.
void PrintTo(const ReadRow& row, std::ostream* os) {
  *os << row.name;
}

// Rows that leave the rate out expect 8000, the rate in the VHDR that readRows() shares among
// them.
ReadRow accepts(std::string name, Bytes file, std::int32_t dataOffset, std::uint32_t dataLength,
                std::uint32_t rate = 8000) {
  return {std::move(name), std::move(file), true, dataOffset, dataLength, rate};
}
ReadRow refuses(std::string name, Bytes file) {
  return {std::move(name), std::move(file), false};
}

// Positions: the FORM prefix takes 12 bytes, each chunk header 8, an odd body one pad byte more.
std::vector<ReadRow> readRows() {
  // With this 20-byte VHDR a plain file has the form prefix at 0, VHDR's header at 12 and its body
  // at 20, BODY's header at 40 and the samples at 48.
  const Bytes vhdr = vhdrAt(8000);
  const Bytes ten = ramp(10, 0x70);
  const Bytes plain = plain8svx(ten);
  auto vhdrWith = [](VhdrFields f) { return vhdrBody(f); };
  // Builds CHAN's four-byte word. Left is 4 and right is 2, so 6 names both.
  auto chan = [](std::uint32_t channels) { return ChunkBuilder().be32(channels).bytes(); };
  // The added bytes count in the declared size, so vhdrLonger(1) makes a VHDR of 21 bytes with a
  // pad byte after it, and the next header is at 12 + 8 + 21 + 1 = 42.
  auto vhdrLonger = [&vhdr](std::size_t extra) { return concat(vhdr, ramp(extra, 0x41)); };
  // Only the size in the prefix varies. The chunks behind it stay the same, so a difference in the
  // result could come only from that size.
  auto withFormSize = [&vhdr, &ten](std::uint32_t size) {
    ChunkBuilder builder;
    builder.form("8SVX", size).chunk("VHDR", vhdr).chunk("BODY", ten);
    return builder.bytes();
  };
  // Each offset follows from the chunk lengths. In annoAndLeftChanBetweenVhdrAndBody, VHDR ends at
  // 40, ANNO at 52 with its pad byte and CHAN at 64, so the samples are at 72. The rows that end
  // early cut plain at known fields: the rate is at 32 and 33 and the compression code at 35, so a
  // prefix of 35 bytes holds the rate but no code. For the length limit, samples at 48 leave
  // 0x7FFFFFFF - 48 = 0x7FFFFFCF; a declared 0x7FFFFFD0 is one too many and is cut, not refused.
  return {
      // Chunk orders.
      accepts("vhdrThenBody", plain, 48, 10),
      accepts("bodyFirstThenVhdr", svxForm().chunk("BODY", ten).chunk("VHDR", vhdr).bytes(), 20,
              10),
      accepts("oddBodyFirstThenVhdr", svxForm().chunk("BODY", ramp(5)).chunk("VHDR", vhdr).bytes(),
              20, 5),
      accepts("bodyTwiceBeforeVhdrUsesTheLater",
              svxForm().chunk("BODY", ramp(4)).chunk("BODY", ramp(6)).chunk("VHDR", vhdr).bytes(),
              32, 6),
      accepts("chunkBeforeBodyBeforeVhdr",
              svxForm().chunk("ANNO", ramp(3)).chunk("BODY", ten).chunk("VHDR", vhdr).bytes(), 32,
              10),
      // Chunks before VHDR: the walk for BODY goes on from VHDR's true end.
      // NAME 12..25 and its pad byte, VHDR 26..54, BODY's body at 62.
      accepts("oddNameBeforeVhdr",
              svxForm().chunk("NAME", ramp(5, 0x61)).chunk("VHDR", vhdr).chunk("BODY", ten).bytes(),
              62, 10),
      // NAME 12..28, VHDR 28..56, BODY's body at 64; position 40 would be inside VHDR's body.
      accepts("evenNameBeforeVhdr",
              svxForm().chunk("NAME", ramp(8, 0x61)).chunk("VHDR", vhdr).chunk("BODY", ten).bytes(),
              64, 10),
      accepts("longNameAndAuthorBeforeVhdr",
              svxForm()
                  .chunk("NAME", ramp(31, 0x61))
                  .chunk("AUTH", ramp(9, 0x41))
                  .chunk("VHDR", vhdrAt(22050))
                  .chunk("BODY", ten)
                  .bytes(),
              12 + 40 + 18 + 28 + 8, 10, 22050),
      // A NAME body that looks like a chunk header itself must not be walked into.
      accepts("nameHoldingChunkLikeBytesBeforeVhdr",
              svxForm()
                  .chunk("NAME", ChunkBuilder().id("BODY").be32(2).u8(1).u8(2).bytes())
                  .chunk("VHDR", vhdr)
                  .chunk("BODY", ten)
                  .bytes(),
              12 + 18 + 28 + 8, 10),
      // Chunks between VHDR and BODY, odd sizes among them; a CHAN of one channel (4 the left,
      // 2 the right) does not change the channels.
      accepts("annoAndLeftChanBetweenVhdrAndBody",
              svxForm()
                  .chunk("VHDR", vhdr)
                  .chunk("ANNO", ramp(3))
                  .chunk("CHAN", chan(4))
                  .chunk("BODY", ten)
                  .bytes(),
              72, 10),
      accepts("rightChanBeforeVhdr",
              svxForm().chunk("CHAN", chan(2)).chunk("VHDR", vhdr).chunk("BODY", ten).bytes(), 60,
              10),
      accepts("chanTooShortForItsWordDeclaresNothing",
              svxForm()
                  .chunk("VHDR", vhdr)
                  .chunk("CHAN", 2, ChunkBuilder().be16(6).bytes())
                  .chunk("ANNO", chan(6))
                  .chunk("BODY", ten)
                  .bytes(),
              70, 10),
      // Both channels, one after the other, cannot be one stream: such a file is not read.
      refuses("stereoChanBetweenVhdrAndBody",
              svxForm().chunk("VHDR", vhdr).chunk("CHAN", chan(6)).chunk("BODY", ten).bytes()),
      refuses("stereoChanBeforeVhdr",
              svxForm().chunk("CHAN", chan(6)).chunk("VHDR", vhdr).chunk("BODY", ten).bytes()),
      refuses("stereoChanAfterNameBeforeVhdr", svxForm()
                                                   .chunk("NAME", ramp(3))
                                                   .chunk("CHAN", chan(6))
                                                   .chunk("VHDR", vhdr)
                                                   .chunk("BODY", ten)
                                                   .bytes()),
      refuses("stereoChanBeforeBodyBeforeVhdr",
              svxForm().chunk("CHAN", chan(6)).chunk("BODY", ten).chunk("VHDR", vhdr).bytes()),
      refuses("lastChanBeforeBodyCounts", svxForm()
                                              .chunk("VHDR", vhdr)
                                              .chunk("CHAN", chan(4))
                                              .chunk("CHAN", chan(6))
                                              .chunk("BODY", ten)
                                              .bytes()),
      accepts(
          "unknownNonLetterIdsSkipped",
          svxForm().chunk("VHDR", vhdr).chunk("\x01\xFF\x00 ", ramp(2)).chunk("BODY", ten).bytes(),
          58, 10),
      accepts("emptyChunkBetween",
              svxForm().chunk("VHDR", vhdr).chunk("ANNO", {}).chunk("BODY", ten).bytes(), 56, 10),
      accepts("chunksAfterBody",
              svxForm().chunk("VHDR", vhdr).chunk("BODY", ten).chunk("ANNO", ramp(7)).bytes(), 48,
              10),
      // VHDR sizes. An odd VHDR is followed by its pad byte: BODY's header at 42.
      accepts("oddVhdrFollowedByPadByte",
              svxForm().chunk("VHDR", vhdrLonger(1)).chunk("BODY", ten).bytes(), 50, 10),
      accepts(
          "oddVhdrAfterName",
          svxForm().chunk("NAME", ramp(2)).chunk("VHDR", vhdrLonger(3)).chunk("BODY", ten).bytes(),
          12 + 10 + 32 + 8, 10),
      accepts("longerEvenVhdrSkippedWhole",
              svxForm().chunk("VHDR", vhdrLonger(4)).chunk("BODY", ten).bytes(), 52, 10),
      // A shorter VHDR: 20 bytes are read all the same, the rate from its place among them, and
      // the walk goes on from the declared end. 16 bytes hold the compression code.
      accepts("vhdrOf16Bytes",
              svxForm().chunk("VHDR", 16, prefixOf(vhdrAt(11025), 16)).chunk("BODY", ten).bytes(),
              44, 10, 11025),
      // 14 bytes end with the rate; the byte where a compression code would stand is BODY's 'O'.
      accepts("vhdrOf14BytesDeclaresNoCompression",
              svxForm().chunk("VHDR", 14, prefixOf(vhdrAt(11025), 14)).chunk("BODY", ten).bytes(),
              42, 10, 11025),
      // Rates.
      accepts("rateZero", plain8svx(ten, 0), 48, 10, 0),
      accepts("rateLargest", plain8svx(ten, 65535), 48, 10, 65535),
      accepts("otherVhdrFieldsIgnored",
              svxForm()
                  .chunk("VHDR", vhdrWith({.oneShotSamples = 0xFFFFFFFF,
                                           .repeatSamples = 77,
                                           .samplesPerCycle = 32,
                                           .samplesPerSec = 16000,
                                           .octaves = 5,
                                           .volume = 0xFFFFFFFF}))
                  .chunk("BODY", ten)
                  .bytes(),
              48, 10, 16000),
      // BODY sizes.
      accepts("emptyBodyAtEndOfFile", plain8svx({}), 48, 0),
      accepts("oddBodyWithoutPadByte",
              svxForm().chunk("VHDR", vhdr).chunk("BODY", 5, ramp(5)).bytes(), 48, 5),
      accepts("bodySizeAsDeclaredBeyondFile",
              svxForm().chunk("VHDR", vhdr).chunk("BODY", 0x10000, ten).bytes(), 48, 0x10000),
      // Samples past the last position a host file can name are not counted.
      accepts("bodyEndingAtLastPositionKept",
              svxForm().chunk("VHDR", vhdr).chunk("BODY", 0x7FFFFFCF, ten).bytes(), 48, 0x7FFFFFCF),
      accepts("bodyPastLastPositionCutThere",
              svxForm().chunk("VHDR", vhdr).chunk("BODY", 0x7FFFFFD0, ten).bytes(), 48, 0x7FFFFFCF),
      accepts("bodySizeLargestCutAtLastPosition",
              svxForm().chunk("VHDR", vhdr).chunk("BODY", 0xFFFFFFFF, ten).bytes(), 48, 0x7FFFFFCF),
      accepts("bodyAfterNamePastLastPositionCutThere",
              svxForm()
                  .chunk("NAME", ramp(2))
                  .chunk("VHDR", vhdr)
                  .chunk("BODY", 0xFFFFFFF0, ten)
                  .bytes(),
              58, 0x7FFFFFFF - 58),
      // The FORM size is not used; chunks past its end are walked like the others.
      accepts("formSizeZero", withFormSize(0), 48, 10),
      accepts("formSizeTooSmallChunksAfterItWalked", withFormSize(4), 48, 10),
      accepts("formSizeLargest", withFormSize(0xFFFFFFFF), 48, 10),
      // Compressed voices are not 8SVX PCM.
      refuses("fibonacciDeltaRefused",
              svxForm().chunk("VHDR", vhdrWith({.compression = 1})).chunk("BODY", ten).bytes()),
      refuses("anyNonZeroCompressionRefused",
              svxForm().chunk("VHDR", vhdrWith({.compression = 0xFF})).chunk("BODY", ten).bytes()),
      refuses("compressedWithBodyFirstRefused",
              svxForm().chunk("BODY", ten).chunk("VHDR", vhdrWith({.compression = 2})).bytes()),
      refuses("compressedAfterNameRefused", svxForm()
                                                .chunk("NAME", ramp(3))
                                                .chunk("VHDR", vhdrWith({.compression = 1}))
                                                .chunk("BODY", ten)
                                                .bytes()),
      // Files that end early.
      refuses("emptyFile", {}),
      refuses("formIdOnly", prefixOf(plain, 4)),
      refuses("endsInsideFormSize", prefixOf(plain, 6)),
      refuses("endsInsideFormType", prefixOf(plain, 10)),
      refuses("noChunks", prefixOf(plain, 12)),
      refuses("endsInsideVhdrHeader", prefixOf(plain, 17)),
      refuses("endsBeforeRate", prefixOf(plain, 32)),
      refuses("endsInsideRate", prefixOf(plain, 33)),
      refuses("endsBeforeCompressionCode", prefixOf(plain, 35)),
      refuses("endsAfterVhdrWithoutBody", prefixOf(plain, 40)),
      refuses("endsInsideBodyHeader", prefixOf(plain, 46)),
      accepts("endsRightAfterBodyHeader", prefixOf(plain, 48), 48, 10),
      refuses("noVhdr", svxForm().chunk("BODY", ten).bytes()),
      refuses("noBody", svxForm().chunk("VHDR", vhdr).chunk("ANNO", ramp(4)).bytes()),
      // Sizes that the walk cannot pass.
      refuses(
          "skippedChunkOfSizeMinus8",
          svxForm().chunk("JUNK", 0xFFFFFFF8, {}).chunk("VHDR", vhdr).chunk("BODY", ten).bytes()),
      refuses(
          "skippedChunkOfSize2To31",
          svxForm().chunk("JUNK", 0x80000000, {}).chunk("VHDR", vhdr).chunk("BODY", ten).bytes()),
      refuses(
          "skippedChunkOfSizeMinus8AfterVhdr",
          svxForm().chunk("VHDR", vhdr).chunk("JUNK", 0xFFFFFFF8, {}).chunk("BODY", ten).bytes()),
      refuses("vhdrSizePastLargestPosition",
              svxForm().chunk("BODY", ten).chunk("VHDR", 0xFFFFFFF0, vhdr).bytes()),
      refuses("vhdrSizeMinus8",
              svxForm().chunk("VHDR", 0xFFFFFFF8, vhdr).chunk("BODY", ten).bytes()),
      // Nothing needs to follow VHDR when BODY came first.
      accepts("vhdrSizePastEndOfFileAfterBody",
              svxForm().chunk("BODY", ten).chunk("VHDR", 0x7FFF0000, vhdr).bytes(), 20, 10),
      // Other forms and misspelt IDs.
      refuses("aiffFormRefused", svxForm("AIFF").chunk("VHDR", vhdr).chunk("BODY", ten).bytes()),
      refuses("lowerCaseFormTypeRefused",
              svxForm("8svx").chunk("VHDR", vhdr).chunk("BODY", ten).bytes()),
      refuses("listContainerRefused",
              [&plain] {
                Bytes file = plain;
                // Only the first four bytes change. The type, VHDR and BODY stay as in a file that
                // is accepted, so the refusal rests on the container ID alone.
                file[0] = 'L', file[1] = 'I', file[2] = 'S', file[3] = 'T';
                return file;
              }()),
      refuses("lowerCaseVhdrNotFound", svxForm().chunk("vhdr", vhdr).chunk("BODY", ten).bytes()),
      refuses("lowerCaseBodyNotFound", svxForm().chunk("VHDR", vhdr).chunk("body", ten).bytes()),
  };
}

class IffRead : public testing::TestWithParam<ReadRow> {};

TEST_P(IffRead, Header) {
  const ReadRow& row = GetParam();
  const ReadOutcome out = readHeader(row.file);
  if (!row.accepted) {
    EXPECT_EQ(out.result, -1);
    // After a refusal nothing is asked of the header, the offset or the file position, so a caller
    // should not rely on them.
    return;
  }
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.dataOffset, row.dataOffset);
  // This holds for BODY before VHDR too: the reader has to go on to VHDR and then come back, as
  // bodyFirstThenVhdr expects position 20 although VHDR lies behind the samples.
  EXPECT_EQ(out.position, row.dataOffset) << "the file should stand at the first sample byte";
  EXPECT_EQ(out.header.dataLength, row.dataLength);
  EXPECT_EQ(out.header.samplesPerSec, row.samplesPerSec);
  // One channel of one byte per sample makes the byte rate equal to the sample rate.
  EXPECT_EQ(out.header.avgBytesPerSec, row.samplesPerSec);
  EXPECT_EQ(out.header.channels, 1);
  EXPECT_EQ(out.header.bitsPerSample, 8);
  EXPECT_EQ(out.header.headerLength, 40u);
  EXPECT_EQ(out.header.mediaType, 2u);
  EXPECT_EQ(out.header.formatTag, FormatPcm);
  EXPECT_EQ(out.convFlags, ConvSignFlip);
  // Fields that the reader leaves as they were.
  EXPECT_EQ(out.header.contentType, 0xABABABABu);
  // Two marker bytes make 0xABAB: the reader sets no block size, so its caller cannot take one
  // from this header.
  EXPECT_EQ(out.header.blockAlign, 0xABABu);
  EXPECT_EQ(out.header.reserved1, 0xABABABABu);
  EXPECT_EQ(out.header.reserved2, 0xABABABABu);
}

INSTANTIATE_TEST_SUITE_P(Iff, IffRead, testing::ValuesIn(readRows()),
                         [](const auto& row) { return row.param.name; });

// BODY before VHDR: the size comes from the word just before BODY's body, odd sizes and 0
// included. A BODY too large for the walk to pass hides the VHDR behind it.
TEST(IffReadBodyFirst, SizeFromTheWordBeforeTheBody) {
  // BODY's body is at 20, and 20 + 0x7FFFFFF0 is past 2^31 - 1. The walk therefore cannot get to
  // VHDR, although the file really holds it right after the ten bytes.
  const ReadOutcome out =
      readHeader(svxForm().chunk("BODY", 0x7FFFFFF0, ramp(10)).chunk("VHDR", vhdrAt(8000)).bytes());
  EXPECT_EQ(out.result, -1);
  // With size 0 the sample position, 20, is also where VHDR's header starts, so the length has to
  // come from BODY's size word at 16 and not from what stands at the samples.
  for (std::uint32_t size : {0u, 1u, 2u, 9u, 10u}) {
    ChunkBuilder builder;
    // With the size given separately the builder adds no pad byte, so ramp() supplies it: size 9
    // is followed by 10 bytes.
    builder.form("8SVX").chunk("BODY", size, ramp(size + (size & 1u))).chunk("VHDR", vhdrAt(44100));
    const ReadOutcome got = readHeader(builder.bytes());
    ASSERT_EQ(got.result, 0) << size;
    EXPECT_EQ(got.header.dataLength, size);
    EXPECT_EQ(got.dataOffset, 20);
  }
}

// Every host call on the way to the first sample byte is needed: when any one of them fails or
// comes short, the reader refuses the file rather than describing it from missing bytes.
TEST(IffReadFaults, EveryFailedOrShortHostCallRefuses) {
  // Names the left channel only, so the file is accepted and the calls that read CHAN get their
  // faults as well.
  const Bytes left = ChunkBuilder().be32(4).bytes();
  // Three routes through the reader: a chunk to skip before VHDR, a CHAN between VHDR and BODY,
  // and BODY ahead of VHDR. Each brings its own sequence of reads and seeks.
  const Bytes files[] = {
      svxForm().chunk("NAME", ramp(5)).chunk("VHDR", vhdrAt(8000)).chunk("BODY", ramp(10)).bytes(),
      svxForm().chunk("VHDR", vhdrAt(8000)).chunk("CHAN", left).chunk("BODY", ramp(10)).bytes(),
      svxForm().chunk("BODY", ramp(10)).chunk("VHDR", vhdrAt(8000)).bytes(),
  };
  for (const Bytes& file : files) {
    // Starts the counters afresh, so that the run without faults below gives the number of calls
    // for this file alone.
    faults::disarm();
    ASSERT_EQ(readHeader(file).result, 0);
    // readHeader's own position query after the reader is the last seek counted.
    const std::uint32_t reads = faults::calls(faults::Target::Read);
    const std::uint32_t seeks = faults::calls(faults::Target::Seek) - 1;
    // With a count of 0 the innermost loop would not run, and the test would pass without having
    // checked that target.
    ASSERT_GT(reads, 0u);
    ASSERT_GT(seeks, 0u);
    for (auto target : {faults::Target::Read, faults::Target::Seek}) {
      const std::uint32_t count = target == faults::Target::Read ? reads : seeks;
      for (auto effect : {faults::Effect::Fail, faults::Effect::Short}) {
        for (std::uint32_t nth = 1; nth <= count; ++nth) {
          faults::arm(target, nth, effect);
          // Opens the file anew each time, so the run matches the counted one up to the nth call.
          const ReadOutcome out = readHeader(file);
          const bool fired = faults::fired();
          faults::disarm();
          // Shows that the nth call was really reached; otherwise a refusal with some other cause
          // would be taken for the effect of the fault.
          EXPECT_TRUE(fired);
          EXPECT_EQ(out.result, -1) << (target == faults::Target::Read ? "read " : "seek ") << nth
                                    << (effect == faults::Effect::Fail ? " failed" : " short");
        }
      }
    }
  }
  faults::disarm();
}

// ---------------------------------------------------------------------------------------------
// Writing.

struct WriteOutcome {
  std::int32_t result = 0;
  Bytes bytes;
  std::int32_t error = 0;
};

WriteOutcome writeHeader(const AudioHeader& header) {
  // The test keeps its own reference to the memory, so the bytes can still be read after the file
  // has been released.
  auto memory = std::make_shared<MemoryFile>();
  HostFile* file = hostOpenMemory(memory, StorageMode::Create);
  IffHandler handler = makeHandler();
  HostIoInfo info{};
  // Sets a known state first, so that an error found after the call comes from the writer.
  HostIOProc::reportError(&info, ErrNone);
  WriteOutcome out;
  out.result = handler.writeFormatHeader(&info, header, file);
  out.error = hostLastError(&info);
  hostReleaseFile(file);
  out.bytes = memory->bytes();
  return out;
}

// blockAlign takes the channel count, which fits the default of 8 bits, and keeps that value when
// a row asks for another sample size.
AudioHeader pcmHeader(std::uint16_t channels, std::uint32_t rate, std::uint32_t dataLength,
                      std::uint16_t bits = 8) {
  return testfiles::audioHeader({.channels = channels,
                                 .samplesPerSec = rate,
                                 .blockAlign = channels,
                                 .bitsPerSample = bits,
                                 .dataLength = dataLength});
}

// The form size counts all that follows it: 4 bytes of type, 28 for VHDR with its header, 8 for
// BODY's header, and the samples, so 1000 + 40 = 1040, or 0x0410. VHDR declares 20 bytes (0x14).
// Its first twelve are 0; then come the rate 0x5622 = 22050, one octave, compression 0 and the
// volume 0x00010000. BODY declares 0x03E8 = 1000 although the writer adds no samples itself.
TEST(IffWrite, MonoExampleHeaderBytes) {
  const WriteOutcome out = writeHeader(pcmHeader(1, 22050, 1000));
  const Bytes expected = {
      0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x04, 0x10, 0x38, 0x53, 0x56, 0x58,
      0x56, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x56, 0x22, 0x01, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x42, 0x4F, 0x44, 0x59, 0x00, 0x00, 0x03, 0xE8,
  };
  EXPECT_EQ(out.result, 48);
  EXPECT_EQ(hex(out.bytes), hex(expected));
  EXPECT_EQ(out.error, ErrNone);
}

struct WriteRow {
  const char* name;
  AudioHeader header;
  Bytes expected;
};

void PrintTo(const WriteRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<WriteRow> writeRows() {
  // Only the tag differs from the PCM header, and the expected bytes are those for PCM: the writer
  // neither records the tag nor refuses it.
  AudioHeader muLaw = pcmHeader(1, 8000, 100);
  muLaw.formatTag = FormatMuLaw;
  AudioHeader aLaw = pcmHeader(1, 8000, 100);
  aLaw.formatTag = FormatALaw;
  // writtenHeader takes the form size, the rate and the body length. The form size is the length
  // plus 40, modulo 2^32: 0xFFFFFFF0 + 40 wraps to 0x18. The rate field has 16 bits, so 96000
  // becomes 96000 - 65536 = 30464, and 65536 becomes 0. An odd length of 1001 gives 1041, with no
  // pad byte counted. The last rows show that the channel count and sample size leave no trace in
  // the bytes.
  return {
      {"rate96000KeepsLow16Bits", pcmHeader(1, 96000, 10), writtenHeader(50, 30464, 10)},
      {"rateLargest16Bit", pcmHeader(1, 65535, 10), writtenHeader(50, 65535, 10)},
      {"rate65536WrittenAsZero", pcmHeader(1, 65536, 10), writtenHeader(50, 0, 10)},
      {"zeroRate", pcmHeader(1, 0, 0), writtenHeader(40, 0, 0)},
      {"oddLengthOddFormSizeNoPad", pcmHeader(1, 8000, 1001), writtenHeader(1041, 8000, 1001)},
      {"lengthsWrapModulo2To32", pcmHeader(1, 8000, 0xFFFFFFF0u),
       writtenHeader(0x18, 8000, 0xFFFFFFF0u)},
      {"muLawTagWrittenLikeAnyOther", muLaw, writtenHeader(140, 8000, 100)},
      {"aLawTagWrittenLikeAnyOther", aLaw, writtenHeader(140, 8000, 100)},
      {"fourChannelsAccepted", pcmHeader(4, 22050, 10), writtenHeader(50, 22050, 10)},
      {"zeroChannelsAccepted", pcmHeader(0, 22050, 10), writtenHeader(50, 22050, 10)},
      {"twelveBitAccepted", pcmHeader(1, 22050, 10, 12), writtenHeader(50, 22050, 10)},
      {"twentyFourBitAccepted", pcmHeader(1, 22050, 10, 24), writtenHeader(50, 22050, 10)},
      {"zeroBitsAccepted", pcmHeader(1, 22050, 10, 0), writtenHeader(50, 22050, 10)},
  };
}

class IffWriteRows : public testing::TestWithParam<WriteRow> {};

TEST_P(IffWriteRows, HeaderBytes) {
  const WriteOutcome out = writeHeader(GetParam().header);
  EXPECT_EQ(out.result, 48);
  EXPECT_EQ(hex(out.bytes), hex(GetParam().expected));
  EXPECT_EQ(out.error, ErrNone);
}

INSTANTIATE_TEST_SUITE_P(Iff, IffWriteRows, testing::ValuesIn(writeRows()),
                         [](const auto& row) { return std::string(row.param.name); });

// The header cannot say "two channels" or "16 bits": such data would read back as noise.
TEST(IffWrite, StereoOrSixteenBitRefusedAndNothingWritten) {
  // Either condition is enough by itself: 4 channels are accepted at 8 bits but refused at 16, and
  // 12 bits are accepted with one channel but refused with two.
  const AudioHeader refused[] = {
      pcmHeader(2, 22050, 100, 8),  pcmHeader(1, 22050, 100, 16), pcmHeader(2, 44100, 100, 16),
      pcmHeader(4, 44100, 100, 16), pcmHeader(2, 8000, 0, 12),
  };
  for (const AudioHeader& header : refused) {
    const WriteOutcome out = writeHeader(header);
    EXPECT_EQ(out.result, -1) << header.channels << " channels, " << header.bitsPerSample
                              << " bits";
    // The check has to come before the first write, so that a refused file stays empty and does
    // not hold part of a header.
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(out.error, ErrFormatNotWritable);
  }
}

TEST(IffWrite, ShortWritePassedBack) {
  auto memory = std::make_shared<MemoryFile>();
  HostFile* file = hostOpenMemory(memory, StorageMode::Create);
  IffHandler handler = makeHandler();
  HostIoInfo info{};
  faults::arm(faults::Target::Write, 1, faults::Effect::Short);
  const std::int32_t result = handler.writeFormatHeader(&info, pcmHeader(1, 8000, 0), file);
  faults::disarm();
  hostReleaseFile(file);
  // The writer returns the short count and not -1, so a caller must compare the result with the 48
  // bytes of formatHeaderSize() to notice an incomplete header.
  EXPECT_GT(result, 0);
  EXPECT_LT(result, 48);
}

TEST(IffWrite, NewFileDefaultHeader) {
  IffHandler handler = makeHandler();
  AudioHeader header;
  // Filled with a value other than 0, so that the zeros expected below show fields that
  // defaultHeader() really set.
  std::memset(&header, 0xCD, sizeof header);
  EXPECT_EQ(handler.defaultHeader(header), 40);
  EXPECT_EQ(header.headerLength, 0u);
  EXPECT_EQ(header.contentType, 0u);
  EXPECT_EQ(header.mediaType, 0u);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.samplesPerSec, 22050u);
  EXPECT_EQ(header.avgBytesPerSec, 22050u);
  EXPECT_EQ(header.blockAlign, 4);
  EXPECT_EQ(header.bitsPerSample, 8);
  EXPECT_EQ(header.reserved1, 0u);
  EXPECT_EQ(header.dataLength, 0u);
  EXPECT_EQ(header.reserved2, 0u);

  // The default header goes to the writer as it is: a data length of 0 gives the form size 40.
  const WriteOutcome out = writeHeader(header);
  EXPECT_EQ(out.result, 48);
  EXPECT_EQ(hex(out.bytes), hex(writtenHeader(40, 22050, 0)));
  EXPECT_EQ(handler.formatHeaderSize(), 48);
}

TEST(IffWrite, ConversionIsAlwaysSignFlip) {
  IffHandler handler = makeHandler();
  // The values include 16 bits and two channels, which writeFormatHeader refuses: conversionFlags
  // answers without making that check.
  for (std::uint16_t bits : std::initializer_list<std::uint16_t>{0, 8, 12, 16, 24}) {
    for (std::uint16_t channels : std::initializer_list<std::uint16_t>{0, 1, 2, 4}) {
      EXPECT_EQ(handler.conversionFlags(pcmHeader(channels, 8000, 0, bits)), ConvSignFlip);
    }
  }
  AudioHeader muLaw = pcmHeader(1, 8000, 0);
  muLaw.formatTag = FormatMuLaw;
  EXPECT_EQ(handler.conversionFlags(muLaw), ConvSignFlip);
}

// What the writer describes, the reader reads back, with the samples right after the header;
// whatever the header said of channels and sample size, the file holds one channel of bytes.
TEST(IffWrite, ReaderReadsWhatWriterWrote) {
  const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 44100, 48000, 65535, 96000, 1};
  for (std::uint32_t rate : rates) {
    for (std::uint16_t channels : std::initializer_list<std::uint16_t>{1, 4}) {
      // Length 0 leaves a file that ends right after BODY's header. Length 1 leaves an odd BODY at
      // the end of the file with no pad byte, which the reader accepts.
      for (std::uint32_t length : {0u, 1u, 1000u}) {
        // Four channels are paired with 12 bits because the writer would refuse two channels or 16
        // bits.
        WriteOutcome out = writeHeader(pcmHeader(channels, rate, length, channels == 1 ? 8 : 12));
        ASSERT_EQ(out.result, 48);
        out.bytes = concat(out.bytes, ramp(length, 0x33));
        const ReadOutcome back = readHeader(out.bytes);
        ASSERT_EQ(back.result, 0) << rate << " Hz, " << channels << " channels, " << length;
        EXPECT_EQ(back.dataOffset, 48);
        // VHDR keeps the low 16 bits of the rate: 96000 comes back as 30464, while rates up to
        // 65535 come back unchanged.
        EXPECT_EQ(back.header.samplesPerSec, rate & 0xFFFFu);
        EXPECT_EQ(back.header.channels, 1);
        EXPECT_EQ(back.header.bitsPerSample, 8);
        EXPECT_EQ(back.header.dataLength, length);
        EXPECT_EQ(back.convFlags, ConvSignFlip);
      }
    }
  }
}

}  // namespace
}  // namespace audioprocs

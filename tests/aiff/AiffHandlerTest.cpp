// The AIFF header reader and writer on in-memory files: chunk orders, the COMM and SSND fields, the
// pad bytes, the SSND offset, refusals, and every byte of the 54-byte header written.
#include "common/AudioHeaders.h"
#include "common/FormatRows.h"
#include "formats/aiff/AiffHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "aiff/AiffFixtures.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"
#include "audioprocs/testing/FaultInjection.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"

namespace audioprocs {
namespace {

using namespace aifftest;

// Each outcome is taken from a newly built handler, so nothing one file leaves in a handler can
// affect the next row or the next fault run.
AiffHandler makeHandler() {
  return AiffHandler(testfiles::identityOf("aiff"));
}

// A copy of what one reader call gave back. The checks run on it after the file has been released.
struct ReadOutcome {
  std::int32_t result = 0;
  // The braces zero the header, but readHeader then overwrites it with its marker, so an untouched
  // field shows 0xAB bytes and not zeros.
  AudioHeader header{};
  std::int32_t dataOffset = 0;
  std::uint32_t convFlags = 0;
  std::int32_t position = 0;  // where the file stands after the reader
};

// Fills the header with a marker first, to show which fields the reader leaves alone.
ReadOutcome readHeader(const Bytes& bytes) {
  // The bytes go into a MemoryFile of their own on each call, so one table row can be read again
  // and again with a different fault armed.
  auto memory = std::make_shared<MemoryFile>(bytes);
  HostFile* file = hostOpenMemory(memory, StorageMode::Read);
  AiffHandler handler = makeHandler();
  ReadOutcome out;
  // Four marker bytes make 0xABABABAB in a 32-bit field, the value the Header test expects in
  // contentType, reserved1 and reserved2. A reader that cleared the whole header first would fail
  // there.
  std::memset(&out.header, 0xAB, sizeof out.header);
  out.result = handler.readFormatHeader(out.header, file, out.dataOffset, out.convFlags);
  // A seek by 0 from the current place moves nothing and returns the position. It still counts as
  // a host seek, which the fault test has to subtract, and it must come before the file is
  // released.
  out.position = hostSeek(file, 0, SeekFromCurrent);
  hostReleaseFile(file);
  return out;
}

// This overload of commBody declares 0 sample frames, yet rows built on it expect ten data bytes,
// so the data length has to come from SSND's size and not from the frame count.
const Bytes mono8 = commBody(1, 8, 22050);
// The values run 0x10, 0x17, 0x1E and so on up to 0x4F.
const Bytes tenSamples = sequence(10, 0x10);

// The defaults describe a file whose COMM is mono8: one channel, 8 bits, 22050 Hz, sign flip. A
// row names just what differs. The helpers below fill it by position, so the order of the first
// five fields matters to them.
struct ReadRow {
  std::string name;
  Bytes file;
  // When false, the test looks at the result alone and ignores the fields that follow.
  bool accepted;
  std::int32_t dataOffset = 0;
  std::uint32_t dataLength = 0;
  std::uint16_t channels = 1;
  std::uint16_t bitsPerSample = 8;
  std::uint32_t samplesPerSec = 22050;
  std::uint32_t convFlags = ConvSignFlip;
};

// GoogleTest finds this through the namespace of ReadRow and uses it to print the parameter.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const ReadRow& row, std::ostream* os) {
  *os << row.name;
}

// The row keeps the mono8 values for channels, sample size, rate and flags. A caller with another
// COMM body changes them on the returned row.
ReadRow accepts(std::string name, Bytes file, std::int32_t dataOffset, std::uint32_t dataLength) {
  return {std::move(name), std::move(file), true, dataOffset, dataLength};
}
ReadRow refuses(std::string name, Bytes file) {
  return {std::move(name), std::move(file), false};
}

// The FORM prefix, a 26-byte COMM chunk, then SSND's 16 bytes of fields and ten samples.
Bytes minimal(std::optional<std::uint32_t> formSize = std::nullopt) {
  ChunkBuilder builder;
  // The first sample lies at 12 + 26 + 16 = 54, and the whole file is 64 bytes. Without a formSize
  // the builder is left to fill in the FORM size; the formSize rows pass a false one to show that
  // the reader does not depend on it.
  builder.form("AIFF", formSize).chunk("COMM", mono8).chunk("SSND", ssndBody(0, 0, tenSamples));
  return builder.bytes();
}

// The count must not exceed the size of bytes, since the end iterator is computed without a check.
// The callers take at most 12 of minimal's 64 bytes and 17 of mono8's 18.
Bytes prefixOf(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Expected offsets follow from the layout: 12 bytes of FORM prefix, then 8 bytes of header plus
// the body, padded to an even length, for each chunk. The first sample stands 16 bytes after the
// start of SSND, plus its offset field. With SSND first that is 12 + 16 = 28; with a 4-byte FVER
// before it, 12 + 12 + 16 = 40. Each name becomes part of a test name, so it must be unique and
// hold just letters, digits and underscores.
std::vector<ReadRow> readRows() {
  // The body is 18 bytes, 8 of fields and 10 of samples, so the data length is the chunk size less
  // 8 and less the offset field.
  const Bytes ssndTen = ssndBody(0, 0, tenSamples);
  // Some sizes probe signed arithmetic. A skipped chunk of size 0xFFFFFFF8 is -8 as a signed
  // 32-bit number; seeking by that from the body at 20 would land on the same chunk's header at 12
  // and find it again without end. For the last position, an SSND size of 0x7FFFFFFF - 54 + 8
  // leaves 0x7FFFFFFF - 54 data bytes from offset 54, which just fits, and one byte more is cut to
  // the same length.
  std::vector<ReadRow> rows = {
      // Chunk orders.
      accepts("commThenSsnd", minimal(), 54, 10),
      accepts("ssndFirstThenComm", aiffForm().chunk("SSND", ssndTen).chunk("COMM", mono8).bytes(),
              28, 10),
      accepts(
          "fourByteChunkThenSsndThenComm",
          aiffForm().chunk("FVER", sequence(4)).chunk("SSND", ssndTen).chunk("COMM", mono8).bytes(),
          40, 10),
      accepts("ssndTwiceBeforeCommUsesTheLater",
              aiffForm()
                  .chunk("SSND", ssndBody(0, 0, sequence(4)))
                  .chunk("SSND", ssndBody(0, 0, sequence(6)))
                  .chunk("COMM", mono8)
                  .bytes(),
              48, 6),
      // A 5-byte chunk takes a pad byte: COMM at 26, SSND at 52.
      accepts(
          "oddChunkBeforeCommSkippedWithPad",
          aiffForm().chunk("NAME", sequence(5)).chunk("COMM", mono8).chunk("SSND", ssndTen).bytes(),
          68, 10),
      accepts(
          "oddChunkBetweenSsndAndComm",
          aiffForm().chunk("SSND", ssndTen).chunk("ANNO", sequence(3)).chunk("COMM", mono8).bytes(),
          28, 10),
      // A 19-byte COMM is followed by its pad byte; SSND starts at 40.
      accepts(
          "oddCommFollowedByPadByte",
          [&] {
            // The extra byte follows the 18 known ones, so the reader has to skip the rest of the
            // body and then the pad byte. Missing either would make it look for the next chunk ID
            // at the wrong place. The samples start at 40 + 16 = 56.
            Bytes body = mono8;
            body.push_back(0x55);
            return aiffForm().chunk("COMM", body).chunk("SSND", ssndTen).bytes();
          }(),
          56, 10),
      accepts(
          "oddCommAfterSsnd",
          [&] {
            // A 21-byte COMM at 38 comes after the samples. The reader has to return to offset 28
            // when it is done, however long COMM is.
            Bytes body = mono8;
            append(body, sequence(3, 0x41));
            return aiffForm().chunk("SSND", ssndTen).chunk("COMM", body).bytes();
          }(),
          28, 10),
      accepts(
          "longerEvenCommSkippedWhole",
          [&] {
            // COMM has 22 bytes and needs no pad: its body runs from 20 to 42, SSND starts at 42
            // and the samples at 42 + 16 = 58.
            Bytes body = mono8;
            append(body, sequence(4, 0x41));
            return aiffForm().chunk("COMM", body).chunk("SSND", ssndTen).bytes();
          }(),
          58, 10),
      accepts(
          "chunkAfterCommBeforeSsnd",
          aiffForm().chunk("COMM", mono8).chunk("MARK", sequence(2)).chunk("SSND", ssndTen).bytes(),
          64, 10),
      accepts("unknownNonLetterIdsSkipped",
              aiffForm()
                  .chunk("\x01\xFF\x00 ", sequence(2))
                  .chunk("COMM", mono8)
                  .chunk("SSND", ssndTen)
                  .bytes(),
              64, 10),
      // The SSND offset field: padding before the first sample byte.
      accepts(
          "ssndOffsetSkipsPadding",
          [&] {
            // SSND's size is 8 + 4 + 10 = 22. Taking off the fields and the 4 padding bytes leaves
            // ten samples, starting at 54 + 4 = 58.
            Bytes data = sequence(4, 0xEE);
            append(data, tenSamples);
            return aiffForm().chunk("COMM", mono8).chunk("SSND", ssndBody(4, 0, data)).bytes();
          }(),
          58, 10),
      accepts("ssndOffsetWhenSsndComesFirst",
              aiffForm().chunk("SSND", ssndBody(2, 0, tenSamples)).chunk("COMM", mono8).bytes(), 30,
              8),
      accepts("ssndOffsetEqualToDataLeavesNone",
              aiffForm().chunk("COMM", mono8).chunk("SSND", ssndBody(10, 0, tenSamples)).bytes(),
              64, 0),
      refuses("ssndOffsetBeyondData",
              aiffForm().chunk("COMM", mono8).chunk("SSND", ssndBody(11, 0, tenSamples)).bytes()),
      refuses("ssndOffsetBeyondDataSsndFirst",
              aiffForm().chunk("SSND", ssndBody(11, 0, tenSamples)).chunk("COMM", mono8).bytes()),
      refuses("ssndOffsetLargest", aiffForm()
                                       .chunk("COMM", mono8)
                                       .chunk("SSND", ssndBody(0xFFFFFFFF, 0, tenSamples))
                                       .bytes()),
      refuses("ssndOffsetOnShortSsnd",
              aiffForm().chunk("COMM", mono8).chunk("SSND", 4, ssndBody(1, 0, {})).bytes()),
      // A declared size that the file does not hold: the offset is within it, but the first
      // sample byte would lie past the last position a file can have.
      refuses("ssndOffsetPastLargestPosition",
              aiffForm()
                  .chunk("COMM", mono8)
                  .chunk("SSND", 0xFFFFFFFF, ssndBody(0xFFFFFF00, 0, {}))
                  .bytes()),
      accepts("blockSizeNotUsed",
              aiffForm().chunk("COMM", mono8).chunk("SSND", ssndBody(0, 4096, tenSamples)).bytes(),
              54, 10),
      // SSND sizes.
      accepts("ssndShorterThanItsFieldsHasNoData",
              aiffForm().chunk("COMM", mono8).chunk("SSND", 4, ssndBody(0, 0, {})).bytes(), 54, 0),
      // Its 4-byte body is the offset field; blockSize is read from the next chunk's ID.
      accepts("ssndFirstShorterThanItsFieldsHasNoData",
              aiffForm().chunk("SSND", {0, 0, 0, 0}).chunk("COMM", mono8).bytes(), 28, 0),
      // Below 4 bytes the offset field is not SSND's own: what stands there belongs to the next
      // chunk and is no padding.
      accepts("emptySsndFirstHasNoData",
              aiffForm().chunk("SSND", Bytes{}).chunk("COMM", mono8).bytes(), 28, 0),
      accepts("threeByteSsndFirstHasNoData",
              aiffForm().chunk("SSND", Bytes{1, 2, 3}).chunk("COMM", mono8).bytes(), 28, 0),
      // Samples declared past the last position a host can name (2^31 - 1) end there.
      accepts("ssndSizeBeyondLastPositionBounded",
              aiffForm().chunk("COMM", mono8).chunk("SSND", 0xFFFFFFFF, ssndBody(0, 0, {})).bytes(),
              54, 0x7FFFFFFF - 54),
      accepts("ssndReachingLastPositionKept",
              aiffForm()
                  .chunk("COMM", mono8)
                  .chunk("SSND", 0x7FFFFFFF - 54 + 8, ssndBody(0, 0, {}))
                  .bytes(),
              54, 0x7FFFFFFF - 54),
      accepts("ssndOneBeyondLastPositionBounded",
              aiffForm()
                  .chunk("COMM", mono8)
                  .chunk("SSND", 0x7FFFFFFF - 54 + 9, ssndBody(0, 0, {}))
                  .bytes(),
              54, 0x7FFFFFFF - 54),
      accepts("ssndBeyondLastPositionAfterPadding",
              aiffForm()
                  .chunk("COMM", mono8)
                  .chunk("SSND", 0x80000000, ssndBody(6, 0, sequence(6)))
                  .bytes(),
              60, 0x7FFFFFFF - 60),
      accepts("numSampleFramesNotUsed",
              aiffForm()
                  .chunk("COMM", commBody(1, 999999, 8, rateToExtended80(22050)))
                  .chunk("SSND", ssndTen)
                  .bytes(),
              54, 10),
      // Files that end early.
      refuses("endsInsideSsndOffset",
              aiffForm().chunk("COMM", mono8).chunk("SSND", 18, {0, 0}).bytes()),
      refuses("endsInsideSsndBlockSize",
              aiffForm().chunk("COMM", mono8).chunk("SSND", 18, {0, 0, 0, 0, 0, 0}).bytes()),
      accepts("endsRightAfterBlockSize",
              aiffForm().chunk("COMM", mono8).chunk("SSND", 18, ssndBody(0, 0, {})).bytes(), 54,
              10),
      refuses("endsInsideCommFields", aiffForm().chunk("COMM", 18, prefixOf(mono8, 10)).bytes()),
      refuses("endsInsideCommRate",
              aiffForm().chunk("SSND", ssndTen).chunk("COMM", 18, prefixOf(mono8, 17)).bytes()),
      refuses("noSsnd", aiffForm().chunk("COMM", mono8).bytes()),
      refuses("noComm", aiffForm().chunk("SSND", ssndTen).bytes()),
      refuses("skippedChunkOfSizeMinus8", aiffForm()
                                              .chunk("JUNK", 0xFFFFFFF8, {})
                                              .chunk("COMM", mono8)
                                              .chunk("SSND", ssndTen)
                                              .bytes()),
      refuses("skippedChunkOfSize2To31", aiffForm()
                                             .chunk("JUNK", 0x80000000, {})
                                             .chunk("COMM", mono8)
                                             .chunk("SSND", ssndTen)
                                             .bytes()),
      refuses("commSizePastLargestPosition",
              aiffForm().chunk("SSND", ssndTen).chunk("COMM", 0xFFFFFFF0, mono8).bytes()),
      // Nothing needs to follow COMM when SSND came first.
      accepts("commSizePastEndOfFileAfterSsnd",
              aiffForm().chunk("SSND", ssndTen).chunk("COMM", 0x7FFF0000, mono8).bytes(), 28, 10),
      refuses("emptyFile", {}),
      refuses("formIdOnly", prefixOf(minimal(), 4)),
      refuses("endsInsideFormSize", prefixOf(minimal(), 6)),
      refuses("endsInsideFormType", prefixOf(minimal(), 10)),
      refuses("noChunks", prefixOf(minimal(), 12)),
      // The FORM itself.
      accepts("formSizeZeroAccepted", minimal(0), 54, 10),
      accepts("formSizeLargestAccepted", minimal(0xFFFFFFFF), 54, 10),
      accepts("formSizeTooSmallAccepted", minimal(4), 54, 10),
      refuses("aifcNotRecognised",
              aiffForm("AIFC").chunk("COMM", mono8).chunk("SSND", ssndTen).bytes()),
      refuses("eightSvxNotRecognised",
              aiffForm("8SVX").chunk("COMM", mono8).chunk("SSND", ssndTen).bytes()),
      refuses("lowerCaseFormTypeNotRecognised",
              aiffForm("aiff").chunk("COMM", mono8).chunk("SSND", ssndTen).bytes()),
      refuses("riffNotRecognised",
              [] {
                // Just the first four bytes change. The form type and both chunks stay valid, so
                // the refusal can only come from the leading ID.
                Bytes file = minimal();
                file[0] = 'R', file[1] = 'I', file[2] = 'F', file[3] = 'F';
                return file;
              }()),
      refuses("lowerCaseCommNotFound",
              aiffForm().chunk("comm", mono8).chunk("SSND", ssndTen).bytes()),
  };

  // Channels, sample sizes and rates.
  auto withComm = [](std::string name, const Bytes& comm) {
    // SSND stands at 38 whatever the 18-byte COMM holds, so the offset stays 54. The length stays
    // 10 as well, even where ten bytes are no whole number of frames, as with three channels: the
    // reader does not round it.
    return accepts(std::move(name),
                   aiffForm().chunk("COMM", comm).chunk("SSND", ssndBody(0, 0, tenSamples)).bytes(),
                   54, 10);
  };
  // The row starts with the mono8 expectations, so each field that this COMM changes has to be set
  // before the row is added.
  ReadRow three = withComm("threeChannels", commBody(3, 8, 44100));
  three.channels = 3;
  three.samplesPerSec = 44100;
  rows.push_back(three);
  // The Header test compares blockAlign with the channel count, so 2 is expected here although a
  // sample takes two bytes.
  ReadRow stereo16 = withComm("sixteenBitStereoSwapsBytes", commBody(2, 16, 48000));
  stereo16.channels = 2;
  stereo16.bitsPerSample = 16;
  stereo16.samplesPerSec = 48000;
  // The byte swap stands in place of the sign flip, not beside it: 16-bit samples are signed in
  // the file and in the host's form, and just their byte order differs.
  stereo16.convFlags = ConvByteSwap;
  rows.push_back(stereo16);
  // One channel with 16 bits shows that the flag follows from the sample size and not from the
  // number of channels.
  ReadRow mono16 = withComm("sixteenBitMono", commBody(1, 16, 8000));
  mono16.bitsPerSample = 16;
  mono16.samplesPerSec = 8000;
  mono16.convFlags = ConvByteSwap;
  rows.push_back(mono16);
  // The exponent 0x400D less the bias 16383 is 14, and the mantissa starts with 0xAC44.8, that is
  // 44100.5. Half of it is the rate, 22050.25, so the default expectation of 22050 holds once the
  // fraction is dropped.
  ReadRow fraction = withComm("fractionalRateTruncated",
                              commBody(1, 0, 8, {0x40, 0x0D, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}));
  rows.push_back(fraction);
  // The same number as 22050 with the sign bit set. As a 32-bit unsigned value, -22050 is
  // 4294967296 - 22050 = 4294945246.
  ReadRow negative = withComm("negativeRateLow32Bits",
                              commBody(1, 0, 8, {0xC0, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  negative.samplesPerSec = 4294945246u;
  rows.push_back(negative);
  // An exponent of 0x7FFF with a mantissa of 0x80 and zeros is infinity. The file is still
  // accepted, with a rate of 0.
  ReadRow infinite =
      withComm("infiniteRateZero", commBody(1, 0, 8, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}));
  infinite.samplesPerSec = 0;
  rows.push_back(infinite);
  // The exponent 0x403E less 16383 is 63, so the rate is 2^63, one more than a signed 64-bit
  // integer can hold.
  ReadRow huge =
      withComm("rate2To63Zero", commBody(1, 0, 8, {0x40, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0}));
  huge.samplesPerSec = 0;
  rows.push_back(huge);
  // These sizes lie below, between and above the two that are read, 8 and 16. A reader that
  // rounded 12 up to 16 would fail here. The writer's rows differ on this point: they expect 12
  // and 24 bits to be written as 8.
  for (std::uint16_t size : std::initializer_list<std::uint16_t>{0, 1, 4, 12, 24, 32}) {
    rows.push_back(refuses("sampleSize" + std::to_string(size) + "Refused",
                           aiffForm()
                               .chunk("COMM", commBody(1, size, 22050))
                               .chunk("SSND", ssndBody(0, 0, tenSamples))
                               .bytes()));
  }
  return rows;
}

class AiffRead : public testing::TestWithParam<ReadRow> {};

TEST_P(AiffRead, Header) {
  const ReadRow& row = GetParam();
  const ReadOutcome out = readHeader(row.file);
  // The expected fields of a refused row are just defaults, so comparing them would mean nothing.
  // What the reader leaves in the header on refusal is not fixed by this test.
  if (!row.accepted) {
    EXPECT_EQ(out.result, -1);
    return;
  }
  // An assertion that ends the test, because after a refusal the header may still hold marker
  // bytes and each check below would fail for the same reason.
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.dataOffset, row.dataOffset);
  // The samples can then be read without another seek. When SSND comes first, the reader has gone
  // on to COMM and must seek back to satisfy this.
  EXPECT_EQ(out.position, row.dataOffset) << "the file should stand at the first sample byte";
  EXPECT_EQ(out.header.dataLength, row.dataLength);
  EXPECT_EQ(out.header.channels, row.channels);
  EXPECT_EQ(out.header.blockAlign, row.channels);
  EXPECT_EQ(out.header.bitsPerSample, row.bitsPerSample);
  EXPECT_EQ(out.header.samplesPerSec, row.samplesPerSec);
  EXPECT_EQ(out.convFlags, row.convFlags);
  EXPECT_EQ(out.header.headerLength, 40u);
  EXPECT_EQ(out.header.mediaType, 2u);
  EXPECT_EQ(out.header.formatTag, FormatPcm);
  // Fields that the reader leaves as they were.
  EXPECT_EQ(out.header.contentType, 0xABABABABu);
  EXPECT_EQ(out.header.reserved1, 0xABABABABu);
  EXPECT_EQ(out.header.reserved2, 0xABABABABu);
}

// The row's name replaces the running index in the test name, so a single row can be picked with a
// test filter and keeps its name when rows are added.
INSTANTIATE_TEST_SUITE_P(Aiff, AiffRead, testing::ValuesIn(readRows()),
                         [](const auto& row) { return row.param.name; });

// Every host call on the way to the first sample byte is needed: when any one of them fails or
// comes short, the reader refuses the file rather than describing it from missing bytes.
TEST(AiffReadFaults, EveryFailedOrShortHostCallRefuses) {
  // The two files take the reader along different paths: the first through an odd chunk with its
  // pad byte and then COMM before SSND, the second past SSND to COMM and back. Both have SSND
  // padding to skip.
  const Bytes files[] = {
      aiffForm()
          .chunk("NAME", sequence(5))
          .chunk("COMM", mono8)
          .chunk("SSND", ssndBody(2, 0, tenSamples))
          .bytes(),
      aiffForm().chunk("SSND", ssndBody(2, 0, tenSamples)).chunk("COMM", mono8).bytes(),
  };
  // For each file, a run without faults counts the reader's calls, and then one run per call,
  // target and effect breaks exactly that call. The reader makes the same calls up to the broken
  // one, so the counts from the first run are valid for the rest.
  for (const Bytes& file : files) {
    // Sets the counters to zero, so that the run on the next line is all they count.
    faults::disarm();
    ASSERT_EQ(readHeader(file).result, 0);
    // readHeader's own position query after the reader is the last seek counted.
    const std::uint32_t reads = faults::calls(faults::Target::Read);
    // Arming the query's number as well would leave the reader undisturbed; its result would be 0
    // and the check for -1 would fail.
    const std::uint32_t seeks = faults::calls(faults::Target::Seek) - 1;
    // With a count of zero the loops below would not run, and the test would pass without having
    // broken any call.
    ASSERT_GT(reads, 0u);
    ASSERT_GT(seeks, 0u);
    for (auto target : {faults::Target::Read, faults::Target::Seek}) {
      const std::uint32_t count = target == faults::Target::Read ? reads : seeks;
      // Short makes a read move fewer bytes than asked for. A seek has no short form, so there it
      // fails just as with Fail.
      for (auto effect : {faults::Effect::Fail, faults::Effect::Short}) {
        // Call numbers start at 1, hence the inclusive upper bound.
        for (std::uint32_t nth = 1; nth <= count; ++nth) {
          faults::arm(target, nth, effect);
          const ReadOutcome out = readHeader(file);
          // Has to be asked before the plan is removed. It proves that the nth call took place, so
          // that the refusal can be put down to the fault.
          const bool fired = faults::fired();
          faults::disarm();
          EXPECT_TRUE(fired);
          EXPECT_EQ(out.result, -1) << (target == faults::Target::Read ? "read " : "seek ") << nth
                                    << (effect == faults::Effect::Fail ? " failed" : " short");
        }
      }
    }
  }
  // Leaves neither a plan nor counts behind for a later test on this thread.
  faults::disarm();
}

// What the writer returned, the whole content of the file afterwards, and the error left in the
// info structure.
struct WriteOutcome {
  std::int32_t result = 0;
  Bytes bytes;
  std::int32_t error = 0;
};

// Runs the writer on an empty file in memory. It returns refusals and errors as they are, for the
// caller to judge.
WriteOutcome writeHeader(const AudioHeader& header) {
  auto memory = std::make_shared<MemoryFile>();
  HostFile* file = hostOpenMemory(memory, StorageMode::Create);
  AiffHandler handler = makeHandler();
  HostIoInfo info{};
  // Starts from a known state, so that ErrNone afterwards means the writer reported nothing and
  // any other value came from the writer.
  HostIOProc::reportError(&info, ErrNone);
  WriteOutcome out;
  out.result = handler.writeFormatHeader(&info, header, file);
  out.error = hostLastError(&info);
  hostReleaseFile(file);
  // The shared pointer held here keeps the memory alive after the file is released, so the bytes
  // can be taken once the host is done with it.
  out.bytes = memory->bytes();
  return out;
}

// The frame size is passed in and not worked out from channels and bits, so a row can give values
// that do not agree, such as one channel with a blockAlign of 0xFFFF. Note the order: blockAlign
// comes before bits.
AudioHeader pcmHeader(std::uint16_t channels, std::uint32_t rate, std::uint32_t dataLength,
                      std::uint16_t blockAlign, std::uint16_t bits = 8) {
  return testfiles::audioHeader({.channels = channels,
                                 .samplesPerSec = rate,
                                 .blockAlign = blockAlign,
                                 .bitsPerSample = bits,
                                 .dataLength = dataLength});
}

// 22050 is 1.0101100010001 in binary times 2^14: the exponent is 16383 + 14 = 0x400D and the
// mantissa, with its leading 1 stored, starts with 0xAC44. Twice the rate has the same mantissa
// and an exponent one higher. Both constants are written out, so the rows that use them do not
// rest on rateToExtended80.
constexpr Extended80 rate22050 = {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
constexpr Extended80 rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// Spelled out byte by byte, without the writtenHeader helper, so a mistake shared by helper and
// writer would show. For 1000 data bytes the FORM size is 1000 + 46 = 0x416, the frame count 1000
// = 0x3E8 and the SSND size 1000 + 8 = 0x3F0.
TEST(AiffWrite, MonoExampleHeaderBytes) {
  const WriteOutcome out = writeHeader(pcmHeader(1, 22050, 1000, 1));
  const Bytes expected = {
      0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x04, 0x16, 0x41, 0x49, 0x46, 0x46, 0x43, 0x4F,
      0x4D, 0x4D, 0x00, 0x00, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x08,
      0x40, 0x0D, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x53, 0x4E, 0x44,
      0x00, 0x00, 0x03, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
  };
  EXPECT_EQ(out.result, 54);
  EXPECT_EQ(hex(out.bytes), hex(expected));
  EXPECT_EQ(out.error, ErrNone);
}

struct WriteRow {
  // Points to a string literal, so copies of the row can share it; the suite's name function makes
  // a string of it.
  const char* name;
  AudioHeader header;
  Bytes expected;
};

void PrintTo(const WriteRow& row, std::ostream* os) {
  *os << row.name;
}

// In the expected headers the FORM size is the data length plus 46 (the 54 bytes less the first
// 8), the SSND size is the length plus 8, and the frame count is the length divided by the
// channels. An odd stereo length of 1001 gives 500 frames while the sizes, 1047 and 1009, keep the
// last byte. Zero channels must give zero frames and not a division by zero.
std::vector<WriteRow> writeRows() {
  AudioHeader muLaw = pcmHeader(1, 8000, 100, 1);
  // The header has no field for the format tag, so this row expects the same bytes as for linear
  // samples with the same values.
  muLaw.formatTag = FormatMuLaw;
  // In the wrapping row, 0xFFFFFFF0 + 46 passes 2^32 and leaves 0x1E, while adding 8 gives
  // 0xFFFFFFF8 and still fits. The largest rate, 2^32 - 1, needs the exponent 16383 + 31 = 0x401E
  // and 32 mantissa bits set.
  return {
      {"stereoExample", pcmHeader(2, 44100, 4000, 2),
       writtenHeader(4046, 2, 2000, rate44100, 4008, 2)},
      {"oddStereoLengthDropsRemainder", pcmHeader(2, 22050, 1001, 2),
       writtenHeader(1047, 2, 500, rate22050, 1009, 2)},
      {"zeroChannelsWritesNoFrames", pcmHeader(0, 22050, 1000, 0),
       writtenHeader(1046, 0, 0, rate22050, 1008, 0)},
      {"twelveBitWrittenAsEight", pcmHeader(1, 22050, 10, 1, 12),
       writtenHeader(56, 1, 10, rate22050, 18, 1)},
      {"twentyFourBitWrittenAsEight", pcmHeader(1, 22050, 10, 1, 24),
       writtenHeader(56, 1, 10, rate22050, 18, 1)},
      {"muLawTagWrittenAsLinear", muLaw,
       writtenHeader(146, 1, 100, rateToExtended80(8000), 108, 1)},
      {"sixChannelsBlockSizeFromBlockAlign", pcmHeader(6, 48000, 600, 6),
       writtenHeader(646, 6, 100, rateToExtended80(48000), 608, 6)},
      {"blockAlignWidened", pcmHeader(1, 22050, 0, 0xFFFF),
       writtenHeader(46, 1, 0, rate22050, 8, 0xFFFF)},
      {"lengthsWrapModulo2To32", pcmHeader(1, 22050, 0xFFFFFFF0u, 1),
       writtenHeader(0x1E, 1, 0xFFFFFFF0u, rate22050, 0xFFFFFFF8u, 1)},
      {"zeroRate", pcmHeader(1, 0, 0, 1), writtenHeader(46, 1, 0, Extended80{}, 8, 1)},
      {"largestRate", pcmHeader(1, 0xFFFFFFFFu, 0, 1),
       writtenHeader(46, 1, 0, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 8, 1)},
  };
}

class AiffWriteRows : public testing::TestWithParam<WriteRow> {};

TEST_P(AiffWriteRows, HeaderBytes) {
  const WriteOutcome out = writeHeader(GetParam().header);
  EXPECT_EQ(out.result, 54);
  // Compared as hex text, so a failure shows the two headers in a readable form.
  EXPECT_EQ(hex(out.bytes), hex(GetParam().expected));
  EXPECT_EQ(out.error, ErrNone);
}

INSTANTIATE_TEST_SUITE_P(Aiff, AiffWriteRows, testing::ValuesIn(writeRows()),
                         [](const auto& row) { return std::string(row.param.name); });

// The reader takes 16-bit files but the writer does not. The refusal has to come before the first
// write, or the file would be left with part of a header.
TEST(AiffWrite, SixteenBitRefusedAndNothingWritten) {
  for (std::uint16_t channels : std::initializer_list<std::uint16_t>{1, 2}) {
    const WriteOutcome out = writeHeader(pcmHeader(channels, 44100, 100, channels, 16));
    EXPECT_EQ(out.result, -1);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(out.error, ErrFormatNotWritable);
  }
}

TEST(AiffWrite, ShortWritePassedBack) {
  auto memory = std::make_shared<MemoryFile>();
  HostFile* file = hostOpenMemory(memory, StorageMode::Create);
  AiffHandler handler = makeHandler();
  HostIoInfo info{};
  // Half of what the first write asks for gets through, so the writer gets back a count that is
  // neither complete nor a failure.
  faults::arm(faults::Target::Write, 1, faults::Effect::Short);
  const std::int32_t result = handler.writeFormatHeader(&info, pcmHeader(1, 8000, 0, 1), file);
  // Removes the plan before the checks, so that it cannot stay armed for whatever runs next on
  // this thread.
  faults::disarm();
  hostReleaseFile(file);
  // The writer has to hand on the count it got: above 0 sets it apart from the failure value -1,
  // below 54 from a full header. The caller can then tell that the header is incomplete.
  EXPECT_GT(result, 0);
  EXPECT_LT(result, 54);
}

TEST(AiffWrite, NewFileDefaultHeader) {
  AiffHandler handler = makeHandler();
  AudioHeader header;
  // Fills the header with a marker, so that the zeros expected below prove that defaultHeader set
  // these fields itself.
  std::memset(&header, 0xCD, sizeof header);
  EXPECT_EQ(handler.defaultHeader(header), 40);
  EXPECT_EQ(header.headerLength, 0u);
  EXPECT_EQ(header.contentType, 0u);
  EXPECT_EQ(header.mediaType, 0u);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.samplesPerSec, 22050u);
  EXPECT_EQ(header.avgBytesPerSec, 22050u);
  // Not the size of a mono 8-bit frame, which is 1. The value passes unchanged into SSND's
  // blockSize, as the header written below shows with its final 4.
  EXPECT_EQ(header.blockAlign, 4);
  EXPECT_EQ(header.bitsPerSample, 8);
  EXPECT_EQ(header.reserved1, 0u);
  EXPECT_EQ(header.dataLength, 0u);
  EXPECT_EQ(header.reserved2, 0u);

  // The default header must be writable as it stands: no data yet, so the sizes are 46 and 8 and
  // the frame count is 0.
  const WriteOutcome out = writeHeader(header);
  EXPECT_EQ(out.result, 54);
  EXPECT_EQ(hex(out.bytes), hex(writtenHeader(46, 1, 0, rate22050, 8, 4)));
  // The size the handler announces has to equal what the writer really puts out, or samples placed
  // by it would not follow the header directly.
  EXPECT_EQ(handler.formatHeaderSize(), 54);
}

// Neither the sample size nor the format tag changes the flag, unlike in the reader, which asks
// for a byte swap at 16 bits. Flipping the top bit of a byte undoes itself, so the same flag
// serves in both directions: 0x80 becomes 0x00 and back.
TEST(AiffWrite, ConversionIsAlwaysSignFlip) {
  AiffHandler handler = makeHandler();
  for (std::uint16_t bits : std::initializer_list<std::uint16_t>{8, 12, 16, 24}) {
    EXPECT_EQ(handler.conversionFlags(pcmHeader(2, 8000, 0, 2, bits)), ConvSignFlip);
  }
  AudioHeader muLaw = pcmHeader(1, 8000, 0, 1);
  muLaw.formatTag = FormatMuLaw;
  EXPECT_EQ(handler.conversionFlags(muLaw), ConvSignFlip);
}

// What the writer describes, the reader reads back, with the samples right after the header.
TEST(AiffWrite, ReaderReadsWhatWriterWrote) {
  // 96000 does not fit in 16 bits, and 1 is the smallest rate above zero, with an exponent of
  // exactly 16383.
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 1u}) {
    for (std::uint16_t channels : std::initializer_list<std::uint16_t>{1, 2, 3}) {
      // Thirty frames of one byte per channel: 30, 60 or 90 bytes, an even number each time, so
      // the chunk needs no pad byte after the samples.
      const std::uint32_t length = 30u * channels;
      WriteOutcome out = writeHeader(pcmHeader(channels, rate, length, channels));
      ASSERT_EQ(out.result, 54);
      // Adds the samples that the header has already declared, so the file really holds the length
      // it names.
      append(out.bytes, sequence(length));
      const ReadOutcome back = readHeader(out.bytes);
      ASSERT_EQ(back.result, 0) << rate << " Hz, " << channels << " channels";
      EXPECT_EQ(back.dataOffset, 54);
      EXPECT_EQ(back.header.samplesPerSec, rate);
      EXPECT_EQ(back.header.channels, channels);
      EXPECT_EQ(back.header.bitsPerSample, 8);
      EXPECT_EQ(back.header.dataLength, length);
      EXPECT_EQ(back.convFlags, ConvSignFlip);
    }
  }
}

}  // namespace
}  // namespace audioprocs

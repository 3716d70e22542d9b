// The chunk walk on in-memory files: what it reports, where it leaves the file, and that it ends
// on every input.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audioprocs/Formats.h"
#include "audioprocs/testing/FaultInjection.h"
#include "audioprocs/HostServices.h"
#include "common/ChunkBuilder.h"
#include "core/ByteOrder.h"
#include "formats/ChunkWalk.h"

namespace audioprocs {
namespace {

using chunktest::Bytes;
using chunktest::ChunkBuilder;
using chunktest::ramp;

// Checks findChunk and endOfChunk against chunk streams built in memory. walk() opens the bytes
// through the host layer, places the file at start, runs one search for a wanted and an other ID,
// and keeps both the result and the place where the file then stands. The table rows fix these for
// well-formed, truncated and oversized chunks. Later tests chain searches over one file, make
// single host calls fail, and feed pseudo-random streams while counting the host calls.
constexpr std::int32_t NotWritten = -12345;
constexpr std::int32_t MaxPosition = std::numeric_limits<std::int32_t>::max();

// An in-memory file holding bytes, positioned at start.
class WalkFile {
 public:
  explicit WalkFile(const Bytes& bytes, std::int32_t start = 0)
      : file_(hostOpenMemory(std::make_shared<MemoryFile>(bytes), StorageMode::Read)) {
    if (start != 0) hostSeek(file_, start, SeekFromStart);
  }
  ~WalkFile() { hostReleaseFile(file_); }
  // A copy would share the handle and release it a second time, so copying is ruled out.
  WalkFile(const WalkFile&) = delete;
  WalkFile& operator=(const WalkFile&) = delete;

  HostFile* get() const { return file_; }
  // Asking for the position is itself a host call, a seek of 0 bytes from the current place. The
  // file does not move, but the fault counters count a seek.
  std::int32_t position() const { return hostSeek(file_, 0, SeekFromCurrent); }

 private:
  HostFile* file_;
};

struct WalkOutcome {
  std::optional<Chunk> chunk;
  std::int32_t finalPosition = 0;
};

// start has two uses that must agree: the file is placed there, and findChunk counts positions
// from it. With start 12, a DESC header at 12 gives the body position 20, measured from the
// beginning of the file and not from start.
WalkOutcome walk(const Bytes& bytes, const char (&wanted)[5], const char (&other)[5],
                 std::int32_t start = 0) {
  WalkFile file(bytes, start);
  WalkOutcome out;
  out.chunk = findChunk(file.get(), {fourCCOf(wanted), fourCCOf(other)}, start);
  out.finalPosition = file.position();
  return out;
}

// One row: a file, the walk's start, and all that the walk should leave behind. The other
// chunk's position is what the walk reports on success; a failure reports nothing.
struct WalkCase {
  std::string name;
  std::function<Bytes()> build;
  std::int32_t start;
  std::int32_t result;         // 0: the wanted chunk is found; -1: nothing
  std::uint32_t found;         // 1 on success
  std::uint32_t otherSeen;     // 1: an other chunk was passed on the way
  std::int32_t otherPosition;  // its body position; NotWritten when none was passed
  std::uint32_t chunkSize;     // checked on success only
  // Checked for failures too: the wanted chunk's body on success, otherwise the place where
  // reading or seeking stopped.
  std::int32_t finalPosition;
};

// Wanted "DATA", other "DESC" in every row.
std::vector<WalkCase> walkCases() {
  // Positions add up by 8 bytes for a header, then the body, then one pad byte after an odd body.
  // In OtherTwiceLaterOneIsReported the DESC chunks take 0 to 10 and 10 to 22, so the later body
  // is at 18 and DATA's body at 30. A size near 2^32 matters only for a chunk to be skipped: read
  // as signed, 0xFFFFFFF8 is -8, which would lead from 8 back to the same header and repeat for
  // ever. A wanted chunk is not skipped, so its size is reported untouched.
  return {
      {"WantedFirstReadsOnlyItsHeader",
       [] { return ChunkBuilder().chunk("DATA", ramp(6)).bytes(); }, 0, 0, 1, 0, NotWritten, 6, 8},
      {"OtherBeforeWantedIsNoted",
       [] { return ChunkBuilder().chunk("DESC", ramp(4)).chunk("DATA", ramp(2)).bytes(); }, 0, 0, 1,
       1, 8, 2, 20},
      {"OtherAfterSeveralUnknownChunks",
       [] {
         return ChunkBuilder()
             .chunk("NAME", ramp(3))
             .chunk("ANNO", ramp(10))
             .chunk("(c) ", ramp(1))
             .chunk("DESC", ramp(2))
             .chunk("DATA", ramp(2))
             .bytes();
       },
       // NAME 8+3+1, ANNO 8+10, "(c) " 8+1+1: DESC's header at 40, its body at 48.
       0, 0, 1, 1, 48, 2, 58},
      {"OtherTwiceLaterOneIsReported",
       [] {
         return ChunkBuilder()
             .chunk("DESC", ramp(2))
             .chunk("DESC", ramp(4))
             .chunk("DATA", ramp(1))
             .bytes();
       },
       0, 0, 1, 1, 18, 1, 30},
      {"OddSkippedChunkPassesItsPadByte",
       [] { return ChunkBuilder().chunk("NAME", ramp(5)).chunk("DATA", ramp(5)).bytes(); }, 0, 0, 1,
       0, NotWritten, 5, 22},
      {"EmptySkippedChunkIsPassedAtOnce",
       [] { return ChunkBuilder().chunk("NAME", {}).chunk("DATA", {}).bytes(); }, 0, 0, 1, 0,
       NotWritten, 0, 16},
      {"IdsThatAreNotLettersAreSkipped",
       [] {
         // An ID is four bytes of any value: a zero byte does not end it, and four spaces are an
         // ID like any other. The two chunks end at 10 and 18, so DATA's body is at 26.
         return ChunkBuilder()
             .id("\x00\x01\xFF\x7F")
             .be32(2)
             .raw(ramp(2))
             .id("    ")
             .be32(0)
             .chunk("DATA", ramp(3))
             .bytes();
       },
       0, 0, 1, 0, NotWritten, 3, 26},
      {"IdsCompareWithLetterCase",
       [] { return ChunkBuilder().chunk("data", ramp(2)).chunk("DATA", ramp(2)).bytes(); }, 0, 0, 1,
       0, NotWritten, 2, 18},
      {"WalkFromInsideTheFormCountsFromTheStart",
       [] { return ChunkBuilder().form("TEST").chunk("DESC", ramp(20)).chunk("DATA", {}).bytes(); },
       12, 0, 1, 1, 20, 0, 48},
      {"ChunksPastTheFormAreWalkedToo",
       [] {
         // The form declares 4 bytes, enough for its type only, so NAME at 12 already lies outside
         // it. The walk goes on regardless: NAME ends at 22 and DATA's body starts at 30.
         return ChunkBuilder()
             .form("TEST", 4)
             .chunk("NAME", ramp(2))
             .chunk("DATA", ramp(1))
             .bytes();
       },
       12, 0, 1, 0, NotWritten, 1, 30},
      {"WantedSizeReportedAsDeclaredEvenHuge",
       [] { return ChunkBuilder().chunk("DATA", 0xFFFFFFFFu, ramp(4)).bytes(); }, 0, 0, 1, 0,
       NotWritten, 0xFFFFFFFFu, 8},
      {"WantedSizeMinusEightReportedAsDeclared",
       [] { return ChunkBuilder().chunk("DATA", 0xFFFFFFF8u, {}).bytes(); }, 0, 0, 1, 0, NotWritten,
       0xFFFFFFF8u, 8},
      {"WantedOddSizeHasNoPadCounted",
       [] { return ChunkBuilder().chunk("DATA", 7, ramp(7)).bytes(); }, 0, 0, 1, 0, NotWritten, 7,
       8},

      // Failures: nothing is reported, and the file stands where the walk stopped.
      {"EmptyFileFails", [] { return Bytes{}; }, 0, -1, 0, 0, NotWritten, 0, 0},
      {"NoWantedChunkFailsAtTheEnd",
       [] { return ChunkBuilder().chunk("DESC", ramp(2)).chunk("NAME", ramp(2)).bytes(); }, 0, -1,
       0, 1, 8, 0, 20},
      {"FileEndsInsideAnId",
       [] {
         return ChunkBuilder().chunk("NAME", ramp(2)).raw({'D', 'A'}).bytes();
       },
       0, -1, 0, 0, NotWritten, 0, 12},
      {"FileEndsInsideTheWantedSize",
       [] {
         // The ID matches, but a chunk without its whole size is not reported: 4 bytes of ID and 2
         // of size leave the file at 6.
         return ChunkBuilder().id("DATA").raw({0, 0}).bytes();
       },
       0, -1, 0, 0, NotWritten, 0, 6},
      {"SkippedChunkRunsPastTheEnd",
       [] { return ChunkBuilder().chunk("NAME", 100, ramp(10)).bytes(); }, 0, -1, 0, 0, NotWritten,
       0, 108},
      {"SkippedSizeMinusEightEnds",
       [] { return ChunkBuilder().chunk("NAME", 0xFFFFFFF8u, {}).chunk("DATA", {}).bytes(); }, 0,
       -1, 0, 0, NotWritten, 0, 8},
      {"SkippedSizeTwoToTheThirtyFirstFails",
       [] { return ChunkBuilder().chunk("NAME", 0x80000000u, {}).chunk("DATA", {}).bytes(); }, 0,
       -1, 0, 0, NotWritten, 0, 8},
      {"SkippedSizeAllOnesFails",
       [] { return ChunkBuilder().chunk("NAME", 0xFFFFFFFFu, {}).chunk("DATA", {}).bytes(); }, 0,
       -1, 0, 0, NotWritten, 0, 8},
      {"SkippedOtherWithNegativeSizeKeepsItsPosition",
       [] { return ChunkBuilder().chunk("DESC", 0xFFFFFFF8u, {}).chunk("DATA", {}).bytes(); }, 0,
       -1, 0, 1, 8, 0, 8},
      // 8 + 0x7FFFFFF7 + pad is 2^31: the next header would lie past the last position.
      {"PadByteCarriesPastTheLastPosition",
       [] { return ChunkBuilder().chunk("NAME", 0x7FFFFFF7u, {}).bytes(); }, 0, -1, 0, 0,
       NotWritten, 0, 8},
      // 8 + 0x7FFFFFF6 is 2^31-2: a position a file can name, so the walk seeks there and the
      // read that follows comes back empty.
      {"LargestPassableChunkIsSeekedOver",
       [] { return ChunkBuilder().chunk("NAME", 0x7FFFFFF6u, {}).bytes(); }, 0, -1, 0, 0,
       NotWritten, 0, 0x7FFFFFFE},
      {"StartNearTheLastPositionLimitsTheSkip",
       [] {
         return ChunkBuilder()
             .form("TEST")
             .chunk("NAME", 0x7FFFFFEAu, {})
             .chunk("DATA", {})
             .bytes();
       },
       // 12 + 8 + 0x7FFFFFEA = 2^31 - 2 is reachable; 0x7FFFFFEC would not be.
       12, -1, 0, 0, NotWritten, 0, 0x7FFFFFFE},
      {"StartPastTheLastHeaderPositionFails", [] { return ChunkBuilder().form("TEST", 4).bytes(); },
       12, -1, 0, 0, NotWritten, 0, 12},
  };
}

class WalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTable, LeavesWhatTheRowSays) {
  const WalkCase& row = GetParam();
  WalkOutcome out = walk(row.build(), "DATA", "DESC", row.start);
  EXPECT_EQ(out.chunk.has_value(), row.result == 0);
  EXPECT_EQ(out.chunk.has_value(), row.found == 1);
  // A failed walk gives no chunk to compare, so in those rows otherSeen, otherPosition and
  // chunkSize only describe the file; the missing result and the final position are what is
  // tested.
  if (out.chunk) {
    EXPECT_EQ(out.chunk->otherBody.has_value(), row.otherSeen == 1);
    // NotWritten stands for an empty optional; being negative, it cannot be mistaken for a body
    // position.
    EXPECT_EQ(out.chunk->otherBody.value_or(NotWritten), row.otherPosition);
    EXPECT_EQ(out.chunk->size, row.chunkSize);
  }
  EXPECT_EQ(out.finalPosition, row.finalPosition);
}

INSTANTIATE_TEST_SUITE_P(ChunkWalk, WalkTable, ::testing::ValuesIn(walkCases()),
                         [](const auto& row) { return row.param.name; });

// When both IDs are the same, a match counts as the wanted chunk and ends the walk. NAME takes 0
// to 10, so BODY's body is at 18.
TEST(ChunkWalk, EqualIdsNeverNoteTheOtherPosition) {
  Bytes bytes = ChunkBuilder().chunk("NAME", ramp(2)).chunk("BODY", ramp(2)).bytes();
  WalkOutcome out = walk(bytes, "BODY", "BODY");
  ASSERT_TRUE(out.chunk);
  EXPECT_FALSE(out.chunk->otherBody);
  EXPECT_EQ(out.finalPosition, 18);
}

// A walk that goes on from where an earlier one stopped reports what it found itself: the other
// chunk that the first walk passed is not reported again, and a later one is.
TEST(ChunkWalk, AWalkFromWhereTheLastStoppedReportsOnlyItsOwnChunks) {
  Bytes bytes = ChunkBuilder()
                    .chunk("DESC", ramp(2))
                    .chunk("DATA", ramp(2))
                    .chunk("NAME", ramp(3))
                    .chunk("DATA", ramp(4))
                    .chunk("DESC", ramp(1))
                    .chunk("DATA", ramp(5))
                    .bytes();
  // The chunks begin at 0, 10, 20, 32, 44 and 54. NAME's odd body has its pad byte at 31, and that
  // of the second DESC is at 53.
  WalkFile file(bytes);
  const ChunkSearch search{fourCCOf("DATA"), fourCCOf("DESC")};
  const std::optional<Chunk> first = findChunk(file.get(), search, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->otherBody, std::optional<std::int32_t>(8));
  EXPECT_EQ(first->size, 2u);
  // The first walk leaves the file at 18, DATA's body. The test moves it past the two body bytes
  // to the next header, and passes the same 20 as the start of the second walk.
  ASSERT_EQ(hostSeek(file.get(), 20, SeekFromStart), 20);
  const std::optional<Chunk> second = findChunk(file.get(), search, 20);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->otherBody) << "nothing carried over from the first walk";
  EXPECT_EQ(second->size, 4u);
  EXPECT_EQ(file.position(), 40);
  ASSERT_EQ(hostSeek(file.get(), 44, SeekFromStart), 44);
  const std::optional<Chunk> third = findChunk(file.get(), search, 44);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->otherBody, std::optional<std::int32_t>(52));
  EXPECT_EQ(third->size, 5u);
  EXPECT_EQ(file.position(), 62);
}

TEST(ChunkWalk, NegativeStartPositionFails) {
  Bytes bytes = ChunkBuilder().chunk("DATA", ramp(2)).bytes();
  WalkFile file(bytes);
  faults::disarm();
  EXPECT_FALSE(findChunk(file.get(), {fourCCOf("DATA"), fourCCOf("DESC")}, -1));
  // Checked before position(), whose own seek would be counted.
  EXPECT_EQ(faults::calls(faults::Target::AnyCall), 0u) << "no host call";
  EXPECT_EQ(file.position(), 0);
}

// Host failures: each read and the seek of a walk over NAME then DATA.
struct HostFaultCase {
  std::string name;
  faults::Target target;
  // Counted from 1 for each target. NAME and DATA each take one read for the ID and one for the
  // size, so reads 3 and 4 belong to DATA, and seek 1 is the skip over NAME's body.
  std::uint32_t nth;
  faults::Effect effect;
};

class WalkHostFaults : public ::testing::TestWithParam<HostFaultCase> {
 protected:
  // An armed fault could hit the tests that follow, so it is cleared here even when a check has
  // failed.
  void TearDown() override { faults::disarm(); }
};

TEST_P(WalkHostFaults, FailTheWalk) {
  const HostFaultCase& row = GetParam();
  Bytes bytes = ChunkBuilder().chunk("NAME", ramp(4)).chunk("DATA", ramp(2)).bytes();
  // The file is opened before the fault is armed, so the count begins with the walk's own calls.
  WalkFile file(bytes);
  faults::arm(row.target, row.nth, row.effect);
  EXPECT_FALSE(findChunk(file.get(), {fourCCOf("DATA"), fourCCOf("DESC")}, 0));
  // Without this, a walk that failed for another reason before reaching the chosen call would pass
  // too.
  EXPECT_TRUE(faults::fired());
}

INSTANTIATE_TEST_SUITE_P(
    ChunkWalk, WalkHostFaults,
    ::testing::Values(
        HostFaultCase{"FirstIdReadFails", faults::Target::Read, 1, faults::Effect::Fail},
        HostFaultCase{"FirstSizeReadComesShort", faults::Target::Read, 2, faults::Effect::Short},
        HostFaultCase{"SkipSeekFails", faults::Target::Seek, 1, faults::Effect::Fail},
        HostFaultCase{"WantedIdReadComesShort", faults::Target::Read, 3, faults::Effect::Short},
        HostFaultCase{"WantedSizeReadFails", faults::Target::Read, 4, faults::Effect::Fail}),
    [](const auto& row) { return row.param.name; });

TEST(ChunkWalk, EndsOnArbitraryBytes) {
  // Random chunk streams with sizes drawn around the troublesome values: every walk ends, and
  // the number of host calls stays within what the file's length allows (each chunk passed
  // moves the walk at least 8 bytes on).
  std::mt19937 random(20260101);
  // The limits as seen from the first chunk, whose body is at 8: 0x7FFFFFF6 can still be passed,
  // 0x7FFFFFF7 cannot because of its pad byte, and from 0x80000000 on the values are negative when
  // read as signed.
  const std::uint32_t sizes[] = {0,           1,           2,           7,           8,
                                 0x7FFFFFF6u, 0x7FFFFFF7u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u,
                                 0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFFu};
  const char* ids[] = {"DESC", "NAME", "DATA", "\xFF\xFF\xFF\xFF"};
  for (int round = 0; round < 500; ++round) {
    ChunkBuilder builder;
    const int chunks = static_cast<int>(random() % 6);
    for (int i = 0; i < chunks; ++i) {
      // Index 2 is DATA and must stay so. A third of the draws take it outright and a quarter of
      // the rest reach it too, so about half of the chunks are wanted ones: 1/3 + 2/3 * 1/4.
      const char* id = ids[random() % 3 == 0 ? 2 : random() % 4];
      for (int c = 0; c < 4; ++c) builder.u8(static_cast<std::uint8_t>(id[c]));
      builder.be32(random() % 2 ? sizes[random() % std::size(sizes)]
                                : static_cast<std::uint32_t>(random()));
      // The body is 0 to 11 bytes long whatever size was declared, so a skip may land inside a
      // body, inside a header or past the end.
      builder.raw(ramp(random() % 12));
    }
    Bytes bytes = builder.bytes();
    faults::disarm();
    WalkOutcome out = walk(bytes, "DATA", "DESC");
    const std::uint32_t calls =
        faults::calls(faults::Target::Read) + faults::calls(faults::Target::Seek);
    // Passing a chunk takes two reads and a seek. The 2 added to the chunk count leaves room for
    // the header where the walk stops and for the position query in walk(), which is counted too;
    // an empty stream is allowed 3 * 2 = 6 calls.
    EXPECT_LE(calls, 3 * (bytes.size() / 8 + 2)) << "round " << round;
    if (out.chunk) {
      EXPECT_GE(out.finalPosition, 8);
    }
  }
}

struct EndCase {
  std::string name;
  std::int32_t bodyStart;
  std::uint32_t size;
  std::int32_t end;
};

class EndOfChunkTable : public ::testing::TestWithParam<EndCase> {};

// The end is bodyStart + size, plus 1 when the size is odd: 20 + 5 + 1 = 26. A sum past 2^31 - 1
// gives -1 and must not wrap: 0x7FFFFFFF from 0 still fits, but its pad byte makes it 2^31.
TEST_P(EndOfChunkTable, GivesThePositionAfterBodyAndPad) {
  const EndCase& row = GetParam();
  EXPECT_EQ(endOfChunk(row.bodyStart, row.size), row.end);
}

INSTANTIATE_TEST_SUITE_P(
    ChunkWalk, EndOfChunkTable,
    ::testing::Values(EndCase{"EvenSize", 20, 20, 40}, EndCase{"OddSizeAddsThePad", 20, 5, 26},
                      EndCase{"EmptyBody", 12, 0, 12},
                      EndCase{"ReachesTheLastPosition", 1, 0x7FFFFFFEu, MaxPosition},
                      EndCase{"PadCarriesPastTheLastPosition", 0, 0x7FFFFFFFu, -1},
                      EndCase{"SizeBeyondTwoToTheThirtyFirst", 0, 0x80000000u, -1},
                      EndCase{"SizeAllOnes", 8, 0xFFFFFFFFu, -1},
                      EndCase{"NegativeBodyStart", -1, 0, -1}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace audioprocs

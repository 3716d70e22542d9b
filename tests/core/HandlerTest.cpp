// The common handler through the host's message path: a linked entry point over the test format,
// files in memory, and the host's fault injection for storage, reads, writes and seeks that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "G711Reference.h"
#include "TestFormat.h"
#include "audioprocs/Application.h"
#include "audioprocs/testing/FaultInjection.h"
#include "audioprocs/testing/FrameworkStats.h"
#include "audioprocs/HostErrors.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"

namespace audioprocs {
namespace {

using namespace testformat;
using Bytes = std::vector<std::uint8_t>;
using faults::Effect;
using faults::Target;

// The two ends of the signed 32-bit position range, used as seek offsets and data ends. Adding
// MaxPos to any position above zero no longer fits 32 bits, so arithmetic that wrapped would turn
// a far forward seek into a negative target and show up as a refusal instead of a clamp.
constexpr std::int32_t MaxPos = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MinPos = std::numeric_limits<std::int32_t>::min();
// Buffers are filled with this value before a call, so that a byte the handler should have left
// alone can be told from one it wrote. None of the expected sample values in the tables equals it.
constexpr std::uint8_t Sentinel = 0xEE;

// Fixture for a linked entry point over the test format. A test sets knobs to decide what the
// format's reader and writer answer, drives the file through the module, then checks three places:
// seen for what the format was asked, rec() for the handler's record, and memory for the bytes
// that reached the file.
class CommonHandler : public ::testing::Test {
 protected:
  // knobs, seen and the fault injection are global and outlive a test, so they are reset before
  // the module is built. The open-file count is taken last and serves as a baseline: tests compare
  // against openBefore instead of expecting an absolute number.
  void SetUp() override {
    knobs = Knobs{};
    seen = Seen{};
    faults::disarm();
    module = makeModule();
    openBefore = hostOpenFileCount();
  }
  // A failed ASSERT returns from the test at once, possibly with a fault still armed. Disarming
  // here keeps that fault from firing in whatever runs next.
  void TearDown() override { faults::disarm(); }

  // Opens an existing file holding bytes; the reader's answers come from knobs.
  std::unique_ptr<AudioFile> openExisting(Bytes bytes, AccessMode mode = AccessMode::ReadWrite) {
    // The fixture keeps its own share of the memory file, so a test can compare or replace the
    // bytes while the file is open. A failed open is only an EXPECT here because the function has
    // to return a value; callers assert the returned pointer before they use it.
    memory = std::make_shared<MemoryFile>(std::move(bytes));
    Failure failure;
    auto file = module->open(0, FileSource::inMemory(memory), mode, failure);
    EXPECT_TRUE(file) << failure.message;
    return file;
  }
  // A PCM file of the test format with its samples at knobs.dataOffset.
  std::unique_ptr<AudioFile> openSamples(const Bytes& samples, std::uint32_t flags,
                                         std::uint32_t dataLength = 0) {
    // Overwrites knobs.convFlags and knobs.readHeader, while knobs.dataOffset is taken as it
    // stands and must be set beforehand. A dataLength of 0 means "declare as many bytes as there
    // are samples", so a declared length of zero in front of real samples cannot be asked for
    // through this helper.
    knobs.convFlags = flags;
    knobs.readHeader =
        pcmHeader(8, 1, 8000, dataLength ? dataLength : static_cast<std::uint32_t>(samples.size()));
    return openExisting(makeFile(knobs.dataOffset, samples));
  }
  std::unique_ptr<AudioFile> create() {
    // The file starts with two bytes of old content. The test of a new file compares the whole
    // content afterwards, so leftovers from before the create would be noticed.
    memory = std::make_shared<MemoryFile>(Bytes{0x55, 0x55});
    Failure failure;
    auto file = module->open(0, FileSource::inMemory(memory), AccessMode::Create, failure);
    EXPECT_TRUE(file) << failure.message;
    return file;
  }

  // An open through the raw message: its result and the code it recorded.
  struct OpenOutcome {
    std::int32_t result;
    std::int32_t code;
  };
  // Sends the open message directly, which gives the raw result that Module::open would turn into
  // a Failure. The caller sets memory and arms any fault first.
  OpenOutcome rawOpen(std::uint32_t mode) {
    OpenRequest request;
    request.memory = memory;
    request.mode = mode;
    HostIoInfo info{};
    std::int32_t result =
        module->send(0, &info, MsgOpen, reinterpret_cast<std::intptr_t>(&request), 0);
    // The fault is dropped before anything else runs, so it can only hit the open itself. The code
    // is read before the close message, so that it is the one the open left, and only a successful
    // open is closed, since a failed one has no file behind it.
    faults::disarm();
    std::int32_t code = hostLastError(&info);
    if (result == 0) module->send(0, &info, MsgClose, 0, 0);
    return {result, code};
  }

  // Valid only while a file is open: liveObject is null after a failed open, and the reference
  // ends with the record at close.
  static const AudioInstance& rec() { return *liveObject->record(); }
  // Asks the host for the file position, counted from the start of the file and not from the first
  // sample. This is a host seek too, so tests that arm a seek fault disarm it before calling this;
  // otherwise the query could be the call that fails.
  static std::int32_t position() { return hostSeek(rec().fileHandle, 0, SeekFromCurrent); }

  std::unique_ptr<Module> module;
  std::shared_ptr<MemoryFile> memory;
  std::size_t openBefore = 0;
};

// ---- open

TEST_F(CommonHandler, OpenOfAnExistingFileTakesTheReadersAnswers) {
  knobs.readHeader = pcmHeader(16, 2, 44100, 1000);
  // Three different values in fields the handler has no use for here, so that a field dropped or
  // mixed up on the way into the record fails the 40-byte comparison below.
  knobs.readHeader.contentType = 7;
  knobs.readHeader.reserved1 = 8;
  knobs.readHeader.reserved2 = 9;
  knobs.dataOffset = 28;
  knobs.convFlags = ConvByteSwap;
  auto file = openExisting(makeFile(28, Bytes(1000, 0)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->lastError(), 0);
  EXPECT_EQ(std::memcmp(&rec().header, &knobs.readHeader, 40), 0);
  EXPECT_EQ(rec().dataOffset, 28);
  EXPECT_EQ(rec().convFlags, ConvByteSwap);
  // The end of the data is a file position: dataOffset 28 plus the declared 1000 bytes.
  EXPECT_EQ(rec().dataEnd, 1028);
  EXPECT_EQ(hostOpenFileCount(), openBefore + 1);
}

// On a create the writer is called once with the default header, but that header does not enter
// the record. dataOffset and dataEnd both become the header size, which is how a file without
// samples looks to the seek code, and the record's 40 header bytes stay zero until setHeader.
TEST_F(CommonHandler, OpenOfANewFileWritesTheDefaultHeaderAndKeepsTheRecordZero) {
  auto file = create();
  ASSERT_TRUE(file);
  EXPECT_EQ(seen.writerCalls, 1);
  // The magic, then the first 12 bytes of the default header.
  Bytes expected(Magic.begin(), Magic.end());
  const auto* defaults = reinterpret_cast<const std::uint8_t*>(&knobs.defaults);
  expected.insert(expected.end(), defaults, defaults + 12);
  EXPECT_EQ(memory->bytes(), expected);
  EXPECT_EQ(rec().dataOffset, knobs.headerSize);
  EXPECT_EQ(rec().dataEnd, knobs.headerSize);
  EXPECT_EQ(rec().convFlags, 0u);
  AudioHeader zero{};
  EXPECT_EQ(std::memcmp(&rec().header, &zero, 40), 0);
}

// Each case breaks one step of the open and then checks that everything was undone. Missing
// storage for the record is answered with ErrNoMemory as the result itself, the other failures
// with -1. The recorded code depends on the writer's answer: a count from 0 up to less than a
// header gives ErrCannotWrite, while a negative value or a count above the header size adds no
// code of its own, so only what the writer reported is left.
TEST_F(CommonHandler, OpenFailuresLeaveNoRecordAndNoOpenFile) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    Bytes file;
    std::function<void()> arrange;
    std::int32_t result;
    std::int32_t code;
  };
  const Bytes good = makeFile(16, {1, 2, 3});
  // A well-formed start of a different format, so that the refusal comes from the magic and not
  // from a file that is too short to hold one.
  const Bytes other = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'};
  // The per-file object is the first allocation of an open, the record the second.
  const auto noRecord = [] { faults::arm(Target::Alloc, 2, Effect::Fail); };
  const Case cases[] = {
      {"no storage for the record (existing)", 0, good, noRecord, ErrNoMemory, ErrNoMemory},
      {"no storage for the record (new)", OpenCreate, {}, noRecord, ErrNoMemory, ErrNoMemory},
      {"reader rejects the file", 0, good, [] { knobs.rejectRead = true; }, -1, 0},
      {"file of another format", 0, other, [] {}, -1, 0},
      {"empty file", 0, {}, [] {}, -1, 0},
      {"reader's read fails", 0, good, [] { faults::arm(Target::Read, 1, Effect::Fail); }, -1, 0},
      {"reader's read comes short", 0, good, [] { faults::arm(Target::Read, 1, Effect::Short); },
       -1, 0},
      {"writer refuses the default header and says why",
       OpenCreate,
       {},
       [] {
         knobs.refuse = true;
         knobs.refusalCode = ErrFormatNotWritable;
       },
       -1,
       ErrFormatNotWritable},
      {"writer refuses the default header silently",
       OpenCreate,
       {},
       [] { knobs.refuse = true; },
       -1,
       0},
      {"host write of the default header fails",
       OpenCreate,
       {},
       [] { faults::arm(Target::Write, 1, Effect::Fail); },
       -1,
       0},
      {"default header written short",
       OpenCreate,
       {},
       [] { faults::arm(Target::Write, 1, Effect::Short); },
       -1,
       ErrCannotWrite},
      {"default header write stores nothing",
       OpenCreate,
       {},
       [] { knobs.writeResult = 0; },
       -1,
       ErrCannotWrite},
      {"writer fails with another negative value",
       OpenCreate,
       {},
       [] { knobs.writeResult = -5; },
       -1,
       0},
      {"writer claims more than a whole header",
       OpenCreate,
       {},
       [] { knobs.writeResult = knobs.headerSize + 4; },
       -1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arrange functions change global state, so each case begins with fresh knobs, a fresh
    // seen and a new memory file. Otherwise a refusal set by one case would still be in force for
    // the next.
    knobs = Knobs{};
    seen = Seen{};
    memory = std::make_shared<MemoryFile>(c.file);
    const auto builtBefore = frameworkStats();
    const std::size_t blocksBefore = hostLiveBufferCount();
    // Arranged last, after the baselines, because a fault counts calls from the moment it is
    // armed. An allocation or host call between here and the open would shift which call "the
    // second allocation" means.
    c.arrange();
    OpenOutcome outcome = rawOpen(c.mode);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(seen.destroyed, 1) << "the per-file object goes back";
    EXPECT_FALSE(seen.recordLeftAtDestroy) << "the record is released";
    EXPECT_EQ(liveObject, nullptr);
    EXPECT_EQ(hostOpenFileCount(), openBefore);
    EXPECT_EQ(hostLiveBufferCount(), blocksBefore) << "no record or object left allocated";
    const auto builtAfter = frameworkStats();
    // Compares the two differences instead of fixed numbers: however many objects the open built,
    // the same number has to be destroyed by the time it returns.
    EXPECT_EQ(builtAfter.objectsBuilt - builtBefore.objectsBuilt,
              builtAfter.objectsDestroyed - builtBefore.objectsDestroyed);
  }
}

// The same shortage as in the table above, but taken through Module::open, to show that the code
// ends up in the Failure the application receives.
TEST_F(CommonHandler, NoStorageForTheRecordReachesTheApplication) {
  memory = std::make_shared<MemoryFile>(makeFile(16, {}));
  faults::arm(Target::Alloc, 2, Effect::Fail);
  Failure failure;
  auto file = module->open(0, FileSource::inMemory(memory), AccessMode::Read, failure);
  // Confirms that the injected shortage was really met. Without this check the test could pass on
  // an open that failed for an unrelated reason.
  EXPECT_TRUE(faults::fired());
  EXPECT_FALSE(file);
  EXPECT_EQ(failure.code, ErrNoMemory);
  EXPECT_EQ(hostOpenFileCount(), openBefore);
}

// The writers get a one-word copy of the caller's block; what they report through it is what the
// application sees.
TEST_F(CommonHandler, CodeReportedThroughTheCopyReachesTheApplication) {
  // The writer reports this code but still writes its header, so the open succeeds with a code
  // recorded. A recorded code alone therefore does not make an operation fail; the result decides.
  knobs.reportOnWrite = 4321;
  auto file = create();
  ASSERT_TRUE(file);
  EXPECT_NE(seen.writerInfo, file->info()) << "the writer gets a copy, not the caller's block";
  EXPECT_EQ(seen.writerFileId, file->info()->fileId);
  EXPECT_EQ(file->lastError(), 4321);

  // A different number from the one used at the open, so a code left over from the create cannot
  // satisfy the second check.
  knobs.reportOnWrite = 1234;
  AudioHeader header = pcmHeader(8, 1, 11025, 0);
  EXPECT_EQ(file->setHeader(header), knobs.headerSize);
  EXPECT_NE(seen.writerInfo, file->info());
  EXPECT_EQ(file->lastError(), 1234);
}

// ---- identify, close, queryHeaderLength, unsupported operations

TEST_F(CommonHandler, IdentifyNeedsNoRecord) {
  struct Case {
    const char* name;
    Bytes file;
    bool ours;
  };
  const Case cases[] = {
      {"file of this format", makeFile(16, {1, 2}), true},
      {"file of another format", {'.', 's', 'n', 'd', 0, 0, 0, 28}, false},
      {"empty file", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Identifying runs on the entry point's own object. The count of built objects has to stay the
    // same and liveObject has to stay null, even for a file the format recognises.
    const auto before = frameworkStats();
    EXPECT_EQ(module->identifies(0, FileSource::inMemory(std::make_shared<MemoryFile>(c.file))),
              c.ours);
    EXPECT_EQ(frameworkStats().objectsBuilt, before.objectsBuilt) << "no per-file object";
    EXPECT_EQ(liveObject, nullptr);
    EXPECT_EQ(hostOpenFileCount(), openBefore);
  }
}

TEST_F(CommonHandler, CloseReleasesTheRecord) {
  const std::size_t blocksBefore = hostLiveBufferCount();
  auto file = openSamples({1, 2, 3}, 0);
  ASSERT_TRUE(file);
  // Two blocks per open file: the per-file object and the record it owns. Close has to free both,
  // and the record first, since recordLeftAtDestroy notes whether the object still held one when
  // it was destroyed.
  EXPECT_EQ(hostLiveBufferCount(), blocksBefore + 2) << "the per-file object and its record";
  EXPECT_EQ(file->close(), 0);
  EXPECT_EQ(seen.destroyed, 1);
  EXPECT_FALSE(seen.recordLeftAtDestroy);
  EXPECT_EQ(hostOpenFileCount(), openBefore);
  EXPECT_EQ(hostLiveBufferCount(), blocksBefore);
}

// Without a record (never opened, or after a failed open) the object touches no file.
TEST_F(CommonHandler, OperationsWithoutARecordTouchNoFile) {
  std::unique_ptr<TestHandler, void (*)(TestHandler*)> object(
      buildHandler<TestHandler>(TestHandler::identity),
      [](TestHandler* h) { delete h; });
  ASSERT_TRUE(object);
  HostIoInfo info{};
  std::uint8_t buffer[48] = {};
  AudioHeader header = pcmHeader(8, 1, 8000, 0);
  // Disarming also restarts the call counters, so the zero expected further down covers exactly
  // the operations between here and there.
  faults::disarm();
  // Closing without a record counts as success, so a caller may close after a failed open, while
  // the operations that need a file answer -1. The header length is a fixed 40 and needs no
  // record.
  EXPECT_EQ(object->close(&info, 0), 0);
  EXPECT_EQ(object->read(&info, buffer, 4), -1);
  EXPECT_EQ(object->write(&info, buffer, 4), -1);
  EXPECT_EQ(object->seek(&info, 0, 0), -1);
  EXPECT_EQ(object->getHeader(&info, buffer, 48), -1);
  EXPECT_EQ(object->setHeader(&info, &header), -1);
  EXPECT_EQ(object->queryHeaderLength(), 40);
  EXPECT_EQ(faults::calls(Target::AnyCall), 0u) << "no host service was called";
  EXPECT_EQ(object->record(), nullptr);
}

TEST_F(CommonHandler, HeaderLengthAndUnsupportedOperations) {
  auto file = openSamples({1, 2, 3}, 0);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->queryHeaderLength(), 40);
  struct Case {
    const char* name;
    std::uint16_t message;
  };
  const char* path = "x";
  // A refused message returns ErrNotOffered and records the same value as the code. It must not
  // disturb the open file, which the record check in the loop and the header query after it
  // confirm.
  for (const Case& c : {Case{"rename", MsgRename}, Case{"delete", MsgDelete},
                        Case{"format name", MsgGetFormatName}, Case{"unknown message", 0x77}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file->send(c.message, reinterpret_cast<std::intptr_t>(path), 0), ErrNotOffered);
    EXPECT_EQ(file->lastError(), ErrNotOffered);
    ASSERT_NE(liveObject, nullptr);
    EXPECT_NE(liveObject->record(), nullptr) << "the file stays open";
  }
  AudioHeader header{};
  EXPECT_EQ(file->getHeader(header), 40);
  // The last refused message left ErrNotOffered behind. After a message that succeeds, the
  // application reads 0 again.
  EXPECT_EQ(file->lastError(), 0);
}

// ---- getHeader

TEST_F(CommonHandler, GetHeaderChecksTheBufferSize) {
  // A mu-law tag together with ConvSignFlip makes both effects of a header query visible: the tag
  // reported as PCM, and ConvMuLaw added to the flags the reader gave without replacing them.
  knobs.readHeader = pcmHeader(8, 2, 22050, 100);
  knobs.readHeader.formatTag = FormatMuLaw;
  knobs.convFlags = ConvSignFlip;
  auto file = openExisting(makeFile(16, Bytes(100, 0)));
  ASSERT_TRUE(file);
  struct Case {
    const char* name;
    std::int32_t size;
    std::int32_t result;
    std::int32_t code;
  };
  const Case cases[] = {
      {"39 bytes is too small", 39, -1, ErrBadHeaderSize},
      {"no room at all", 0, -1, ErrBadHeaderSize},
      {"exactly 40 bytes", 40, 40, 0},
      {"more room than needed", 56, 40, 0},
      {"a negative size is no room either", -1, -1, ErrBadHeaderSize},
      {"the most negative size", std::numeric_limits<std::int32_t>::min(), -1, ErrBadHeaderSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t buffer[56];
    std::memset(buffer, Sentinel, sizeof buffer);
    // All cases share one open file, so the flags are read anew each time. The order of the cases
    // matters: the two refusals before the first good query show that a refusal does not switch
    // expansion on, since from the 40-byte case onward ConvMuLaw is already set.
    const std::uint32_t flagsBefore = rec().convFlags;
    EXPECT_EQ(file->getHeader(buffer, c.size), c.result);
    EXPECT_EQ(file->lastError(), c.code);
    // A refused query leaves the record alone: no expansion switched on.
    EXPECT_EQ(rec().convFlags, c.result == 40 ? flagsBefore | ConvMuLaw : flagsBefore);
    EXPECT_EQ(rec().header.formatTag, FormatMuLaw);
    // A successful query writes exactly 40 bytes however large the buffer is, and a refused one
    // writes none. The loop below checks the remaining bytes for the sentinel.
    std::size_t written = c.result == 40 ? 40 : 0;
    for (std::size_t i = written; i < sizeof buffer; ++i)
      ASSERT_EQ(buffer[i], Sentinel) << "byte " << i << " written";
    if (written) {
      // The record's bytes, but for the tag the host sees as PCM and the recomputed byte rate.
      AudioHeader expected = rec().header;
      expected.formatTag = FormatPcm;
      // 22050 samples per second, 2 channels, 1 byte per sample: 44100.
      expected.avgBytesPerSec = 44100;
      EXPECT_EQ(std::memcmp(buffer, &expected, 40), 0);
    }
  }
}

TEST_F(CommonHandler, GetHeaderRecomputesTheByteRate) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint32_t stored;
    std::uint32_t reported;
  };
  // The reported rate is samples per second times channels times whole bytes per sample, with bits
  // divided by 8 and rounded down. So 4 bits give 0 bytes and a rate of 0, and 12 bits give 1 byte
  // and 8000. In the last case 4 * 0xFFFF * 0x10000 is 0x3FFFC0000, of which the low 32 bits,
  // 0xFFFC0000, remain.
  const Case cases[] = {
      {"8 bits, 2 channels, 22050 Hz", 8, 2, 22050, 12345, 44100},
      {"4 bits counts as no whole byte", 4, 2, 22050, 22050, 0},
      {"16 bits, 2 channels, 44100 Hz", 16, 2, 44100, 0, 176400},
      {"12 bits counts one byte", 12, 1, 8000, 0, 8000},
      {"product wraps in 32 bits", 32, 0xFFFF, 0x10000, 7, 0xFFFC0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    knobs.readHeader = pcmHeader(c.bits, c.channels, c.rate, 0);
    knobs.readHeader.avgBytesPerSec = c.stored;
    auto file = openExisting(makeFile(16, {}));
    ASSERT_TRUE(file);
    AudioHeader header{};
    ASSERT_EQ(file->getHeader(header), 40);
    EXPECT_EQ(header.avgBytesPerSec, c.reported);
    EXPECT_EQ(rec().header.avgBytesPerSec, c.stored) << "the record keeps its own value";
  }
}

TEST_F(CommonHandler, GetHeaderOfANewFileIsAllZeros) {
  auto file = create();
  ASSERT_TRUE(file);
  std::uint8_t buffer[40];
  // Filled with non-zero bytes first, so the zeros checked below must have been written by the
  // query.
  std::memset(buffer, Sentinel, sizeof buffer);
  ASSERT_EQ(file->getHeader(buffer, 40), 40);
  for (std::uint8_t b : buffer) EXPECT_EQ(b, 0);
}

// Companded files look like PCM to the host; the expansion on read starts with the first header
// query and stops with the next setHeader, until the header is asked for again.
TEST_F(CommonHandler, CompandedFilesAreReportedAsPcmAndExpandedAfterTheHeaderQuery) {
  struct Case {
    const char* name;
    std::uint16_t formatTag;
    std::uint32_t readerFlags;
    std::uint32_t added;
    Bytes codes;
    Bytes expanded;
  };
  // The sign flip is undone before the expansion. Stored code 0x00 becomes 0x80 under ConvSignFlip
  // and then expands to 253, where without the flip 0x00 expands to 2. That is why the first two
  // cases have the same codes and their results change places.
  const Case cases[] = {
      {"mu-law", FormatMuLaw, 0, ConvMuLaw, {0x00, 0x7F, 0x80, 0xFF}, {2, 128, 253, 128}},
      {"mu-law behind a sign flip",
       FormatMuLaw,
       ConvSignFlip,
       ConvMuLaw,
       {0x00, 0x7F, 0x80, 0xFF},
       {253, 128, 2, 128}},
      {"A-law",
       FormatALaw,
       0,
       ConvALaw,
       {0x00, 0x2A, 0x55, 0x80, 0xAA, 0xD5},
       {106, 2, 127, 149, 254, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    knobs.readHeader = pcmHeader(8, 1, 8000, static_cast<std::uint32_t>(c.codes.size()));
    knobs.readHeader.formatTag = c.formatTag;
    knobs.convFlags = c.readerFlags;
    auto file = openExisting(makeFile(16, c.codes));
    ASSERT_TRUE(file);
    const auto n = static_cast<std::int32_t>(c.codes.size());
    // Rewinds to the first sample before each read, because every read moves the position on and
    // the same codes are read several times, under different flags.
    auto readAll = [&] {
      Bytes got(c.codes.size());
      EXPECT_EQ(file->seek(0, 0), 0);
      EXPECT_EQ(file->read(got.data(), n), n);
      return got;
    };
    // The reader's own flags work from the open onward, so before the header query a sign flip is
    // already visible in the codes. Only the expansion waits.
    Bytes asStored = c.codes;
    if (c.readerFlags & ConvSignFlip)
      for (auto& b : asStored) b ^= 0x80;
    EXPECT_EQ(readAll(), asStored) << "codes pass until the header is asked for";

    // Asked twice, because the query adds its flag to the record. A second query must leave the
    // flags and the delivered samples as the first did, not expand anything again.
    for (int query = 0; query < 2; ++query) {
      AudioHeader header{};
      ASSERT_EQ(file->getHeader(header), 40);
      EXPECT_EQ(header.formatTag, FormatPcm);
      EXPECT_EQ(rec().header.formatTag, c.formatTag) << "the record keeps the file's tag";
      EXPECT_EQ(rec().convFlags, c.readerFlags | c.added);
      EXPECT_EQ(readAll(), c.expanded);
    }

    // setHeader replaces all the flags with the ones the writer answers, which removes the flag
    // the query had added. The replacement header still has the companded tag, so the next query
    // finds it in the record and switches the expansion on again.
    knobs.setHeaderFlags = c.readerFlags;
    AudioHeader replacement = knobs.readHeader;
    ASSERT_EQ(file->setHeader(replacement), knobs.headerSize);
    EXPECT_EQ(rec().convFlags, c.readerFlags) << "setHeader drops the expansion";
    EXPECT_EQ(readAll(), asStored);

    AudioHeader header{};
    ASSERT_EQ(file->getHeader(header), 40);
    EXPECT_EQ(rec().convFlags, c.readerFlags | c.added);
    EXPECT_EQ(readAll(), c.expanded);
  }
}

// Every code byte of a companded file, read through the message path after the header query,
// against the reference decoder.
TEST_F(CommonHandler, EveryCodeIsExpandedOnRead) {
  struct Case {
    const char* name;
    std::uint16_t formatTag;
    std::uint8_t (*reference)(std::uint8_t);
  };
  const Case cases[] = {
      {"mu-law", FormatMuLaw, g711ref::muLawSample},
      {"A-law", FormatALaw, g711ref::aLawSample},
  };
  Bytes codes(256);
  // Each code equals its index, so the index printed by a failing comparison names the code that
  // was expanded wrongly.
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    knobs.readHeader = pcmHeader(8, 1, 8000, 256);
    knobs.readHeader.formatTag = c.formatTag;
    auto file = openExisting(makeFile(16, codes));
    ASSERT_TRUE(file);
    AudioHeader header{};
    ASSERT_EQ(file->getHeader(header), 40);
    ASSERT_EQ(file->seek(0, 0), 0);
    Bytes got(256);
    ASSERT_EQ(file->read(got.data(), 256), 256);
    for (std::size_t i = 0; i < codes.size(); ++i)
      ASSERT_EQ(got[i], c.reference(codes[i])) << "code " << i;
  }
}

// ---- setHeader

TEST_F(CommonHandler, SetHeaderRewritesTheHeaderAtTheStartAndComesBack) {
  auto file = create();
  ASSERT_TRUE(file);
  Bytes samples = {1, 2, 3};
  ASSERT_EQ(file->write(samples.data(), 3), 3);
  // Set only after the samples were written, so they went out unconverted. The file comparison
  // below shows that new flags leave samples already in the file as they are.
  knobs.setHeaderFlags = ConvSignFlip;
  AudioHeader header = pcmHeader(16, 2, 22050, 3);
  header.contentType = 0xC0;
  ASSERT_EQ(file->setHeader(header), knobs.headerSize);
  EXPECT_EQ(position(), knobs.headerSize + 3) << "the position before the call";
  EXPECT_EQ(rec().convFlags, ConvSignFlip);
  EXPECT_EQ(rec().dataEnd, knobs.headerSize + 3)
      << "the end of the data is what was written, not what the new header says";
  EXPECT_EQ(std::memcmp(&rec().header, &header, 40), 0);

  Bytes expected(Magic.begin(), Magic.end());
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  expected.insert(expected.end(), raw, raw + 12);
  expected.insert(expected.end(), samples.begin(), samples.end());
  EXPECT_EQ(memory->bytes(), expected);

  AudioHeader back{};
  ASSERT_EQ(file->getHeader(back), 40);
  EXPECT_EQ(back.samplesPerSec, 22050u);
  // 22050 samples per second, 2 channels, 2 bytes per sample: 88200, computed from the record that
  // setHeader has just filled.
  EXPECT_EQ(back.avgBytesPerSec, 88200u);
  EXPECT_EQ(back.contentType, 0xC0u);
}

// setHeader makes three host seeks: the first notes the position, the second goes to the start,
// the third goes back after the writer has run. Each case stops it at one of these steps, and the
// columns say how far the record and the file had changed by then.
TEST_F(CommonHandler, SetHeaderFailures) {
  const AudioHeader first = pcmHeader(16, 1, 8000, 0);
  const AudioHeader second = pcmHeader(8, 2, 11025, 4);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int32_t result;
    std::int32_t code;
    // The new header enters the record once both seeks before the writer have worked, so a refused
    // header stays there. The flags follow only when the writer returned exactly the header size,
    // but before the seek back, which is why "going back fails" has both replaced although the
    // result is -1.
    bool headerReplaced;
    bool flagsReplaced;
    bool fileChanged;
    // A position in the file. Normally it is where the host was writing; if the seek back fails,
    // it is wherever the header writing ended: 0 when the writer refused before writing, the
    // header size when a whole header went out.
    std::int32_t positionAfter;
  };
  const std::int32_t size = Knobs{}.headerSize;
  const std::int32_t before = size + 4;
  const Case cases[] = {
      {"noting the position fails", [] { faults::arm(Target::Seek, 1, Effect::Fail); }, -1, 0,
       false, false, false, before},
      {"going to the start fails", [] { faults::arm(Target::Seek, 2, Effect::Fail); }, -1, 0, false,
       false, false, before},
      // A refused or short header leaves the file where the host was writing, so that its next
      // samples follow the earlier ones instead of landing on the header.
      {"writer refuses and says why",
       [] {
         knobs.refuse = true;
         knobs.refusalCode = ErrFormatNotWritable;
       },
       -1, ErrFormatNotWritable, true, false, false, before},
      {"writer refuses silently", [] { knobs.refuse = true; }, -1, 0, true, false, false, before},
      {"host write fails", [] { faults::arm(Target::Write, 1, Effect::Fail); }, -1, 0, true, false,
       false, before},
      {"header written short", [] { faults::arm(Target::Write, 1, Effect::Short); }, -1, 0, true,
       false, true, before},
      {"writer claims a header of another size", [] { knobs.writeResult = Knobs{}.headerSize + 1; },
       -1, 0, true, false, false, before},
      {"going back after a refused header fails",
       [] {
         knobs.refuse = true;
         faults::arm(Target::Seek, 3, Effect::Fail);
       },
       -1, 0, true, false, false, 0},
      {"going back fails", [] { faults::arm(Target::Seek, 3, Effect::Fail); }, -1, 0, true, true,
       true, size},
      {"everything works", [] {}, size, 0, true, true, true, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    auto file = create();
    ASSERT_TRUE(file);
    Bytes samples = {1, 2, 3, 4};
    ASSERT_EQ(file->write(samples.data(), 4), 4);
    // Gives the record a first header and flags that differ from the second set in every compared
    // value, so afterwards it is clear which of the two the record holds.
    knobs.setHeaderFlags = ConvByteSwap;
    ASSERT_EQ(file->setHeader(first), size);
    // Scribble over the header on disk, so that any byte the writer puts there shows.
    Bytes scribbled = memory->bytes();
    std::fill_n(scribbled.begin(), size, std::uint8_t{0xC3});
    memory->assign(scribbled);
    const Bytes fileBefore = memory->bytes();

    knobs.setHeaderFlags = ConvSignFlip;
    c.arrange();
    EXPECT_EQ(file->setHeader(second), c.result);
    // The checks that follow use the host as well, and a fault that did not fire in the call would
    // otherwise hit one of them.
    faults::disarm();
    EXPECT_EQ(file->lastError(), c.code);
    const AudioHeader& expectedHeader = c.headerReplaced ? second : first;
    EXPECT_EQ(std::memcmp(&rec().header, &expectedHeader, 40), 0);
    EXPECT_EQ(rec().convFlags, c.flagsReplaced ? ConvSignFlip : ConvByteSwap);
    EXPECT_EQ(memory->bytes() != fileBefore, c.fileChanged);
    EXPECT_EQ(position(), c.positionAfter);
    EXPECT_EQ(rec().dataOffset, size);
    EXPECT_EQ(rec().dataEnd, size + 4) << "the samples written, whatever the header";

    // The next query reports what the record holds, a refused header included.
    AudioHeader back{};
    ASSERT_EQ(file->getHeader(back), 40);
    EXPECT_EQ(back.samplesPerSec, expectedHeader.samplesPerSec);
  }
}

// A header written at the start of the file fits only where the samples follow it directly:
// anything else would overwrite other chunks or the samples themselves.
TEST_F(CommonHandler, SetHeaderRefusesFilesWhoseSamplesDoNotFollowTheHeader) {
  struct Case {
    const char* name;
    std::int32_t dataOffset;
    std::int32_t result;
  };
  const std::int32_t size = Knobs{}.headerSize;
  const Case cases[] = {
      {"another chunk between header and samples", size + 8, -1},
      {"samples inside the header's room", 8, -1},
      {"samples right after the header", size, size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    knobs.dataOffset = c.dataOffset;
    knobs.convFlags = ConvByteSwap;
    knobs.setHeaderFlags = ConvSignFlip;
    knobs.readHeader = pcmHeader(16, 1, 8000, 8);
    Bytes bytes = makeFile(c.dataOffset, {1, 2, 3, 4, 5, 6, 7, 8});
    auto file = openExisting(bytes);
    ASSERT_TRUE(file);
    // Moves off the first sample, so that the final position query can tell an untouched or
    // restored position, 2, from one left at the start.
    ASSERT_EQ(file->seek(2, 0), 2);
    const AudioHeader before = rec().header;
    faults::disarm();  // counts the host calls from here

    AudioHeader replacement = pcmHeader(8, 2, 22050, 8);
    EXPECT_EQ(file->setHeader(replacement), c.result);
    EXPECT_EQ(file->lastError(), 0);
    if (c.result == -1) {
      // The layout is checked before anything else happens. So, unlike a refusal by the writer,
      // this one leaves the record's header as it was and records no code.
      EXPECT_EQ(faults::calls(Target::AnyCall), 0u) << "no seek, no write";
      EXPECT_EQ(memory->bytes(), bytes);
      EXPECT_EQ(std::memcmp(&rec().header, &before, 40), 0);
      EXPECT_EQ(rec().convFlags, ConvByteSwap);
    } else {
      EXPECT_EQ(rec().convFlags, ConvSignFlip);
      EXPECT_NE(memory->bytes(), bytes);
    }
    EXPECT_EQ(file->seek(0, 1), 2);
  }
}

// ---- read

TEST_F(CommonHandler, ReadConvertsInPlaceAsTheFlagsSay) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    Bytes stored;
    Bytes delivered;
  };
  // Conversion has two stages. First the sign flip or, without it, the swap of byte pairs, where
  // an odd last byte stays in place; then mu-law or, without it, A-law. Traced for byte swap with
  // A-law: 55 00 D5 becomes 00 55 D5, which expands to 106, 127, 128.
  const Case cases[] = {
      {"no flags", 0, {0x00, 0x7F, 0x80, 0xFF}, {0x00, 0x7F, 0x80, 0xFF}},
      {"sign flip", ConvSignFlip, {0x00, 0x7F, 0x80, 0xFF}, {0x80, 0xFF, 0x00, 0x7F}},
      {"byte swap, odd count", ConvByteSwap, {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},
      {"byte swap, one byte", ConvByteSwap, {1}, {1}},
      {"sign flip wins over byte swap", ConvSignFlip | ConvByteSwap, {1, 2, 3}, {0x81, 0x82, 0x83}},
      {"mu-law", ConvMuLaw, {0x00, 0x7F, 0x80, 0xFF}, {2, 128, 253, 128}},
      {"sign flip, then mu-law",
       ConvSignFlip | ConvMuLaw,
       {0x00, 0x7F, 0x80, 0xFF},
       {253, 128, 2, 128}},
      {"A-law", ConvALaw, {0x00, 0x2A, 0x55, 0x80, 0xAA, 0xD5}, {106, 2, 127, 149, 254, 128}},
      {"mu-law wins over A-law", ConvMuLaw | ConvALaw, {0x00, 0x80}, {2, 253}},
      {"byte swap, then A-law", ConvByteSwap | ConvALaw, {0x55, 0x00, 0xD5}, {106, 127, 128}},
      {"other bits do nothing", 0x04 | 0x20 | 0x80000000u, {0x00, 0x80, 0x12}, {0x00, 0x80, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    Bytes stored = c.stored;
    stored.insert(stored.end(), {0xA1, 0xA2, 0xA3});  // more in the file than asked for
    auto file = openSamples(stored, c.flags);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->seek(0, 0), 0);
    const auto n = static_cast<std::int32_t>(c.stored.size());
    // Four bytes more than asked for, so a conversion running past the count would change a
    // sentinel.
    Bytes buffer(c.stored.size() + 4, Sentinel);
    ASSERT_EQ(file->read(buffer.data(), n), n);
    Bytes expected = c.delivered;
    expected.insert(expected.end(), 4, Sentinel);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(file->seek(0, 1), n) << "nothing beyond the count was read";
  }
}

TEST_F(CommonHandler, ReadAtTheEndOrFailingChangesNoByte) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int32_t skip;
    std::int32_t result;
    Bytes buffer;
  };
  const Bytes untouched(8, Sentinel);
  // Only the bytes the host delivered are converted, not the number asked for. In the short read
  // two bytes arrive and are flipped to 0x80 and 0xFF; had all four been converted, the sentinels
  // 0xEE behind them would have become 0x6E.
  const Case cases[] = {
      {"at the end of the file", [] {}, 4, 0, untouched},
      {"host read fails", [] { faults::arm(Target::Read, 1, Effect::Fail); }, 0, -1, untouched},
      {"host read comes short",
       [] { faults::arm(Target::Read, 1, Effect::Short); },
       0,
       2,
       {0x80, 0xFF, Sentinel, Sentinel, Sentinel, Sentinel, Sentinel, Sentinel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    auto file = openSamples({0x00, 0x7F, 0x80, 0xFF}, ConvSignFlip);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->seek(c.skip, 0), c.skip);
    Bytes buffer(8, Sentinel);
    c.arrange();
    EXPECT_EQ(file->read(buffer.data(), 4), c.result);
    faults::disarm();
    // A read that fails or comes short is reported through its result alone, unlike a short write,
    // which also records ErrCannotWrite.
    EXPECT_EQ(file->lastError(), 0);
    EXPECT_EQ(buffer, c.buffer);
  }
}

// Files this system creates carry the lengths of their last setHeader, so reading goes on to the
// end of the file rather than stopping at the declared data.
TEST_F(CommonHandler, ReadGoesOnPastTheDeclaredData) {
  auto file = openSamples({1, 2, 3, 4, 5, 6}, 0, 2);
  ASSERT_TRUE(file);
  // The declared end, 2, limits seeks but not reads: the seek stops there, while the read below
  // takes all six bytes.
  EXPECT_EQ(file->seek(0, 2), 2);
  ASSERT_EQ(file->seek(0, 0), 0);
  Bytes buffer(6);
  EXPECT_EQ(file->read(buffer.data(), 6), 6);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5, 6}));
}

// ---- write

TEST_F(CommonHandler, WriteConvertsTheCallersBuffer) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    Bytes given;
    Bytes converted;
  };
  // Writes use the first conversion stage only, flip before swap as for reads. The companding
  // flags are ignored, so codes written to a mu-law or A-law file go out as the caller gave them.
  const Case cases[] = {
      {"sign flip", ConvSignFlip, {0x00, 0x7F, 0x80, 0xFF}, {0x80, 0xFF, 0x00, 0x7F}},
      {"byte swap, odd count", ConvByteSwap, {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},
      {"sign flip wins over byte swap", ConvSignFlip | ConvByteSwap, {1, 2}, {0x81, 0x82}},
      {"mu-law does not touch writes",
       ConvMuLaw,
       {0x00, 0x7F, 0x80, 0xFF},
       {0x00, 0x7F, 0x80, 0xFF}},
      {"A-law does not touch writes", ConvALaw, {0x00, 0x55}, {0x00, 0x55}},
      {"sign flip and mu-law: flip only", ConvSignFlip | ConvMuLaw, {0x00, 0x80}, {0x80, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    // The file holds nothing behind its header, so whatever follows it afterwards came from this
    // one write.
    auto file = openSamples({}, c.flags);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->seek(0, 0), 0);
    const auto n = static_cast<std::int32_t>(c.given.size());
    Bytes buffer = c.given;
    buffer.insert(buffer.end(), 4, Sentinel);
    ASSERT_EQ(file->write(buffer.data(), n), n);
    EXPECT_EQ(file->lastError(), 0);
    Bytes expectedBuffer = c.converted;
    expectedBuffer.insert(expectedBuffer.end(), 4, Sentinel);
    EXPECT_EQ(buffer, expectedBuffer) << "the caller's buffer holds the converted bytes";
    Bytes expectedFile = makeFile(knobs.dataOffset, c.converted);
    EXPECT_EQ(memory->bytes(), expectedFile) << "exactly the count went out";
  }
}

TEST_F(CommonHandler, WriteFailures) {
  struct Case {
    const char* name;
    Effect effect;
    std::int32_t result;
    std::int32_t code;
    std::size_t stored;
  };
  const Case cases[] = {
      {"host write fails", Effect::Fail, -1, 0, 0},
      {"host write comes short", Effect::Short, 2, ErrCannotWrite, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    auto file = openSamples({}, ConvSignFlip);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->seek(0, 0), 0);
    // The conversion happens in the caller's buffer before the host write, so the buffer is
    // changed even when nothing is stored. Passing the same buffer again would flip it back to the
    // original values.
    Bytes buffer = {0x00, 0x7F, 0x80, 0xFF};
    faults::arm(Target::Write, 1, c.effect);
    EXPECT_EQ(file->write(buffer.data(), 4), c.result);
    faults::disarm();
    EXPECT_EQ(file->lastError(), c.code);
    EXPECT_EQ(buffer, (Bytes{0x80, 0xFF, 0x00, 0x7F})) << "converted whatever the outcome";
    // After a short write the two bytes that went out stay in the file, and the result of 2 tells
    // the caller how many they were.
    EXPECT_EQ(memory->size(), static_cast<std::size_t>(knobs.dataOffset) + c.stored);
  }
}

// ---- seek

struct SeekCase {
  const char* name;
  std::int32_t from;  // position (from the first sample byte) before the call
  std::int32_t offset;
  // 0 counts from the first sample byte, 1 from the current position, 2 from the end of the data.
  // The other values tried, 3 and -1, take the offset as a position in the file.
  std::int32_t origin;
  // Counted from the first sample byte for every origin, absolute positions included: file
  // position 100 with the samples at 28 gives 72.
  std::int32_t result;
  std::int32_t code;
};

TEST_F(CommonHandler, SeekWithinTheSampleData) {
  // dataOffset 28, dataEnd 1028.
  const SeekCase cases[] = {
      {"start of the samples", 0, 0, 0, 0, 0},
      {"beyond the end is clamped", 0, 5000, 0, 1000, 0},
      {"end of the samples", 0, 0, 2, 1000, 0},
      {"back from the end", 0, -10, 2, 990, 0},
      {"before the first sample", 500, -1, 0, -1, ErrSeekRange},
      {"absolute position of the first sample", 0, 28, 3, 0, 0},
      {"absolute position past the end", 0, 1029, 3, 1000, 0},
      {"absolute position in the header", 500, 27, 3, -1, ErrSeekRange},
      {"origin -1 counts as absolute", 0, 100, -1, 72, 0},
      {"forward from the current position", 100, 10, 1, 110, 0},
      {"back from the current position", 100, -100, 1, 0, 0},
      {"too far back from the current position", 50, -51, 1, -1, ErrSeekRange},
      {"past the end from the current position", 50, 2000, 1, 1000, 0},
      {"past the end from the end", 0, 1, 2, 1000, 0},
      {"largest offset from the start", 0, MaxPos, 0, 1000, 0},
      {"largest offset from the current position", 900, MaxPos, 1, 1000, 0},
      {"largest offset from the end", 0, MaxPos, 2, 1000, 0},
      {"largest absolute position", 0, MaxPos, 3, 1000, 0},
      {"smallest offset from the start", 500, MinPos, 0, -1, ErrSeekRange},
      {"smallest offset from the current position", 500, MinPos, 1, -1, ErrSeekRange},
      {"smallest offset from the end", 500, MinPos, 2, -1, ErrSeekRange},
      {"smallest absolute position", 500, MinPos, 3, -1, ErrSeekRange},
  };
  knobs.dataOffset = 28;
  knobs.readHeader = pcmHeader(8, 1, 8000, 1000);
  auto file = openExisting(makeFile(28, Bytes(1000, 0x80)));
  ASSERT_TRUE(file);
  // Every expected number in the table rests on this end, so the test stops here if it is wrong.
  ASSERT_EQ(rec().dataEnd, 1028);
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file, so each sets its own starting position. The target is then limited
    // from above and refused from below: 1029 is cut to 1028 and gives 1000, while 27 lies before
    // the first sample at 28 and gives ErrSeekRange without moving the file.
    ASSERT_EQ(file->seek(c.from, 0), c.from);
    EXPECT_EQ(file->seek(c.offset, c.origin), c.result);
    EXPECT_EQ(file->lastError(), c.code);
    if (c.result == -1)
      EXPECT_EQ(position(), 28 + c.from) << "the position stays";
    else
      EXPECT_EQ(position(), 28 + c.result);
  }
}

TEST_F(CommonHandler, SeekOnANewFileLandsOnTheFirstSampleByte) {
  const SeekCase cases[] = {
      {"start", 0, 0, 0, 0, 0},
      {"forward from the start", 0, 100, 0, 0, 0},
      {"current position", 0, 0, 1, 0, 0},
      {"forward from the current position", 0, MaxPos, 1, 0, 0},
      {"end", 0, 0, 2, 0, 0},
      {"forward from the end", 0, 50, 2, 0, 0},
      {"largest offset from the end", 0, MaxPos, 2, 0, 0},
      {"absolute position of the first sample", 0, 16, 3, 0, 0},
      {"before the first sample", 0, -1, 0, -1, ErrSeekRange},
      {"back from the end", 0, -1, 2, -1, ErrSeekRange},
      {"smallest offset from the current position", 0, MinPos, 1, -1, ErrSeekRange},
  };
  // In a new file the data starts and ends at the header size, 16. Every target at or beyond that
  // is cut back to it and gives 0, and every target before it is refused, so the position is 0
  // before each case without setting it.
  auto file = create();
  ASSERT_TRUE(file);
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file->seek(c.offset, c.origin), c.result);
    EXPECT_EQ(file->lastError(), c.code);
  }
}

// While a file is written, the end that seeks stop at is the furthest byte written, where that
// lies beyond the end known at open: a position query, or a seek back into what has been
// written, lands there and the next write goes on from it instead of overwriting.
TEST_F(CommonHandler, SeekWhileWritingFollowsWhatHasBeenWritten) {
  const std::int32_t start = Knobs{}.headerSize;
  auto file = create();
  ASSERT_TRUE(file);
  AudioHeader header = pcmHeader(8, 1, 8000, 2000);
  ASSERT_EQ(file->setHeader(header), start);
  Bytes first(1000, 0x11);
  ASSERT_EQ(file->write(first.data(), 1000), 1000);
  // A position query is a seek by 0 and is limited to the end of the data like any other. If the
  // end had stayed at the header size after the write, the query would move the file back to the
  // first sample and the second write would replace the first 1000 bytes.
  EXPECT_EQ(file->seek(0, 1), 1000) << "a position query stays where the writing is";
  Bytes second(1000, 0x22);
  ASSERT_EQ(file->write(second.data(), 1000), 1000);
  EXPECT_EQ(memory->bytes().size(), static_cast<std::size_t>(start + 2000)) << "nothing lost";

  const SeekCase cases[] = {
      {"inside what was written", 0, 500, 0, 500, 0},
      {"end", 0, 0, 2, 2000, 0},
      {"back from the end", 0, -10, 2, 1990, 0},
      {"past the end, clamped to the furthest byte written", 0, 5000, 0, 2000, 0},
      {"forward from the current position", 100, 300, 1, 400, 0},
      {"absolute position", 0, start + 1500, 3, 1500, 0},
      {"before the first sample", 0, -1, 0, -1, ErrSeekRange},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(file->seek(c.from, 0), c.from);
    EXPECT_EQ(file->seek(c.offset, c.origin), c.result);
    EXPECT_EQ(file->lastError(), c.code);
  }

  // Overwriting inside the data does not pull the end back.
  ASSERT_EQ(file->seek(10, 0), 10);
  ASSERT_EQ(file->write(first.data(), 10), 10);
  EXPECT_EQ(file->seek(0, 2), 2000);
  EXPECT_EQ(rec().header.dataLength, 2000u) << "writing changes no length in the header";
}

// Opened for writing, an existing file's end is its declared data until writing goes past it.
TEST_F(CommonHandler, WritingPastTheDeclaredDataMovesTheEnd) {
  knobs.dataOffset = 28;
  knobs.readHeader = pcmHeader(8, 1, 8000, 100);
  auto file = openExisting(makeFile(28, Bytes(100, 0x80)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->seek(0, 2), 100);
  Bytes samples(50, 0x33);
  // Writes bytes 20 to 69, inside the declared 100, so the position becomes 70 and the end stays.
  // The two writes from 80 onward reach 130 and then 180, and the end moves with them.
  ASSERT_EQ(file->seek(20, 0), 20);
  ASSERT_EQ(file->write(samples.data(), 50), 50);
  EXPECT_EQ(file->seek(0, 1), 70);
  EXPECT_EQ(file->seek(0, 2), 100) << "a write inside the data leaves the end";
  ASSERT_EQ(file->seek(80, 0), 80);
  ASSERT_EQ(file->write(samples.data(), 50), 50);
  ASSERT_EQ(file->write(samples.data(), 50), 50);
  EXPECT_EQ(file->seek(0, 1), 180);
  EXPECT_EQ(file->seek(0, 2), 180);
  EXPECT_EQ(file->seek(MaxPos, 1), 180);
  // Behind the declared 100 bytes but within the 180 written, so it is reached without being cut
  // back.
  EXPECT_EQ(file->seek(150, 0), 150);
  EXPECT_EQ(rec().header.dataLength, 100u);
}

TEST_F(CommonHandler, SeekWhenTheHostSeekFails) {
  struct Case {
    const char* name;
    std::int32_t offset;
    std::int32_t origin;
  };
  // Origin 1 first asks the host where it is, so its first seek is that query. For origins 0 and 2
  // the target is known from the record and the first seek is already the move.
  const Case cases[] = {
      {"finding the current position", 10, 1},
      {"going to a target from the start", 10, 0},
      {"going to a target from the end", -10, 2},
  };
  knobs.dataOffset = 28;
  knobs.readHeader = pcmHeader(8, 1, 8000, 1000);
  auto file = openExisting(makeFile(28, Bytes(1000, 0x80)));
  ASSERT_TRUE(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(file->seek(100, 0), 100);
    faults::arm(Target::Seek, 1, Effect::Fail);
    EXPECT_EQ(file->seek(c.offset, c.origin), -1);
    faults::disarm();
    // A seek the host fails records no code, which lets the application tell it from a target out
    // of range, recorded as ErrSeekRange.
    EXPECT_EQ(file->lastError(), 0);
    EXPECT_EQ(position(), 128);
  }
}

// A host seek that reports a position before the first sample byte is a range error, and the
// file stays where the host put it.
TEST_F(CommonHandler, SeekWhenTheHostLandsBeforeTheSamples) {
  struct Case {
    const char* name;
    std::int32_t offset;
    std::int32_t origin;
    // From the current position the move is the second host seek, after the one that finds the
    // position; for the other origins it is the first.
    std::uint32_t landingSeek;  // which host seek of the call goes astray
  };
  const Case cases[] = {
      {"from the start", 10, 0, 1},
      {"from the current position", 10, 1, 2},
      {"from the end", -10, 2, 1},
      {"absolute position", 40, 3, 1},
  };
  knobs.dataOffset = 28;
  knobs.readHeader = pcmHeader(8, 1, 8000, 1000);
  auto file = openExisting(makeFile(28, Bytes(1000, 0x80)));
  ASSERT_TRUE(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(file->seek(100, 0), 100);
    faults::arm(Target::Seek, c.landingSeek, Effect::Stray);
    EXPECT_EQ(file->seek(c.offset, c.origin), -1);
    EXPECT_TRUE(faults::fired());
    faults::disarm();
    // The requested target was in range, for example 28 + 10 = 38. The error comes from checking
    // the position the host reported, which lies before the first sample at 28.
    EXPECT_EQ(file->lastError(), ErrSeekRange);
    EXPECT_EQ(position(), 0) << "where the host left it";
  }
}

// dataLength comes from the file and may be anything up to 2^32-1: the end of the data saturates
// at the last 32-bit position instead of wrapping.
TEST_F(CommonHandler, EndOfDataSaturatesAtTheLastPosition) {
  struct Case {
    const char* name;
    std::int32_t dataOffset;
    std::uint32_t dataLength;
    std::int32_t dataEnd;
  };
  // The end is dataOffset plus dataLength, held at MaxPos. With the samples at 28, a length of
  // MaxPos - 28 just reaches it, one byte less ends at MaxPos - 1, and MaxPos - 27 would come to
  // MaxPos + 1 and is cut to MaxPos.
  const Case cases[] = {
      {"ordinary", 28, 1000, 1028},
      {"largest length", 28, 0xFFFFFFFFu, MaxPos},
      {"length of 2^31", 28, 0x80000000u, MaxPos},
      {"exactly the last position", 28, MaxPos - 28, MaxPos},
      {"one short of the last position", 28, MaxPos - 29, MaxPos - 1},
      {"one past the last position", 28, static_cast<std::uint32_t>(MaxPos) - 27, MaxPos},
      {"samples far into the file", MaxPos - 10, 100, MaxPos},
      {"largest length from position 0", 0, 0xFFFFFFFFu, MaxPos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs = Knobs{};
    knobs.dataOffset = c.dataOffset;
    knobs.readHeader = pcmHeader(8, 1, 8000, c.dataLength);
    // The file holds only the magic. The end is taken from the declared length and not from the
    // size of the file, so seeks go far beyond the bytes that exist.
    auto file = openExisting(Bytes(Magic.begin(), Magic.end()));
    ASSERT_TRUE(file);
    EXPECT_EQ(rec().dataEnd, c.dataEnd);
    // The largest result a seek can give for this file, counted from the first sample: with the
    // samples at MaxPos - 10 it is 10.
    const std::int32_t span = c.dataEnd - c.dataOffset;
    EXPECT_EQ(file->seek(0, 2), span);
    EXPECT_EQ(file->seek(MaxPos, 0), span);
    // The file already stands at the end here, so adding MaxPos goes far beyond 32 bits and still
    // has to be cut to the end.
    EXPECT_EQ(file->seek(MaxPos, 1), span);
    EXPECT_EQ(file->seek(MaxPos, 2), span);
    // Even with the end at MaxPos the target is MaxPos + MinPos = -1, which lies before the
    // samples in every case, including the one where they start at position 0.
    EXPECT_EQ(file->seek(MinPos, 2), -1);
    EXPECT_EQ(file->lastError(), ErrSeekRange);
    EXPECT_EQ(file->seek(-1, 2), span - 1 >= 0 ? span - 1 : -1);
  }
}

}  // namespace
}  // namespace audioprocs

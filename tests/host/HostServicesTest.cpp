// The host's file, buffer and environment services over both storages (real files and in-memory
// files), the signed 32-bit limit of positions, and the fault injection that tests switch on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audioprocs/HostServices.h"
#include "audioprocs/testing/FaultInjection.h"
#include "audioprocs/testing/FrameworkStats.h"
#include "common/TempFiles.h"

namespace audioprocs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using faults::Effect;
using faults::Target;

// Largest value a signed 32-bit position or seek result can hold, 2147483647; one more has no
// representation.
constexpr std::int32_t MaxPos = std::numeric_limits<std::int32_t>::max();

// A temporary folder for the real files, removed when the program ends.
std::filesystem::path scratchDir() {
  // Built on the first call and shared by the tests of the process, so paths made from it stay
  // valid until the program ends.
  static const testfiles::TempDir dir("hostservices");
  return dir.path();
}

// One underlying file of either storage, with its bytes readable after use.
class Storage {
 public:
  // Virtual because the fixture deletes through a Storage pointer, and PathBacked removes its file
  // in its destructor.
  virtual ~Storage() = default;
  // The caller owns the handle and gives it back with hostReleaseFile.
  virtual HostFile* open(StorageMode mode) = 0;
  virtual Bytes bytes() const = 0;
  virtual void fill(const Bytes& bytes) = 0;
};

class MemoryBacked final : public Storage {
 public:
  // Each open is given the same MemoryFile, which is how bytes() sees what was written through a
  // handle.
  HostFile* open(StorageMode mode) override { return hostOpenMemory(memory_, mode); }
  Bytes bytes() const override { return memory_->bytes(); }
  void fill(const Bytes& bytes) override { memory_->assign(bytes); }

 private:
  std::shared_ptr<MemoryFile> memory_ = std::make_shared<MemoryFile>();
};

class PathBacked final : public Storage {
 public:
  // Filling with nothing creates the file, so opening for reading finds one even in a test that
  // never calls fill. Two live objects must not share a name, or they would share one file.
  explicit PathBacked(std::string name) : path_((scratchDir() / name).string()) { fill({}); }
  ~PathBacked() override { std::filesystem::remove(path_); }
  HostFile* open(StorageMode mode) override { return hostOpenPath(path_, mode); }
  // Reads with plain system calls rather than the host's own, so the result does not depend on the
  // services under test or on an armed fault.
  Bytes bytes() const override {
    Bytes out(std::filesystem::file_size(path_));
    int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd >= 0) {
      // A short or failed read gives an empty result, so a comparison with real content fails
      // instead of matching leftover zeros.
      if (::read(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) out.clear();
      ::close(fd);
    }
    return out;
  }
  // An ASSERT returns from the function it stands in, so this one has to return void; a failure
  // ends fill but not the test that called it.
  void fill(const Bytes& bytes) override {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs every TEST_P once per storage. The parameter picks the storage, and the test bodies see
// only the Storage interface, so both kinds must give identical results.
class Services : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Fault plans live outside the fixture, so one armed elsewhere would otherwise hit this test's
    // calls.
    faults::disarm();
    if (std::string(GetParam()) == "memory") {
      storage = std::make_unique<MemoryBacked>();
    } else {
      // Counts across tests, giving file-1, file-2 and so on, so no two tests of a run use the
      // same path.
      static int made = 0;
      storage = std::make_unique<PathBacked>("file-" + std::to_string(++made));
    }
  }
  // Runs even when an ASSERT ended the test early, and before the handles are released, so a
  // pending fault reaches neither the release nor the next test.
  void TearDown() override { faults::disarm(); }

  // Opens with handle released at the end of the test.
  HostFile* open(StorageMode mode) {
    HostFile* file = storage->open(mode);
    // Only an EXPECT is possible in a function that returns a value, so the tests check for null
    // again themselves. A null handle may be stored, as unique_ptr does not call its deleter for
    // one.
    EXPECT_NE(file, nullptr);
    files.emplace_back(file);
    return file;
  }

  // Releasing is separate from hostClose: a closed handle can still be passed to the services, and
  // is released here all the same.
  struct Release {
    void operator()(HostFile* f) const { hostReleaseFile(f); }
  };
  // Declared before files because members are destroyed in reverse order: the handles go first,
  // then the storage and its file on disk.
  std::unique_ptr<Storage> storage;
  std::vector<std::unique_ptr<HostFile, Release>> files;
};

TEST_P(Services, ReadWriteAndSeekOfEveryOrigin) {
  storage->fill({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  HostFile* file = open(StorageMode::ReadWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), 0) << "opened at the start";
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(hostRead(file, buffer, 4), 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), 4);
  EXPECT_EQ(hostSeek(file, 0, SeekFromEnd), 10) << "the file's length";
  // Length 10 less 3 is position 7, which leaves three bytes for the 16 asked for next.
  EXPECT_EQ(hostSeek(file, -3, SeekFromEnd), 7);
  EXPECT_EQ(hostRead(file, buffer, 16), 3) << "at most what is left";
  EXPECT_EQ(hostRead(file, buffer, 16), 0) << "end of file";
  EXPECT_EQ(hostSeek(file, 2, SeekFromStart), 2);
  EXPECT_EQ(hostSeek(file, 3, SeekFromCurrent), 5);
  const std::uint8_t out[] = {0xA0, 0xA1};
  // Replaces the bytes at 5 and 6 and leaves the position at 7; the length stays 10.
  EXPECT_EQ(hostWrite(file, out, 2), 2);
  // The seek alone does not lengthen the file. The one-byte write at 14 does, to 15, with offsets
  // 10 to 13 becoming the gap.
  EXPECT_EQ(hostSeek(file, 14, SeekFromStart), 14) << "a seek past the end is allowed";
  EXPECT_EQ(hostWrite(file, out, 1), 1);
  EXPECT_EQ(hostSeek(file, 0, SeekFromEnd), 15);
  EXPECT_EQ(hostClose(file, 0), 0);
  EXPECT_EQ(storage->bytes(), (Bytes{1, 2, 3, 4, 5, 0xA0, 0xA1, 8, 9, 10, 0, 0, 0, 0, 0xA0}))
      << "a gap reads as zeros";
}

TEST_P(Services, CreateEmptiesAndRefusedCallsFail) {
  storage->fill({1, 2, 3});
  HostFile* file = open(StorageMode::Create);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(hostSeek(file, 0, SeekFromEnd), 0) << "create starts an empty file";
  std::uint8_t buffer[4] = {};
  struct Case {
    const char* name;
    std::int32_t result;
  };
  // The calls run in the order written while the array is initialised, all before the first check,
  // so the position query after the loop covers the whole set.
  const Case cases[] = {
      {"negative read count", hostRead(file, buffer, -1)},
      {"negative write count", hostWrite(file, buffer, -1)},
      {"read into no buffer", hostRead(file, nullptr, 4)},
      {"write from no buffer", hostWrite(file, nullptr, 4)},
      {"seek before the start", hostSeek(file, -1, SeekFromStart)},
      {"seek back past the start", hostSeek(file, -1, SeekFromCurrent)},
      {"unknown origin", hostSeek(file, 0, 3)},
      {"read on no file", hostRead(nullptr, buffer, 1)},
      {"seek on no file", hostSeek(nullptr, 0, SeekFromStart)},
  };
  for (const Case& c : cases) EXPECT_LT(c.result, 0) << c.name;
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), 0) << "no refused call moved the file";
  // A count of zero is a success that moves nothing, unlike the negative counts above.
  EXPECT_EQ(hostRead(file, buffer, 0), 0);
  EXPECT_EQ(hostWrite(file, buffer, 0), 0);

  EXPECT_EQ(hostClose(file, 0), 0);
  // Closed but not yet released, so the handle itself still exists and each call can answer with
  // -1.
  EXPECT_EQ(hostRead(file, buffer, 1), -1) << "closed";
  EXPECT_EQ(hostWrite(file, buffer, 1), -1);
  EXPECT_EQ(hostSeek(file, 0, SeekFromStart), -1);
  EXPECT_EQ(hostClose(file, 0), -1) << "closed twice";
}

// Positions are signed 32-bit: the last one is 2^31-1; nothing beyond it is reached, and no sum
// wraps into a small or negative position.
TEST_P(Services, PositionsStopAtTheLastSigned32BitValue) {
  storage->fill({1, 2, 3, 4});
  HostFile* file = open(StorageMode::ReadWrite);
  ASSERT_NE(file, nullptr);
  // Allowed although the file has four bytes: the limit on a seek is the range of positions, not
  // the length.
  EXPECT_EQ(hostSeek(file, MaxPos, SeekFromStart), MaxPos);
  // The sum would be 2147483648, which wrapped into 32 bits would turn negative.
  EXPECT_EQ(hostSeek(file, 1, SeekFromCurrent), -1) << "one past the last position";
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), MaxPos) << "a refused seek moves nothing";
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(hostRead(file, buffer, 4), 0) << "nothing is reachable from the last position";
  EXPECT_EQ(hostWrite(file, buffer, 4), -1) << "nothing can be stored there";
  // Four bytes of length plus MaxPos goes past the limit, while 4 + (MaxPos - 4) on the next line
  // lands exactly on it.
  EXPECT_EQ(hostSeek(file, MaxPos, SeekFromEnd), -1);
  EXPECT_EQ(hostSeek(file, MaxPos - 4, SeekFromEnd), MaxPos);
  // From MaxPos the sum is 2147483647 - 2147483648 = -1, one before the start, so this is a
  // refusal and not a position.
  EXPECT_EQ(hostSeek(file, std::numeric_limits<std::int32_t>::min(), SeekFromCurrent), -1);
  EXPECT_EQ(storage->bytes(), (Bytes{1, 2, 3, 4})) << "nothing was written far away";
}

TEST_P(Services, FaultsHitTheCallTheyAreArmedFor) {
  storage->fill({1, 2, 3, 4, 5, 6, 7, 8});
  HostFile* file = open(StorageMode::ReadWrite);
  ASSERT_NE(file, nullptr);
  std::uint8_t buffer[8] = {};

  // The number counts calls of that kind from the moment of arming: the first read passes and the
  // second fails.
  faults::arm(Target::Read, 2, Effect::Fail);
  EXPECT_EQ(hostRead(file, buffer, 2), 2);
  EXPECT_FALSE(faults::fired());
  EXPECT_EQ(hostRead(file, buffer, 2), -1);
  EXPECT_TRUE(faults::fired());
  EXPECT_EQ(faults::firedCall().target, Target::Read);
  EXPECT_EQ(faults::firedCall().nthOfTarget, 2u);
  EXPECT_NE(hostGetLastError(file), 0) << "the failure has a system error";
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), 2) << "a failed read moves nothing";
  EXPECT_EQ(hostRead(file, buffer, 2), 2) << "a plan fires once";
  // The counters run on after the plan has fired and include the failed call: three reads, and the
  // one seek that asked for the position.
  EXPECT_EQ(faults::calls(Target::Read), 3u);
  EXPECT_EQ(faults::calls(Target::Seek), 1u);

  // Arming again starts a new plan and a new count. The position is 4 here, so a read of 4 cut to
  // 2 ends at 6.
  faults::arm(Target::Read, 1, Effect::Short);
  EXPECT_EQ(hostRead(file, buffer, 4), 2) << "half of what was asked";
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), 6);

  // Half of three rounds down to one. The seek in between is not a write, so it does not use up
  // the plan; only 0xB0 is stored, at offset 0.
  faults::arm(Target::Write, 1, Effect::Short);
  const std::uint8_t out[] = {0xB0, 0xB1, 0xB2};
  EXPECT_EQ(hostSeek(file, 0, SeekFromStart), 0);
  EXPECT_EQ(hostWrite(file, out, 3), 1);
  faults::arm(Target::Write, 1, Effect::Fail);
  EXPECT_EQ(hostWrite(file, out, 3), -1);

  // Unlike Fail, a stray seek reports success but with a position other than the one asked for, so
  // a caller notices only by comparing the result.
  faults::arm(Target::Seek, 1, Effect::Stray);
  EXPECT_EQ(hostSeek(file, 5, SeekFromStart), 0) << "a stray seek lands at the start";
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), 0);

  // Every kind counted together: the third call of any kind fails, here a seek.
  faults::arm(Target::AnyCall, 3, Effect::Fail);
  // The stray seek left the position at 0, so this read moves it to 1 and the write puts 0xB0
  // there.
  EXPECT_EQ(hostRead(file, buffer, 1), 1);
  EXPECT_EQ(hostWrite(file, out, 1), 1);
  EXPECT_EQ(hostSeek(file, 0, SeekFromStart), -1);
  EXPECT_EQ(faults::firedCall().target, Target::Seek);
  // The plan counted all kinds together, yet the report counts within the kind: the third call
  // overall was the first seek.
  EXPECT_EQ(faults::firedCall().nthOfTarget, 1u);

  faults::arm(Target::Alloc, 1, Effect::Fail);
  EXPECT_EQ(hostAllocBuffer(16, 0), nullptr);
  faults::disarm();
  // Offset 0 comes from the short write and offset 1 from the write before the failing seek. 0xB1
  // and 0xB2 never reached the storage.
  EXPECT_EQ(storage->bytes(), (Bytes{0xB0, 0xB0, 3, 4, 5, 6, 7, 8}));
}

// Opened for reading, either storage refuses writes as a read-only descriptor does.
TEST_P(Services, OpenedForReadingRefusesWrites) {
  storage->fill({1, 2, 3, 4});
  HostFile* file = open(StorageMode::Read);
  ASSERT_NE(file, nullptr);
  const std::uint8_t out[] = {0xA0, 0xA1, 0xA2};
  EXPECT_EQ(hostWrite(file, out, 3), -1);
  // Both storages must give the same code, so a caller need not know which one it holds.
  EXPECT_EQ(hostGetLastError(file), EBADF);
  EXPECT_EQ(hostSeek(file, 0, SeekFromCurrent), 0) << "a refused write moves nothing";
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(hostRead(file, buffer, 4), 4) << "reading still works";
  EXPECT_EQ(storage->bytes(), (Bytes{1, 2, 3, 4}));
}

// The generator puts the storage's name in the test name instead of an index. Such names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Storages, Services, ::testing::Values("memory", "path"),
                         [](const auto& p) { return std::string(p.param); });

TEST(PathServices, MissingFilesAndDirectoriesDoNotOpen) {
  int error = 0;
  // The folder exists by the time this opens, so ENOENT is about the last part of the path.
  EXPECT_EQ(hostOpenPath((scratchDir() / "no-such-file").string(), StorageMode::Read, &error),
            nullptr);
  EXPECT_EQ(error, ENOENT);
  // A plain POSIX open for reading accepts a directory, so the host has to refuse it at the open
  // rather than leave it to the first read.
  EXPECT_EQ(hostOpenPath(scratchDir().string(), StorageMode::Read, &error), nullptr);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(hostOpenMemory(nullptr, StorageMode::Read), nullptr);
}

// A file longer than the last 32-bit position (sparse, so it costs no space): its length cannot be
// named, so a seek from its end fails rather than wrapping.
TEST(PathServices, AFileBeyondTheLimitHasNoLengthToSeekTo) {
  PathBacked storage("large-" + std::to_string(::getpid()));
  // The length becomes 2147483648, one more than MaxPos, so the last byte stands at offset MaxPos.
  if (::truncate(storage.path().c_str(), std::int64_t{1} << 31) != 0)
    GTEST_SKIP() << "cannot make a sparse file of 2 GiB here";
  HostFile* file = storage.open(StorageMode::Read);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(hostSeek(file, 0, SeekFromEnd), -1);
  // The end cannot be returned but can be counted from: 2147483648 - 2 is MaxPos - 1, which fits.
  EXPECT_EQ(hostSeek(file, -2, SeekFromEnd), MaxPos - 1);
  std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Reading the byte at MaxPos - 1 brings the position to MaxPos. The file has one more byte
  // there, but reading it would need a position of 2147483648.
  EXPECT_EQ(hostRead(file, buffer, 4), 1) << "only the byte before the limit is reachable";
  EXPECT_EQ(buffer[0], 0);
  // The marker shows that nothing beyond the returned count was touched.
  EXPECT_EQ(buffer[1], 0xEE);
  hostReleaseFile(file);
}

// A file of count empty chunks after a 12-byte FORM prefix: eight bytes each, "JUNK" and size 0.
Bytes emptyChunks(std::size_t count) {
  // The FORM size stays 0; the walk below steps over these 12 bytes without looking at it.
  Bytes bytes = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
  const std::uint8_t chunk[] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), chunk, chunk + 8);
  return bytes;
}

// Walking small chunks as a reader does (an ID, a size, a seek over the body) costs memory copies
// from the read-ahead window, not one system call per word.
TEST(PathServices, SmallReadsComeFromTheReadAheadWindow) {
  // These tests do not use the Services fixture, so they clear any fault plan themselves.
  faults::disarm();
  constexpr std::size_t Chunks = 100000;
  PathBacked storage("walk");
  storage.fill(emptyChunks(Chunks));
  HostFile* file = storage.open(StorageMode::Read);
  ASSERT_NE(file, nullptr);
  // The counter is a running total, so the cost is a difference; taken after the open, it leaves
  // out whatever the open read.
  const std::uint64_t before = hostStorageReadCount();
  ASSERT_EQ(hostSeek(file, 12, SeekFromStart), 12);
  std::uint8_t word[4] = {};
  std::size_t walked = 0;
  for (; walked < Chunks; ++walked) {
    // Any mismatch ends the walk early, and the comparison of walked with Chunks afterwards
    // reports how far it came.
    if (hostRead(file, word, 4) != 4 || std::memcmp(word, "JUNK", 4) != 0) break;
    if (hostRead(file, word, 4) != 4) break;
    // The bodies are empty, so the skip is by 0. It stays in because a seek that dropped the
    // window would show up in the count.
    if (hostSeek(file, 0, SeekFromCurrent) == -1) break;
  }
  EXPECT_EQ(walked, Chunks);
  EXPECT_EQ(hostRead(file, word, 4), 0) << "the end of the file";
  const std::uint64_t reads = hostStorageReadCount() - before;
  // The file has 12 + 100000 * 8 = 800012 bytes, so 300 reads means at least about 2.7 KB from
  // each, against 200000 four-byte requests.
  EXPECT_LE(reads, 300u) << "system reads for a walk over " << Chunks << " chunks";
  hostReleaseFile(file);
}

// The window never shows stale bytes or costs reads it need not: a seek inside it reads nothing,
// one outside it and a write let it go, and a large read goes straight to the file.
TEST(PathServices, TheReadAheadWindowFollowsSeeksAndWrites) {
  faults::disarm();
  Bytes content(256 * 1024);
  // Multiplying by 7 gives a pattern that repeats only every 256 bytes, so bytes from a wrong
  // offset differ unless the error is a multiple of 256.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  PathBacked storage("window");
  storage.fill(content);
  HostFile* file = storage.open(StorageMode::ReadWrite);
  ASSERT_NE(file, nullptr);
  std::uint8_t small[16] = {};
  // Returns how many storage reads a step caused. An ASSERT inside the step leaves only the step,
  // so the count is still taken.
  auto readsOf = [&](auto&& step) {
    const std::uint64_t before = hostStorageReadCount();
    step();
    return hostStorageReadCount() - before;
  };
  // Compares against content, which therefore has to follow every write made to the file.
  auto expectBytesAt = [&](std::int64_t at, std::int32_t n) {
    ASSERT_TRUE(std::equal(small, small + n, content.begin() + at)) << "bytes at " << at;
  };

  EXPECT_EQ(readsOf([&] { ASSERT_EQ(hostRead(file, small, 16), 16); }), 1u) << "fills the window";
  expectBytesAt(0, 16);
  // Touches up to offset 1016, then 1016 - 516 = 500, all of which the first 16-byte read must
  // have brought in.
  EXPECT_EQ(readsOf([&] {
              ASSERT_EQ(hostSeek(file, 1000, SeekFromStart), 1000);
              ASSERT_EQ(hostRead(file, small, 16), 16);
              ASSERT_EQ(hostSeek(file, -516, SeekFromCurrent), 500);
              ASSERT_EQ(hostRead(file, small, 16), 16);
            }),
            0u)
      << "seeks inside the window, back as well as forward";
  expectBytesAt(500, 16);

  EXPECT_EQ(readsOf([&] {
              ASSERT_EQ(hostSeek(file, 200000, SeekFromStart), 200000);
              ASSERT_EQ(hostRead(file, small, 16), 16);
            }),
            1u)
      << "a seek outside the window";
  expectBytesAt(200000, 16);

  const std::uint8_t out[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(hostSeek(file, 200004, SeekFromStart), 200004);
  // Changes bytes 200004 to 200007, inside the window just filled, so a window kept after the
  // write would return the old ones.
  ASSERT_EQ(hostWrite(file, out, 4), 4);
  // Keeps the expected bytes in step with the file for the comparisons below.
  std::copy(out, out + 4, content.begin() + 200004);
  EXPECT_EQ(readsOf([&] {
              ASSERT_EQ(hostSeek(file, 200000, SeekFromStart), 200000);
              ASSERT_EQ(hostRead(file, small, 16), 16);
            }),
            1u)
      << "a write lets the window go";
  expectBytesAt(200000, 16);

  // Standing in the window (filled at 200000 to the end of the file), a large read is one system
  // read of its own and leaves the window as it was.
  Bytes large(8 * 1024);
  EXPECT_EQ(readsOf([&] {
              ASSERT_EQ(hostSeek(file, 200016, SeekFromStart), 200016);
              ASSERT_EQ(hostRead(file, large.data(), 8 * 1024), 8 * 1024);
            }),
            1u);
  EXPECT_TRUE(std::equal(large.begin(), large.end(), content.begin() + 200016));
  // The last 8 bytes start at 262136. Serving them with no read shows both that the large read
  // left the window alone and that the end of the file is known without asking the system.
  EXPECT_EQ(readsOf([&] {
              ASSERT_EQ(hostSeek(file, -8, SeekFromEnd), 256 * 1024 - 8);
              ASSERT_EQ(hostRead(file, small, 16), 8) << "what is left";
              ASSERT_EQ(hostRead(file, small + 8, 8), 0) << "the end of the file";
            }),
            0u)
      << "the window reaches the end of the file";
  expectBytesAt(256 * 1024 - 8, 8);

  EXPECT_EQ(readsOf([&] {
              ASSERT_EQ(hostSeek(file, 4, SeekFromStart), 4);
              ASSERT_EQ(hostRead(file, small, 16), 16);
            }),
            1u)
      << "a seek back outside the window";
  expectBytesAt(4, 16);
  hostReleaseFile(file);
}

TEST(BufferServices, BlocksAreZeroedAndCounted) {
  faults::disarm();
  // Compared with a starting count, as blocks from elsewhere in the program may still be live.
  const std::size_t live = hostLiveBufferCount();
  // Size 0 is included because it must also give a non-null block that counts as live until freed.
  for (std::uint32_t size : {1u, 40u, 4096u, 0u}) {
    auto* block = static_cast<std::uint8_t*>(hostAllocBuffer(size, 0));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(hostLiveBufferCount(), live + 1);
    for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    // Dirties the block before it is freed, so memory handed out again has to be zeroed anew to
    // pass the next round.
    std::memset(block, 0xFF, size);
    hostFreeBuffer(block);
    EXPECT_EQ(hostLiveBufferCount(), live);
  }
  // Freeing null must not lower the count, which would hide a leaked block.
  hostFreeBuffer(nullptr);
  EXPECT_EQ(hostLiveBufferCount(), live);
}

TEST(TextServices, FourCharacterCodesAndTheEnvironment) {
  // The first character goes into the lowest byte: F is 0x46, O 0x4F, R 0x52 and M 0x4D, giving
  // 0x4D524F46.
  EXPECT_EQ(hostStringToFourCC("FORM", 0), 0x4D524F46u);
  EXPECT_EQ(hostStringToFourCC("snd ", 0), 0x20646E73u) << "letter case unchanged";
  EXPECT_EQ(hostStringToFourCC("IFF", 0), hostStringToFourCC("IFF ", 0)) << "padded with blanks";

  ::setenv("AUDIOPROCS_SERVICES_PROBE", "Yes please", 1);
  const char* value = nullptr;
  EXPECT_EQ(hostScanEnv("AUDIOPROCS_SERVICES_PROBE", &value), 0);
  // Compares the pointers, not the text. As the value is the environment's own storage, it has to
  // be looked up again after each change of the variable.
  EXPECT_EQ(value, std::getenv("AUDIOPROCS_SERVICES_PROBE")) << "read in place, not copied";
  ::setenv("AUDIOPROCS_SERVICES_PROBE", "", 1);
  // The result tells whether the variable exists, not whether it has text, so callers must check
  // for an empty value themselves.
  EXPECT_EQ(hostScanEnv("AUDIOPROCS_SERVICES_PROBE", &value), 0) << "set, though empty";
  EXPECT_STREQ(value, "");
  ::unsetenv("AUDIOPROCS_SERVICES_PROBE");
  // Cleared first, so that the check below shows a failed lookup hands out no pointer.
  value = nullptr;
  EXPECT_NE(hostScanEnv("AUDIOPROCS_SERVICES_PROBE", &value), 0);
  EXPECT_EQ(value, nullptr);
}

}  // namespace
}  // namespace audioprocs

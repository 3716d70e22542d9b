// Files at the 2 GiB limit of the host's signed 32-bit positions, through the loaded module: sparse
// files of each format whose header and last bytes are real and whose middle is a hole. A file
// that ends just below 2^31 bytes reads its last bytes; one that ends at or beyond it is refused,
// or else bounded so that the host never sees a wrapped position or a length it cannot reach.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"
#include "robust/RobustFiles.h"

namespace audioprocs {
namespace {

using namespace robusttest;

constexpr std::int64_t Limit = std::int64_t{1} << 31;  // the first position a host cannot name
constexpr std::int32_t LastPosition = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t TailSize = 4096;  // real bytes at the end of each file

// The module, loaded once per process with writing switched on for every format.
Module* writableModule(Failure& failure) {
  static std::unique_ptr<Module> module = [&failure] {
    enableAllWriting();
    return Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  }();
  return module.get();
}

// What a file of the format holds in front of its samples, and how the samples are stored: a
// 16-bit stereo AU file, an 8-bit mono AIFF file, an 8SVX voice. Sizes and lengths in the header
// follow the file's true length, cut to 32 bits as a writer would store them.
struct Layout {
  std::uint32_t dataOffset;
  Storage storage;
  Bytes header;
};

Layout layoutFor(Format format, std::int64_t fileLength) {
  switch (format) {
    case Format::Snd:
      return {28, Storage::Signed16BE,
              sndHeaderBytes(28, static_cast<std::uint32_t>(fileLength - 28), 3, 22050, 2)};
    case Format::Aiff:
      return {54, Storage::Signed8,
              aiffHeaderBytes(1, 8, 22050, static_cast<std::uint32_t>(fileLength - 54))};
    case Format::Iff:
      return {48, Storage::Signed8,
              iffHeaderBytes(22050, static_cast<std::uint32_t>(fileLength - 48))};
  }
  return {};
}

// A sparse file: the header at the start, TailSize known bytes at the end, a hole between.
class SparseFile {
 public:
  SparseFile(const TempDir& dir, Format format, std::int64_t length)
      : path_(dir.file(std::string("large.") + formatName(format))),
        length_(length),
        layout_(layoutFor(format, length)),
        tail_(Lcg(static_cast<std::uint64_t>(length)).bytes(TailSize)) {}
  ~SparseFile() { ::unlink(path_.c_str()); }
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  // Empty when the file was made; otherwise why the file system could not hold it.
  std::string make() {
    struct statvfs fs {};
    if (::statvfs(std::filesystem::path(path_).parent_path().c_str(), &fs) == 0 &&
        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < (std::uint64_t{64} << 20))
      return "less than 64 MiB free in the temporary directory";
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string("cannot create a file: ") + std::strerror(errno);
    std::string why;
    // A small hole first: a file system that fills holes with real blocks is found out before
    // it is asked for gigabytes.
    constexpr std::int64_t Probe = std::int64_t{64} << 20;
    struct stat probe {};
    if (::ftruncate(fd, static_cast<off_t>(Probe)) != 0 || ::fstat(fd, &probe) != 0 ||
        static_cast<std::int64_t>(probe.st_blocks) * 512 > Probe / 2) {
      why = "the temporary file system does not keep holes (no sparse files)";
    } else if (::ftruncate(fd, static_cast<off_t>(length_)) != 0) {
      why = std::string("cannot make a file of ") + std::to_string(length_) +
            " bytes: " + std::strerror(errno);
    } else if (!writeAt(fd, 0, layout_.header) || !writeAt(fd, length_ - TailSize, tail_)) {
      why = std::string("cannot write into a large file: ") + std::strerror(errno);
    } else {
      struct stat st {};
      if (::fstat(fd, &st) != 0 ||
          static_cast<std::int64_t>(st.st_blocks) * 512 > (std::int64_t{16} << 20))
        why = "the temporary file system does not keep holes (no sparse files)";
    }
    ::close(fd);
    if (!why.empty()) ::unlink(path_.c_str());
    return why;
  }

  const std::string& path() const { return path_; }
  // What the file on disk holds from at on, n bytes at most, and its length now.
  Bytes onDisk(std::int64_t at, std::size_t n) const {
    Bytes out(n);
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, out.data(), n, static_cast<off_t>(at));
    if (fd >= 0) ::close(fd);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
  }
  std::int64_t lengthOnDisk() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }
  std::uint32_t dataOffset() const { return layout_.dataOffset; }
  Storage storage() const { return layout_.storage; }
  std::int64_t length() const { return length_; }

  // The stored bytes from file position at on, n of them (past the end: none).
  Bytes storedAt(std::int64_t at, std::size_t n) const {
    Bytes out;
    for (std::int64_t p = at; p < at + static_cast<std::int64_t>(n) && p < length_; ++p) {
      if (p < static_cast<std::int64_t>(layout_.header.size())) {
        out.push_back(layout_.header[static_cast<std::size_t>(p)]);
      } else if (p >= length_ - static_cast<std::int64_t>(TailSize)) {
        out.push_back(
            tail_[static_cast<std::size_t>(p - (length_ - static_cast<std::int64_t>(TailSize)))]);
      } else {
        out.push_back(0);
      }
    }
    return out;
  }
  // What a read of n bytes at data position p delivers: the stored bytes in the host's form,
  // 16-bit pairs counted from the start of the read.
  Bytes hostAt(std::int64_t p, std::size_t n) const {
    return hostFormOf(layout_.storage, storedAt(layout_.dataOffset + p, n));
  }

 private:
  static bool writeAt(int fd, std::int64_t at, const Bytes& bytes) {
    return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
           static_cast<ssize_t>(bytes.size());
  }

  std::string path_;
  std::int64_t length_;
  Layout layout_;
  Bytes tail_;
};

struct LargeCase {
  const char* name;
  Format format;
  std::int64_t length;
};
void PrintTo(const LargeCase& row, std::ostream* out) {
  *out << formatName(row.format) << " file of " << row.length << " bytes";
}

class LargeFile : public ::testing::TestWithParam<LargeCase> {
 protected:
  void SetUp() override {
    module = writableModule(failure);
    ASSERT_NE(module, nullptr) << failure.message;
    ASSERT_TRUE(dir.ok());
    handler = *module->findHandlerByEntry(entryName(GetParam().format));
    file = std::make_unique<SparseFile>(dir, GetParam().format, GetParam().length);
    const std::string why = file->make();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  // Reads count bytes at the current position; expects what the file holds at data position p.
  void expectReadAt(AudioFile& audio, std::int64_t p, std::int32_t count,
                    std::int32_t expectedCount) {
    Bytes buffer(static_cast<std::size_t>(count) + 8, 0xEE);
    const std::int32_t n = audio.read(buffer.data(), count);
    ASSERT_EQ(n, expectedCount) << "read of " << count << " at data position " << p;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n),
              file->hostAt(p, static_cast<std::size_t>(n)))
        << "at data position " << p;
    EXPECT_TRUE(std::all_of(buffer.begin() + n, buffer.end(), [](std::uint8_t b) {
      return b == 0xEE;
    })) << "bytes past the count were written";
  }

  Failure failure;
  Module* module = nullptr;
  TempDir dir{"large"};
  std::size_t handler = 0;
  std::unique_ptr<SparseFile> file;
};

// Below the limit: every byte up to the last is reachable and reads as stored.
class BelowTheLimit : public LargeFile {};

TEST_P(BelowTheLimit, ReadsTheLastBytes) {
  const std::uint32_t dataLength = static_cast<std::uint32_t>(file->length()) - file->dataOffset();
  const auto end = static_cast<std::int32_t>(dataLength);
  const bool pairs = file->storage() == Storage::Signed16BE;
  EXPECT_TRUE(module->identifies(handler, FileSource::file(file->path())));
  auto audio = module->open(handler, FileSource::file(file->path()), AccessMode::Read, failure);
  ASSERT_TRUE(audio) << failure.message;

  AudioHeader h{};
  ASSERT_EQ(audio->getHeader(h), 40);
  EXPECT_EQ(h.dataLength, dataLength);
  EXPECT_EQ(audio->seek(0, 2), end);
  expectReadAt(*audio, end, 64, 0);  // at the end: nothing, nothing touched

  ASSERT_EQ(audio->seek(-16, 2), end - 16);
  expectReadAt(*audio, end - 16, 64, 16);

  // The whole tail, from a position counted from the start, in pieces.
  std::int32_t at = end - static_cast<std::int32_t>(TailSize);
  if (pairs) at &= ~1;
  ASSERT_EQ(audio->seek(at, 0), at);
  while (at < end) {
    const std::int32_t want = std::min<std::int32_t>(1000, end - at);
    ASSERT_NO_FATAL_FAILURE(expectReadAt(*audio, at, want, want));
    at += want;
  }

  // From the current position and back from the end, across the hole into the tail.
  ASSERT_EQ(audio->seek(end / 2, 0), end / 2);
  ASSERT_EQ(audio->seek(end - end / 2 - 10, 1), end - 10);
  expectReadAt(*audio, end - 10, 10, 10);
  ASSERT_EQ(audio->seek(-end, 2), 0);
  expectReadAt(*audio, 0, 32, 32);

  // Targets past the end are clamped to it, even where their sum passes 2^31.
  EXPECT_EQ(audio->seek(LastPosition, 0), end);
  EXPECT_EQ(audio->seek(LastPosition, 1), end);
  EXPECT_EQ(audio->seek(LastPosition, 2), end);
  EXPECT_EQ(audio->seek(-end - 1, 2), -1);
  EXPECT_EQ(audio->lastError(), ErrSeekRange);
  EXPECT_EQ(audio->close(), 0);
}

// At and beyond the limit: refused, or every length and position the host sees is reachable.
class BeyondTheLimit : public LargeFile {};

TEST_P(BeyondTheLimit, IsRefusedOrBoundedCleanly) {
  const bool identified = module->identifies(handler, FileSource::file(file->path()));
  auto audio = module->open(handler, FileSource::file(file->path()), AccessMode::Read, failure);
  EXPECT_EQ(identified, audio != nullptr) << "identify and open disagree";
  if (!audio) {
    EXPECT_EQ(hostOpenFileCount(), 0u) << "a refused open left a file behind";
    return;
  }

  AudioHeader h{};
  ASSERT_EQ(audio->getHeader(h), 40);
  const std::int64_t dataLength = h.dataLength;
  const std::int64_t end = file->dataOffset() + dataLength;
  EXPECT_LE(dataLength, std::int64_t{LastPosition}) << "a length that is negative as 32 bits";
  EXPECT_LE(end, std::int64_t{LastPosition}) << "the data ends past the last position";
  EXPECT_LE(end, file->length()) << "the data ends past the end of the file";
  if (dataLength > LastPosition || end > LastPosition) return;

  const auto last = static_cast<std::int32_t>(dataLength);
  EXPECT_EQ(audio->seek(0, 2), last) << "the end seek disagrees with the length";
  EXPECT_EQ(audio->seek(LastPosition, 0), last);
  EXPECT_EQ(audio->seek(LastPosition, 1), last);
  EXPECT_EQ(audio->seek(LastPosition, 2), last);
  // Reads at and near the end deliver what the file holds there, never more than it can name.
  ASSERT_EQ(audio->seek(0, 2), last);
  Bytes buffer(64);
  const std::int32_t n = audio->read(buffer.data(), 64);
  EXPECT_GE(n, 0);
  EXPECT_LE(std::int64_t{n}, std::int64_t{LastPosition} - end);
  if (n > 0) {
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n),
              file->hostAt(last, static_cast<std::size_t>(n)));
  }
  if (last >= 16) {
    ASSERT_EQ(audio->seek(-16, 2), last - 16);
    expectReadAt(*audio, last - 16, 16, 16);
  }
  EXPECT_EQ(audio->close(), 0);
}

// Writing at the end of a file near the limit: the write stops at the last position and says
// so, nothing reported as written is lost, and nothing lands past the limit.
class AtTheLimit : public LargeFile {};

TEST_P(AtTheLimit, WritingStopsAtTheLastPositionAndKeepsWhatItReported) {
  auto audio =
      module->open(handler, FileSource::file(file->path()), AccessMode::ReadWrite, failure);
  ASSERT_TRUE(audio) << failure.message;
  AudioHeader h{};
  ASSERT_EQ(audio->getHeader(h), 40);
  const auto end = static_cast<std::int32_t>(h.dataLength);
  ASSERT_EQ(end, file->length() - file->dataOffset());
  ASSERT_EQ(audio->seek(0, 2), end);

  const std::int64_t room = std::int64_t{LastPosition} - file->length();
  const Bytes samples = Lcg(7).bytes(256);
  Bytes buffer = samples;
  EXPECT_EQ(audio->write(buffer.data(), 256), room);
  EXPECT_EQ(audio->lastError(), ErrCannotWrite);
  EXPECT_EQ(buffer, storedFormOf(file->storage(), samples)) << "converted in place";
  Bytes more(16, 0x11);
  EXPECT_EQ(audio->write(more.data(), 16), -1) << "a write at the last position";
  EXPECT_EQ(audio->seek(0, 2), end + room) << "the end of the data follows what was written";
  EXPECT_EQ(audio->close(), 0);

  EXPECT_EQ(file->lengthOnDisk(), std::int64_t{LastPosition});
  EXPECT_EQ(file->onDisk(file->length(), 256),
            Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(room)));
}

std::vector<LargeCase> cases(std::initializer_list<std::pair<const char*, std::int64_t>> lengths) {
  std::vector<LargeCase> rows;
  for (Format format : AllFormats)
    for (const auto& [name, length] : lengths) rows.push_back({name, format, length});
  return rows;
}

std::string caseName(const ::testing::TestParamInfo<LargeCase>& row) {
  return std::string(formatName(row.param.format)) + "_" + row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Large, BelowTheLimit,
                         ::testing::ValuesIn(cases({{"EndsTwoBelow2GiB", Limit - 2},
                                                    {"EndsAtTheLastPosition", Limit - 1}})),
                         caseName);

INSTANTIATE_TEST_SUITE_P(Large, BeyondTheLimit,
                         ::testing::ValuesIn(cases({{"Exactly2GiB", Limit},
                                                    {"Just16Beyond2GiB", Limit + 16},
                                                    {"SizesOf2GiBOrMore", Limit + (1 << 20)},
                                                    {"SizesWrappedPast4GiB", 2 * Limit + 100}})),
                         caseName);

INSTANTIATE_TEST_SUITE_P(Large, AtTheLimit,
                         ::testing::ValuesIn(cases({{"Ends99BelowTheLastPosition", Limit - 100}})),
                         caseName);

}  // namespace
}  // namespace audioprocs

// Files past 2 GiB through the application library: sparse files whose header and last bytes are
// real. The library's codecs read every byte a header's 32-bit size declares (and an AU of unknown
// size to its end, however long); the module's handlers keep their own limit of signed 32-bit
// positions, seen only through the module. A WAV written past 4 GiB becomes RF64.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "audioprocs/AudioStream.h"
#include "audioprocs/Formats.h"
#include "common/ChunkBuilder.h"
#include "common/PeerTools.h"
#include "common/TempFiles.h"

namespace audioprocs {
namespace {

using chunktest::Bytes;
using chunktest::ChunkBuilder;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t HandlerLastPosition = 0x7FFFFFFF;
constexpr std::size_t TailBytes = 4096;

// What a call gave, or the fallback where it failed.
template <typename T>
T valueOr(const Result<T>& result, std::type_identity_t<T> fallback) {
  return result ? *result : fallback;
}

enum class Sample : std::uint8_t { Be16, Le16, S8 };

struct Case {
  const char* name;
  Bytes header;
  std::uint64_t dataBytes;  // from the header's end to the file's end
  std::uint64_t frames;     // what the library reads
  unsigned channels;
  Sample sample;
};

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes auHeader(std::uint32_t sizeWord) {
  Bytes h{'.', 's', 'n', 'd'};
  for (std::uint32_t word : {24u, sizeWord, 3u, 44100u, 2u}) {
    const Bytes b = be32(word);
    h.insert(h.end(), b.begin(), b.end());
  }
  return h;
}

Bytes wavHeader(std::uint32_t dataBytes) {
  auto le = [](Bytes& to, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  Bytes h{'R', 'I', 'F', 'F'};
  le(h, dataBytes + 36, 4);
  for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<std::uint8_t>(c));
  le(h, 16, 4);
  le(h, 1, 2);
  le(h, 2, 2);
  le(h, 44100, 4);
  le(h, 44100 * 4, 4);
  le(h, 4, 2);
  le(h, 16, 2);
  for (char c : std::string("data")) h.push_back(static_cast<std::uint8_t>(c));
  le(h, dataBytes, 4);
  return h;
}

// COMM for 16-bit stereo at 44100 Hz, then the SSND chunk's header.
Bytes aiffHeader(std::uint32_t dataBytes) {
  const Bytes rate{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  ChunkBuilder comm;
  comm.be16(2).be32(dataBytes / 4).be16(16).raw(rate);
  ChunkBuilder b;
  b.id("FORM").be32(4 + 8 + 18 + 16 + dataBytes).id("AIFF");
  b.id("COMM").be32(18).raw(comm.bytes());
  b.id("SSND").be32(dataBytes + 8).be32(0).be32(0);
  return b.bytes();
}

Bytes svxHeader(std::uint32_t bodyBytes) {
  ChunkBuilder vhdr;
  vhdr.be32(bodyBytes).be32(0).be32(0).be16(8000).u8(1).u8(0).be32(0x10000);
  ChunkBuilder b;
  b.id("FORM").be32(4 + 8 + 20 + 8 + bodyBytes).id("8SVX");
  b.id("VHDR").be32(20).raw(vhdr.bytes());
  b.id("BODY").be32(bodyBytes);
  return b.bytes();
}

std::vector<Case> cases() {
  const auto three = static_cast<std::uint32_t>(3 * GiB);
  return {
      {"Wav16Stereo", wavHeader(three), three, three / 4, 2, Sample::Le16},
      {"Au16Stereo", auHeader(three), three, three / 4, 2, Sample::Be16},
      // The size word cannot say 5 GiB: "unknown" reads to the end of the file.
      {"AuOfUnknownSizePast4GiB", auHeader(0xFFFFFFFF), 5 * GiB, 5 * GiB / 4, 2, Sample::Be16},
      {"Aiff16Stereo", aiffHeader(three), three, three / 4, 2, Sample::Be16},
      {"Svx8Mono", svxHeader(three), three, three, 1, Sample::S8},
  };
}

std::int16_t expectedShort(const Bytes& tail, std::size_t sample, Sample kind) {
  switch (kind) {
    case Sample::Be16:
      return static_cast<std::int16_t>(tail[2 * sample] << 8 | tail[2 * sample + 1]);
    case Sample::Le16:
      return static_cast<std::int16_t>(tail[2 * sample + 1] << 8 | tail[2 * sample]);
    case Sample::S8:
      return static_cast<std::int16_t>(static_cast<std::int8_t>(tail[sample]) * 256);
  }
  return 0;
}

std::string roomProblem(const std::string& dir, std::uint64_t bytes) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return "cannot look at the temporary file system";
  if (std::uint64_t{fs.f_bavail} * fs.f_frsize < bytes)
    return "the temporary file system has too little room";
  return {};
}

class LargeFile : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    ASSERT_TRUE(dir.ok());
    path = dir.file(c.name);
    tail = chunktest::ramp(TailBytes, 7);
    UniqueFile file(::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_GE(file.fd, 0);
    const std::uint64_t end = c.header.size() + c.dataBytes;
    // Sparse files need no room but for their real bytes; a file system without holes would.
    ASSERT_EQ(::ftruncate(file.fd, static_cast<off_t>(end)), 0) << roomProblem(dir.path(), end);
    ASSERT_EQ(::pwrite(file.fd, c.header.data(), c.header.size(), 0),
              static_cast<ssize_t>(c.header.size()));
    ASSERT_EQ(::pwrite(file.fd, tail.data(), tail.size(), static_cast<off_t>(end - TailBytes)),
              static_cast<ssize_t>(TailBytes));
  }

  struct UniqueFile {
    explicit UniqueFile(int f) : fd(f) {}
    ~UniqueFile() {
      if (fd >= 0) ::close(fd);
    }
    int fd;
  };

  // The last frames as read after a seek to them: those of the file's last bytes.
  void expectTheLastFrames(app::InputStream& stream, std::uint64_t frames) {
    const Case& c = GetParam();
    const std::size_t frameBytes = c.channels * (c.sample == Sample::S8 ? 1 : 2);
    const std::size_t count = TailBytes / frameBytes;
    ASSERT_EQ(valueOr(stream.seekFrame(static_cast<std::int64_t>(frames - count), SEEK_SET), 0),
              frames - count);
    std::vector<std::int16_t> got(count * c.channels);
    ASSERT_EQ(valueOr(stream.readShort(got.data(), count), 0), count);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], expectedShort(tail, i, c.sample)) << "sample " << i << " of the tail";
    EXPECT_EQ(valueOr(stream.readShort(got.data(), 1), 1), 0u) << "a frame past the end";
  }

  testfiles::TempDir dir{"audioprocs-large"};
  std::string path;
  Bytes tail;
};

TEST_P(LargeFile, TheLibraryReadsEveryDeclaredByte) {
  const Case& c = GetParam();
  auto opened = app::InputStream::open(app::InputSource::file(path));
  ASSERT_TRUE(opened) << opened.failure().message;
  app::InputStream& stream = **opened;
  const app::StreamInfo& info = stream.info();
  EXPECT_EQ(info.frames, c.frames);
  EXPECT_EQ(info.dataBytes, c.frames * c.channels * (c.sample == Sample::S8 ? 1 : 2));
  EXPECT_NE(info.reader.find("codec"), std::string::npos) << info.reader;
  for (const std::string& warning : info.warnings)
    EXPECT_EQ(warning.find("2 GiB"), std::string::npos) << warning;
  expectTheLastFrames(stream, c.frames);
}

// Through the module, every position the host is given is one its handlers can name.
TEST_P(LargeFile, TheModuleKeepsItsHandlersLimit) {
  const Case& c = GetParam();
  app::OpenOptions options;
  options.viaModule = true;
  auto opened = app::InputStream::open(app::InputSource::file(path), options);
  if (!opened) {
    SUCCEED() << "refused: " << opened.failure().message;
    return;
  }
  const app::StreamInfo& info = (*opened)->info();
  if (info.reader.find("module") == std::string::npos) return;  // WAV: no handler reads it
  EXPECT_LE((*opened)->dataOffset() + info.dataBytes, HandlerLastPosition) << c.name;
}

INSTANTIATE_TEST_SUITE_P(PastTwoGiB, LargeFile, ::testing::ValuesIn(cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// A WAV stream past 2 GiB from a pipe is held whole and read to its last frame, as from a file.
TEST(LargeStream, AWavStreamPastTwoGiBIsReadWhole) {
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(2 * GiB + (std::uint64_t{1} << 20));
  const Bytes header = wavHeader(dataBytes);
  const Bytes tail = chunktest::ramp(TailBytes, 3);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::vector<std::uint8_t> zeros(std::size_t{1} << 20);
    bool ok = ::write(ends[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
    for (std::uint64_t left = dataBytes - TailBytes; ok && left > 0;) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      const ssize_t n = ::write(ends[1], zeros.data(), step);
      ok = n > 0;
      if (ok) left -= static_cast<std::uint64_t>(n);
    }
    if (ok) ok = ::write(ends[1], tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
    ::close(ends[1]);
  });
  auto opened = app::InputStream::open(app::InputSource::descriptor(ends[0], "<pipe>"));
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(opened) << opened.failure().message;
  app::InputStream& stream = **opened;
  const std::uint64_t frames = dataBytes / 4;
  EXPECT_EQ(stream.info().frames, frames);
  const std::size_t count = TailBytes / 4;
  ASSERT_EQ(valueOr(stream.seekFrame(static_cast<std::int64_t>(frames - count), SEEK_SET), 0),
            frames - count);
  std::vector<std::int16_t> got(count * 2);
  ASSERT_EQ(valueOr(stream.readShort(got.data(), count), 0), count);
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], static_cast<std::int16_t>(tail[2 * i + 1] << 8 | tail[2 * i])) << i;
}

// A WAV whose length is not said at its start (the C API's streaming writes to a file) and
// that runs past 4 GiB becomes RF64 when it is finished: its samples and the chunks after them
// move up for the ds64 chunk, and the library, python-soundfile and ffprobe read every frame, the
// last ones as written, and the title after them.
TEST(LargeWrite, AWavOfUnsaidLengthPastFourGiBBecomesRf64) {
  testfiles::TempDir dir{"audioprocs-large-write"};
  ASSERT_TRUE(dir.ok());
  constexpr std::uint64_t Frames = std::uint64_t{1207959552};  // 4.5 GiB of 16-bit stereo
  constexpr std::size_t Block = std::size_t{1} << 22;          // frames a write
  if (const std::string short_ = roomProblem(dir.path(), Frames * 4 + GiB / 2); !short_.empty())
    GTEST_SKIP() << short_ << " for a " << Frames * 4 << "-byte file";
  const std::string path = dir.file("big.wav");
  std::vector<std::int16_t> block(Block * 2);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int16_t>(i * 7 + 3);
  app::OutputPlan plan;
  plan.format = formatByName("wav");
  plan.inputChannels = 2;
  plan.sampleRate = 44100;
  plan.metadata.set(TextKey::Title, "past four");
  {
    auto created = app::OutputStream::create(app::OutputTarget::file(path), plan);
    ASSERT_TRUE(created) << created.failure().message;
    for (std::uint64_t left = Frames; left > 0;) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, Block));
      Result<void> ok = (*created)->writeShort(block.data(), step);
      ASSERT_TRUE(ok) << ok.failure().message;
      left -= step;
    }
    Result<void> finished = (*created)->finish();
    ASSERT_TRUE(finished) << finished.failure().message;
  }
  // The frames written last: those of the block's end, as the last write ended there.
  constexpr std::size_t Last = 4;
  const std::size_t lastAt = static_cast<std::size_t>((Frames - Last) % Block);
  {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char head[16] = {};
    ASSERT_EQ(::pread(fd.get(), head, sizeof head, 0), 16);
    EXPECT_EQ(std::string(head, 4), "RF64");
    EXPECT_EQ(std::string(head + 12, 4), "ds64");
    auto opened = app::InputStream::open(app::InputSource::file(path));
    ASSERT_TRUE(opened) << opened.failure().message;
    app::InputStream& stream = **opened;
    EXPECT_EQ(stream.info().frames, Frames);
    EXPECT_EQ(stream.info().metadata.get(TextKey::Title), "past four");
    ASSERT_EQ(valueOr(stream.seekFrame(static_cast<std::int64_t>(Frames - Last), SEEK_SET), 0),
              Frames - Last);
    std::vector<std::int16_t> got(Last * 2);
    ASSERT_EQ(valueOr(stream.readShort(got.data(), Last), 0), Last);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], block[lastAt * 2 + i]) << i;
  }
  if (const std::string missing = peers::firstMissingTool({"ffprobe", "/usr/bin/python3"});
      !missing.empty()) {
    std::remove(path.c_str());
    GTEST_SKIP() << missing << " is not installed: the peers' reading is not checked";
  }
  std::string expected = "RF64 " + std::to_string(Frames) + " [";
  for (std::size_t i = 0; i < Last * 2; ++i)
    expected += (i ? ", " : "") + std::to_string(block[lastAt * 2 + i]);
  expected += "]\n";
  peers::Bytes said;
  ASSERT_TRUE(peers::runCapture(
      "/usr/bin/python3 -c \"import soundfile,sys; f=soundfile.SoundFile(sys.argv[1]); "
      "f.seek(f.frames - 4); print(f.format, f.frames, f.read(dtype='int16').ravel().tolist())\" " +
          peers::shellQuoted(path),
      said));
  EXPECT_EQ(std::string(said.begin(), said.end()), expected);
  ASSERT_TRUE(peers::runCapture("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                    peers::shellQuoted(path) + " 2>&1",
                                said));
  EXPECT_EQ(std::string(said.begin(), said.end()), std::to_string(Frames) + "\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace audioprocs

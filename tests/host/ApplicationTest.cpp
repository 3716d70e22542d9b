// The application's view of the real module: open files that outlive the Module object, handler
// indices out of range, positions while a new file is written, files opened for reading that
// refuse writes, the system error of a failed transfer, and the cost in system reads of a chunk
// walk over many small chunks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/testing/FaultInjection.h"
#include "audioprocs/testing/FrameworkStats.h"
#include "common/ChunkBuilder.h"
#include "common/TempFiles.h"
#include "core/AudioHeader.h"
#include "core/ByteOrder.h"
#include "core/FormatTags.h"

namespace audioprocs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using chunktest::ChunkBuilder;
using testfiles::readWholeFile;
using testfiles::TempDir;
using testfiles::writeWholeFile;

constexpr std::int32_t SndHeaderSize = 28;

std::unique_ptr<Module> loadWriting() {
  setenv("ENABLEAUWRITE", "YES", 1);
  Failure failure;
  auto module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  EXPECT_TRUE(module) << failure.message;
  return module;
}

std::size_t sndHandler(const Module& module) {
  auto index = module.findHandlerByEntry("SNDIOProc");
  EXPECT_TRUE(index);
  return index.value_or(0);
}

AudioHeader pcm8(std::uint32_t rate, std::uint32_t dataLength) {
  AudioHeader h{};
  h.headerLength = 40;
  h.mediaType = 2;
  h.formatTag = FormatPcm;
  h.channels = 1;
  h.samplesPerSec = rate;
  h.blockAlign = 1;
  h.bitsPerSample = 8;
  h.dataLength = dataLength;
  return h;
}

// An AU file of 8-bit samples, as the module writes it.
Bytes auFile(const Bytes& samples) {
  Bytes bytes = ChunkBuilder()
                    .id(".snd")
                    .be32(SndHeaderSize)
                    .be32(static_cast<std::uint32_t>(samples.size()))
                    .be32(2)  // 8-bit linear
                    .be32(8000)
                    .be32(1)
                    .be32(0)
                    .bytes();
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  return bytes;
}

// Files opened through a module keep it loaded: the Module object can go first, and the files
// are read, sought, written and closed after it as before.
TEST(ModuleLifetime, OpenFilesOutliveTheModuleObject) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string reading = dir.file("in.au");
  const Bytes samples = chunktest::ramp(100, 0x10);
  ASSERT_TRUE(writeWholeFile(reading, auFile(samples)));

  auto module = loadWriting();
  ASSERT_TRUE(module);
  const std::size_t snd = sndHandler(*module);
  Failure failure;
  auto in = module->open(snd, FileSource::file(reading), AccessMode::Read, failure);
  ASSERT_TRUE(in) << failure.message;
  auto out = module->open(snd, FileSource::file(dir.file("out.au")), AccessMode::Create, failure);
  ASSERT_TRUE(out) << failure.message;
  module.reset();

  EXPECT_EQ(in->handler().entryName, "SNDIOProc");
  AudioHeader header{};
  ASSERT_EQ(in->getHeader(header), 40);
  EXPECT_EQ(header.dataLength, 100u);
  Bytes got(100);
  ASSERT_EQ(in->seek(10, 0), 10);
  ASSERT_EQ(in->read(got.data(), 90), 90);
  EXPECT_EQ(in->close(), 0);
  in.reset();

  ASSERT_EQ(out->setHeader(pcm8(8000, 4)), SndHeaderSize);
  Bytes four = {1, 2, 3, 4};
  EXPECT_EQ(out->write(four.data(), 4), 4);
  // The last owner of the module is destroyed without a close: the destructor closes the file,
  // and only then is the module let go.
  out.reset();
  EXPECT_EQ(readWholeFile(dir.file("out.au")).size(), static_cast<std::size_t>(SndHeaderSize + 4));
}

// An index out of range never reads out of bounds and never throws: every accessor answers it
// with its empty value.
TEST(ModuleBounds, AnIndexOutOfRangeFailsTheSameWayEverywhere) {
  auto module = loadWriting();
  ASSERT_TRUE(module);
  auto memory = std::make_shared<MemoryFile>(auFile(Bytes(8, 0x80)));
  for (std::size_t index : {module->handlerCount(), std::size_t{99}, ~std::size_t{0}}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(module->entryPoint(index), nullptr);
    const HandlerInfo& info = module->handler(index);
    EXPECT_TRUE(info.entryName.empty());
    EXPECT_EQ(info.capabilities, 0u);
    EXPECT_FALSE(info.writable());
    HostIoInfo host{};
    EXPECT_EQ(module->send(index, &host, MsgQueryFourCC, 0, 0), -1);
    EXPECT_FALSE(module->identifies(index, FileSource::inMemory(memory)));
    Failure failure;
    EXPECT_EQ(module->open(index, FileSource::inMemory(memory), AccessMode::Read, failure),
              nullptr);
    EXPECT_EQ(failure.code, ErrNoHandler);
    EXPECT_FALSE(failure.message.empty());
  }
  EXPECT_NE(module->entryPoint(0), nullptr) << "indices in range still work";
  EXPECT_FALSE(module->handler(0).entryName.empty());
}

// A negative header size is no room at all: nothing is copied into the caller's buffer.
TEST(ModuleBounds, NegativeHeaderSizesFail) {
  auto module = loadWriting();
  ASSERT_TRUE(module);
  auto memory = std::make_shared<MemoryFile>(auFile(Bytes(8, 0x80)));
  Failure failure;
  auto file =
      module->open(sndHandler(*module), FileSource::inMemory(memory), AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  for (std::int32_t size : {-1, -40, std::numeric_limits<std::int32_t>::min()}) {
    std::uint8_t buffer[48];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(file->getHeader(buffer, size), -1) << size;
    EXPECT_EQ(file->lastError(), ErrBadHeaderSize);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[39], 0xEE);
  }
}

// While a new file is written, a position query stays where the writing is and a seek back lands
// inside what was written; nothing is overwritten and the header keeps the length it was given.
TEST(WritingAndSeeking, PositionsFollowWhatHasBeenWritten) {
  auto module = loadWriting();
  ASSERT_TRUE(module);
  auto memory = std::make_shared<MemoryFile>();
  Failure failure;
  auto file =
      module->open(sndHandler(*module), FileSource::inMemory(memory), AccessMode::Create, failure);
  ASSERT_TRUE(file) << failure.message;
  EXPECT_EQ(file->seek(0, 1), 0) << "a new file before any data";
  EXPECT_EQ(file->seek(500, 0), 0);
  ASSERT_EQ(file->setHeader(pcm8(8000, 2000)), SndHeaderSize);
  Bytes first(1000, 0x90);
  Bytes second(1000, 0xA0);
  ASSERT_EQ(file->write(first.data(), 1000), 1000);
  EXPECT_EQ(file->seek(0, 1), 1000);
  ASSERT_EQ(file->write(second.data(), 1000), 1000);
  EXPECT_EQ(file->seek(500, 0), 500);
  EXPECT_EQ(file->seek(0, 2), 2000);
  EXPECT_EQ(file->seek(9000, 0), 2000);
  ASSERT_EQ(file->close(), 0);

  const Bytes bytes = memory->bytes();
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(SndHeaderSize + 2000)) << "nothing lost";
  EXPECT_EQ(loadBE32(&bytes[8]), 2000u) << "the header's data size as set";
  EXPECT_EQ(bytes[SndHeaderSize + 999], 0x90 ^ 0x80);
  EXPECT_EQ(bytes[SndHeaderSize + 1000], 0xA0 ^ 0x80);
}

// An in-memory file opened for reading is as read-only as a path opened for reading.
TEST(ReadOnlyFiles, RefuseWritesAndHeaders) {
  auto module = loadWriting();
  ASSERT_TRUE(module);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes original = auFile(Bytes(64, 0x80));
  ASSERT_TRUE(writeWholeFile(dir.file("in.au"), original));
  auto memory = std::make_shared<MemoryFile>(original);
  for (const FileSource& source :
       {FileSource::inMemory(memory), FileSource::file(dir.file("in.au"))}) {
    SCOPED_TRACE(source.name());
    Failure failure;
    auto file = module->open(sndHandler(*module), source, AccessMode::Read, failure);
    ASSERT_TRUE(file) << failure.message;
    Bytes samples(16, 0x11);
    EXPECT_EQ(file->write(samples.data(), 16), -1);
    EXPECT_EQ(file->systemError(), EBADF);
    EXPECT_EQ(file->setHeader(pcm8(22050, 16)), -1);
    EXPECT_EQ(file->close(), 0);
    EXPECT_EQ(file->systemError(), EBADF) << "kept after close";
  }
  EXPECT_EQ(memory->bytes(), original);
  EXPECT_EQ(readWholeFile(dir.file("in.au")), original);
}

// A transfer the system refused carries its reason, so that a program can say "file too large"
// or "no space left on device" rather than only that fewer bytes went out.
TEST(SystemErrors, AFailedTransferKeepsTheSystemsReason) {
  auto module = loadWriting();
  ASSERT_TRUE(module);
  const std::size_t snd = sndHandler(*module);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Failure failure;
  {
    auto file = module->open(snd, FileSource::file(dir.file("ok.au")), AccessMode::Create, failure);
    ASSERT_TRUE(file) << failure.message;
    Bytes samples(16, 0x11);
    EXPECT_EQ(file->write(samples.data(), 16), 16);
    EXPECT_EQ(file->systemError(), 0) << "none";
    faults::arm(faults::Target::Write, 1, faults::Effect::Fail);
    EXPECT_EQ(file->write(samples.data(), 16), -1);
    faults::disarm();
    EXPECT_EQ(file->systemError(), EIO);
  }

  // A file size limit: the write goes out short, and the reason is the limit.
  const std::string limited = dir.file("limited.au");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    auto file = module->open(snd, FileSource::file(limited), AccessMode::Create, failure);
    if (!file) ::_exit(11);
    Bytes samples(8192, 0x11);
    const std::int32_t n = file->write(samples.data(), 8192);
    if (n != 4096 - SndHeaderSize) ::_exit(12);
    if (file->lastError() != ErrCannotWrite) ::_exit(13);
    if (file->systemError() != EFBIG) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 limit, 11 open, 12 count, 13 code, 14 system error";
}

// An open that fails for the system's reason says that reason: a folder that is not there, and a
// new file whose header the file size limit refuses.
TEST(SystemErrors, AFailedOpenSaysTheSystemsReason) {
  auto module = loadWriting();
  ASSERT_TRUE(module);
  const std::size_t snd = sndHandler(*module);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Failure failure;
  const std::string missing = dir.file("no-such-folder/out.au");
  EXPECT_FALSE(module->open(snd, FileSource::file(missing), AccessMode::Create, failure));
  EXPECT_EQ(failure.message, "cannot open " + missing + ": no such file or directory");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    Failure refused;
    if (module->open(snd, FileSource::file(dir.file("none.au")), AccessMode::Create, refused))
      ::_exit(11);
    ::_exit(refused.message == "file too large" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 limit, 11 opened, 12 another message";
}

// Read system calls the calling thread has made, as the kernel counts them (every read, pread
// and readv, whoever makes it); nullopt where the kernel does not say.
std::optional<std::uint64_t> threadSystemReads() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return std::nullopt;
}

// Identifying and opening an AIFF whose COMM and SSND are separated by 100,000 empty chunks: the
// walks over them make a few hundred system reads, not one or two per chunk. The kernel's count
// of the thread's read calls is the measure; the host's own count of its reads must agree.
TEST(ChunkWalkCost, ManySmallChunksCostFewSystemReads) {
  auto module = loadWriting();
  ASSERT_TRUE(module);
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  constexpr std::uint32_t Chunks = 100000;
  ChunkBuilder builder;
  builder.form("AIFF").chunk("COMM", ChunkBuilder()
                                         .be16(1)       // channels
                                         .be32(4)       // frames
                                         .be16(8)       // bits
                                         .be16(0x400B)  // 8000 as an 80-bit extended number
                                         .be32(0xFA000000)
                                         .be32(0)
                                         .bytes());
  for (std::uint32_t i = 0; i < Chunks; ++i) builder.chunk("JUNK", Bytes{});
  builder.chunk("SSND", ChunkBuilder().be32(0).be32(0).u8(1).u8(2).u8(3).u8(4).bytes());
  const std::string path = dir.file("junk.aiff");
  ASSERT_TRUE(writeWholeFile(path, builder.bytes()));

  const std::optional<std::uint64_t> kernelBefore = threadSystemReads();
  const std::uint64_t before = hostStorageReadCount();
  auto handler = module->identify(FileSource::file(path));
  ASSERT_TRUE(handler);
  EXPECT_EQ(module->handler(*handler).entryName, "AIFFIOProc");
  Failure failure;
  auto file = module->open(*handler, FileSource::file(path), AccessMode::Read, failure);
  ASSERT_TRUE(file) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(file->getHeader(header), 40);
  EXPECT_EQ(header.samplesPerSec, 8000u);
  EXPECT_EQ(header.dataLength, 4u);
  std::uint8_t samples[4] = {};
  EXPECT_EQ(file->read(samples, 4), 4);
  EXPECT_EQ(samples[3], 4 ^ 0x80);
  const std::uint64_t reads = hostStorageReadCount() - before;
  const std::optional<std::uint64_t> kernelAfter = threadSystemReads();
  EXPECT_LE(reads, 500u) << "system reads to identify, open and read";
  if (kernelBefore && kernelAfter) {
    // Reading the kernel's count itself costs a read or two.
    EXPECT_LE(*kernelAfter - *kernelBefore, 500u) << "read system calls counted by the kernel";
    EXPECT_GE(*kernelAfter - *kernelBefore, reads) << "the host counts every read it makes";
  } else {
    std::printf("no /proc/thread-self/io: only the host's count of its reads is checked\n");
  }
}

}  // namespace
}  // namespace audioprocs

// The framework's table of open files as the information block names it, and the loader's
// refusals, with the real module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"

namespace audioprocs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A minimal SND/AU file: 28-byte header, 8-bit linear, 8000 Hz, one channel, 4 sample bytes.
Bytes sndFile() {
  return {'.', 's', 'n',  'd',  0, 0, 0, 28, 0, 0, 0, 4, 0, 0, 0, 2,
          0,   0,   0x1F, 0x40, 0, 0, 0, 1,  0, 0, 0, 0, 1, 2, 3, 4};
}

std::unique_ptr<Module> loadModule() {
  Failure failure;
  auto module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  EXPECT_TRUE(module) << failure.message;
  return module;
}

std::unique_ptr<AudioFile> openSnd(const Module& module) {
  Failure failure;
  auto file = module.open(*module.findHandlerByEntry("SNDIOProc"),
                          FileSource::inMemory(std::make_shared<MemoryFile>(sndFile())),
                          AccessMode::Read, failure);
  EXPECT_TRUE(file) << failure.message;
  return file;
}

// Handlers read only the first word of the block; a code reported through a block holding just
// that word lands on the same file as through the caller's own block.
TEST(Framework, AOneWordCopyOfTheBlockNamesTheSameFile) {
  auto module = loadModule();
  ASSERT_TRUE(module);
  auto first = openSnd(*module);
  auto second = openSnd(*module);
  ASSERT_TRUE(first && second);

  HostIoInfo copy{};
  copy.fileId = first->info()->fileId;
  copy.reserved[0] = copy.reserved[1] = copy.reserved[2] = 0xDEADBEEF;  // never read
  HostIOProc::reportError(&copy, ErrFormatNotWritable);
  EXPECT_EQ(first->lastError(), ErrFormatNotWritable);
  EXPECT_EQ(hostLastError(&copy), ErrFormatNotWritable);
  EXPECT_EQ(second->lastError(), 0) << "another file's error is its own";
  EXPECT_EQ(HostIOProc::queryOpenMode(&copy), 0u) << "opened for reading";

  // Each message starts with no error; the code of the last one stays readable.
  std::uint8_t sample = 0;
  EXPECT_EQ(first->read(&sample, 1), 1);
  EXPECT_EQ(first->lastError(), 0);
  EXPECT_EQ(first->seek(-1, 0), -1);
  EXPECT_EQ(first->lastError(), ErrSeekRange);
  EXPECT_EQ(first->lastError(), ErrSeekRange) << "still readable";
}

// A closed file's block names no file, even when its slot in the table is used again.
TEST(Framework, TheBlockOfAClosedFileNamesNoFile) {
  auto module = loadModule();
  ASSERT_TRUE(module);
  auto closed = openSnd(*module);
  ASSERT_TRUE(closed);
  HostIoInfo stale{};
  stale.fileId = closed->info()->fileId;
  const std::size_t open = hostOpenFileCount();
  EXPECT_EQ(closed->close(), 0);
  EXPECT_EQ(hostOpenFileCount(), open - 1);

  auto reopened = openSnd(*module);
  ASSERT_TRUE(reopened);
  EXPECT_NE(reopened->info()->fileId, stale.fileId);
  HostIOProc::reportError(&stale, ErrCannotWrite);
  EXPECT_EQ(reopened->lastError(), 0);
  std::uint8_t sample = 0;
  EXPECT_EQ(module->send(*module->findHandlerByEntry("SNDIOProc"), &stale, MsgRead,
                         reinterpret_cast<std::intptr_t>(&sample), 1),
            -1);
  EXPECT_EQ(hostLastError(&stale), ErrNoSuchFile);
}

// Parameters are pointer-sized; counts, sizes and offsets must fit in 32 signed bits.
TEST(Framework, WordParametersBeyond32BitsAreRefused) {
  if (sizeof(std::intptr_t) <= 4) GTEST_SKIP() << "parameters are 32-bit here";
  auto module = loadModule();
  ASSERT_TRUE(module);
  auto file = openSnd(*module);
  ASSERT_TRUE(file);
  std::uint8_t buffer[4] = {};
  const std::intptr_t big = std::intptr_t{1} << 32;  // low bits 0: must not read as a count of 0
  EXPECT_EQ(file->send(MsgRead, reinterpret_cast<std::intptr_t>(buffer), big + 2), -1);
  EXPECT_EQ(file->send(MsgSeek, big + 1, 0), -1);
  EXPECT_EQ(file->seek(0, 1), 0) << "nothing moved";
  EXPECT_EQ(file->read(buffer, 2), 2);
}

TEST(Loader, RefusesWhatIsNoModuleWithAClearReason) {
  // The host library itself: a shared library without the module's entries.
  Dl_info self{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&hostOpenFileCount), &self), 0);
  ASSERT_NE(self.dli_fname, nullptr);
  struct Case {
    const char* name;
    std::string path;
    std::vector<EntryDescription> entries;
    std::string reason;
  };
  const Case cases[] = {
      {"no such file", "/nonexistent/libnothing.so", moduleEntries(), "cannot load module"},
      {"no init/term entry", self.dli_fname, moduleEntries(), "has no moduleInitTerm"},
      {"entry point missing",
       AUDIOPROCS_MODULE_FILE,
       {{"WAVEIOProc", "ENABLEWAVEWRITE"}},
       "does not export WAVEIOProc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure failure;
    EXPECT_EQ(Module::load(c.path, failure, c.entries), nullptr);
    EXPECT_NE(failure.message.find(c.reason), std::string::npos) << failure.message;
  }
  // A refusal leaves the module usable by a proper load.
  auto module = loadModule();
  ASSERT_TRUE(module);
  EXPECT_EQ(module->handlerCount(), 3u);
}

}  // namespace
}  // namespace audioprocs

// Finishing OUT without --force on file systems that lack the no-replace rename, and hard links
// too (FAT, some network file systems). This program puts its own renameat2() and linkat() in
// front of the C library's, so the output code linked into it meets those refusals for real.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include "tool/ToolTestSupport.h"
#include "tools/Output.h"

namespace {

// What the file system under test refuses, and how often each call was made.
bool refuseNoReplaceRename = false;
bool refuseLink = false;
int renameCalls = 0;
int linkCalls = 0;

}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned flags) noexcept {
  ++renameCalls;
  if (refuseNoReplaceRename && (flags & RENAME_NOREPLACE)) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

// The output code links relative to OUT's folder, held open.
extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to,
                      int flags) noexcept {
  ++linkCalls;
  if (refuseLink) {
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, fromDir, from, toDir, to, flags));
}

namespace audioprocs::tooltest {
namespace {

using tool::Output;

struct FileSystem {
  const char* name;
  bool hardLinks;
};
void PrintTo(const FileSystem& fileSystem, std::ostream* os) {
  *os << fileSystem.name;
}

class OutputFallback : public testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    refuseNoReplaceRename = true;
    refuseLink = !GetParam().hardLinks;
    renameCalls = linkCalls = 0;
  }
  void TearDown() override { refuseNoReplaceRename = refuseLink = false; }
};

TEST_P(OutputFallback, ANewOutIsFinishedAndAnExistingOneIsKept) {
  TempDir dir;
  const std::string out = (dir / "out.bin").string();
  for (const auto use : {Output::Use::Descriptor, Output::Use::Path}) {
    auto output = Output::prepare(out, false, use);
    ASSERT_TRUE(output) << output.failure().message;
    writeFile(output->writePath(), {'n', 'e', 'w'});
    auto committed = output->commit();
    ASSERT_TRUE(committed) << committed.failure().message;
    EXPECT_EQ(readFile(out), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"}) << "no temporary file stays";
    fs::remove(out);
  }
  EXPECT_GT(renameCalls, 0);
  EXPECT_GT(linkCalls, 0) << "the hard link comes next";

  // OUT appears while the tool works: it is still not replaced.
  auto output = Output::prepare(out, false, Output::Use::Descriptor);
  ASSERT_TRUE(output) << output.failure().message;
  ASSERT_EQ(::write(output->fd(), "abc", 3), 3);
  writeFile(out, {'x'});
  auto committed = output->commit();
  ASSERT_FALSE(committed);
  EXPECT_NE(committed.failure().message.find("already exists"), std::string::npos)
      << committed.failure().message;
  EXPECT_EQ(readFile(out), Bytes{'x'});
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OutputFallback,
                         testing::Values(FileSystem{"withHardLinks", true},
                                         FileSystem{"withoutHardLinks", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace audioprocs::tooltest

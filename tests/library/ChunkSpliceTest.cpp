// The chunks of IFF and RIFF files taken out and added: the samples' bytes as they were, every
// other chunk in its order, pad bytes and the container's size right, in place where only the end
// changes (a hard link sees it), else rebuilt beside the file (a link followed, the mode kept); a
// failure of either way leaves the file exactly as it was. Files from sox where it is installed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "audioprocs/AudioStream.h"
#include "common/PeerTools.h"
#include "common/TempFiles.h"

namespace {

using audioprocs::app::ChunkSplice;
using audioprocs::app::spliceChunks;
using audioprocs::app::SpliceWay;
using audioprocs::testfiles::readWholeFile;
using audioprocs::testfiles::TempDir;
using audioprocs::testfiles::writeWholeFile;
using Bytes = std::vector<std::uint8_t>;

// Builds small AIFF and WAVE files in memory, has spliceChunks take chunks out and add others, and
// compares the whole file with one built from the chunks that should remain. A change names the
// chunks to remove by the bytes they start with and lists finished chunks to append. Table rows
// also state whether the file should be changed in place, rebuilt or left alone, which a hard link
// confirms. Failures are provoked with a read-only folder or a file size limit, after which the
// file must be unchanged and alone in its folder. A last test has sox read the result.
void appendId(Bytes& out, const char* id) {
  out.insert(out.end(), id, id + 4);
}

// Big-endian for IFF, little-endian for RIFF: 101 becomes 00 00 00 65 or 65 00 00 00.
void appendSize(Bytes& out, std::uint32_t size, bool big) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(size >> (big ? 24 - 8 * i : 8 * i)));
}

Bytes chunk(const char* id, const std::string& body, bool big = true) {
  Bytes out;
  appendId(out, id);
  appendSize(out, static_cast<std::uint32_t>(body.size()), big);
  out.insert(out.end(), body.begin(), body.end());
  // The pad byte is not counted in the size field: a 7-byte body is stored with size 7 but takes 8
  // + 7 + 1 = 16 bytes.
  if (body.size() & 1u) out.push_back(0);
  return out;
}

// An 8-bit mono AIFF of 101 frames (odd: SSND has a pad byte), with chunks before and after it.
Bytes aiff(const std::vector<Bytes>& before, const std::vector<Bytes>& after) {
  Bytes body;
  appendId(body, "AIFF");
  for (const Bytes& c : before) body.insert(body.end(), c.begin(), c.end());
  // One channel, 0x65 = 101 frames, 8 bits, then the rate as an 80-bit float: exponent 0x400B -
  // 0x3FFF = 12 and mantissa 0xFA/0x80 = 1.953125, so 1.953125 * 4096 = 8000. The length is given
  // because the bytes contain NULs, where a plain literal would end.
  const std::string comm("\x00\x01\x00\x00\x00\x65\x00\x08\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x00",
                         18);
  const Bytes commChunk = chunk("COMM", comm);
  body.insert(body.end(), commChunk.begin(), commChunk.end());
  // SSND starts with its offset and block size, 4 bytes each and both zero here. With 101 samples
  // the body is 109 bytes, hence the pad byte.
  std::string ssnd(8, '\0');
  for (int i = 0; i < 101; ++i) ssnd.push_back(static_cast<char>(i * 3));
  const Bytes ssndChunk = chunk("SSND", ssnd);
  body.insert(body.end(), ssndChunk.begin(), ssndChunk.end());
  for (const Bytes& c : after) body.insert(body.end(), c.begin(), c.end());
  Bytes file;
  appendId(file, "FORM");
  // Covers the form type and the chunks with their pad bytes, but not the 8 bytes of FORM and the
  // size itself.
  appendSize(file, static_cast<std::uint32_t>(body.size()), true);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  std::vector<Bytes> before, after;  // the file's chunks around COMM and SSND
  // First the leading bytes of the chunks to take out, then the chunks to add. Four characters
  // match an ID; eight also match the start of the body, so "APPLm3ga" spares an APPL of another
  // kind.
  ChunkSplice change;
  std::vector<Bytes> expectBefore, expectAfter;
  SpliceWay way;
};

class ChunkSplicing : public ::testing::TestWithParam<Case> {};

TEST_P(ChunkSplicing, ChangesOnlyTheChunksNamed) {
  const Case& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("a.aiff");
  const std::string link = dir.file("hard.aiff");
  ASSERT_TRUE(writeWholeFile(path, aiff(c.before, c.after)));
  // The second name tells the two ways apart: a write in place shows through both names, while a
  // rebuilt file replaces one name and leaves the old bytes under the other.
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  auto done = spliceChunks(path, c.change);
  ASSERT_TRUE(done) << done.failure().message;
  EXPECT_EQ(*done, c.way);
  EXPECT_EQ(readWholeFile(path), aiff(c.expectBefore, c.expectAfter));
  EXPECT_EQ(readWholeFile(link) == readWholeFile(path), c.way != SpliceWay::Rebuilt);
  // A rebuild must not leave its working file in the folder.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.aiff", "hard.aiff"}));
}

const Bytes Name = chunk("NAME", "bell");
const Bytes Auth = chunk("AUTH", "someone");  // odd: a pad byte
const Bytes Anno = chunk("ANNO", "made by hand");
const Bytes Appl = chunk("APPL", "m3gasoftware");
// Shares its ID with Appl but differs in the first four bytes of its body, so it must survive when
// only the m3ga kind is taken out.
const Bytes Other = chunk("APPL", "xyzwkept");

// Added chunks go to the end of the file, even when they replace one that stood before the
// samples: the new NAME lands after AUTH. Taking out a chunk ahead of SSND moves the sample bytes,
// so those rows expect a rebuild, while changes confined to the tail stay in place. Removing an ID
// the file doesn't have changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Aiff, ChunkSplicing,
    ::testing::Values(
        Case{"AddedAfterTheLastInPlace",
             {Name},
             {},
             {{}, {Auth}},
             {Name},
             {Auth},
             SpliceWay::InPlace},
        Case{"LastTakenOutInPlace",
             {},
             {Name, Auth},
             {{"AUTH"}, {}},
             {},
             {Name},
             SpliceWay::InPlace},
        Case{"OneBeforeTheSamplesChangedRebuilt",
             {Name, Anno},
             {Auth},
             {{"NAME"}, {chunk("NAME", "gong")}},
             {Anno},
             {Auth, chunk("NAME", "gong")},
             SpliceWay::Rebuilt},
        Case{"OnlyTheKindNamedTakenOut",
             {Other, Appl},
             {},
             {{"APPLm3ga"}, {}},
             {Other},
             {},
             SpliceWay::Rebuilt},
        Case{"EveryOneOfAnIdTakenOut",
             {Anno, Name, Anno},
             {Anno},
             {{"ANNO"}, {Auth}},
             {Name},
             {Auth},
             SpliceWay::Rebuilt},
        Case{"NothingToDo", {Name}, {}, {{"AUTH"}, {}}, {Name}, {}, SpliceWay::Unchanged}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ChunkSplice, ARiffFileKeepsItsLittleEndianSizes) {
  TempDir dir;
  const std::string path = dir.file("a.wav");
  const Bytes fmt = chunk(
      "fmt ", std::string("\x01\x00\x01\x00\x40\x1F\x00\x00\x40\x1F\x00\x00\x01\x00\x08\x00", 16),
      false);
  // Three bytes, so data has a pad byte that must still be there after the splice.
  const Bytes data = chunk("data", "abc", false);
  const Bytes list = chunk("LIST", "INFOINAM\x04\x00\x00\x00old!", false);
  auto riff = [&](const Bytes& tail) {
    Bytes body = concat({Bytes{'W', 'A', 'V', 'E'}, fmt, data, tail});
    Bytes file{'R', 'I', 'F', 'F'};
    // fmt takes 24 bytes and data 8 + 3 + 1 = 12, so with WAVE the size is 40 plus the tail, low
    // byte first.
    appendSize(file, static_cast<std::uint32_t>(body.size()), false);
    file.insert(file.end(), body.begin(), body.end());
    return file;
  };
  ASSERT_TRUE(writeWholeFile(path, riff(concat({list, chunk("LIST", "adtlkeep", false)}))));
  const Bytes fresh = chunk("LIST", "INFOINAM\x04\x00\x00\x00new!", false);
  auto done = spliceChunks(path, {{"LISTINFO"}, {fresh}});
  ASSERT_TRUE(done) << done.failure().message;
  // The adtl list has the same ID but isn't of the kind named, so it stays and now stands ahead of
  // the added chunk.
  EXPECT_EQ(readWholeFile(path), riff(concat({chunk("LIST", "adtlkeep", false), fresh})));
}

TEST(ChunkSplice, ARebuiltFileKeepsItsModeAndTheLinkToIt) {
  TempDir dir;
  const std::string target = dir.file("a.aiff");
  ASSERT_TRUE(writeWholeFile(target, aiff({Name}, {})));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A relative target, resolved from the folder the link is in.
  ASSERT_EQ(::symlink("a.aiff", dir.file("link.aiff").c_str()), 0);
  // NAME stands before the samples, which forces the rebuild this test is about.
  auto done = spliceChunks(dir.file("link.aiff"), {{"NAME"}, {Auth}});
  ASSERT_TRUE(done) << done.failure().message;
  EXPECT_EQ(*done, SpliceWay::Rebuilt);
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it; replacing the link with a regular
  // file would show here.
  ASSERT_EQ(::lstat(dir.file("link.aiff").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(readWholeFile(target), aiff({}, {Auth}));
}

TEST(ChunkSplice, RefusesTheSamplesChunksAndDamagedFiles) {
  TempDir dir;
  const std::string path = dir.file("a.aiff");
  const Bytes whole = aiff({Name}, {});
  // SSND comes last, so the cut takes its pad byte and 19 samples while its size field still
  // claims them.
  const Bytes cut(whole.begin(), whole.end() - 20);
  ASSERT_TRUE(writeWholeFile(path, cut));
  EXPECT_FALSE(spliceChunks(path, {{"SSND"}, {}}));
  auto damaged = spliceChunks(path, {{}, {Auth}});
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.failure().message.find("runs past the end"), std::string::npos);
  EXPECT_EQ(readWholeFile(path), cut);
}

// Each way of changing the file, failing: the file as it was, nothing left beside it.
enum class Obstacle { ReadOnlyFolder, FileSizeLimit };
struct FailureCase {
  const char* name;
  Obstacle obstacle;
  ChunkSplice change;
};
class ChunkSpliceFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ChunkSpliceFailure, LeavesTheFileAsItWas) {
  const FailureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("a.aiff");
  ASSERT_TRUE(writeWholeFile(path, aiff({Name}, {})));
  const Bytes before = readWholeFile(path);
  if (c.obstacle == Obstacle::ReadOnlyFolder) {
    // Root ignores folder permissions, so the rebuild would succeed and prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    // Without write permission no file can be created beside the original, which a rebuild needs;
    // the file itself stays writable.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    auto done = spliceChunks(path, c.change);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_FALSE(done);
  } else {
    // In a child whose files may grow to no more than the file is: every write past it fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error that
      // spliceChunks has to handle.
      std::signal(SIGXFSZ, SIG_IGN);
      // The file is 168 bytes. Adding Large needs 168 + 5008 = 5176 in place, or 5164 when rebuilt
      // without the 12-byte NAME, so both ways hit the limit partway.
      const rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto done = spliceChunks(path, c.change);
      ::_exit(done ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // 3 means the splice reported failure; 0 would mean it succeeded, and a crash would not count
    // as a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  }
  EXPECT_EQ(readWholeFile(path), before);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.aiff"});
}

const Bytes Large = chunk("ANNO", std::string(5000, 'x'));
// The read-only folder is paired with a rebuild only, since a change in place creates no new file.
INSTANTIATE_TEST_SUITE_P(
    Aiff, ChunkSpliceFailure,
    ::testing::Values(
        FailureCase{"InPlaceAtTheFileSizeLimit", Obstacle::FileSizeLimit, {{}, {Large}}},
        FailureCase{"RebuiltAtTheFileSizeLimit", Obstacle::FileSizeLimit, {{"NAME"}, {Large}}},
        FailureCase{"RebuiltInAReadOnlyFolder", Obstacle::ReadOnlyFolder, {{"NAME"}, {Auth}}}),
    [](const auto& row) { return std::string(row.param.name); });

// A file sox wrote, its comment chunk before the samples replaced: sox reads the new comment and
// the same samples.
TEST(ChunkSplice, SoxReadsWhatWasChanged) {
  if (!audioprocs::peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string path = dir.file("sox.aiff");
  ASSERT_TRUE(
      audioprocs::peers::runQuiet("sox -D -n --comment before " + path + " synth 0.05 sine 440"));
  const std::string decode = "sox " + path + " -t raw -";
  Bytes samples, after, comment;
  ASSERT_TRUE(audioprocs::peers::runCapture(decode, samples));
  // One comment with a zero time stamp and marker, then its length 5 and the text: 2 + 4 + 2 + 2 +
  // 5 = 15 bytes. The literal is split because \x05 would otherwise take in the "af" of "after" as
  // further hex digits.
  std::string body(
      "\x00\x01\x00\x00\x00\x00\x00\x00\x00\x05"
      "after",
      15);
  auto done = spliceChunks(path, {{"COMT"}, {chunk("COMT", body)}});
  ASSERT_TRUE(done) << done.failure().message;
  ASSERT_TRUE(audioprocs::peers::runCapture(decode, after));
  EXPECT_EQ(after, samples);
  ASSERT_TRUE(audioprocs::peers::runCapture("sox --i -a " + path, comment));
  EXPECT_EQ(std::string(comment.begin(), comment.end()), "after\n");
}

}  // namespace

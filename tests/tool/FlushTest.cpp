// When the tool flushes an output to the disk: before it replaces a file, and for a new file only
// when --sync asks, in every command that writes (convert, a batch, encode, decode). The flushes
// are counted as the system sees them, by running the tool under strace; a file that takes OUT's
// name while the tool writes is replaced only after a flush, or left alone without --force.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

// strace, when it is installed and may trace a child here (a container can forbid ptrace).
std::optional<std::string> usableStrace() {
  static const std::optional<std::string> found = []() -> std::optional<std::string> {
    for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
      if (::access(path, X_OK) != 0) continue;
      const std::string check = std::string(path) + " -f -qq -o /dev/null true >/dev/null 2>&1";
      if (std::system(check.c_str()) == 0) return std::string(path);
    }
    return std::nullopt;
  }();
  return found;
}

// What a run of the tool asked of the disk: flushes of a whole file (fsync, fdatasync) and
// requests to start writing back (sync_file_range, the writer's hint that a flush follows).
struct DiskCalls {
  int flushes = 0;
  int writeBackStarts = 0;
};

// Counts the calls in strace's output, one call a line; a call that another thread interrupted is
// printed again as "<... fsync resumed>", which is not counted twice.
DiskCalls countCalls(const fs::path& trace) {
  DiskCalls calls;
  std::istringstream lines(readText(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
      ++calls.flushes;
    if (line.find("sync_file_range(") != std::string::npos) ++calls.writeBackStarts;
  }
  return calls;
}

struct TracedRun {
  ToolRun run;
  DiskCalls calls;
};

// Runs the tool under strace in the test's directory, so that names in args are found there. A
// sanitized build's leak check cannot run under a tracer: it is left out there.
TracedRun runTraced(const TempDir& dir, const std::vector<std::string>& args) {
  std::map<std::string, std::string> env = allWritesEnabled();
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] =
      std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  RunOptions options = RunOptions().withEnv(env).withTimeout(20);
  options.workDir = dir.path().string();
  const fs::path trace = dir.path().parent_path() / (dir.path().filename().string() + ".trace");
  TracedRun traced;
  traced.run = runTool(dir, args,
                       options.runUnder({*usableStrace(), "-f", "-qq", "-o", trace.string(), "-e",
                                         "trace=fsync,fdatasync,sync_file_range"}));
  traced.calls = countCalls(trace);
  fs::remove(trace);
  return traced;
}

// One output written in one of the ways a user writes one.
struct FlushCase {
  const char* name;
  std::vector<std::string> args;      // in the test's directory: in.wav, in.au; OUT is named out.*
  std::vector<std::string> existing;  // files there before the run, which the run replaces
  int flushes;                        // fsync or fdatasync calls expected
  bool writeBackHint;                 // sync_file_range expected (the module's path writers)
};

// A WAV and an AU of a few chunks each, so that a writer that starts write-back does so more than
// once.
void writeInputs(const TempDir& dir) {
  const Bytes samples = testBytes(std::size_t{3} << 20);
  writeFile(dir / "in.wav", makeWav(WavLayout{}.withBits(16).withChannels(2), samples));
  writeFile(dir / "in.au", makeAu(3, 44100, 2, samples));
  writeFile(dir / "in2.au", makeAu(3, 44100, 2, testBytes(4096)));
}

void PrintTo(const FlushCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolFlush : public testing::TestWithParam<FlushCase> {};

TEST_P(ToolFlush, FlushesExactlyWhereAFileIsReplacedOrSyncIsAsked) {
  if (!usableStrace()) GTEST_SKIP() << "strace is missing or may not trace here";
  const FlushCase& c = GetParam();
  TempDir dir;
  writeInputs(dir);
  fs::create_directory(dir / "outdir");
  const Bytes old{'o', 'l', 'd'};
  for (const std::string& name : c.existing) writeFile(dir / name, old);

  TracedRun traced = runTraced(dir, c.args);
  ASSERT_EQ(traced.run.status, 0) << traced.run.err;
  EXPECT_EQ(traced.calls.flushes, c.flushes);
  if (c.writeBackHint)
    EXPECT_GT(traced.calls.writeBackStarts, 0);
  else
    EXPECT_EQ(traced.calls.writeBackStarts, 0);
  // Whatever was flushed, every output is there whole, and nothing else was left.
  for (const std::string& name : c.existing) EXPECT_NE(readFile(dir / name), old) << name;
  for (const std::string& name : dir.names())
    EXPECT_EQ(name.find(".audioprocs-"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    EveryWriter, ToolFlush,
    testing::Values(
        FlushCase{"ConvertNew", {"convert", "in.wav", "out.au"}, {}, 0, false},
        FlushCase{"ConvertNewWithForce", {"convert", "-f", "in.wav", "out.au"}, {}, 0, false},
        FlushCase{"ConvertReplacing", {"convert", "-f", "in.wav", "out.au"}, {"out.au"}, 1, true},
        FlushCase{"ConvertNewWithSync", {"convert", "--sync", "in.wav", "out.au"}, {}, 1, true},
        FlushCase{"ConvertToWavNew", {"convert", "in.au", "out.wav"}, {}, 0, false},
        FlushCase{
            "ConvertToWavReplacing", {"convert", "-f", "in.au", "out.wav"}, {"out.wav"}, 1, true},
        FlushCase{"ConvertToStandardOutput",
                  {"convert", "--to", "raw", "in.au", "-"},
                  {},
                  0,
                  false},
        FlushCase{"BatchIntoNewFolder",
                  {"convert", "--to", "wav", "-d", "outdir", "-j", "2", "in.au", "in2.au"},
                  {},
                  0,
                  false},
        FlushCase{"BatchReplacingOne",
                  {"convert", "-f", "--to", "wav", "-d", "outdir", "-j", "2", "in.au", "in2.au"},
                  {"outdir/in2.wav"},
                  1,
                  true},
        FlushCase{
            "BatchWithSync",
            {"convert", "--sync", "--to", "wav", "-d", "outdir", "-j", "2", "in.au", "in2.au"},
            {},
            2,
            true},
        FlushCase{"EncodeNew", {"encode", "-o", "out.au", "in.wav"}, {}, 0, false},
        FlushCase{
            "EncodeReplacing", {"encode", "-f", "-o", "out.au", "in.wav"}, {"out.au"}, 1, true},
        FlushCase{"EncodeNewWithSync", {"encode", "--sync", "-o", "out.au", "in.wav"}, {}, 1, true},
        // decode writes through a descriptor of its own, with no write-back hint.
        FlushCase{"DecodeNew", {"decode", "-o", "out.wav", "in.au"}, {}, 0, false},
        FlushCase{
            "DecodeReplacing", {"decode", "-f", "-o", "out.wav", "in.au"}, {"out.wav"}, 1, false},
        FlushCase{
            "DecodeNewWithSync", {"decode", "--sync", "-o", "out.wav", "in.au"}, {}, 1, false}),
    [](const testing::TestParamInfo<FlushCase>& row) { return std::string(row.param.name); });

// A file replaced through a symbolic link is a file replaced: flushed; the link stays.
TEST(ToolFlushLinks, ALinkToAFileIsReplacedAfterAFlush) {
  if (!usableStrace()) GTEST_SKIP() << "strace is missing or may not trace here";
  TempDir dir;
  writeInputs(dir);
  writeFile(dir / "target.au", Bytes{'o', 'l', 'd'});
  fs::create_symlink("target.au", dir / "out.au");
  TracedRun replaced = runTraced(dir, {"convert", "-f", "in.wav", "out.au"});
  ASSERT_EQ(replaced.run.status, 0) << replaced.run.err;
  EXPECT_EQ(replaced.calls.flushes, 1);
  EXPECT_TRUE(fs::is_symlink(dir / "out.au"));
  EXPECT_EQ(readFile(dir / "target.au"),
            makeAu(3, 8000, 2, swapPairs(testBytes(std::size_t{3} << 20))));

  // A link that leads nowhere, followed with --force, makes a new file: no flush.
  fs::create_symlink("nowhere.au", dir / "dangling.au");
  TracedRun created = runTraced(dir, {"convert", "-f", "in.wav", "dangling.au"});
  ASSERT_EQ(created.run.status, 0) << created.run.err;
  EXPECT_EQ(created.calls.flushes, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "nowhere.au"));
}

// A file that takes OUT's name while the tool writes (after it found the name free): with
// --force it is replaced, and so flushed first; without, it stays and the tool says so. The WAV
// comes through a FIFO that the test holds open until that file is there.
class ToolFlushRace : public testing::TestWithParam<bool> {};

TEST_P(ToolFlushRace, AFileMadeMeanwhileIsReplacedOnlyAfterAFlush) {
  const bool force = GetParam();
  TempDir dir;
  const Bytes samples = testBytes(std::size_t{1} << 20);
  const Bytes wav = makeWav(WavLayout{}.withBits(16).withChannels(2), samples);
  ASSERT_EQ(::mkfifo((dir / "in.wav").c_str(), 0600), 0);
  const fs::path out = dir / "out.au";
  std::vector<std::string> args{"encode", "-o", "out.au", "in.wav"};
  if (force) args.insert(args.begin() + 1, "-f");

  TracedRun traced;
  std::thread tool([&] {
    if (usableStrace())
      traced = runTraced(dir, args);
    else
      traced.run = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()).withTimeout(20));
  });
  // The FIFO opens for writing once the tool has it open for reading (5 s at most).
  int fifo = -1;
  for (int tries = 0; tries < 500 && fifo < 0; ++tries) {
    fifo = ::open((dir / "in.wav").c_str(), O_WRONLY | O_NONBLOCK);
    if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fifo < 0) {
    tool.join();
    FAIL() << "the tool never opened the FIFO: " << traced.run.err;
  }
  ::fcntl(fifo, F_SETFL, 0);
  // Only the header and the first bytes: the tool reads the header, finds the name free and makes
  // its temporary file, then waits for the rest.
  const std::size_t firstPart = 44 + 4096;
  EXPECT_EQ(::write(fifo, wav.data(), firstPart), static_cast<ssize_t>(firstPart));
  bool temporaryMade = false;
  for (int tries = 0; tries < 500 && !temporaryMade; ++tries) {
    for (const std::string& name : dir.names())
      if (name.starts_with(".audioprocs-")) temporaryMade = true;
    if (!temporaryMade) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(temporaryMade) << "no temporary file after 5 s";
  const Bytes other{'o', 't', 'h', 'e', 'r'};
  writeFile(out, other);
  std::size_t at = firstPart;
  while (at < wav.size()) {
    const ssize_t n = ::write(fifo, wav.data() + at, wav.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fifo);
  tool.join();

  if (force) {
    EXPECT_EQ(traced.run.status, 0) << traced.run.err;
    EXPECT_EQ(readFile(out), makeAu(3, 8000, 2, swapPairs(samples)));
    if (usableStrace()) {
      EXPECT_EQ(traced.calls.flushes, 1);
    }
  } else {
    EXPECT_EQ(traced.run.status, 1);
    EXPECT_NE(traced.run.err.find("already exists (use --force to overwrite)"), std::string::npos)
        << traced.run.err;
    EXPECT_EQ(readFile(out), other);
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.wav", "out.au"}));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutForce, ToolFlushRace, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                           return row.param ? std::string("Force") : std::string("NoForce");
                         });

}  // namespace
}  // namespace audioprocs::tooltest

// convert -d: many files into one folder at once, the bad ones named and the good ones converted,
// nothing half-written left behind.
#include <gtest/gtest.h>

#include <spawn.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "common/PeerTools.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

// A good input of one of four kinds, and the AU file its conversion must be.
struct Good {
  std::string name;
  Bytes bytes;
  Bytes expected;
};

Good goodInput(int i) {
  const std::string stem = "file" + std::to_string(100 + i).substr(1);
  const Bytes data = testBytes(200 + 2 * static_cast<std::size_t>(i));
  switch (i % 4) {
    case 0:
      return {stem + ".wav", makeWav(WavLayout{}.withBits(16).withChannels(2), data),
              makeAu(3, 8000, 2, swapPairs(data))};
    case 1:
      return {stem + ".wav", makeWav({}, data), makeAu(2, 8000, 1, flipSign(data))};
    case 2:
      return {stem + ".aif", makeAiff(2, 11025, data), makeAu(2, 11025, 2, data)};
    default:
      return {stem + ".8svx", make8svx(16000, data), makeAu(2, 16000, 1, data)};
  }
}

TEST(ToolConvertBatch, AHundredFilesWithAFewBadOnes) {
  TempDir dir;
  fs::create_directory(dir / "in");
  const fs::path out = dir / "out";
  // Files that nothing reads, an encoding that is not read, a header cut short, a file that is
  // not there.
  const Bytes encoding99 = makeAu(99, 8000, 1, testBytes(100));
  const std::map<int, Bytes> bad = {{7, Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'}},
                                    {23, Bytes{}},
                                    {42, encoding99},
                                    {64, Bytes{'.', 's', 'n', 'd', 0, 0}},
                                    {99, Bytes{}}};
  std::vector<std::string> args{"convert", "--to", "au", "-d", out.string(), "-j", "8"};
  std::map<std::string, Bytes> expected;
  std::vector<std::string> badNames;
  for (int i = 0; i < 100; ++i) {
    Good good = goodInput(i);
    const fs::path in = dir / "in" / good.name;
    args.push_back(in.string());
    if (!bad.contains(i)) {
      writeFile(in, good.bytes);
      expected[fs::path(good.name).stem().string() + ".au"] = good.expected;
      continue;
    }
    badNames.push_back(in.string());
    if (i != 99) writeFile(in, bad.at(i));  // the last one does not exist
  }
  ToolRun run = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()));
  EXPECT_EQ(run.status, 1) << run.err;
  // Off a terminal: one line for each bad file, and the summary.
  const std::vector<std::string> lines = run.errLines();
  ASSERT_EQ(lines.size(), badNames.size() + 1) << run.err;
  for (const std::string& name : badNames)
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with("audioprocs: " + name + ": ");
                            }),
              1)
        << name << " in:\n"
        << run.err;
  EXPECT_NE(lines.back().find("5 of 100 files failed, 95 converted"), std::string::npos)
      << lines.back();

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename());
  std::set<std::string> wanted;
  for (const auto& [name, bytes] : expected) wanted.insert(name);
  EXPECT_EQ(names, wanted);
  for (const auto& [name, bytes] : expected) EXPECT_TRUE(readFile(out / name) == bytes) << name;
}

TEST(ToolConvertBatch, OutputsAreRefusedOrReplacedLikeOneFile) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  fs::create_directory(dir / "out");
  writeFile(dir / "a/tone.wav", makeWav({}, testBytes(100)));
  writeFile(dir / "b/tone.au", makeAu(2, 8000, 1, testBytes(100)));
  writeFile(dir / "b/other.au", makeAu(2, 8000, 1, testBytes(50)));
  writeFile(dir / "out/other.wav", Bytes{'o', 'l', 'd'});
  const std::string a = (dir / "a/tone.wav").string(), b = (dir / "b/tone.au").string(),
                    other = (dir / "b/other.au").string(), into = (dir / "out").string();

  // Two stems alike: neither is written, nor anything else.
  ToolRun clash = runTool(dir, {"convert", "--to", "wav", "-d", into, other, a, b});
  EXPECT_EQ(clash.status, 2);
  ASSERT_EQ(clash.errLines().size(), 1u) << clash.err;
  for (const std::string& word : {std::string("tone.wav"), a, b})
    EXPECT_NE(clash.err.find(word), std::string::npos) << word << " in " << clash.err;
  EXPECT_EQ(readFile(dir / "out/other.wav"), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(dir / "out/tone.wav"));

  // A file that exists stays without --force, counted in one line; the others are converted.
  ToolRun kept = runTool(dir, {"convert", "-q", "--to", "wav", "-d", into, other, a});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, "audioprocs: 1 of 2 files skipped: it exists in " + into +
                          " (--force replaces it; -v names it)\n");
  EXPECT_EQ(readFile(dir / "out/other.wav"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(parseCanonicalWav(readFile(dir / "out/tone.wav")).data, testBytes(100));

  ToolRun forced = runTool(dir, {"convert", "-f", "--to", "wav", "-d", into, other, a});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.err, "");
  EXPECT_EQ(parseCanonicalWav(readFile(dir / "out/other.wav")).data, flipSign(testBytes(50)));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "b", "out"}));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"other.wav", "tone.wav"}));
}

// What a batch says about its operands and its folder, in the tool's own words: the same file
// twice is converted once, a folder among the inputs is refused by name while the files are
// converted, a -d that cannot be made says why in lower case, and a rerun into the same folder
// says in one line how many it skipped (each name under -v).
TEST(ToolConvertBatch, OperandsAndTheFolderAreSaidInTheToolsWords) {
  TempDir dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "in2");
  const Bytes samples = testBytes(300);
  for (int i = 1; i <= 3; ++i)
    writeFile(dir / "in" / ("f" + std::to_string(i) + ".au"), makeAu(2, 8000, 1, samples));
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const RunOptions inDir = [&] {
    RunOptions o;
    o.workDir = dir.path().string();
    return o;
  }();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> made;  // in the folder given with -d
  };
  const std::vector<Case> cases = {
      {"the same file by two names",
       {"-d", "once", "in/f1.au", "./in/f1.au", (dir / "in/f1.au").string()},
       0,
       "",
       {"f1.wav"}},
      {"two folders among the files",
       {"-d", "two", "in", "in2/", "in/f2.au"},
       1,
       "audioprocs: in: a folder (a batch converts the files it is given: for those in it, in/*)\n"
       "audioprocs: in2/: a folder (a batch converts the files it is given: for those in it, "
       "in2/*)\n"
       "audioprocs: 2 of 3 files failed, 1 converted into two\n",
       {"f2.wav"}},
      {"a dangling link as -d",
       {"-d", "dangling", "in/f1.au"},
       1,
       "audioprocs: dangling: a symbolic link to a folder that does not exist (make that folder, "
       "or name another with -d)\n",
       {}},
      {"a -d whose parent is missing",
       {"-d", "a/b/c", "in/f1.au"},
       1,
       "audioprocs: a/b/c: cannot make the folder: no such file or directory (the folder it goes "
       "in does not exist: make it first, or name another with -d)\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"convert", "--to", "wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = runTool(dir, args, inDir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    const fs::path folder = dir / c.args[1];
    std::set<std::string> made;
    if (fs::is_directory(folder))
      for (const auto& entry : fs::directory_iterator(folder)) made.insert(entry.path().filename());
    EXPECT_EQ(made, std::set<std::string>(c.made.begin(), c.made.end()));
  }
  EXPECT_FALSE(fs::exists(dir / "a"));

  // A rerun into the same folder: one line for the files skipped, their names only under -v.
  const std::vector<std::string> batch{"convert", "--to",     "wav",      "-d",
                                       "out",     "in/f1.au", "in/f2.au", "in/f3.au"};
  ToolRun first = runTool(dir, batch, inDir);
  EXPECT_EQ(first.status, 0) << first.err;
  fs::remove(dir / "out/f2.wav");
  ToolRun again = runTool(dir, batch, inDir);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "audioprocs: 2 of 3 files skipped: they exist in out (--force replaces them; -v names "
            "them)\n");
  EXPECT_EQ(parseCanonicalWav(readFile(dir / "out/f2.wav")).data, flipSign(samples));
  std::vector<std::string> verbose = batch;
  verbose.insert(verbose.begin() + 1, "-v");
  ToolRun named = runTool(dir, verbose, inDir);
  EXPECT_EQ(named.status, 1);
  const std::vector<std::string> lines = named.errLines();
  ASSERT_EQ(lines.size(), 4u) << named.err;
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 3),
            (std::set<std::string>{"audioprocs: out/f1.wav: exists; skipped",
                                   "audioprocs: out/f2.wav: exists; skipped",
                                   "audioprocs: out/f3.wav: exists; skipped"}));
  EXPECT_EQ(lines[3],
            "audioprocs: 3 of 3 files skipped: they exist in out (--force replaces them)");
  ToolRun forced = runTool(dir, {"convert", "-f", "--to", "wav", "-d", "out", "in/f1.au"}, inDir);
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "");
}

// A signal in the middle of a batch: the files finished stay, and no worker's temporary file is
// left. One output leads to a FIFO that is opened but never read, so its worker waits with its
// spool file once the pipe is full, until the signal comes (AU through the module: its handler
// writes a file it can go back in, which the spool file is).
TEST(ToolConvertBatch, ASignalLeavesNoTemporaryFiles) {
  // The worker waits in a write to the full FIFO, which restarts after a signal: under
  // ThreadSanitizer, which holds the signal until that call returns, it would wait for ever.
  if (UnderThreadSanitizer)
    GTEST_SKIP() << "a signal during a blocked write is tested in the other builds: "
                    "ThreadSanitizer defers a signal until the system call it arrives in returns";
  TempDir dir;
  const fs::path out = dir / "out", spool = dir / "spool";
  fs::create_directory(out);
  fs::create_directory(spool);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", out / "stuck.au");
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<std::string> args{
      AUDIOPROCS_TOOL_FILE, "convert", "-f", "--via", "module", "--to", "au", "-j", "3", "-d",
      out.string()};
  const std::vector<std::uint8_t> au = makeAu(2, 8000, 1, flipSign(testBytes(1 << 20)));
  for (const char* name : {"one.au", "stuck.au", "two.au"}) {
    writeFile(dir / name, au);
    args.push_back((dir / name).string());
  }
  std::vector<std::string> env =
      toolEnvironment({{"TMPDIR", spool.string()}, {"ENABLEAUWRITE", "YES"}});
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Waits for the two files and the spool, for a while at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto ready = [&] {
    return fs::exists(out / "one.au") && fs::exists(out / "two.au") && !fs::is_empty(spool);
  };
  while (std::chrono::steady_clock::now() < deadline && !ready())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ready()) << "the batch did not reach the stuck output";
  ::kill(pid, SIGTERM);
  const std::optional<int> status = waitBounded(pid, 20);
  ::close(reader);
  ASSERT_TRUE(status) << "the batch did not end within 20 s of SIGTERM (killed); the spool holds "
                      << (fs::is_empty(spool) ? "nothing" : "a file");
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  EXPECT_TRUE(fs::is_empty(spool));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"one.au", "stuck.au", "two.au"}));
  EXPECT_EQ(readFile(out / "two.au"), au);
}

// Starts the tool with args (its standard error to /dev/null) and returns at once.
pid_t startTool(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
  std::vector<std::string> argStrings{AUDIOPROCS_TOOL_FILE};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = toolEnvironment(env);
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A FIFO among a batch's inputs: with no program holding it open for writing it is refused at
// once and the other files are converted; with a writer it is read like a file.
TEST(ToolConvertBatch, AFifoWithNoWriterIsRefusedAtOnce) {
  TempDir dir;
  const fs::path out = dir / "out";
  const Bytes samples = testBytes(3000);
  writeFile(dir / "a.au", makeAu(2, 8000, 1, samples));
  writeFile(dir / "c.au", makeAu(2, 8000, 1, samples));
  ASSERT_EQ(::mkfifo((dir / "b.au").c_str(), 0600), 0);
  const std::vector<std::string> args{"convert",
                                      "--to",
                                      "wav",
                                      "-j",
                                      "1",
                                      "-d",
                                      out.string(),
                                      (dir / "a.au").string(),
                                      (dir / "b.au").string(),
                                      (dir / "c.au").string()};
  ToolRun alone = runTool(dir, args, RunOptions().withTimeout(20));
  EXPECT_EQ(alone.status, 1) << alone.err;
  ASSERT_EQ(alone.errLines().size(), 2u) << alone.err;
  EXPECT_EQ(alone.errLines()[0], "audioprocs: " + (dir / "b.au").string() +
                                     ": a named pipe that no program has open for writing (a "
                                     "batch does not wait for one)");
  EXPECT_EQ(parseCanonicalWav(readFile(out / "a.wav")).data, flipSign(samples));
  EXPECT_EQ(parseCanonicalWav(readFile(out / "c.wav")).data, flipSign(samples));
  EXPECT_FALSE(fs::exists(out / "b.wav"));

  // A writer that holds the FIFO open: its file is converted with the others, whether the
  // batch comes to it before the bytes do (it waits for them) or after.
  const Bytes file = makeAu(2, 11025, 1, samples);
  const int keep = ::open((dir / "b.au").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = ::open((dir / "b.au").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(keep, 0);
  ASSERT_GE(writer, 0);
  std::vector<std::string> again = args;
  again.insert(again.begin() + 1, "-f");
  const pid_t pid = startTool(again, {});
  ASSERT_GT(pid, 0);
  // The writer goes away only once the batch holds the FIFO open itself: before that, the batch
  // would rightly find no writer. It opens it within a few seconds, however loaded the machine.
  const fs::path fifoPath = fs::canonical(dir / "b.au");
  auto batchHoldsTheFifo = [&] {
    std::error_code ignored;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
      std::error_code unreadable;
      if (fs::read_symlink(entry.path(), unreadable) == fifoPath) return true;
    }
    return false;
  };
  for (int tries = 0; tries < 1000 && !batchHoldsTheFifo(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(::write(writer, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  ::close(writer);
  ::close(keep);
  const std::optional<int> status = waitBounded(pid, 20);
  ASSERT_TRUE(status) << "the batch did not end within 20 s (killed)";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(parseCanonicalWav(readFile(out / "b.wav")).data, flipSign(samples));
}

// Signals that end a batch at any moment, with many workers or one: whatever was renamed into
// place is a whole file, and no temporary or spool file is left, however far each worker was
// (creating its file, writing it, renaming it). Each worker creates a file every few milliseconds
// here, so a run whose signal lands while another thread creates one is common.
TEST(ToolConvertBatch, SignalsAtRandomMomentsLeaveNoTemporaryFiles) {
  if (UnderThreadSanitizer)
    GTEST_SKIP() << "signals at random moments are tested in the other builds: ThreadSanitizer "
                    "defers a signal until the system call it arrives in returns";
  TempDir dir;
  const fs::path in = dir / "in", spool = dir / "spool";
  fs::create_directory(in);
  fs::create_directory(spool);
  constexpr int Files = 40;
  const Bytes samples = testBytes(std::size_t{64} << 10);
  const Bytes expected = makeWav(WavLayout{}.withBits(16), swapPairs(samples));
  std::vector<std::string> inputs;
  for (int i = 0; i < Files; ++i) {
    const fs::path file = in / (std::to_string(i) + ".au");
    writeFile(file, makeAu(3, 8000, 1, samples));
    inputs.push_back(file.string());
  }
  const std::map<std::string, std::string> env{{"TMPDIR", spool.string()}};
  std::mt19937 random(20261231);
  int runs = 0, signalled = 0;
  for (const char* jobs : {"12", "6", "1"})
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", signal " + std::to_string(signal));
      const fs::path out = dir / std::to_string(runs);
      std::vector<std::string> args{"convert", "-f", "--to", "wav", "-j", jobs, "-d", out.string()};
      args.insert(args.end(), inputs.begin(), inputs.end());
      // How long an untouched batch takes here sets the range of the moments.
      const auto started = std::chrono::steady_clock::now();
      const pid_t whole = startTool(args, env);
      ASSERT_GT(whole, 0);
      const std::optional<int> finished = waitBounded(whole, 60);
      ASSERT_TRUE(finished && WIFEXITED(*finished) && WEXITSTATUS(*finished) == 0)
          << "a batch without a signal did not finish (status " << finished.value_or(-1) << ")";
      const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - started);
      for (int repeat = 0; repeat < 8; ++repeat, ++runs) {
        fs::remove_all(out);
        const pid_t pid = startTool(args, env);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, std::max<long>(1, span.count()))(random)));
        ::kill(pid, signal);
        const std::optional<int> status = waitBounded(pid, 20);
        ASSERT_TRUE(status) << "the batch did not end within 20 s of the signal (killed)";
        if (WIFSIGNALED(*status)) {
          EXPECT_EQ(WTERMSIG(*status), signal);
          ++signalled;
        } else {
          EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        }
        std::vector<std::string> left;
        if (fs::exists(out))
          for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename();
            if (name.starts_with(".audioprocs-"))
              left.push_back(name);
            else
              EXPECT_TRUE(readFile(entry.path()) == expected) << name << " is not whole";
          }
        // ThreadSanitizer's runtime keeps a file of its own there (tsan.rodata.PID), which a
        // signal that ends the tool leaves behind: not one the tool made.
        for (const auto& entry : fs::directory_iterator(spool))
          if (!entry.path().filename().string().starts_with("tsan.rodata."))
            left.push_back("spool/" + entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << "run " << runs << " left " << left.size()
                                  << " files, the first " << left.front();
        for (const auto& entry : fs::directory_iterator(spool)) fs::remove(entry.path());
      }
    }
  // Most signals land before the end of the batch they were meant for.
  EXPECT_GT(signalled, 0);
}

// On a terminal one line shows the whole batch, redrawn in place and cleared at the end; -q shows
// nothing there but the errors.
TEST(ToolConvertBatch, ATerminalSeesOneProgressLine) {
  if (!peers::toolPresent("script")) {
    std::cout << "[  SKIPPED ] script (to run the tool on a terminal) is not installed\n";
    return;
  }
  TempDir dir;
  std::string inputs;
  for (int i = 0; i < 3; ++i) {
    const fs::path in = dir / ("t" + std::to_string(i) + ".au");
    writeFile(in, makeAu(2, 8000, 1, testBytes(100)));
    inputs += " " + peers::shellQuoted(in.string());
  }
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "no -q");
    const std::string command = std::string(AUDIOPROCS_TOOL_FILE) + " convert -f" +
                                (quiet ? " -q" : "") + " --to wav -d " +
                                peers::shellQuoted((dir / "out").string()) + inputs;
    peers::Bytes bytes;
    ASSERT_TRUE(
        peers::runCapture("script -qec " + peers::shellQuoted(command) + " /dev/null", bytes));
    const std::string shown(bytes.begin(), bytes.end());
    if (quiet) {
      EXPECT_EQ(shown, "");
      continue;
    }
    EXPECT_NE(shown.find("converting into"), std::string::npos) << shown;
    EXPECT_NE(shown.find("3 of 3 files\r\033[K"), std::string::npos) << shown;
    EXPECT_NE(shown.find("converted 3 files into"), std::string::npos) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  }
}

}  // namespace
}  // namespace audioprocs::tooltest

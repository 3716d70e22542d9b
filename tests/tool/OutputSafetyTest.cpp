// The tool never leaves a file behind or damages one, however it ends: signals sent to a real
// child process mid-write, file size limits, readers that go away, symbolic links to files,
// devices and pipes, set-user-ID files, long names, and a file system that fills.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

void expectOneErrorLine(const std::string& err, const std::string& mentions) {
  ToolRun run;
  run.err = err;
  auto lines = run.errLines();
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0].rfind("audioprocs: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(mentions), std::string::npos) << lines[0];
}

// The tool's environment with these variables set (replacing any the caller had).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& values) {
  std::vector<std::string> env;
  for (const std::string& entry : toolEnvironment({})) {
    if (!values.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : values) env.push_back(name + "=" + value);
  return env;
}

// A process of the tool (or of a program around it) that the test talks to while it runs:
// standard input from a pipe the test writes, or from a file; standard output to a file or to
// a descriptor the test made; standard error to a file.
class Child {
 public:
  struct Setup {
    std::vector<std::string> argv;  // argv[0] is the program
    std::map<std::string, std::string> env;
    std::optional<fs::path> stdinFile;  // else a pipe: write(), closeInput()
    int stdoutFd = -1;                  // else stdoutFile
    fs::path stdoutFile;
    std::vector<int> ignored;  // signals ignored when the program starts
    std::optional<rlim_t> fileSizeLimit;
  };

  Child(const Setup& setup, const fs::path& errFile) : errFile_(errFile) {
    std::vector<std::string> args = setup.argv;
    std::vector<std::string> env = environmentWith(setup.env);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int input[2] = {-1, -1};
    if (!setup.stdinFile && ::pipe2(input, O_CLOEXEC) != 0) return;
    const std::string inPath = setup.stdinFile ? setup.stdinFile->string() : std::string();
    const std::string outPath = setup.stdoutFile.string();
    const std::string errPath = errFile.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here: another thread of the test may hold the heap's lock.
      int inFd = setup.stdinFile ? ::open(inPath.c_str(), O_RDONLY) : input[0];
      int outFd = setup.stdoutFd >= 0 ? setup.stdoutFd
                                      : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (inFd < 0 || outFd < 0 || errFd < 0) ::_exit(126);
      ::dup2(inFd, 0);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      // The child starts as a shell would start it: default actions, nothing blocked, no core
      // files, except what the case asks for.
      for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
      }
      for (int signal : setup.ignored) ::signal(signal, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (setup.fileSizeLimit) {
        rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (input[0] >= 0) ::close(input[0]);
    input_ = input[1];
  }
  ~Child() {
    closeInput();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::unlink(errFile_.c_str());
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool write(const Bytes& bytes) {
    // A tool that has ended makes this write fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    return input_ >= 0 &&
           ::write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The raw wait status.
  int wait() {
    if (!waited_ && ::waitpid(pid_, &status_, 0) == pid_) waited_ = true;
    return status_;
  }
  std::string err() const { return readText(errFile_); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = 0;
  bool waited_ = false;
  fs::path errFile_;
};

// Waits, polling, until ready() holds; false after a generous while.
template <class Ready>
bool waitUntil(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> list;
  for (const auto& entry : fs::directory_iterator(dir)) list.push_back(entry.path().filename());
  std::sort(list.begin(), list.end());
  return list;
}

// A WAV stream that declares far more samples than the test sends at first: the tool has its
// output file open and waits for the rest.
constexpr std::size_t StreamData = 1'000'000;
Bytes streamStart() {
  Bytes wav = makeWav({}, testBytes(StreamData));
  wav.resize(44 + 1000);
  return wav;
}
Bytes streamRest() {
  Bytes wav = makeWav({}, testBytes(StreamData));
  return Bytes(wav.begin() + 44 + 1000, wav.end());
}

// Where an encode of standard input writes: a file in the test's directory, or standard output
// through a spool file in the temporary directory.
struct Destination {
  const char* name;
  bool standardOutput;
};
constexpr Destination Destinations[] = {{"a file", false}, {"standard output", true}};

struct Layout {
  TempDir dir;
  fs::path tmp = dir / "tmp";
  fs::path out = dir / "out.au";
  fs::path stdoutFile = dir / "stdout";
  Layout() { fs::create_directory(tmp); }

  Child::Setup encodeFromStdin(const Destination& to) const {
    Child::Setup setup;
    setup.argv = {AUDIOPROCS_TOOL_FILE,
                  "encode",
                  "--format",
                  "au",
                  "-o",
                  to.standardOutput ? "-" : out.string(),
                  "-"};
    setup.env = allWritesEnabled();
    setup.env["TMPDIR"] = tmp.string();
    setup.stdoutFile = stdoutFile;
    return setup;
  }
  // The names the tool made: in the directory beside OUT, and in the temporary directory.
  std::vector<std::string> made() const {
    std::vector<std::string> names;
    for (const std::string& name : namesIn(dir.path()))
      if (name != "tmp" && name != "stdout") names.push_back(name);
    // ThreadSanitizer's runtime keeps a file of its own there (tsan.rodata.PID), which a signal
    // leaves behind: not the tool's.
    for (const std::string& name : namesIn(tmp))
      if (name.rfind("tsan.rodata.", 0) != 0) names.push_back("tmp/" + name);
    return names;
  }
};

// ---- signals ---------------------------------------------------------------------------------

// ThreadSanitizer defers a signal until the program leaves the system call it arrived in; a read()
// that the kernel restarts after it never returns, so a tool blocked reading a pipe would wait
// for ever.
#if defined(__SANITIZE_THREAD__)
constexpr bool SignalsDeferredInRead = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool SignalsDeferredInRead = true;
#else
constexpr bool SignalsDeferredInRead = false;
#endif
#else
constexpr bool SignalsDeferredInRead = false;
#endif

TEST(ToolSignals, ASignalThatEndsTheToolRemovesWhatItCreated) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  // The tool blocked writing: encode to a standard output that nobody reads, through its spool.
  for (int signal : signals) {
    SCOPED_TRACE(std::string("blocked writing, ") + strsignal(signal));
    Layout layout;
    writeFile(layout.dir / "in.wav", makeWav({}, testBytes(StreamData)));
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    Child::Setup setup = layout.encodeFromStdin(Destinations[1]);
    setup.argv.back() = (layout.dir / "in.wav").string();
    setup.stdinFile = "/dev/null";
    setup.stdoutFd = output[1];
    Child child(setup, layout.dir.path().string() + ".err");
    ::close(output[1]);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(waitUntil([&] { return layout.made().size() > 1; })) << child.err();
    ASSERT_EQ(::kill(child.pid(), signal), 0);
    int status = child.wait();
    ::close(output[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << child.err();
    EXPECT_EQ(WTERMSIG(status), signal) << "the signal takes its course after the cleanup";
    EXPECT_EQ(layout.made(), std::vector<std::string>{"in.wav"});
  }
  if (SignalsDeferredInRead)
    GTEST_SKIP() << "the tool blocked reading a pipe is not signalled under ThreadSanitizer, which "
                    "defers the signal until read() returns";
  // The tool blocked reading standard input, writing a file or standard output.
  for (const Destination& to : Destinations) {
    for (int signal : signals) {
      SCOPED_TRACE(std::string(to.name) + ", " + strsignal(signal));
      Layout layout;
      Child child(layout.encodeFromStdin(to), layout.dir.path().string() + ".err");
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.write(streamStart()));
      // The tool is mid-write once its temporary or spool file exists.
      ASSERT_TRUE(waitUntil([&] { return !layout.made().empty(); })) << child.err();
      ASSERT_EQ(::kill(child.pid(), signal), 0);
      int status = child.wait();
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << child.err();
      EXPECT_EQ(WTERMSIG(status), signal) << "the signal takes its course after the cleanup";
      EXPECT_EQ(layout.made(), std::vector<std::string>{});
    }
  }
}

TEST(ToolSignals, ASignalIgnoredAtStartStaysIgnored) {
  for (const Destination& to : Destinations) {
    SCOPED_TRACE(to.name);
    Layout layout;
    Child::Setup setup = layout.encodeFromStdin(to);
    // What nohup and a shell's background job do.
    setup.ignored = {SIGHUP, SIGINT, SIGQUIT};
    Child child(setup, layout.dir.path().string() + ".err");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.write(streamStart()));
    ASSERT_TRUE(waitUntil([&] { return !layout.made().empty(); })) << child.err();
    for (int signal : setup.ignored) ASSERT_EQ(::kill(child.pid(), signal), 0);
    ASSERT_TRUE(child.write(streamRest()));
    child.closeInput();
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.err();
    const Bytes expected = makeAu(2, 8000, 1, flipSign(testBytes(StreamData)));
    EXPECT_EQ(readFile(to.standardOutput ? layout.stdoutFile : layout.out), expected);
    EXPECT_EQ(layout.made(),
              to.standardOutput ? std::vector<std::string>{} : std::vector<std::string>{"out.au"});
  }
}

TEST(ToolSignals, AWritePastTheFileSizeLimitIsAnError) {
  Layout layout;
  writeFile(layout.dir / "in.au", makeAu(2, 8000, 1, testBytes(100'000)));
  writeFile(layout.dir / "in.wav", makeWav({}, testBytes(100'000)));
  const std::vector<std::vector<std::string>> commands = {
      {"decode", "-o", (layout.dir / "out.wav").string(), (layout.dir / "in.au").string()},
      {"encode", "-o", layout.out.string(), (layout.dir / "in.wav").string()},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const std::string out = command[2];
    Child::Setup setup;
    setup.argv = {AUDIOPROCS_TOOL_FILE};
    setup.argv.insert(setup.argv.end(), command.begin(), command.end());
    setup.env = allWritesEnabled();
    setup.env["TMPDIR"] = layout.tmp.string();
    setup.stdinFile = "/dev/null";
    setup.stdoutFile = layout.stdoutFile;
    setup.fileSizeLimit = 40 * 512;  // (ulimit -f 40)
    Child child(setup, layout.dir.path().string() + ".err");
    ASSERT_TRUE(child.started());
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    expectOneErrorLine(child.err(), out + ": file too large");
    EXPECT_EQ(layout.made(), (std::vector<std::string>{"in.au", "in.wav"}));
  }
}

TEST(ToolSignals, AReaderThatGoesAwayIsAnError) {
  Layout layout;
  writeFile(layout.dir / "in.au", makeAu(2, 8000, 1, testBytes(300'000)));
  writeFile(layout.dir / "in.wav", makeWav({}, testBytes(300'000)));
  const std::vector<std::vector<std::string>> commands = {
      {"decode", "-o", "-", (layout.dir / "in.au").string()},
      {"encode", "--format", "au", "-o", "-", (layout.dir / "in.wav").string()},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);  // like `| head -c 0`: nobody reads
    Child::Setup setup;
    setup.argv = {AUDIOPROCS_TOOL_FILE};
    setup.argv.insert(setup.argv.end(), command.begin(), command.end());
    setup.env = allWritesEnabled();
    setup.env["TMPDIR"] = layout.tmp.string();
    setup.stdinFile = "/dev/null";
    setup.stdoutFd = pipe[1];
    Child child(setup, layout.dir.path().string() + ".err");
    ::close(pipe[1]);
    ASSERT_TRUE(child.started());
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    expectOneErrorLine(child.err(), "standard output: broken pipe");
    EXPECT_EQ(layout.made(), (std::vector<std::string>{"in.au", "in.wav"}));
  }
}

// convert is a filter: a reader of its standard output that stops early (`| head -c 10`) is a
// normal end, quiet and with status 0, as for cat and sox, and no temporary file is left.
TEST(ToolSignals, AReaderThatStopsEarlyEndsConvertQuietly) {
  Layout layout;
  writeFile(layout.dir / "in.wav", makeWav({}, testBytes(300'000)));
  for (const char* format : {"au", "wav", "raw", "aiff"}) {
    SCOPED_TRACE(format);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);  // like `| head -c 0`: nobody reads
    Child::Setup setup;
    setup.argv = {AUDIOPROCS_TOOL_FILE, "convert", "--to", format,
                  (layout.dir / "in.wav").string(), "-"};
    setup.env = allWritesEnabled();
    setup.env["TMPDIR"] = layout.tmp.string();
    setup.stdinFile = "/dev/null";
    setup.stdoutFd = pipe[1];
    Child child(setup, layout.dir.path().string() + ".err");
    ::close(pipe[1]);
    ASSERT_TRUE(child.started());
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.err();
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(layout.made(), (std::vector<std::string>{"in.wav"}));
  }
}

// ---- what OUT is -----------------------------------------------------------------------------

struct Decoded {
  TempDir dir;
  std::string in = (dir / "in.au").string();
  Bytes samples = testBytes(600);
  Decoded() {
    writeFile(in, makeAu(2, 8000, 1, samples));
    fs::create_directory(dir / "sub");
  }
  bool isOurWav(const fs::path& path) const {
    ParsedWav wav = parseCanonicalWav(readFile(path));
    return wav.ok && wav.data == flipSign(samples);
  }
};

TEST(ToolOutputLinks, ALinkStaysAndTheFileItLeadsToIsReplaced) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::string replaced;
  };
  const Case cases[] = {
      {"relative", {{"link.wav", "sub/target.wav"}}, "sub/target.wav"},
      {"absolute", {{"link.wav", "/TMP/sub/target.wav"}}, "sub/target.wav"},
      {"a chain", {{"link.wav", "sub/hop.wav"}, {"sub/hop.wav", "target.wav"}}, "sub/target.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    writeFile(d.dir / "sub/target.wav", {'o', 'l', 'd'});
    std::vector<std::pair<fs::path, fs::path>> made;
    for (auto [name, to] : c.links) {
      if (to.rfind("/TMP/", 0) == 0) to = (d.dir / to.substr(5)).string();
      fs::create_symlink(to, d.dir / name);
      made.emplace_back(d.dir / name, to);
    }
    const std::string link = (d.dir / "link.wav").string();

    ToolRun refused = runTool(d.dir, {"decode", "-o", link, d.in});
    EXPECT_EQ(refused.status, 1);
    expectOneErrorLine(refused.err, "already exists (use --force");
    EXPECT_EQ(readFile(d.dir / c.replaced), (Bytes{'o', 'l', 'd'}));

    ToolRun run = runTool(d.dir, {"decode", "--force", "-o", link, d.in});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, to] : made) {
      EXPECT_TRUE(fs::is_symlink(name)) << name;
      EXPECT_EQ(fs::read_symlink(name), to) << name;
    }
    EXPECT_TRUE(d.isOurWav(d.dir / c.replaced));
    // No temporary file stays in either directory.
    EXPECT_EQ(namesIn(d.dir.path()), (std::vector<std::string>{"in.au", "link.wav", "sub"}));
    for (const std::string& name : namesIn(d.dir / "sub"))
      EXPECT_TRUE(name == "target.wav" || name == "hop.wav") << name;
  }
}

TEST(ToolOutputLinks, ADanglingLinkIsFollowedOnlyWithForce) {
  Decoded d;
  fs::create_symlink("sub/new.wav", d.dir / "link.wav");
  const std::string link = (d.dir / "link.wav").string();
  ToolRun refused = runTool(d.dir, {"decode", "-o", link, d.in});
  EXPECT_EQ(refused.status, 1);
  expectOneErrorLine(refused.err, "link.wav: ");
  EXPECT_TRUE(fs::is_empty(d.dir / "sub"));

  ToolRun run = runTool(d.dir, {"decode", "--force", "-o", link, d.in});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(d.dir / "link.wav"));
  EXPECT_TRUE(d.isOurWav(d.dir / "sub/new.wav"));
  EXPECT_EQ(namesIn(d.dir / "sub"), std::vector<std::string>{"new.wav"});
}

// A null device of the test's own (root may make one where the file system allows device
// nodes): with --force, an unfinished fix could rename over whatever the link leads to, and
// that must never be the machine's /dev/null.
std::optional<fs::path> ownNullDevice(const fs::path& dir) {
  const fs::path node = dir / "null-device";
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) return std::nullopt;
  int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    fs::remove(node);
    return std::nullopt;
  }
  ::close(fd);
  return node;
}

TEST(ToolOutputLinks, ALinkToADeviceOrAPipeIsWrittenThrough) {
  Decoded d;
  ASSERT_EQ(::mkfifo((d.dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", d.dir / "tofifo");
  // Links of our own to a null device: written through, never renamed over. Without --force
  // the link may lead to the system's; with --force only to the test's own node.
  std::vector<std::pair<bool, fs::path>> devices{{false, "/dev/null"}};
  std::vector<std::string> expectedNames{"fifo", "in.au", "null", "sub", "tofifo"};
  if (auto own = ownNullDevice(d.dir.path())) {
    devices.emplace_back(true, *own);
    expectedNames.insert(expectedNames.begin() + 3, "null-device");
  } else {
    std::cout << "note: no device node of the test's own here; --force through a link to a "
                 "device is not tried\n";
  }
  for (const auto& [force, device] : devices) {
    SCOPED_TRACE(device.string());
    fs::remove(d.dir / "null");
    fs::create_symlink(device, d.dir / "null");
    std::vector<std::string> args{"decode", "-o", (d.dir / "null").string(), d.in};
    if (force) args.insert(args.begin() + 1, "--force");
    ToolRun run = runTool(d.dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::read_symlink(d.dir / "null"), device);
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "a pipe, --force" : "a pipe");
    Bytes got;
    std::thread reader([&] { got = readFile(d.dir / "fifo"); });
    std::vector<std::string> args{"decode", "--raw", "-o", (d.dir / "tofifo").string(), d.in};
    if (force) args.insert(args.begin() + 1, "--force");
    ToolRun run = runTool(d.dir, args);
    // Should the tool have failed before opening the pipe, the reader still waits: let it go.
    int release = ::open((d.dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) ::close(release);
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(got, flipSign(d.samples));
    EXPECT_TRUE(fs::is_symlink(d.dir / "tofifo"));
    EXPECT_TRUE(fs::is_fifo(d.dir / "fifo"));
  }
  EXPECT_EQ(namesIn(d.dir.path()), expectedNames);
}

// /dev/stdout is a link to the process's own standard output. Only inside a private mount
// namespace, with a fresh /dev of the test's own: the real /dev is never written with --force.
TEST(ToolOutputLinks, StandardOutputByItsDeviceNameGetsTheBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare here";
  Decoded d;
  const fs::path result = d.dir / "o.wav";
  // Each step stops the script if it fails; the tool runs only once /dev is the new tmpfs
  // (where /dev/null does not exist).
  const std::string script =
      "mount -t tmpfs audioprocs-test /dev || exit 77; "
      "[ -e /dev/null ] && exit 78; "
      "ln -s /proc/self/fd/1 /dev/stdout || exit 77; "
      "\"$0\" decode --force -o /dev/stdout \"$1\" > \"$2\"; status=$?; "
      "[ -L /dev/stdout ] || exit 79; exit $status";
  Child::Setup setup;
  setup.argv = {
      "/usr/bin/unshare",   "--mount", "--propagation", "private", "/bin/sh", "-c", script,
      AUDIOPROCS_TOOL_FILE, d.in,      result.string()};
  setup.stdinFile = "/dev/null";
  setup.stdoutFile = d.dir / "stdout";
  Child child(setup, d.dir.path().string() + ".err");
  ASSERT_TRUE(child.started());
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77 || (WEXITSTATUS(status) == 1 && !fs::exists(result)))
    GTEST_SKIP() << "no private mount namespace here: " << child.err();
  ASSERT_NE(WEXITSTATUS(status), 78) << "the tmpfs did not cover /dev";
  ASSERT_NE(WEXITSTATUS(status), 79) << "the link /dev/stdout was replaced";
  EXPECT_EQ(WEXITSTATUS(status), 0) << child.err();
  EXPECT_TRUE(d.isOurWav(result));
}

// A file system that fills mid-write: a tmpfs of 64 KiB, mounted in a private mount namespace
// over a directory of the test's own, takes the output (or the spool file, for -o -).
TEST(ToolOutput, AFullDiskIsNamedWithTheFileThatFilledIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare here";
  Decoded d;
  writeFile(d.dir / "big.wav", makeWav({}, testBytes(400'000)));
  writeFile(d.dir / "big.au", makeAu(2, 8000, 1, testBytes(400'000)));
  const std::string full = (d.dir / "full").string();
  fs::create_directory(full);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string names;  // what the message says filled
  };
  const Case cases[] = {
      {"encode to a file", {"encode", "-o", full + "/o.au", "big.wav"}, full + "/o.au: "},
      {"encode to standard output",
       {"encode", "--format", "au", "-o", "-", "big.wav"},
       "the spool file " + full + "/audioprocs-spool-"},
      {"decode to a file", {"decode", "-o", full + "/o.wav", "big.au"}, full + "/o.wav: "},
  };
  // The tool runs only once the small tmpfs covers the directory; what it leaves there is
  // looked at before the namespace, and the tmpfs with it, goes away.
  const std::string script =
      "cd \"$2\" || exit 77; "
      "mount -t tmpfs -o size=64k audioprocs-test \"$1\" || exit 77; "
      "shift 2; \"$0\" \"$@\" > stdout; status=$?; "
      "[ -z \"$(ls -A full)\" ] || { ls -A full >&2; exit 79; }; exit $status";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child::Setup setup;
    setup.argv = {
        "/usr/bin/unshare",   "--mount", "--propagation",      "private", "/bin/sh", "-c", script,
        AUDIOPROCS_TOOL_FILE, full,      d.dir.path().string()};
    setup.argv.insert(setup.argv.end(), c.args.begin(), c.args.end());
    setup.env = allWritesEnabled();
    setup.env["TMPDIR"] = full;
    setup.stdinFile = "/dev/null";
    setup.stdoutFile = d.dir / "script.out";
    Child child(setup, d.dir.path().string() + ".err");
    ASSERT_TRUE(child.started());
    int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || child.err().rfind("unshare: ", 0) == 0)
      GTEST_SKIP() << "no private mount namespace here: " << child.err();
    ASSERT_NE(WEXITSTATUS(status), 79) << "left behind: " << child.err();
    EXPECT_EQ(WEXITSTATUS(status), 1) << child.err();
    expectOneErrorLine(child.err(), c.names);
    expectOneErrorLine(child.err(), ": no space left on device");
  }
}

TEST(ToolOutput, AReplacedFileLosesSetUserAndGroupId) {
  Decoded d;
  const fs::path out = d.dir / "out.wav";
  const bool root = ::geteuid() == 0;
  struct Case {
    mode_t before, after;
  };
  const Case cases[] = {{04755, 0755}, {02750, 0750}, {06711, 0711}, {01644, 01644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    writeFile(out, {'o', 'l', 'd'});
    // Someone else's file, as root can replace it: the new one is theirs too.
    if (root) {
      ASSERT_EQ(::chown(out.c_str(), 4321, 4321), 0);
    }
    ASSERT_EQ(::chmod(out.c_str(), c.before), 0);
    ToolRun run = runTool(d.dir, {"decode", "--force", "-o", out.string(), d.in});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_TRUE(d.isOurWav(out));
    fs::remove(out);
  }
}

TEST(ToolOutput, NamesUpToTheLongestTheSystemAllowsWork) {
  Decoded d;
  writeFile(d.dir / "in.wav", makeWav({}, testBytes(600)));
  for (std::size_t length :
       {std::size_t{200}, std::size_t{237}, std::size_t{245}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string wavName = std::string(length - 4, 'w') + ".wav";
    const std::string auName = std::string(length - 3, 'a') + ".au";
    ToolRun decoded = runTool(d.dir, {"decode", "-o", (d.dir / wavName).string(), d.in});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(d.isOurWav(d.dir / wavName));
    ToolRun encoded =
        runTool(d.dir, {"encode", "-o", (d.dir / auName).string(), (d.dir / "in.wav").string()},
                RunOptions().withEnv(allWritesEnabled()));
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(readFile(d.dir / auName), makeAu(2, 8000, 1, flipSign(testBytes(600))));
    // Replacing them works as well.
    ToolRun again = runTool(d.dir, {"decode", "--force", "-o", (d.dir / wavName).string(), d.in});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(namesIn(d.dir.path()),
              (std::vector<std::string>{auName, "in.au", "in.wav", "sub", wavName}));
    fs::remove(d.dir / wavName);
    fs::remove(d.dir / auName);
  }
}

// An OUT as long as open() takes (4,095 characters, and 4,091 as in a user's report): the
// temporary file beside it has a longer path than the system takes, so it is made, written and
// renamed relative to OUT's folder. Every command and both ways of writing (the tool's descriptor,
// a path that the module or the library opens) are covered.
TEST(ToolOutput, AnOutNearThePathLimitIsWritten) {
  Decoded d;
  writeFile(d.dir / "in.wav", makeWav({}, testBytes(600)));
  struct Case {
    const char* name;
    std::vector<std::string> args;  // before the OUT and the input
    std::string extension;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"decode (the tool's descriptor)", {"decode", "-o"}, ".wav", d.in},
      {"encode (the module opens the path)", {"encode", "-o"}, ".au", (d.dir / "in.wav").string()},
      {"convert to AU (the module)", {"convert", "--to", "au", "IN"}, ".au", d.in},
      {"convert to WAV (the library)", {"convert", "--to", "wav", "IN"}, ".wav", d.in},
  };
  for (const std::size_t length : {std::size_t{4091}, std::size_t{PATH_MAX - 1}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " characters");
      const std::string file = "x" + c.extension;
      // Folders of 200 characters, the last one filled up to the length.
      fs::path folder = d.dir.path();
      while (folder.string().size() + 1 + 200 + 1 + file.size() < length)
        folder /= std::string(200, 'd');
      const std::size_t last = length - folder.string().size() - 2 - file.size();
      folder /= std::string(last, 'e');
      fs::create_directories(folder);
      const std::string out = (folder / file).string();
      ASSERT_EQ(out.size(), length);
      std::vector<std::string> args = c.args;
      if (args.back() == "IN") {
        args.back() = c.input;
        args.push_back(out);
      } else {
        args.push_back(out);
        args.push_back(c.input);
      }
      ToolRun run = runTool(d.dir, args, RunOptions().withEnv(allWritesEnabled()));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(namesIn(folder), (std::vector<std::string>{file}));
      if (c.extension == ".wav")
        EXPECT_TRUE(d.isOurWav(out));
      else
        EXPECT_EQ(readFile(out),
                  makeAu(2, 8000, 1, c.input == d.in ? d.samples : flipSign(testBytes(600))));
      fs::remove_all(d.dir / std::string(200, 'd'));
      fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace audioprocs::tooltest

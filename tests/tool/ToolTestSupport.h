// Running the built audioprocs tool as a separate process on files in a temporary directory, and
// small builders of the files it reads: WAV, SND/AU, AIFF and IFF 8SVX.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ChunkBuilder.h"
#include "common/TempFiles.h"

extern char** environ;

// Whether the tests run under ThreadSanitizer, whose runtime defers signals and slows every
// thread: tests of signals at random moments are left to the other builds.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool UnderThreadSanitizer = true;
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif
#else
inline constexpr bool UnderThreadSanitizer = false;
#endif

namespace audioprocs::tooltest {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

inline Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const fs::path& path) {
  Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

using testfiles::TempDir;

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  Bytes outBytes;
  long maxRssKb = 0;  // the child's peak resident memory, as wait4 reports it

  // Lines of standard error.
  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < err.size()) {
      std::size_t end = err.find('\n', start);
      if (end == std::string::npos) end = err.size();
      lines.push_back(err.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to the environment
  std::optional<fs::path> stdinFile;       // default: /dev/null
  std::optional<std::string> stdoutPath;   // default: captured
  std::optional<rlim_t> fileSizeLimit;     // RLIMIT_FSIZE for the child, writes beyond fail
  std::string workDir;                     // default: the test's current directory
  unsigned timeoutSeconds = 0;             // the child gets SIGALRM after this long; 0: never
  std::vector<std::string> wrapper;        // a program that runs the tool (strace -o FILE ...)

  RunOptions withEnv(std::map<std::string, std::string> values) const {
    RunOptions o = *this;
    o.env = std::move(values);
    return o;
  }
  RunOptions readFrom(fs::path path) const {
    RunOptions o = *this;
    o.stdinFile = std::move(path);
    return o;
  }
  RunOptions withTimeout(unsigned seconds) const {
    RunOptions o = *this;
    o.timeoutSeconds = seconds;
    return o;
  }
  RunOptions runUnder(std::vector<std::string> program) const {
    RunOptions o = *this;
    o.wrapper = std::move(program);
    return o;
  }
  RunOptions limitFileSize(rlim_t bytes) const {
    RunOptions o = *this;
    o.fileSizeLimit = bytes;
    return o;
  }
};

// The tool's environment: the caller's, without the module switches and the module override, so
// that every case says which of them it sets.
inline std::vector<std::string> toolEnvironment(const std::map<std::string, std::string>& extra) {
  static const char* const Cleared[] = {
      "ENABLEIFFWRITE=", "ENABLEAIFFWRITE=", "ENABLEAUWRITE=", "AUDIOPROCS_MODULE="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool drop = false;
    for (const char* name : Cleared)
      if (std::strncmp(*e, name, std::strlen(name)) == 0) drop = true;
    if (!drop) env.emplace_back(*e);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// Waits for a child at most seconds; one still running then is killed (SIGKILL) and reaped, and
// none is returned, so that a test fails within seconds with what it saw instead of waiting on.
inline std::optional<int> waitBounded(pid_t pid, unsigned seconds, long* maxRssKb = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    rusage usage{};
    const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
    if (got == pid && maxRssKb) *maxRssKb = usage.ru_maxrss;
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

// How long a run of the tool may take when the test names no limit: far more than any run here
// needs, even under ThreadSanitizer on a loaded machine, and well inside CTest's limit.
inline constexpr unsigned DefaultRunSeconds = 120;

// Runs the tool with args in a child process and waits for it. Output lands in files of the
// temporary directory so that nothing blocks on a full pipe.
inline ToolRun runTool(const TempDir& dir, const std::vector<std::string>& args,
                       const RunOptions& options = {}) {
  static int serial = 0;
  ++serial;
  const std::string outPath =
      options.stdoutPath.value_or((dir.path().parent_path() / (dir.path().filename().string() +
                                                               ".out" + std::to_string(serial)))
                                      .string());
  const std::string errPath = (dir.path().parent_path() /
                               (dir.path().filename().string() + ".err" + std::to_string(serial)))
                                  .string();
  std::vector<std::string> env = toolEnvironment(options.env);
  std::vector<std::string> argStrings = options.wrapper;
  argStrings.push_back(AUDIOPROCS_TOOL_FILE);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child only makes system calls: another thread of the test may hold the heap's lock.
  const std::string in = options.stdinFile ? options.stdinFile->string() : "/dev/null";
  pid_t pid = ::fork();
  if (pid == 0) {
    // A pending alarm survives execve: a tool that hangs ends with SIGALRM (status 128 + 14).
    ::alarm(options.timeoutSeconds > 0 ? options.timeoutSeconds : DefaultRunSeconds);
    int inFd = ::open(in.c_str(), O_RDONLY);
    int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (inFd < 0 || outFd < 0 || errFd < 0) ::_exit(126);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    if (options.fileSizeLimit) {
      // An ignored SIGXFSZ makes a write past the limit fail with EFBIG instead of a kill.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ToolRun run;
  // The alarm ends a tool that hangs; a tool that ignores it is killed a little later.
  if (pid > 0) {
    const unsigned limit = options.timeoutSeconds > 0 ? options.timeoutSeconds : DefaultRunSeconds;
    if (std::optional<int> status = waitBounded(pid, limit + 10, &run.maxRssKb))
      run.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    else
      run.status = 128 + SIGKILL;
  }
  if (!options.stdoutPath) {
    run.outBytes = readFile(outPath);
    run.out.assign(run.outBytes.begin(), run.outBytes.end());
    ::unlink(outPath.c_str());
  }
  run.err = readText(errPath);
  ::unlink(errPath.c_str());
  return run;
}

// Every switch on: what a user who wants to write files sets.
inline std::map<std::string, std::string> allWritesEnabled() {
  return {{"ENABLEIFFWRITE", "YES"}, {"ENABLEAIFFWRITE", "YES"}, {"ENABLEAUWRITE", "YES"}};
}

// --- File builders -------------------------------------------------------------------------

inline void le16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void le32(Bytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}
inline void be32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void text(Bytes& b, const char* four) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(four[i]));
}

struct WavLayout {
  std::uint16_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint16_t bits = 8;
  std::uint16_t tag = 1;                      // 1 PCM, 3 float, 0xFFFE extensible
  bool pcmSubFormat = true;                   // for the extensible form
  std::optional<std::uint32_t> declaredData;  // default: the true size
  Bytes extraChunkBeforeData;                 // a whole chunk, e.g. LIST, inserted before data

#define AUDIOPROCS_WAVLAYOUT_SETTER(Name, field, Type) \
  WavLayout with##Name(Type value) const {             \
    WavLayout s = *this;                               \
    s.field = value;                                   \
    return s;                                          \
  }
  AUDIOPROCS_WAVLAYOUT_SETTER(Channels, channels, std::uint16_t)
  AUDIOPROCS_WAVLAYOUT_SETTER(Rate, rate, std::uint32_t)
  AUDIOPROCS_WAVLAYOUT_SETTER(Bits, bits, std::uint16_t)
  AUDIOPROCS_WAVLAYOUT_SETTER(Tag, tag, std::uint16_t)
  AUDIOPROCS_WAVLAYOUT_SETTER(PcmSubFormat, pcmSubFormat, bool)
  AUDIOPROCS_WAVLAYOUT_SETTER(DeclaredData, declaredData, std::uint32_t)
  AUDIOPROCS_WAVLAYOUT_SETTER(ExtraChunkBeforeData, extraChunkBeforeData, Bytes)
#undef AUDIOPROCS_WAVLAYOUT_SETTER
};

// A WAV file with the given sample bytes (already in WAV order: 8-bit unsigned, 16-bit LE).
inline Bytes makeWav(const WavLayout& layout, const Bytes& data) {
  const bool extensible = layout.tag == 0xFFFE;
  Bytes fmt;
  le16(fmt, layout.tag);
  le16(fmt, layout.channels);
  le32(fmt, layout.rate);
  le32(fmt, layout.rate * layout.channels * (layout.bits / 8u));
  le16(fmt, layout.channels * (layout.bits / 8u));
  le16(fmt, layout.bits);
  if (extensible) {
    le16(fmt, 22);
    le16(fmt, layout.bits);
    le32(fmt, layout.channels == 2 ? 3 : 4);  // channel mask
    // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT.
    const std::uint8_t guid[16] = {layout.pcmSubFormat ? std::uint8_t{1} : std::uint8_t{3},
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0x10,
                                   0,
                                   0x80,
                                   0,
                                   0,
                                   0xAA,
                                   0,
                                   0x38,
                                   0x9B,
                                   0x71};
    fmt.insert(fmt.end(), guid, guid + 16);
  }
  Bytes wav;
  text(wav, "RIFF");
  le32(wav, 0);
  text(wav, "WAVE");
  text(wav, "fmt ");
  le32(wav, static_cast<std::uint32_t>(fmt.size()));
  wav.insert(wav.end(), fmt.begin(), fmt.end());
  wav.insert(wav.end(), layout.extraChunkBeforeData.begin(), layout.extraChunkBeforeData.end());
  text(wav, "data");
  le32(wav, layout.declaredData.value_or(static_cast<std::uint32_t>(data.size())));
  wav.insert(wav.end(), data.begin(), data.end());
  if (data.size() % 2) wav.push_back(0);
  std::uint32_t riff = static_cast<std::uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return wav;
}

// What a WAV file written by the tool says, read here independently of the tool's reader.
struct ParsedWav {
  bool ok = false;
  std::uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
  std::uint32_t rate = 0, byteRate = 0, riffSize = 0;
  Bytes data;
};

inline ParsedWav parseCanonicalWav(const Bytes& b) {
  ParsedWav w;
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16;
  };
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVEfmt ", 8) ||
      u32(16) != 16 || std::memcmp(&b[36], "data", 4))
    return w;
  w.riffSize = u32(4);
  w.tag = u16(20);
  w.channels = u16(22);
  w.rate = u32(24);
  w.byteRate = u32(28);
  w.blockAlign = u16(32);
  w.bits = u16(34);
  std::uint32_t size = u32(40);
  if (b.size() < 44 + std::size_t{size}) return w;
  w.data.assign(b.begin() + 44, b.begin() + 44 + size);
  w.ok = b.size() == 44 + std::size_t{size} + (size & 1u) && w.riffSize == b.size() - 8;
  return w;
}

// SND/AU: encoding 1 mu-law, 2 8-bit linear, 3 16-bit linear; data as stored (big-endian, signed).
inline Bytes makeAu(std::uint32_t encoding, std::uint32_t rate, std::uint32_t channels,
                    const Bytes& data) {
  Bytes b;
  text(b, ".snd");
  be32(b, 28);
  be32(b, static_cast<std::uint32_t>(data.size()));
  be32(b, encoding);
  be32(b, rate);
  be32(b, channels);
  be32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The 80-bit extended value of a whole sample rate.
inline Bytes extended80(std::uint32_t rate) {
  Bytes b(10, 0);
  int exponent = 16383 + 31;
  std::uint64_t mantissa = std::uint64_t{rate} << 32;
  while (mantissa && !(mantissa & (std::uint64_t{1} << 63))) {
    mantissa <<= 1;
    --exponent;
  }
  b[0] = static_cast<std::uint8_t>(exponent >> 8);
  b[1] = static_cast<std::uint8_t>(exponent);
  for (int i = 0; i < 8; ++i) b[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
  return b;
}

// AIFF with signed samples of 8 bits (or 16, big-endian); ssndDeclared overrides the SSND size
// (a truncated file).
inline Bytes makeAiff(std::uint16_t channels, std::uint32_t rate, const Bytes& data,
                      std::optional<std::uint32_t> ssndDeclared = std::nullopt,
                      std::uint8_t sampleSize = 8) {
  Bytes comm;
  comm.push_back(static_cast<std::uint8_t>(channels >> 8));
  comm.push_back(static_cast<std::uint8_t>(channels));
  be32(comm, static_cast<std::uint32_t>(data.size() / (channels * (sampleSize / 8u))));
  comm.push_back(0);
  comm.push_back(sampleSize);
  Bytes rate80 = extended80(rate);
  comm.insert(comm.end(), rate80.begin(), rate80.end());
  Bytes ssnd;
  be32(ssnd, 0);
  be32(ssnd, 0);
  ssnd.insert(ssnd.end(), data.begin(), data.end());
  chunktest::ChunkBuilder builder;
  builder.form("AIFF").chunk("COMM", comm);
  if (ssndDeclared)
    builder.chunk("SSND", *ssndDeclared + 8, ssnd, false);
  else
    builder.chunk("SSND", ssnd);
  return builder.bytes();
}

// IFF 8SVX, one-shot mono 8-bit signed samples.
inline Bytes make8svx(std::uint16_t rate, const Bytes& data) {
  Bytes vhdr;
  be32(vhdr, static_cast<std::uint32_t>(data.size()));  // one-shot samples
  be32(vhdr, 0);                                        // repeat samples
  be32(vhdr, 0);                                        // samples per high cycle
  vhdr.push_back(static_cast<std::uint8_t>(rate >> 8));
  vhdr.push_back(static_cast<std::uint8_t>(rate));
  vhdr.push_back(1);    // octaves
  vhdr.push_back(0);    // no compression
  be32(vhdr, 0x10000);  // volume 1.0
  return chunktest::ChunkBuilder().form("8SVX").chunk("VHDR", vhdr).chunk("BODY", data).bytes();
}

// Sample bytes that use the whole range: a ramp over all 256 values, then a sawtooth.
inline Bytes testBytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(i < 256 ? i : (i * 37 + i / 7) & 0xFF);
  return b;
}

inline Bytes flipSign(Bytes b) {
  for (auto& x : b) x ^= 0x80;
  return b;
}

inline Bytes swapPairs(Bytes b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

}  // namespace audioprocs::tooltest

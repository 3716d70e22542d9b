// Reads of one file in pieces of 512 bytes, 4 KiB and 64 KiB: through the host layer's
// application API (the module loaded by the host's loader, the SND handler's read), and with the
// plain system calls on the same file, the same buffer and the same file positions. Each
// iteration is one call. After the table, the time per call that the API adds to the system read
// is printed for each piece size.
//
// BM_HostRead reads a mu-law file whose header has not been asked for, so its bytes come through
// unconverted: the difference to BM_Pread (the call the host's file services make) is the cost of
// the message path alone. BM_HostRead16 reads 16-bit samples, so each call also swaps bytes.
// BM_HostBesidePread alternates batches of the two kinds of call, which keeps the difference
// steadier on a busy machine than two benchmarks run one after the other.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostServices.h"

namespace {

using audioprocs::AccessMode;
using audioprocs::AudioFile;
using audioprocs::Failure;
using audioprocs::FileSource;
using audioprocs::formatByName;
using audioprocs::Module;

constexpr std::size_t PageSize = 4096;
constexpr std::int64_t DataOffset = 28;       // the AU header, with no annotation
constexpr std::int64_t DataLength = 4 << 20;  // a multiple of every piece size

struct Setup {
  std::string dir;
  std::string muLawFile;
  std::string pcm16File;
  std::unique_ptr<Module> module;
  std::size_t sndHandler = 0;
};
Setup setup;

struct PageFree {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{PageSize}); }
};
using PageBuffer = std::unique_ptr<std::uint8_t[], PageFree>;
PageBuffer pageBuffer(std::size_t n) {
  return PageBuffer(static_cast<std::uint8_t*>(::operator new[](n, std::align_val_t{PageSize})));
}

void storeBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// An AU file: the 28-byte header, then DataLength bytes of noise.
bool writeAuFile(const std::string& path, std::uint32_t encoding) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(DataOffset + DataLength));
  std::memcpy(bytes.data(), ".snd", 4);
  storeBE32(&bytes[4], static_cast<std::uint32_t>(DataOffset));
  storeBE32(&bytes[8], static_cast<std::uint32_t>(DataLength));
  storeBE32(&bytes[12], encoding);
  storeBE32(&bytes[16], 8000);
  storeBE32(&bytes[20], 1);
  std::uint32_t x = 0x2545F491;
  for (std::size_t i = static_cast<std::size_t>(DataOffset); i < bytes.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>(x >> 24);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Warms the page cache with the whole file, so that no benchmark waits for the disk.
void readThrough(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<std::uint8_t> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void finishBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// ----- The system calls by themselves.

void BM_Pread(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  int fd = ::open(setup.muLawFile.c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("cannot open the file");
  PageBuffer buffer = pageBuffer(piece);
  std::int64_t at = 0;
  for (auto _ : state) {
    if (at == DataLength) at = 0;
    ssize_t n = ::pread(fd, buffer.get(), piece, static_cast<off_t>(DataOffset + at));
    if (n != static_cast<ssize_t>(piece)) {
      state.SkipWithError("short pread");
      break;
    }
    at += n;
    benchmark::DoNotOptimize(buffer.get());
  }
  ::close(fd);
  finishBytes(state);
}

void BM_Read(benchmark::State& state) {
  const auto piece = static_cast<std::size_t>(state.range(0));
  int fd = ::open(setup.muLawFile.c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("cannot open the file");
  PageBuffer buffer = pageBuffer(piece);
  std::int64_t at = DataLength;
  for (auto _ : state) {
    if (at == DataLength) {
      ::lseek(fd, static_cast<off_t>(DataOffset), SEEK_SET);
      at = 0;
    }
    ssize_t n = ::read(fd, buffer.get(), piece);
    if (n != static_cast<ssize_t>(piece)) {
      state.SkipWithError("short read");
      break;
    }
    at += n;
    benchmark::DoNotOptimize(buffer.get());
  }
  ::close(fd);
  finishBytes(state);
}

// ----- The same pieces through the host layer and the module.

void hostRead(benchmark::State& state, const std::string& path) {
  if (!setup.module) return state.SkipWithError("the module is not loaded");
  const auto piece = static_cast<std::int32_t>(state.range(0));
  Failure failure;
  std::unique_ptr<AudioFile> file =
      setup.module->open(setup.sndHandler, FileSource::file(path), AccessMode::Read, failure);
  if (!file) return state.SkipWithError(("cannot open: " + failure.message).c_str());
  PageBuffer buffer = pageBuffer(static_cast<std::size_t>(piece));
  std::int64_t at = DataLength;
  for (auto _ : state) {
    if (at == DataLength) {
      file->seek(0, audioprocs::SeekFromStart);
      at = 0;
    }
    std::int32_t n = file->read(buffer.get(), piece);
    if (n != piece) {
      state.SkipWithError("short read through the host");
      break;
    }
    at += n;
    benchmark::DoNotOptimize(buffer.get());
  }
  file->close();
  finishBytes(state);
}

void BM_HostRead(benchmark::State& state) {
  hostRead(state, setup.muLawFile);
}
void BM_HostRead16(benchmark::State& state) {
  hostRead(state, setup.pcm16File);
}

// The two side by side: each iteration times a batch of preads and then a batch of reads through
// the host (unconverted) of the same piece size into the same buffer, so that both see the same
// machine at the same moment. Counters: host_ns and pread_ns per call, beyond_ns their difference.
void BM_HostBesidePread(benchmark::State& state) {
  if (!setup.module) return state.SkipWithError("the module is not loaded");
  constexpr int Batch = 16;
  const auto piece = static_cast<std::int32_t>(state.range(0));
  int fd = ::open(setup.muLawFile.c_str(), O_RDONLY);
  if (fd < 0) return state.SkipWithError("cannot open the file");
  Failure failure;
  std::unique_ptr<AudioFile> file = setup.module->open(
      setup.sndHandler, FileSource::file(setup.muLawFile), AccessMode::Read, failure);
  if (!file) {
    ::close(fd);
    return state.SkipWithError(("cannot open: " + failure.message).c_str());
  }
  PageBuffer buffer = pageBuffer(static_cast<std::size_t>(piece));
  using Clock = std::chrono::steady_clock;
  Clock::duration preadTime{}, hostTime{};
  std::int64_t preadAt = 0, hostAt = DataLength;
  bool ok = true;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < Batch; ++i) {
      if (preadAt == DataLength) preadAt = 0;
      ok &= ::pread(fd, buffer.get(), static_cast<std::size_t>(piece),
                    static_cast<off_t>(DataOffset + preadAt)) == piece;
      preadAt += piece;
    }
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < Batch; ++i) {
      if (hostAt == DataLength) {
        file->seek(0, audioprocs::SeekFromStart);
        hostAt = 0;
      }
      ok &= file->read(buffer.get(), piece) == piece;
      hostAt += piece;
    }
    const Clock::time_point end = Clock::now();
    preadTime += middle - start;
    hostTime += end - middle;
    benchmark::DoNotOptimize(buffer.get());
  }
  file->close();
  ::close(fd);
  if (!ok) return state.SkipWithError("a read came back short");
  const double calls = static_cast<double>(state.iterations()) * Batch;
  const double preadNs = std::chrono::duration<double, std::nano>(preadTime).count() / calls;
  const double hostNs = std::chrono::duration<double, std::nano>(hostTime).count() / calls;
  state.counters["pread_ns"] = preadNs;
  state.counters["host_ns"] = hostNs;
  state.counters["beyond_ns"] = hostNs - preadNs;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * Batch * piece);
}

#define PIECES ->Arg(512)->Arg(4096)->Arg(65536)->UseRealTime()
BENCHMARK(BM_Pread) PIECES;
BENCHMARK(BM_Read) PIECES;
BENCHMARK(BM_HostRead) PIECES;
BENCHMARK(BM_HostRead16) PIECES;
BENCHMARK(BM_HostBesidePread) PIECES;

// The console table, then for each piece size what a call through the host costs beyond pread.
// With repetitions the medians are compared.
class OverheadReporter : public benchmark::ConsoleReporter {
 public:
  OverheadReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // "BM_HostRead/4096/real_time" -> family "BM_HostRead", piece 4096.
      const std::string name = run.run_name.str();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string family = name.substr(0, slash);
      const long piece = std::stol(name.substr(slash + 1));
      double ns = run.GetAdjustedRealTime() * nanosecondsPer(run.time_unit);
      if (family == "BM_HostBesidePread") {
        auto beyond = run.counters.find("beyond_ns");
        if (beyond == run.counters.end()) continue;
        ns = beyond->second.value;
      }
      auto& slot = perCall_[piece][family];
      if (median || !slot.fromMedian) slot = {ns, median};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\nTime per call beyond pread of the same piece (ns):\n");
    std::fprintf(out, "%8s %10s %10s %12s %14s %16s %13s\n", "piece", "pread", "read", "host read",
                 "host - pread", "host16 - pread", "side by side");
    for (const auto& entry : perCall_) {
      const long piece = entry.first;
      const auto& families = entry.second;
      // A family left out by --benchmark_filter (or skipped) shows as "-".
      auto get = [&](const char* family) {
        auto it = families.find(family);
        return it == families.end() ? -1.0 : it->second.ns;
      };
      auto cell = [](double ns) { return ns < 0 ? std::string("-") : format(ns); };
      auto beyond = [](double ns, double base) {
        return ns < 0 || base < 0 ? std::string("-") : format(ns - base);
      };
      const double pread = get("BM_Pread"), read = get("BM_Read"), host = get("BM_HostRead"),
                   host16 = get("BM_HostRead16");
      const auto side = families.find("BM_HostBesidePread");
      const std::string sideBySide =
          side == families.end() ? std::string("-") : format(side->second.ns);
      std::fprintf(out, "%8ld %10s %10s %12s %14s %16s %13s\n", piece, cell(pread).c_str(),
                   cell(read).c_str(), cell(host).c_str(), beyond(host, pread).c_str(),
                   beyond(host16, pread).c_str(), sideBySide.c_str());
    }
    std::fflush(out);
  }

 private:
  static std::string format(double ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ns);
    return text;
  }
  static double nanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1.0;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1.0;
  }
  struct PerCall {
    double ns = 0;
    bool fromMedian = false;
  };
  std::map<long, std::map<std::string, PerCall>> perCall_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string pattern =
      (std::filesystem::temp_directory_path() / "smallread_bench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("smallread_bench: cannot make a temporary directory");
    return 1;
  }
  setup.dir = pattern;
  setup.muLawFile = setup.dir + "/mulaw.au";
  setup.pcm16File = setup.dir + "/pcm16.au";
  if (!writeAuFile(setup.muLawFile, 1) || !writeAuFile(setup.pcm16File, 3)) {
    std::perror("smallread_bench: cannot write the test files");
    std::filesystem::remove_all(setup.dir);
    return 1;
  }
  readThrough(setup.muLawFile);
  readThrough(setup.pcm16File);

  Failure failure;
  setup.module = Module::load(AUDIOPROCS_MODULE_FILE, failure, audioprocs::moduleEntries());
  if (!setup.module) {
    std::fprintf(stderr, "smallread_bench: %s\n", failure.message.c_str());
  } else if (auto index = setup.module->findHandlerByEntry(formatByName("au")->entryName)) {
    setup.sndHandler = *index;
  } else {
    std::fprintf(stderr, "smallread_bench: the module has no %s\n", formatByName("au")->entryName);
    setup.module.reset();
  }

  OverheadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  setup.module.reset();
  std::filesystem::remove_all(setup.dir);
  return 0;
}

// The conversion kernels, in place, against memcpy of a buffer of the same size. The BM_SignFlip,
// BM_ByteSwap, BM_MuLaw and BM_ALaw rows use the kernels that read and write use (the widest this
// processor has); the rows named after a level run that level's kernels. BM_CompressMuLaw turns
// 16-bit samples into mu-law codes in place (its size is that of the samples, its bytes per second
// are sample bytes), beside BM_CompressMuLawOneAtATime, the same rule one sample at a time;
// BM_ReduceTo8Bits and BM_ReduceTo8BitsOneAtATime do the same for the reduction to 8 bits, and
// BM_MixStereoToMono16 and BM_MixStereoToMono16OneAtATime for the mix of two channels to one.
//
// Every buffer starts on a page. memcpy's source and destination sit 2 KiB apart modulo the page
// size: when the destination is 1 to 31 bytes past the source modulo 4096 (what two heap blocks
// of the same size often are), loads alias the stores just made and memcpy runs many times
// slower on some processors, which would make the kernels look better than they are.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/ConversionKernels.h"
#include "core/Conversions.h"
#include "core/G711Tables.h"

namespace {

using audioprocs::kernels::KernelSet;
using audioprocs::kernels::PreStep;

constexpr std::size_t PageSize = 4096;

struct PageFree {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{PageSize}); }
};
using PageBuffer = std::unique_ptr<std::uint8_t[], PageFree>;

// n bytes of noise at the start of a page, with room for extra bytes after them.
PageBuffer noise(std::size_t n, std::size_t extra = 0) {
  PageBuffer b(static_cast<std::uint8_t*>(::operator new[](n + extra, std::align_val_t{PageSize})));
  std::uint32_t x = 0x12345678;
  for (std::size_t i = 0; i < n + extra; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

template <class Step>
void runInPlace(benchmark::State& state, Step step) {
  const auto n = static_cast<std::size_t>(state.range(0));
  PageBuffer buffer = noise(n);
  for (auto _ : state) {
    step(buffer.get(), n);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // One block: the source at its start, the destination half a page past the next page boundary.
  const std::size_t gap = (n + PageSize - 1) / PageSize * PageSize + PageSize / 2;
  PageBuffer block = noise(n, gap);
  const std::uint8_t* from = block.get();
  std::uint8_t* to = block.get() + gap;
  for (auto _ : state) {
    std::memcpy(to, from, n);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SignFlip(benchmark::State& state) {
  runInPlace(state, audioprocs::flipSign8);
}
void BM_ByteSwap(benchmark::State& state) {
  runInPlace(state, audioprocs::swapBytes16);
}
void BM_MuLaw(benchmark::State& state) {
  runInPlace(state, [](std::uint8_t* b, std::size_t n) {
    audioprocs::mapThroughTable(b, n, audioprocs::MuLawTable);
  });
}
void BM_ALaw(benchmark::State& state) {
  runInPlace(state, [](std::uint8_t* b, std::size_t n) {
    audioprocs::mapThroughTable(b, n, audioprocs::ALawTable);
  });
}

// 16-bit samples in place to codes, n bytes of samples; the codes of one pass are the samples of
// the next, so each pass is handed the noise again first (a copy at memcpy's speed, also timed by
// BM_Memcpy at the size of the samples).
template <class Compress>
void runCompress(benchmark::State& state, Compress compress) {
  const auto n = static_cast<std::size_t>(state.range(0));
  PageBuffer source = noise(n);
  PageBuffer buffer = noise(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.get(), source.get(), n);
    state.ResumeTiming();
    compress(reinterpret_cast<const std::int16_t*>(buffer.get()), buffer.get(), n / 2);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) / 2);
}

void BM_CompressMuLaw(benchmark::State& state) {
  runCompress(state, audioprocs::kernels::compressMuLaw);
}

// The baseline: bias, clip, the segment from a count of leading zeros, for each sample in turn.
void BM_CompressMuLawOneAtATime(benchmark::State& state) {
  runCompress(state, [](const std::int16_t*, std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::int16_t sample = 0;
      std::memcpy(&sample, bytes + 2 * i, 2);
      int value = sample;
      const int sign = value < 0 ? 0x80 : 0;
      int magnitude = value < 0 ? -value : value;
      if (magnitude > 32635) magnitude = 32635;
      magnitude += 0x84;
      const int top = 31 - std::countl_zero(static_cast<std::uint32_t>(magnitude));
      bytes[i] =
          static_cast<std::uint8_t>(~(sign | ((top - 7) << 4) | ((magnitude >> (top - 4)) & 0x0F)));
    }
  });
}

void BM_ReduceTo8Bits(benchmark::State& state) {
  runCompress(state, audioprocs::kernels::reduceTo8Bits);
}

// The baseline: each sample's high byte with its top bit flipped, one byte at a time.
void BM_ReduceTo8BitsOneAtATime(benchmark::State& state) {
  runCompress(state, [](const std::int16_t*, std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      bytes[i] = static_cast<std::uint8_t>(bytes[2 * i + 1] ^ 0x80);
  });
}

// Two channels of 16-bit samples mixed to one in place (count samples are count / 2 frames).
void BM_MixStereoToMono16(benchmark::State& state) {
  runCompress(state, [](const std::int16_t*, std::uint8_t* bytes, std::size_t count) {
    auto* samples = reinterpret_cast<std::int16_t*>(bytes);
    audioprocs::kernels::mixStereoToMono16(samples, samples, count / 2);
  });
}

// The baseline: the sum of each frame's two samples and a division rounding down, byte by byte.
void BM_MixStereoToMono16OneAtATime(benchmark::State& state) {
  runCompress(state, [](const std::int16_t*, std::uint8_t* bytes, std::size_t count) {
    for (std::size_t f = 0; f < count / 2; ++f) {
      long sum = 0;
      for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t at = 2 * (f * 2 + c);
        sum += static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
      }
      const long mean = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
      const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(mean));
      bytes[2 * f] = static_cast<std::uint8_t>(value);
      bytes[2 * f + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  });
}

#define SIZES ->Arg(4096)->Arg(65536)->Arg(1048576)
BENCHMARK(BM_Memcpy) SIZES;
BENCHMARK(BM_SignFlip) SIZES;
BENCHMARK(BM_ByteSwap) SIZES;
BENCHMARK(BM_MuLaw) SIZES;
BENCHMARK(BM_ALaw) SIZES;
// Pausing the timer costs more than a pass over 4 KiB: the large sizes only.
BENCHMARK(BM_CompressMuLaw)->Arg(65536)->Arg(1048576);
BENCHMARK(BM_CompressMuLawOneAtATime)->Arg(65536)->Arg(1048576);
BENCHMARK(BM_ReduceTo8Bits)->Arg(65536)->Arg(1048576);
BENCHMARK(BM_ReduceTo8BitsOneAtATime)->Arg(65536)->Arg(1048576);
BENCHMARK(BM_MixStereoToMono16)->Arg(65536)->Arg(1048576);
BENCHMARK(BM_MixStereoToMono16OneAtATime)->Arg(65536)->Arg(1048576);

// Each level that this processor has, at 65536 bytes.
void registerLevel(const char* label, const KernelSet* set) {
  if (!set) return;
  auto add = [&](const std::string& what, auto step) {
    benchmark::RegisterBenchmark(("BM_" + what + "<" + label + ">").c_str(),
                                 [step](benchmark::State& state) { runInPlace(state, step); })
        ->Arg(65536);
  };
  add("SignFlip", [set](std::uint8_t* b, std::size_t n) { set->flipSign8(b, n); });
  add("ByteSwap", [set](std::uint8_t* b, std::size_t n) { set->swapBytes16(b, n); });
  add("MuLaw", [set](std::uint8_t* b, std::size_t n) {
    set->mapThroughTable(b, n, audioprocs::MuLawTable, PreStep::None);
  });
  add("ALaw", [set](std::uint8_t* b, std::size_t n) {
    set->mapThroughTable(b, n, audioprocs::ALawTable, PreStep::None);
  });
  add("SignFlipMuLaw", [set](std::uint8_t* b, std::size_t n) {
    set->mapThroughTable(b, n, audioprocs::MuLawTable, PreStep::SignFlip);
  });
}

void registerCompressor(const char* what, const char* label,
                        audioprocs::kernels::CompressMuLawKernel compress) {
  if (!compress) return;
  benchmark::RegisterBenchmark(
      (std::string("BM_") + what + "<" + label + ">").c_str(),
      [compress](benchmark::State& state) { runCompress(state, compress); })
      ->Arg(65536);
}

}  // namespace

int main(int argc, char** argv) {
  registerLevel("portable", &audioprocs::kernels::portableKernels());
  registerLevel("avx2", audioprocs::kernels::avx2Kernels());
  registerLevel("avx512vbmi", audioprocs::kernels::avx512VbmiKernels());
  registerCompressor("CompressMuLaw", "portable", audioprocs::kernels::portableCompressMuLaw());
  registerCompressor("CompressMuLaw", "avx2", audioprocs::kernels::avx2CompressMuLaw());
  registerCompressor("ReduceTo8Bits", "portable", audioprocs::kernels::portableReduceTo8Bits());
  registerCompressor("ReduceTo8Bits", "avx2", audioprocs::kernels::avx2ReduceTo8Bits());
  benchmark::AddCustomContext("audioprocs kernels", audioprocs::kernels::activeKernels().name);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

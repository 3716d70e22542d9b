// The kernels that mix two interleaved channels to one, against the mean rounded down: every pair
// of 8-bit samples, the extremes and random pairs of 16-bit ones, at every length around their
// block sizes, at odd starts, apart and in place, with nothing outside the results written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ConversionKernels.h"

namespace audioprocs {
namespace {

// The mean of a pair rounded toward negative infinity, by division rather than by a shift.
int referenceMean(int a, int b) {
  const int sum = a + b;
  return sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
}

// One case: the bytes of interleaved pairs, the expected bytes of the mix, and the kernel as a
// function over bytes.
struct Width {
  const char* label;
  std::size_t sampleBytes;
  void (*mix)(const std::uint8_t* in, std::uint8_t* out, std::size_t frames);
};

void mix8(const std::uint8_t* in, std::uint8_t* out, std::size_t frames) {
  kernels::mixStereoToMono8(in, out, frames);
}
void mix16(const std::uint8_t* in, std::uint8_t* out, std::size_t frames) {
  kernels::mixStereoToMono16(reinterpret_cast<const std::int16_t*>(in),
                             reinterpret_cast<std::int16_t*>(out), frames);
}

const Width Widths[] = {{"Eight", 1, mix8}, {"Sixteen", 2, mix16}};

// The frames' bytes in the machine's order and the mix's expected bytes.
void framesAndMix(const Width& width, const std::vector<int>& samples, std::vector<std::uint8_t>& in,
                  std::vector<std::uint8_t>& expected) {
  in.clear();
  expected.clear();
  auto put = [&](std::vector<std::uint8_t>& to, int value) {
    if (width.sampleBytes == 1) {
      to.push_back(static_cast<std::uint8_t>(value));
      return;
    }
    const auto s = static_cast<std::int16_t>(value);
    std::uint8_t b[2];
    std::memcpy(b, &s, 2);
    to.insert(to.end(), b, b + 2);
  };
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    put(in, samples[i]);
    put(in, samples[i + 1]);
    put(expected, referenceMean(samples[i], samples[i + 1]));
  }
}

std::vector<int> randomPairs(const Width& width, std::size_t frames, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> s(2 * frames);
  for (int& x : s)
    x = width.sampleBytes == 1 ? static_cast<int>(rng() & 0xFF) : static_cast<std::int16_t>(rng());
  return s;
}

class StereoMix : public ::testing::TestWithParam<Width> {};

TEST_P(StereoMix, GivesTheMeanRoundedDownOfEveryPairAndTheExtremes) {
  const Width& width = GetParam();
  std::vector<int> samples;
  if (width.sampleBytes == 1) {
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) samples.insert(samples.end(), {a, b});
  } else {
    for (int a : {-32768, -32767, -3, -1, 0, 1, 2, 32766, 32767})
      for (int b : {-32768, -32767, -2, -1, 0, 1, 3, 32766, 32767}) samples.insert(samples.end(), {a, b});
    const std::vector<int> more = randomPairs(width, 100000, 7);
    samples.insert(samples.end(), more.begin(), more.end());
  }
  std::vector<std::uint8_t> in, expected;
  framesAndMix(width, samples, in, expected);
  std::vector<std::uint8_t> out(expected.size());
  width.mix(in.data(), out.data(), samples.size() / 2);
  for (std::size_t i = 0; i < out.size(); i += width.sampleBytes)
    ASSERT_EQ(std::memcmp(out.data() + i, expected.data() + i, width.sampleBytes), 0)
        << "frame " << i / width.sampleBytes << ": " << samples[2 * (i / width.sampleBytes)] << ", "
        << samples[2 * (i / width.sampleBytes) + 1];
}

constexpr std::size_t Guard = 64;
constexpr std::uint8_t GuardByte = 0xA5;

TEST_P(StereoMix, WritesExactlyTheResultsAtAnyLengthAndStartAndInPlace) {
  const Width& width = GetParam();
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  for (std::size_t n : {255u, 257u, 4097u}) lengths.push_back(n);
  for (std::size_t n : lengths)
    for (std::size_t offset : {0u, 1u, 3u}) {
      std::vector<std::uint8_t> in, expected;
      framesAndMix(width, randomPairs(width, n, static_cast<std::uint32_t>(n * 7 + offset)), in,
                   expected);
      std::vector<std::uint8_t> input(offset + in.size() + 1);
      if (n) std::memcpy(input.data() + offset, in.data(), in.size());
      std::vector<std::uint8_t> output(Guard + offset + expected.size() + Guard, GuardByte);
      width.mix(input.data() + offset, output.data() + Guard + offset, n);
      ASSERT_TRUE(n == 0 || std::memcmp(output.data() + Guard + offset, expected.data(),
                                        expected.size()) == 0)
          << "apart, " << n << " frames, start offset " << offset;
      for (std::size_t i = 0; i < output.size(); ++i) {
        if (i >= Guard + offset && i < Guard + offset + expected.size()) continue;
        ASSERT_EQ(output[i], GuardByte) << "byte " << i << " outside the results changed, " << n
                                        << " frames, start offset " << offset;
      }

      // In place, on an allocation of exactly the frames' size.
      auto exact = std::make_unique<std::uint8_t[]>(in.size() + (offset & 1));
      std::uint8_t* start = exact.get() + (offset & 1);
      if (n) std::memcpy(start, in.data(), in.size());
      width.mix(start, start, n);
      ASSERT_TRUE(n == 0 || std::memcmp(start, expected.data(), expected.size()) == 0)
          << "in place, " << n << " frames, start offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, StereoMix, ::testing::ValuesIn(Widths),
                         [](const ::testing::TestParamInfo<Width>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace audioprocs

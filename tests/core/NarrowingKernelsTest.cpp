// The kernels that narrow 16-bit samples to one byte each, the mu-law compressors and the
// reductions to 8 bits, of every instruction-set level against reference rules over every 16-bit
// sample, at every length around their block sizes, at odd alignments and in place.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "G711Reference.h"
#include "core/ConversionKernels.h"

namespace audioprocs {
namespace {

using Kernel = kernels::CompressMuLawKernel;
static_assert(std::is_same_v<Kernel, kernels::ReduceTo8BitsKernel>);

// The reference compressor, written from the segment layout: after the bias is added, segment s
// holds the magnitudes up to SegmentEnd[s], and the step is the four bits below the segment's top
// bit. Negative samples keep bit 7 clear, positive ones set, once the code is inverted.
std::uint8_t referenceMuLaw(int sample) {
  static constexpr int SegmentEnd[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
  int mask = 0xFF;
  if (sample < 0) {
    sample = -sample;
    mask = 0x7F;
  }
  if (sample > 32635) sample = 32635;
  sample += 0x84;
  int segment = 0;
  while (segment < 8 && sample > SegmentEnd[segment]) ++segment;
  if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
  return static_cast<std::uint8_t>(((segment << 4) | ((sample >> (segment + 3)) & 0x0F)) ^ mask);
}

// count samples in the machine's byte order, as bytes.
std::vector<std::uint8_t> sampleBytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The reduction to 8 bits: the unsigned 8-bit sample whose range of 256 16-bit values holds it.
std::uint8_t referenceReduction(int sample) {
  return static_cast<std::uint8_t>((sample + 32768) / 256);
}

using Reference = std::uint8_t (*)(int);

std::vector<std::uint8_t> referenceResults(const std::vector<std::int16_t>& samples,
                                           Reference reference) {
  std::vector<std::uint8_t> results;
  for (std::int16_t s : samples) results.push_back(reference(s));
  return results;
}

std::vector<std::int16_t> randomSamples(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::int16_t> s(n);
  for (auto& x : s) x = static_cast<std::int16_t>(rng());
  return s;
}

struct Level {
  const char* label;
  Kernel (*get)();
  Reference reference;
};

Kernel dispatchingMuLaw() {
  return kernels::compressMuLaw;
}
Kernel dispatchingReduction() {
  return kernels::reduceTo8Bits;
}

const Level MuLawLevels[] = {
    {"mu-law portable", kernels::portableCompressMuLaw, referenceMuLaw},
    {"mu-law AVX2", kernels::avx2CompressMuLaw, referenceMuLaw},
    {"mu-law dispatching", dispatchingMuLaw, referenceMuLaw},
};
const Level ReductionLevels[] = {
    {"8-bit portable", kernels::portableReduceTo8Bits, referenceReduction},
    {"8-bit AVX2", kernels::avx2ReduceTo8Bits, referenceReduction},
    {"8-bit dispatching", dispatchingReduction, referenceReduction},
};

class LevelTest : public ::testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    narrow = GetParam().get();
    if (!narrow) GTEST_SKIP() << "this processor or system has no " << GetParam().label;
  }
  Kernel narrow = nullptr;
};

class Narrowing : public LevelTest {};
class MuLawCompress : public LevelTest {};

TEST_P(Narrowing, MatchesTheReferenceForEverySample) {
  std::vector<std::int16_t> all;
  for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<std::int16_t>(v));
  std::vector<std::uint8_t> results(all.size());
  narrow(all.data(), results.data(), all.size());
  const std::vector<std::uint8_t> expected = referenceResults(all, GetParam().reference);
  for (std::size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(results[i], expected[i]) << "sample " << all[i];
}

// A code's own value, as the module expands it, compresses to that code again; the two codes of
// zero (0x7F, negative zero, and 0xFF) both come back as 0xFF.
TEST_P(MuLawCompress, GivesBackTheCodeOfEveryExpandedValue) {
  std::vector<std::int16_t> values;
  for (int code = 0; code < 256; ++code)
    values.push_back(
        static_cast<std::int16_t>(g711ref::muLaw14(static_cast<std::uint8_t>(code)) * 4));
  std::vector<std::uint8_t> codes(values.size());
  narrow(values.data(), codes.data(), values.size());
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(codes[static_cast<std::size_t>(code)], code == 0x7F ? 0xFF : code) << "code " << code;
}

constexpr std::size_t Guard = 80;
constexpr std::uint8_t GuardByte = 0xA5;

// Apart and in place, at every length around the block sizes (16, 32, 64 samples) and at starts
// that put the samples and the results off any alignment; nothing outside the results is written.
TEST_P(Narrowing, WritesExactlyTheResultsAtAnyLengthAndStartAndInPlace) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {255u, 257u, 4095u, 4097u, 65537u}) lengths.push_back(n);
  for (std::size_t n : lengths)
    for (std::size_t offset : {0u, 1u, 3u, 17u}) {
      const auto samples = randomSamples(n, static_cast<std::uint32_t>(n * 31 + offset));
      const auto bytes = sampleBytes(samples);
      const auto expected = referenceResults(samples, GetParam().reference);

      // Apart: the samples at an odd address when offset is odd, the codes in a guarded buffer.
      std::vector<std::uint8_t> input(offset + bytes.size() + 1);
      if (n) std::memcpy(input.data() + offset, bytes.data(), bytes.size());
      std::vector<std::uint8_t> output(Guard + offset + n + Guard, GuardByte);
      narrow(reinterpret_cast<const std::int16_t*>(input.data() + offset),
             output.data() + Guard + offset, n);
      ASSERT_TRUE(n == 0 || std::memcmp(output.data() + Guard + offset, expected.data(), n) == 0)
          << "apart, " << n << " samples, start offset " << offset;
      for (std::size_t i = 0; i < output.size(); ++i) {
        if (i >= Guard + offset && i < Guard + offset + n) continue;
        ASSERT_EQ(output[i], GuardByte) << "byte " << i << " outside the results changed, " << n
                                        << " samples, start offset " << offset;
      }

      // In place, on an allocation of exactly the samples' size so that a sanitised build sees any
      // access outside it.
      auto exact = std::make_unique<std::uint8_t[]>(bytes.size() + (offset & 1));
      std::uint8_t* start = exact.get() + (offset & 1);
      if (n) std::memcpy(start, bytes.data(), bytes.size());
      narrow(reinterpret_cast<const std::int16_t*>(start), start, n);
      ASSERT_TRUE(n == 0 || std::memcmp(start, expected.data(), n) == 0)
          << "in place, " << n << " samples, start offset " << offset;
    }
}

std::string levelName(const ::testing::TestParamInfo<Level>& param) {
  std::string name;
  for (const char* p = param.param.label; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(MuLaw, Narrowing, ::testing::ValuesIn(MuLawLevels), levelName);
INSTANTIATE_TEST_SUITE_P(To8Bits, Narrowing, ::testing::ValuesIn(ReductionLevels), levelName);
INSTANTIATE_TEST_SUITE_P(Levels, MuLawCompress, ::testing::ValuesIn(MuLawLevels), levelName);

}  // namespace
}  // namespace audioprocs

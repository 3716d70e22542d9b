// The library's wide sample forms: reductions rounded to nearest with ties to even and saturated,
// dither that stays within one step, floats scaled and clipped as libsndfile scales them, and the
// in-place widenings that read each sample before they cover it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/Samples.h"

namespace audioprocs::app {
namespace {

// The reference: the value in units of the kept bits, rounded as lrint rounds, saturated.
std::int32_t roundedReference(std::int32_t v, unsigned bits) {
  const double step = std::ldexp(1.0, 32 - static_cast<int>(bits));
  const double top = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  const double q = std::min(top, std::nearbyint(v / step));
  return static_cast<std::int32_t>(q * step);
}

TEST(SampleConversion, ReductionsRoundToNearestTiesToEvenAndSaturate) {
  std::vector<std::int32_t> values;
  for (std::int64_t v = std::numeric_limits<std::int32_t>::min(); v <= std::numeric_limits<std::int32_t>::max();
       v += 104729 * 13)
    values.push_back(static_cast<std::int32_t>(v));
  for (unsigned bits : {8u, 16u, 24u}) {
    const std::int32_t step = std::int32_t{1} << (32 - bits);
    // Ties on either side of zero, the edges, values just off a step.
    for (std::int32_t k : {-3, -2, -1, 0, 1, 2, 3})
      for (std::int32_t offset : {-1, 0, 1}) values.push_back(k * step + step / 2 + offset);
    values.push_back(std::numeric_limits<std::int32_t>::max());
    values.push_back(std::numeric_limits<std::int32_t>::min());
  }
  for (unsigned bits : {8u, 16u, 24u}) {
    SCOPED_TRACE(bits);
    std::vector<std::int32_t> rounded = values;
    std::uint32_t state = 1;
    roundToBits(rounded.data(), rounded.size(), bits, false, state);
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(rounded[i], roundedReference(values[i], bits)) << values[i];
  }
}

TEST(SampleConversion, DitherStaysWithinOneStepAndAveragesOut) {
  const unsigned bits = 8;
  const std::int32_t step = std::int32_t{1} << 24;
  std::vector<std::int32_t> samples(20000, step * 10 + step / 4);
  std::uint32_t state = 7;
  roundToBits(samples.data(), samples.size(), bits, true, state);
  double sum = 0;
  for (std::int32_t s : samples) {
    ASSERT_EQ(s % step, 0);
    ASSERT_GE(s, step * 9);
    ASSERT_LE(s, step * 12);
    sum += static_cast<double>(s) / step;
  }
  // Triangular dither keeps the mean of a constant where it was (10.25 steps).
  EXPECT_NEAR(sum / static_cast<double>(samples.size()), 10.25, 0.05);
}

TEST(SampleConversion, FloatsScaleAndClipAsLibsndfileDoes) {
  const double in[] = {0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 1e-9, std::nan("")};
  const std::int16_t shorts[] = {0, 16384, -16384, 32767, -32767, 32767, -32768, 0, 0};
  std::int16_t out[std::size(in)];
  doubleToShort(in, out, std::size(in));
  for (std::size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(out[i], shorts[i]) << in[i];
  std::int32_t eight[std::size(in)];
  floatToIntOfBits(in, eight, std::size(in), 8);
  EXPECT_EQ(eight[1], 64 << 24);    // 0.5 * 127 = 63.5, to even: 64
  EXPECT_EQ(eight[3], 127 << 24);
  EXPECT_EQ(eight[6], -128 * (1 << 24));
}

TEST(SampleConversion, WideningInPlaceReadsEachSampleFirst) {
  std::vector<double> buffer(1000);
  auto* ints = reinterpret_cast<std::int32_t*>(buffer.data());
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t v = (i - 500) * 4000000;
    std::memcpy(reinterpret_cast<unsigned char*>(buffer.data()) + 4 * i, &v, 4);
  }
  intToDouble(ints, buffer.data(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(buffer[static_cast<std::size_t>(i)], (i - 500) * 4000000 / 2147483648.0);
  std::vector<std::int16_t> shorts(1000);
  std::vector<std::int32_t> back(1000);
  for (int i = 0; i < 1000; ++i) shorts[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 60 - 30000);
  shortToInt(shorts.data(), back.data(), 1000);
  intToShort(back.data(), shorts.data(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(shorts[static_cast<std::size_t>(i)], i * 60 - 30000);
}

TEST(SampleConversion, MonoIsTheMeanRoundedToNearest) {
  // Frames of two channels whose means fall on halves: ties go to even.
  std::vector<std::int32_t> frames = {1, 2, -1, -2, 3, 4, 5, 6, std::numeric_limits<std::int32_t>::max(),
                                      std::numeric_limits<std::int32_t>::max()};
  mixIntToMono(frames.data(), 5, 2);
  EXPECT_EQ(frames[0], 2);   // 1.5
  EXPECT_EQ(frames[1], -2);  // -1.5
  EXPECT_EQ(frames[2], 4);   // 3.5
  EXPECT_EQ(frames[3], 6);   // 5.5
  EXPECT_EQ(frames[4], std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace audioprocs::app

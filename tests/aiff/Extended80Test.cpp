// The 80-bit extended sample rate: the known encodings both ways, the truncation rules, and sweeps
// over exponents, mantissas and rates checked against the x86-64 long double as an oracle.
#include "formats/aiff/Extended80.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace audioprocs {
namespace {

// Checks the conversion between a 32-bit sample rate and its ten big-endian bytes, in both
// directions. Tables of fixed encodings come first, and the read-only table also checks the oracle
// that the later sweeps rely on. The sweeps build byte patterns from raw bits or from long doubles
// and compare the converter's answer with oracleRate, or with fromLongDouble for writing. Each
// sweep counts all its mismatches, prints the first ten and requires zero at the end. All of this
// depends on long double having a 64-bit mantissa, so any other platform is stopped at compile
// time.
static_assert(LDBL_MANT_DIG == 64, "the oracle needs the x87 80-bit long double");

std::string hex(const Extended80& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Takes the raw fields, so it can also build patterns no long double arithmetic yields, such as
// unnormals. The shift runs from 56 down to 0, putting the mantissa's highest byte at index 2.
Extended80 makeBytes(std::uint16_t signAndExponent, std::uint64_t mantissa) {
  Extended80 bytes{};
  bytes[0] = static_cast<std::uint8_t>(signAndExponent >> 8);
  bytes[1] = static_cast<std::uint8_t>(signAndExponent);
  for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
  return bytes;
}

// The oracle: the x87 stores the same 80 bits little-endian in memory.
long double toLongDouble(const Extended80& bytes) {
  // sizeof is larger than the ten bytes in use on x86-64; zeroing the array gives the padding a
  // defined value.
  std::uint8_t memory[sizeof(long double)] = {};
  for (int i = 0; i < 8; ++i) memory[i] = bytes[9 - i];
  memory[8] = bytes[1];
  memory[9] = bytes[0];
  long double value;
  // memcpy moves the bits without the aliasing and alignment trouble of a pointer cast.
  std::memcpy(&value, memory, sizeof value);
  return value;
}

// The inverse of toLongDouble; the padding bytes past index 9 are ignored.
Extended80 fromLongDouble(long double value) {
  std::uint8_t memory[sizeof(long double)] = {};
  std::memcpy(memory, &value, sizeof value);
  Extended80 bytes{};
  bytes[0] = memory[9];
  bytes[1] = memory[8];
  for (int i = 0; i < 8; ++i) bytes[2 + i] = memory[7 - i];
  return bytes;
}

// Exponent 0 is left out because true denormals have a clear integer bit by definition. Exponent
// 0x7FFF is not, so the pseudo-infinity row counts as an unnormal too.
bool isUnnormal(const Extended80& bytes) {
  const unsigned exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
  return exponent != 0 && (bytes[2] & 0x80) == 0;
}

// Truncation toward zero to a signed 64-bit integer, low 32 bits kept, 0 where there is none.
// The x87 rejects unnormals as invalid operands (integer indefinite, whose low half is 0); the
// C library's classification of them varies, so they are answered here by that rule.
std::uint32_t oracleRate(const Extended80& bytes) {
  if (isUnnormal(bytes)) return 0;
  const long double value = toLongDouble(bytes);
  if (std::isnan(value) || std::isinf(value)) return 0;
  const long double whole = std::trunc(value);
  // Keeps the cast below defined, since converting a value outside the int64 range is undefined
  // behaviour. Minus 2^63 would fit, but its low 32 bits are 0 anyway.
  if (std::fabs(whole) >= 0x1p63L) return 0;
  const auto integer = static_cast<std::int64_t>(whole);
  // Going through uint64 keeps the two's complement low half: -22050 becomes 4294945246.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer));
}

struct RateRow {
  const char* name;
  std::uint32_t rate;
  Extended80 bytes;
};

// These rows hold in both directions. For 8000 the exponent 0x400B is 12 over the bias, so the top
// word 0xFA00 (64000) counts in eighths: 64000 / 8 = 8000. Zero has no leading bit to normalise
// and is ten zero bytes.
const RateRow knownEncodings[] = {
    {"one", 1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"rate8000", 8000, {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}},
    {"rate11025", 11025, {0x40, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {"rate22050", 22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {"rate44100", 44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {"rate48000", 48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    {"largest32Bit", 4294967295u, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    {"zero", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class KnownEncoding : public testing::TestWithParam<RateRow> {};

TEST_P(KnownEncoding, WritesTheseBytes) {
  EXPECT_EQ(hex(rateToExtended80(GetParam().rate)), hex(GetParam().bytes));
}

TEST_P(KnownEncoding, ReadsBackTheRate) {
  EXPECT_EQ(extended80ToRate(GetParam().bytes), GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Extended80, KnownEncoding, testing::ValuesIn(knownEncodings),
                         [](const auto& row) { return std::string(row.param.name); });

// These patterns are only read, since writing the resulting rate would give other bytes. In
// twoTo32Plus5KeepsFive the exponent is 32, so the mantissa 0x8000000280000000 shifts right by 31
// to 0x100000005, whose low 32 bits are 5.
const RateRow readOnlyCases[] = {
    {"fractionTruncated_22050_25", 22050, {0x40, 0x0D, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}},
    {"negativeKeepsLow32Bits", 4294945246u, {0xC0, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
    {"infinityGivesZero", 0, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"negativeInfinityGivesZero", 0, {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"quietNanGivesZero", 0, {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1}},
    {"pseudoInfinityGivesZero", 0, {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"twoTo63GivesZero", 0, {0x40, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"minusTwoTo63GivesZero", 0, {0xC0, 0x3E, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"largestBelowTwoTo63KeepsLow32Bits", 0xFFFFFFFFu,
     {0x40, 0x3D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"twoTo32KeepsLow32BitsZero", 0, {0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"twoTo32Plus5KeepsFive", 5, {0x40, 0x1F, 0x80, 0, 0, 0x02, 0x80, 0, 0, 0}},
    {"largestExponentGivesZero", 0, {0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"belowOneGivesZero", 0, {0x3F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"minusOne", 0xFFFFFFFFu, {0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"minusOneAndAHalfTruncatesToMinusOne", 0xFFFFFFFFu, {0xBF, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
    {"negativeZero", 0, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"denormal", 0, {0, 0, 0x40, 0, 0, 0, 0, 0, 0, 1}},
    {"pseudoDenormal", 0, {0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"clearIntegerBitGivesZero", 0, {0x40, 0x0D, 0x2C, 0x44, 0, 0, 0, 0, 0, 0}},
    {"clearIntegerBitAllMantissaGivesZero", 0,
     {0x40, 0x1E, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"unnormalZeroMantissaGivesZero", 0, {0x40, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"allOnes", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

class ReadRate : public testing::TestWithParam<RateRow> {};

TEST_P(ReadRate, Truncates) {
  EXPECT_EQ(extended80ToRate(GetParam().bytes), GetParam().rate) << hex(GetParam().bytes);
  // Tests the oracle itself against the hand-written row, so a fault in it can't hide behind a
  // converter that errs the same way.
  EXPECT_EQ(oracleRate(GetParam().bytes), GetParam().rate) << "oracle disagrees with the row";
}

INSTANTIATE_TEST_SUITE_P(Extended80, ReadRate, testing::ValuesIn(readOnlyCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Every exponent, both signs, with mantissas that probe the integer bit, the truncation and the
// lowest bits.
TEST(Extended80Sweep, EveryExponentAgreesWithOracle) {
  // Values with the top bit clear are unnormals at every exponent but 0, where they are zero or
  // denormals; both kinds must give 0.
  const std::uint64_t mantissas[] = {
      0,
      1,
      0x8000000000000000u,
      0x8000000000000001u,
      0xC000000000000000u,
      0xFFFFFFFFFFFFFFFFu,
      0xFFFFFFFF00000000u,
      0x80000000FFFFFFFFu,
      0xAC44000000000000u,
      0x7FFFFFFFFFFFFFFFu,
      0x4000000000000000u,
      0x0000000100000000u,
  };
  int mismatches = 0;
  for (std::uint32_t exponent = 0; exponent <= 0x7FFF; ++exponent) {
    for (std::uint32_t sign : {0u, 0x8000u}) {
      for (std::uint64_t mantissa : mantissas) {
        const Extended80 bytes = makeBytes(static_cast<std::uint16_t>(sign | exponent), mantissa);
        const std::uint32_t got = extended80ToRate(bytes);
        const std::uint32_t want = oracleRate(bytes);
        // The order matters: the counter moves only on a mismatch, and it goes on counting after
        // the printing stops at ten.
        if (got != want && ++mismatches <= 10) {
          ADD_FAILURE() << hex(bytes) << ": got " << got << ", oracle " << want;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Random ten-byte patterns, and random ones pulled into the interesting range of exponents.
TEST(Extended80Sweep, RandomPatternsAgreeWithOracle) {
  // The fixed seed repeats the same patterns in every run, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  int mismatches = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t mantissa = random();
    auto signAndExponent = static_cast<std::uint16_t>(random());
    // Half the draws lie near 1 .. 2^64, where the integer part is neither 0 nor out of range.
    if (i % 2 == 0) {
      // Keeps the sign and puts the exponent field between 16381 and 16450, that is from 2^-2 to
      // 2^67: a little past both ends of the range that yields an integer.
      signAndExponent = static_cast<std::uint16_t>((signAndExponent & 0x8000) |
                                                   (16383 - 2 + (signAndExponent % 70)));
    }
    const Extended80 bytes = makeBytes(signAndExponent, mantissa);
    const std::uint32_t got = extended80ToRate(bytes);
    const std::uint32_t want = oracleRate(bytes);
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << hex(bytes) << ": got " << got << ", oracle " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Values near the edges that matter, made by the oracle's own arithmetic.
TEST(Extended80Sweep, ValuesNearEdgesAgreeWithOracle) {
  std::vector<long double> values;
  // From the smallest denormal, 2^-16445, to the largest finite power of two, 2^16383, so ldexp is
  // exact throughout.
  for (int power = -16445; power <= 16383; ++power) {
    const long double p = std::ldexp(1.0L, power);
    values.insert(values.end(), {p, -p});
  }
  for (long double edge : {0x1p32L, 0x1p63L, 0x1p31L, 0x1p64L, 1.0L}) {
    // At the large edges some sums round back to the edge, as 2^63 + 0.5 does; that only repeats a
    // value.
    for (long double delta : {-1.5L, -1.0L, -0.5L, 0.0L, 0.5L, 1.0L, 1.5L}) {
      values.insert(values.end(), {edge + delta, -(edge + delta)});
    }
    // The closest representable neighbours. Just below 2^63 lies 2^63 - 0.5, which truncates to
    // 2^63 - 1 and keeps 0xFFFFFFFF, while the next value above 2^63 gives 0.
    const long double below = std::nextafter(edge, 0.0L);
    const long double above = std::nextafter(edge, 2 * edge);
    values.insert(values.end(), {below, above, -below, -above});
  }
  values.insert(values.end(), {LDBL_TRUE_MIN, LDBL_MIN, LDBL_MAX, -LDBL_MAX, 0.0L, -0.0L,
                               22050.25L, 22050.75L, -22050.25L, 0.999999L, -0.999999L});
  int mismatches = 0;
  for (long double value : values) {
    // Values made by arithmetic are never unnormal, so those are covered only by the raw bit
    // patterns of the table and the other sweeps.
    const Extended80 bytes = fromLongDouble(value);
    const std::uint32_t got = extended80ToRate(bytes);
    const std::uint32_t want = oracleRate(bytes);
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << hex(bytes) << ": got " << got << ", oracle " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Writing is exact: the bytes equal the long double of the rate, and they read back to the rate.
TEST(Extended80Sweep, WritingIsExactAndReadsBack) {
  std::vector<std::uint32_t> rates = {0, 1, 2, 3, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t power = std::uint32_t{1} << bit;
    // Both sides of each power of two, where the exponent changes, and a value with its two top
    // bits set. At bit 31 nothing overflows: 0x7FFFFFFF, 0x80000001 and 0xC0000000.
    rates.insert(rates.end(), {power, power - 1, power + 1, power | (power >> 1)});
  }
  std::mt19937 random(44100);
  for (int i = 0; i < 100000; ++i) rates.push_back(static_cast<std::uint32_t>(random()));
  int mismatches = 0;
  for (std::uint32_t rate : rates) {
    const Extended80 bytes = rateToExtended80(rate);
    // A 64-bit mantissa holds any 32-bit rate exactly, so no rounding enters the expected bytes.
    const Extended80 expected = fromLongDouble(static_cast<long double>(rate));
    // Both halves are needed: reading back alone would pass if writer and reader shared the same
    // mistake.
    const bool same = bytes == expected && extended80ToRate(bytes) == rate;
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << rate << ": wrote " << hex(bytes) << ", oracle " << hex(expected)
                    << ", read back " << extended80ToRate(bytes);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace audioprocs

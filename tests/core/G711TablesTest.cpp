// The mu-law and A-law expansion tables and the data-path kernels, over every code byte, against
// the reference decoder of the tests.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "G711Reference.h"
#include "core/ConversionFlags.h"
#include "core/Conversions.h"
#include "core/G711Tables.h"

namespace audioprocs {
namespace {

using Table = std::array<std::uint8_t, 256>;

// Ties one law's expansion table to the reference decoder and the conversion flag that should
// agree with it, so a test can loop over both laws. The table is held by reference, so the tests
// read the library's own array and not a copy.
struct Law {
  const char* name;
  const Table& table;
  // Returns the 8-bit unsigned host sample for a code, directly comparable with a table entry.
  std::uint8_t (*reference)(std::uint8_t);
  std::uint32_t flag;
};
const Law laws[] = {
    {"mu-law", MuLawTable, g711ref::muLawSample, ConvMuLaw},
    {"A-law", ALawTable, g711ref::aLawSample, ConvALaw},
};

// Works in the decoder's own 14-bit and 13-bit units, before scaling to 8 bits hides small errors.
// For mu-law 0xEF the inverted code is 0x10: segment 1, step 0, width 4, so 31 + 0 + 2 = 33.
TEST(G711Reference, DecodesTheEndsOfBothLaws) {
  // The reference itself: largest magnitudes, smallest steps and the signs of 0x00 and 0x80.
  struct Case {
    const char* name;
    int got;
    int expected;
  };
  const Case cases[] = {
      {"mu-law 0x00: largest negative", g711ref::muLaw14(0x00), -8031},
      {"mu-law 0x80: largest positive", g711ref::muLaw14(0x80), 8031},
      {"mu-law 0xFF: zero", g711ref::muLaw14(0xFF), 0},
      {"mu-law 0x7F: negative zero", g711ref::muLaw14(0x7F), 0},
      {"mu-law 0xFE: first step", g711ref::muLaw14(0xFE), 2},
      {"mu-law 0xF0: end of the first segment", g711ref::muLaw14(0xF0), 30},
      {"mu-law 0xEF: first step of the second segment", g711ref::muLaw14(0xEF), 33},
      {"mu-law 0xE0: end of the second segment", g711ref::muLaw14(0xE0), 93},
      {"A-law 0xD5: smallest positive", g711ref::aLaw13(0xD5), 1},
      {"A-law 0x55: smallest negative", g711ref::aLaw13(0x55), -1},
      {"A-law 0xAA: largest positive", g711ref::aLaw13(0xAA), 4032},
      {"A-law 0x2A: largest negative", g711ref::aLaw13(0x2A), -4032},
      {"A-law 0xC5: first step of the second segment", g711ref::aLaw13(0xC5), 33},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(G711Tables, EveryEntryMatchesTheReferenceDecoder) {
  for (const Law& law : laws) {
    SCOPED_TRACE(law.name);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int code = 0; code < 256; ++code) {
      const auto b = static_cast<std::uint8_t>(code);
      // A mismatch ends the whole test, so a failure in mu-law leaves A-law unchecked in that run.
      ASSERT_EQ(int{law.table[b]}, int{law.reference(b)}) << "code " << code;
    }
  }
}

// Pins literal results, so an error shared by table and reference would still show. Mu-law 0x7E
// decodes to -2, times 4 is -8, and rounding down in units of 256 gives -1, hence 127; truncation
// towards zero would give 128.
TEST(G711Tables, TellingRows) {
  struct Row {
    const Table& table;
    const char* name;
    std::uint8_t code;
    std::uint8_t entry;
  };
  const Row rows[] = {
      {MuLawTable, "mu-law 0x00", 0x00, 2},   {MuLawTable, "mu-law 0x01", 0x01, 6},
      {MuLawTable, "mu-law 0x0F", 0x0F, 62},  {MuLawTable, "mu-law 0x10", 0x10, 65},
      {MuLawTable, "mu-law 0x7E", 0x7E, 127}, {MuLawTable, "mu-law 0x7F", 0x7F, 128},
      {MuLawTable, "mu-law 0x80", 0x80, 253}, {MuLawTable, "mu-law 0xFF", 0xFF, 128},
      {ALawTable, "A-law 0x00", 0x00, 106},   {ALawTable, "A-law 0x2A", 0x2A, 2},
      {ALawTable, "A-law 0x55", 0x55, 127},   {ALawTable, "A-law 0x80", 0x80, 149},
      {ALawTable, "A-law 0xAA", 0xAA, 254},   {ALawTable, "A-law 0xD5", 0xD5, 128},
  };
  for (const Row& r : rows) EXPECT_EQ(int{r.table[r.code]}, int{r.entry}) << r.name;
}

// Every code byte through the read conversion, alone and behind a sign flip or byte swap.
TEST(G711Tables, ReadExpandsEveryCodeAfterTheFirstStep) {
  for (const Law& law : laws) {
    SCOPED_TRACE(law.name);
    std::vector<std::uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

    std::vector<std::uint8_t> plain = codes;
    convertForRead(plain.data(), plain.size(), law.flag);
    std::vector<std::uint8_t> flipped = codes;
    convertForRead(flipped.data(), flipped.size(), law.flag | ConvSignFlip);
    std::vector<std::uint8_t> swapped = codes;
    convertForRead(swapped.data(), swapped.size(), law.flag | ConvByteSwap);
    for (std::size_t i = 0; i < 256; ++i) {
      const auto b = static_cast<std::uint8_t>(i);
      ASSERT_EQ(plain[i], law.reference(b)) << "code " << i;
      // The flip comes before the lookup: mu-law code 0x00 is looked up as 0x80 and gives 253, not
      // 2.
      ASSERT_EQ(flipped[i], law.reference(static_cast<std::uint8_t>(b ^ 0x80))) << "code " << i;
      // Each code equals its position, so swapping neighbours puts i ^ 1 at position i: position 6
      // holds code 7 when the table is applied. The even length leaves no byte without a partner.
      ASSERT_EQ(swapped[i], law.reference(static_cast<std::uint8_t>(i ^ 1))) << "code " << i;
    }

    std::vector<std::uint8_t> written = codes;
    convertForWrite(written.data(), written.size(), law.flag);
    EXPECT_EQ(written, codes) << "writing never expands";
  }
}

// With both flags set only the mu-law table may be applied. Code 0x00 tells the outcomes apart: 2
// for mu-law, 106 for A-law.
TEST(G711Tables, MuLawWinsOverALaw) {
  for (int code = 0; code < 256; ++code) {
    std::uint8_t b = static_cast<std::uint8_t>(code);
    // Converts in place, so the expected value is computed from the loop counter and not from b.
    convertForRead(&b, 1, ConvMuLaw | ConvALaw);
    ASSERT_EQ(b, g711ref::muLawSample(static_cast<std::uint8_t>(code))) << "code " << code;
  }
}

}  // namespace
}  // namespace audioprocs

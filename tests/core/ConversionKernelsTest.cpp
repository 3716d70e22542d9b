// The conversion kernels of every instruction-set level against plain byte loops: all lengths up
// to a few vectors and beyond, every start within a vector, every table path, nothing touched
// outside the range. Levels the processor lacks are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/ConversionFlags.h"
#include "core/ConversionKernels.h"
#include "core/Conversions.h"
#include "core/G711Tables.h"

namespace audioprocs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Table = std::array<std::uint8_t, 256>;
using kernels::KernelSet;
using kernels::PreStep;

// ----- The plain reference: what each step does to each byte, written the obvious way.

void referenceFlip(Bytes& b) {
  for (auto& x : b) x = static_cast<std::uint8_t>(x ^ 0x80);
}
void referenceSwap(Bytes& b) {
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
}
void referenceMap(Bytes& b, const Table& table) {
  for (auto& x : b) x = table[x];
}
void referencePre(Bytes& b, PreStep pre) {
  if (pre == PreStep::SignFlip) referenceFlip(b);
  if (pre == PreStep::ByteSwap) referenceSwap(b);
}

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// A table with no pattern, so that a lookup in the wrong half or at the wrong index shows.
Table shuffledTable() {
  Table t;
  std::iota(t.begin(), t.end(), std::uint8_t{0});
  std::mt19937 rng(12345);
  std::shuffle(t.begin(), t.end(), rng);
  return t;
}

const Table& customTable() {
  static const Table t = shuffledTable();
  return t;
}

// The mu-law entries in another array: kernels that work the G.711 codes out by their rule may
// use that only for the tables themselves, so a copy (which a caller could change) is looked up.
const Table& muLawCopy() {
  static const Table t = [] {
    Table copy = MuLawTable;
    copy[0x42] = static_cast<std::uint8_t>(copy[0x42] ^ 0x01);
    return copy;
  }();
  return t;
}

// Lengths around every block size the kernels use (8, 16, 32, 64, 128 bytes) and a few large ones.
std::vector<std::size_t> lengths() {
  std::vector<std::size_t> n;
  for (std::size_t i = 0; i <= 260; ++i) n.push_back(i);
  for (std::size_t big : {511u, 513u, 4095u, 4097u, 65537u}) n.push_back(big);
  return n;
}

constexpr std::size_t Guard = 80;  // more than one widest vector on each side
constexpr std::uint8_t GuardByte = 0xA5;

// Runs kernel over bytes[offset, offset + data.size()) of a guarded buffer and checks that it gives
// expected there and leaves every guard byte as it was. Also runs it on an allocation of exactly
// the data's size, so that a sanitised build sees any access outside.
template <class Kernel>
void checkKernel(const Kernel& kernel, const Bytes& data, const Bytes& expected, std::size_t offset,
                 const std::string& what) {
  Bytes buffer(Guard + offset + data.size() + Guard, GuardByte);
  if (!data.empty()) std::memcpy(buffer.data() + Guard + offset, data.data(), data.size());
  kernel(buffer.data() + Guard + offset, data.size());
  ASSERT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(Guard + offset),
                  buffer.end() - static_cast<std::ptrdiff_t>(Guard)),
            expected)
      << what << ", length " << data.size() << ", start offset " << offset;
  for (std::size_t i = 0; i < Guard + offset; ++i)
    ASSERT_EQ(buffer[i], GuardByte)
        << what << ": byte before the range changed, length " << data.size();
  for (std::size_t i = buffer.size() - Guard; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], GuardByte)
        << what << ": byte after the range changed, length " << data.size();

  const std::size_t shift = offset & 1;  // odd starts too, on the exact allocation
  auto exact = std::make_unique<std::uint8_t[]>(shift + data.size());
  std::uint8_t* start = exact.get() + shift;
  if (!data.empty()) std::memcpy(start, data.data(), data.size());
  kernel(start, data.size());
  ASSERT_TRUE(expected.empty() || std::memcmp(start, expected.data(), expected.size()) == 0)
      << what << " on an exact allocation, length " << data.size();
}

// ----- One suite per level.

struct Level {
  const char* label;
  const KernelSet* (*get)();
};

const KernelSet* portable() {
  return &kernels::portableKernels();
}

class Kernels : public ::testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    set = GetParam().get();
    if (!set) GTEST_SKIP() << "this processor or system has no " << GetParam().label << " kernels";
  }
  const KernelSet* set = nullptr;
};

constexpr std::size_t Offsets[] = {0, 1, 2, 3, 7, 17, 31, 63};

TEST_P(Kernels, SignFlipMatchesThePlainLoop) {
  for (std::size_t offset : Offsets)
    for (std::size_t n : lengths()) {
      Bytes data = randomBytes(n, static_cast<std::uint32_t>(n * 131 + offset));
      Bytes expected = data;
      referenceFlip(expected);
      checkKernel([&](std::uint8_t* b, std::size_t c) { set->flipSign8(b, c); }, data, expected,
                  offset, "sign flip");
      if (HasFatalFailure()) return;
    }
}

TEST_P(Kernels, ByteSwapMatchesThePlainLoopAndLeavesAnOddLastByte) {
  for (std::size_t offset : Offsets)
    for (std::size_t n : lengths()) {
      Bytes data = randomBytes(n, static_cast<std::uint32_t>(n * 137 + offset));
      Bytes expected = data;
      referenceSwap(expected);
      checkKernel([&](std::uint8_t* b, std::size_t c) { set->swapBytes16(b, c); }, data, expected,
                  offset, "byte swap");
      if (HasFatalFailure()) return;
    }
}

struct TableCase {
  const char* name;
  const Table& table;
};

TEST_P(Kernels, TableLookupWithEachPreStepMatchesThePlainSteps) {
  const TableCase tables[] = {{"mu-law", MuLawTable},
                              {"A-law", ALawTable},
                              {"shuffled", customTable()},
                              {"altered copy of mu-law", muLawCopy()}};
  const std::pair<PreStep, const char*> pres[] = {{PreStep::None, "no pre-step"},
                                                  {PreStep::SignFlip, "sign flip"},
                                                  {PreStep::ByteSwap, "byte swap"}};
  for (const TableCase& t : tables)
    for (const auto& [preStep, preName] : pres)
      for (std::size_t offset : Offsets)
        for (std::size_t n : lengths()) {
          Bytes data = randomBytes(n, static_cast<std::uint32_t>(n * 139 + offset));
          Bytes expected = data;
          PreStep pre = preStep;
          referencePre(expected, pre);
          referenceMap(expected, t.table);
          checkKernel(
              [&](std::uint8_t* b, std::size_t c) { set->mapThroughTable(b, c, t.table, pre); },
              data, expected, offset, std::string(t.name) + " table, " + preName);
          if (HasFatalFailure()) return;
        }
}

// Every pair of adjacent bytes, so every entry of a two-byte lookup table is used once.
TEST_P(Kernels, TableLookupIsRightForEveryPairOfBytes) {
  Bytes data(2 * 65536);
  for (std::size_t v = 0; v < 65536; ++v) {
    data[2 * v] = static_cast<std::uint8_t>(v & 0xFF);
    data[2 * v + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  for (const TableCase& t : {TableCase{"mu-law", MuLawTable}, TableCase{"A-law", ALawTable}})
    for (std::size_t offset : {0u, 1u}) {
      // At an odd offset the pairs that the kernel sees straddle the ones written above.
      Bytes expected = data;
      referenceMap(expected, t.table);
      checkKernel([&](std::uint8_t* b,
                      std::size_t c) { set->mapThroughTable(b, c, t.table, PreStep::None); },
                  data, expected, offset, std::string(t.name) + " table over all pairs");
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, Kernels,
                         ::testing::Values(Level{"portable", portable},
                                           Level{"AVX2", kernels::avx2Kernels},
                                           Level{"AVX-512 VBMI", kernels::avx512VbmiKernels}),
                         [](const ::testing::TestParamInfo<Level>& param) {
                           std::string name;
                           for (const char* p = param.param.label; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// ----- The choice, and the operations that read and write call.

TEST(KernelChoice, IsTheWidestLevelThatThisProcessorHas) {
  const KernelSet* expected = kernels::avx512VbmiKernels();
  if (!expected) expected = kernels::avx2Kernels();
  if (!expected) expected = &kernels::portableKernels();
  EXPECT_EQ(&kernels::activeKernels(), expected) << kernels::activeKernels().name;
  EXPECT_EQ(&kernels::activeKernels(), &kernels::activeKernels()) << "chosen once";
}

// The benchmarks and diagnostics report the level that ran by its name: each level that this
// processor has is told apart from the others.
TEST(KernelChoice, EachAvailableLevelIsToldApartByItsName) {
  std::vector<std::string> names = {kernels::portableKernels().name};
  for (const KernelSet* set : {kernels::avx2Kernels(), kernels::avx512VbmiKernels()})
    if (set) names.emplace_back(set->name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(names[i].empty());
    for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), kernels::activeKernels().name), names.end())
      << "the chosen level is one of them";
}

// Every combination of flags, with bits that have no effect among them: read is one of flip and
// swap, then one of the tables; write is one of flip and swap only.
TEST(ConversionsForFlags, ReadAndWriteApplyTheStepsInOrder) {
  const std::uint32_t extra[] = {0, 0x04, 0x20, 0x80000000u};
  for (std::uint32_t flags = 0; flags < 0x20; ++flags)
    for (std::uint32_t more : extra)
      for (std::size_t n : {0u, 1u, 2u, 7u, 64u, 65u, 1000u, 4097u}) {
        const std::uint32_t f = flags | more;
        Bytes data = randomBytes(n, f * 7 + static_cast<std::uint32_t>(n));

        Bytes forWrite = data;
        if (f & ConvSignFlip)
          referenceFlip(forWrite);
        else if (f & ConvByteSwap)
          referenceSwap(forWrite);
        Bytes forRead = forWrite;
        if (f & ConvMuLaw)
          referenceMap(forRead, MuLawTable);
        else if (f & ConvALaw)
          referenceMap(forRead, ALawTable);

        Bytes read = data;
        convertForRead(read.data(), read.size(), f);
        EXPECT_EQ(read, forRead) << "read, flags 0x" << std::hex << f << std::dec << ", length "
                                 << n;
        Bytes written = data;
        convertForWrite(written.data(), written.size(), f);
        EXPECT_EQ(written, forWrite)
            << "write, flags 0x" << std::hex << f << std::dec << ", length " << n;
      }
}

TEST(ConversionsForFlags, SingleStepOperationsUseTheChosenKernels) {
  Bytes data = randomBytes(999, 4);
  Bytes expected = data;
  referenceFlip(expected);
  Bytes got = data;
  flipSign8(got.data(), got.size());
  EXPECT_EQ(got, expected);

  expected = data;
  referenceSwap(expected);
  got = data;
  swapBytes16(got.data(), got.size());
  EXPECT_EQ(got, expected);

  expected = data;
  referenceMap(expected, customTable());
  got = data;
  mapThroughTable(got.data(), got.size(), customTable());
  EXPECT_EQ(got, expected);
}

// The mu-law rows that the data path is known by, through the one-pass read with and without the
// sign flip before the lookup.
TEST(ConversionsForFlags, MuLawCodesWithAndWithoutSignFlip) {
  const Bytes codes{0x00, 0x7F, 0x80, 0xFF};
  Bytes b = codes;
  convertForRead(b.data(), b.size(), ConvMuLaw);
  EXPECT_EQ(b, (Bytes{2, 128, 253, 128}));
  b = codes;
  convertForRead(b.data(), b.size(), ConvMuLaw | ConvSignFlip);
  EXPECT_EQ(b, (Bytes{253, 128, 2, 128}));
}

}  // namespace
}  // namespace audioprocs

// The conversion kernels, and the choice among them for this processor.
//
// Each kernel is one in-place pass. The loops are written with explicit vector operations rather
// than left to the optimiser: a plain byte loop becomes vector code at -O3 but not at -O2, and a
// table lookup never does. SSE2 is part of every x86-64, so the portable set uses it directly;
// wider sets are chosen at run time from what the processor and the system offer.
#include "Conversions.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "ConversionFlags.h"
#include "ConversionKernels.h"
#include "G711Tables.h"

#if defined(__x86_64__)
#define AUDIOPROCS_KERNELS_X86_64 1
#include <immintrin.h>
#endif

namespace audioprocs {

namespace kernels {

namespace {

using Table = std::array<std::uint8_t, 256>;
using PairTable = std::array<std::uint16_t, 65536>;

// ----- Plain pieces: the bodies where no vector unit is known, and the tails of the vector loops.

constexpr std::uint64_t everyByte(std::uint8_t b) {
  return 0x0101010101010101ull * b;
}

inline std::uint64_t swapWithinPairs(std::uint64_t w) {
  return ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
}

void flipWords(std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, bytes + i, 8);
    w ^= everyByte(0x80);
    std::memcpy(bytes + i, &w, 8);
  }
  for (; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ 0x80);
}

void swapWords(std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, bytes + i, 8);
    w = swapWithinPairs(w);
    std::memcpy(bytes + i, &w, 8);
  }
  for (; i + 2 <= count; i += 2) {
    std::uint8_t first = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = first;
  }
}

// One byte at a time, for any table. With ByteSwap the pairs are swapped as they are looked up.
template <PreStep Pre>
void mapBytes(std::uint8_t* bytes, std::size_t count, const Table& table) {
  std::size_t i = 0;
  if constexpr (Pre == PreStep::ByteSwap) {
    for (; i + 2 <= count; i += 2) {
      std::uint8_t first = bytes[i];
      bytes[i] = table[bytes[i + 1]];
      bytes[i + 1] = table[first];
    }
  }
  for (; i < count; ++i) {
    std::uint8_t b = bytes[i];
    if constexpr (Pre == PreStep::SignFlip) b = static_cast<std::uint8_t>(b ^ 0x80);
    bytes[i] = table[b];
  }
}

// Two bytes per lookup. Entry v holds the table's entries for both bytes of v, each in its place,
// so the mapping is the same whichever byte order the machine reads words in.
constexpr PairTable makePairs(const Table& table) {
  PairTable pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v)
    pairs[v] = static_cast<std::uint16_t>(table[v & 0xFF] | (table[v >> 8] << 8));
  return pairs;
}

// GCC builds these while compiling; Clang's evaluation limit makes them a load-time initialiser.
const PairTable MuLawPairs = makePairs(MuLawTable);
const PairTable ALawPairs = makePairs(ALawTable);

const PairTable* pairsFor(const Table& table) {
  if (&table == &MuLawTable) return &MuLawPairs;
  if (&table == &ALawTable) return &ALawPairs;
  return nullptr;
}

template <PreStep Pre>
void mapPairs(std::uint8_t* bytes, std::size_t count, const PairTable& pairs, const Table& table) {
  constexpr std::uint64_t before = Pre == PreStep::SignFlip ? everyByte(0x80) : 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, bytes + i, 8);
    w ^= before;
    std::uint64_t r = static_cast<std::uint64_t>(pairs[w & 0xFFFF]) |
                      static_cast<std::uint64_t>(pairs[(w >> 16) & 0xFFFF]) << 16 |
                      static_cast<std::uint64_t>(pairs[(w >> 32) & 0xFFFF]) << 32 |
                      static_cast<std::uint64_t>(pairs[w >> 48]) << 48;
    if constexpr (Pre == PreStep::ByteSwap) r = swapWithinPairs(r);
    std::memcpy(bytes + i, &r, 8);
  }
  mapBytes<Pre>(bytes + i, count - i, table);
}

template <PreStep Pre>
void mapTable(std::uint8_t* bytes, std::size_t count, const Table& table) {
  if (const PairTable* pairs = pairsFor(table))
    mapPairs<Pre>(bytes, count, *pairs, table);
  else
    mapBytes<Pre>(bytes, count, table);
}

// The one dispatch from a pre-step named at run time to a kernel compiled for it: kernel is
// called with std::integral_constant<PreStep, pre>.
template <class Kernel>
void withPreStep(PreStep pre, Kernel&& kernel) {
  switch (pre) {
    case PreStep::None:
      return kernel(std::integral_constant<PreStep, PreStep::None>{});
    case PreStep::SignFlip:
      return kernel(std::integral_constant<PreStep, PreStep::SignFlip>{});
    case PreStep::ByteSwap:
      return kernel(std::integral_constant<PreStep, PreStep::ByteSwap>{});
  }
}

void mapPortable(std::uint8_t* bytes, std::size_t count, const Table& table, PreStep pre) {
  withPreStep(pre, [&](auto step) { mapTable<decltype(step)::value>(bytes, count, table); });
}

#if AUDIOPROCS_KERNELS_X86_64

// ----- SSE2: four 16-byte vectors per step, written out because GCC leaves such loops rolled.

inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i swap16Sse2(__m128i v) {
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

void flipSse2(std::uint8_t* bytes, std::size_t count) {
  const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m128i a = load16(bytes + i), b = load16(bytes + i + 16);
    __m128i c = load16(bytes + i + 32), d = load16(bytes + i + 48);
    store16(bytes + i, _mm_xor_si128(a, top));
    store16(bytes + i + 16, _mm_xor_si128(b, top));
    store16(bytes + i + 32, _mm_xor_si128(c, top));
    store16(bytes + i + 48, _mm_xor_si128(d, top));
  }
  for (; i + 16 <= count; i += 16) store16(bytes + i, _mm_xor_si128(load16(bytes + i), top));
  flipWords(bytes + i, count - i);
}

void swapSse2(std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m128i a = load16(bytes + i), b = load16(bytes + i + 16);
    __m128i c = load16(bytes + i + 32), d = load16(bytes + i + 48);
    store16(bytes + i, swap16Sse2(a));
    store16(bytes + i + 16, swap16Sse2(b));
    store16(bytes + i + 32, swap16Sse2(c));
    store16(bytes + i + 48, swap16Sse2(d));
  }
  for (; i + 16 <= count; i += 16) store16(bytes + i, swap16Sse2(load16(bytes + i)));
  swapWords(bytes + i, count - i);
}

// ----- AVX2: four 32-byte vectors per step.

#define AUDIOPROCS_AVX2 __attribute__((target("avx2")))

AUDIOPROCS_AVX2 inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
AUDIOPROCS_AVX2 inline void store32(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

AUDIOPROCS_AVX2 void flipAvx2(std::uint8_t* bytes, std::size_t count) {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0x80));
  std::size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    __m256i a = load32(bytes + i), b = load32(bytes + i + 32);
    __m256i c = load32(bytes + i + 64), d = load32(bytes + i + 96);
    store32(bytes + i, _mm256_xor_si256(a, top));
    store32(bytes + i + 32, _mm256_xor_si256(b, top));
    store32(bytes + i + 64, _mm256_xor_si256(c, top));
    store32(bytes + i + 96, _mm256_xor_si256(d, top));
  }
  for (; i + 32 <= count; i += 32) store32(bytes + i, _mm256_xor_si256(load32(bytes + i), top));
  flipWords(bytes + i, count - i);
}

AUDIOPROCS_AVX2 void swapAvx2(std::uint8_t* bytes, std::size_t count) {
  const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                         1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  std::size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    __m256i a = load32(bytes + i), b = load32(bytes + i + 32);
    __m256i c = load32(bytes + i + 64), d = load32(bytes + i + 96);
    store32(bytes + i, _mm256_shuffle_epi8(a, order));
    store32(bytes + i + 32, _mm256_shuffle_epi8(b, order));
    store32(bytes + i + 64, _mm256_shuffle_epi8(c, order));
    store32(bytes + i + 96, _mm256_shuffle_epi8(d, order));
  }
  for (; i + 32 <= count; i += 32)
    store32(bytes + i, _mm256_shuffle_epi8(load32(bytes + i), order));
  swapWords(bytes + i, count - i);
}

// G.711 expansion computed with AVX2 rather than looked up: the codes of MuLawTable and ALawTable
// follow the decoding rule, so each byte's entry is worked out in 16-bit lanes, even and odd
// bytes apart, and the results are the table's entries exactly. This runs at about twice the
// speed of the portable two-byte lookup. Any other table goes the portable way.
//
// For a code c: mu-law takes u = ~c, A-law a = c ^ 0x55; bits 4-6 are the segment e, bits 0-3
// the step m. Mu-law: t = (8m + 132) * 2^e - 132, negative when bit 7 of u is set. A-law:
// t = (16m + 8) for e = 0, else (16m + 264) * 2^(e-1), negative when bit 7 of a is clear. Both
// are the linear value scaled to 16 bits (|t| <= 32256); the entry is (t >> 8, rounded down) + 128.

// x: the code after its xor, one per 16-bit lane; power: 2^e (A-law 2^(e-1), or 1 for e = 0);
// firstSegment (A-law only): 256 in lanes whose e is 0, else 0.
template <bool ALaw>
AUDIOPROCS_AVX2 inline __m256i expandLanes(__m256i x, __m256i power, __m256i firstSegment) {
  __m256i t;
  if constexpr (ALaw) {
    // e = 0: 16m + 8 = (16m + 264) - 256.
    const __m256i step = _mm256_and_si256(_mm256_slli_epi16(x, 4), _mm256_set1_epi16(0xF0));
    t = _mm256_sub_epi16(_mm256_mullo_epi16(_mm256_add_epi16(step, _mm256_set1_epi16(264)), power),
                         firstSegment);
  } else {
    const __m256i step = _mm256_and_si256(_mm256_slli_epi16(x, 3), _mm256_set1_epi16(0x78));
    t = _mm256_sub_epi16(_mm256_mullo_epi16(_mm256_add_epi16(step, _mm256_set1_epi16(132)), power),
                         _mm256_set1_epi16(132));
  }
  // All ones in lanes whose bit 7 is set.
  __m256i negative = _mm256_srai_epi16(_mm256_slli_epi16(x, 8), 15);
  if constexpr (ALaw) negative = _mm256_xor_si256(negative, _mm256_set1_epi16(-1));
  const __m256i value = _mm256_sub_epi16(_mm256_xor_si256(t, negative), negative);
  return _mm256_add_epi16(_mm256_srai_epi16(value, 8), _mm256_set1_epi16(128));
}

template <PreStep Pre, bool ALaw>
AUDIOPROCS_AVX2 inline __m256i expand32(__m256i v, __m256i order, __m256i powers) {
  if constexpr (Pre == PreStep::SignFlip)
    v = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80)));
  if constexpr (Pre == PreStep::ByteSwap) v = _mm256_shuffle_epi8(v, order);
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i u = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(ALaw ? 0x55 : 0xFF)));
  // 2^e (A-law: 2^(e-1), and 1 for e = 0) for every byte at once; each fits in a byte.
  const __m256i segment = _mm256_and_si256(_mm256_srli_epi16(u, 4), _mm256_set1_epi8(7));
  const __m256i power = _mm256_shuffle_epi8(powers, segment);
  __m256i firstEven = _mm256_setzero_si256(), firstOdd = _mm256_setzero_si256();
  if constexpr (ALaw) {
    // 1 in the bytes whose e is 0, moved to the top byte of each lane: 256 there.
    const __m256i first =
        _mm256_shuffle_epi8(_mm256_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                            segment);
    firstEven = _mm256_slli_epi16(first, 8);
    firstOdd = _mm256_and_si256(first, _mm256_set1_epi16(static_cast<short>(0xFF00)));
  }
  const __m256i even = expandLanes<ALaw>(_mm256_and_si256(u, lowBytes),
                                         _mm256_and_si256(power, lowBytes), firstEven);
  const __m256i odd =
      expandLanes<ALaw>(_mm256_srli_epi16(u, 8), _mm256_srli_epi16(power, 8), firstOdd);
  return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

template <PreStep Pre, bool ALaw>
AUDIOPROCS_AVX2 void expandG711Avx2(std::uint8_t* bytes, std::size_t count, const Table& table) {
  const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                         1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i powers =
      ALaw ? _mm256_setr_epi8(1, 1, 2, 4, 8, 16, 32, 64, 0, 0, 0, 0, 0, 0, 0, 0,  //
                              1, 1, 2, 4, 8, 16, 32, 64, 0, 0, 0, 0, 0, 0, 0, 0)
           : _mm256_setr_epi8(
                 1, 2, 4, 8, 16, 32, 64, static_cast<char>(128), 0, 0, 0, 0, 0, 0, 0, 0,  //
                 1, 2, 4, 8, 16, 32, 64, static_cast<char>(128), 0, 0, 0, 0, 0, 0, 0, 0);
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m256i a = load32(bytes + i), b = load32(bytes + i + 32);
    store32(bytes + i, expand32<Pre, ALaw>(a, order, powers));
    store32(bytes + i + 32, expand32<Pre, ALaw>(b, order, powers));
  }
  for (; i + 32 <= count; i += 32)
    store32(bytes + i, expand32<Pre, ALaw>(load32(bytes + i), order, powers));
  // The rest starts at an even distance from the start, so the pairs of a swap stay whole.
  mapBytes<Pre>(bytes + i, count - i, table);
}

template <PreStep Pre>
AUDIOPROCS_AVX2 void mapAvx2(std::uint8_t* bytes, std::size_t count, const Table& table) {
  if (&table == &MuLawTable)
    expandG711Avx2<Pre, false>(bytes, count, table);
  else if (&table == &ALawTable)
    expandG711Avx2<Pre, true>(bytes, count, table);
  else
    mapTable<Pre>(bytes, count, table);
}

void mapAvx2Any(std::uint8_t* bytes, std::size_t count, const Table& table, PreStep pre) {
  withPreStep(pre, [&](auto step) { mapAvx2<decltype(step)::value>(bytes, count, table); });
}

// ----- AVX-512 VBMI: a whole 256-byte table lives in four registers; two two-source byte permutes
// look up 64 bytes against its halves and the top bit of each byte picks the half.

#define AUDIOPROCS_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct Table512 {
  __m512i q0, q1, q2, q3;
};

alignas(64) constexpr std::uint8_t SwapOrder64[64] = {
    1,  0,  3,  2,  5,  4,  7,  6,  9,  8,  11, 10, 13, 12, 15, 14, 1,  0,  3,  2, 5,  4,
    7,  6,  9,  8,  11, 10, 13, 12, 15, 14, 1,  0,  3,  2,  5,  4,  7,  6,  9,  8, 11, 10,
    13, 12, 15, 14, 1,  0,  3,  2,  5,  4,  7,  6,  9,  8,  11, 10, 13, 12, 15, 14};

template <PreStep Pre>
AUDIOPROCS_VBMI inline __m512i lookup64(__m512i v, const Table512& t) {
  if constexpr (Pre == PreStep::SignFlip)
    v = _mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(0x80)));
  if constexpr (Pre == PreStep::ByteSwap)
    v = _mm512_shuffle_epi8(v, _mm512_load_si512(SwapOrder64));
  __m512i low = _mm512_permutex2var_epi8(t.q0, v, t.q1);
  __m512i high = _mm512_permutex2var_epi8(t.q2, v, t.q3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

template <PreStep Pre>
AUDIOPROCS_VBMI void mapVbmi(std::uint8_t* bytes, std::size_t count, const Table& table) {
  const Table512 t{_mm512_loadu_si512(table.data()), _mm512_loadu_si512(table.data() + 64),
                   _mm512_loadu_si512(table.data() + 128), _mm512_loadu_si512(table.data() + 192)};
  std::size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    __m512i a = _mm512_loadu_si512(bytes + i), b = _mm512_loadu_si512(bytes + i + 64);
    _mm512_storeu_si512(bytes + i, lookup64<Pre>(a, t));
    _mm512_storeu_si512(bytes + i + 64, lookup64<Pre>(b, t));
  }
  std::size_t rest = count - i;
  if constexpr (Pre == PreStep::ByteSwap) {
    // A masked load fills the missing partner of an odd last byte with zero, and the swap would
    // move that zero into its place: the odd byte is looked up on its own.
    if (rest & 1) {
      --rest;
      bytes[i + rest] = table[bytes[i + rest]];
    }
  }
  while (rest > 0) {
    std::size_t n = rest < 64 ? rest : 64;
    const __mmask64 keep = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    __m512i v = _mm512_maskz_loadu_epi8(keep, bytes + i);
    _mm512_mask_storeu_epi8(bytes + i, keep, lookup64<Pre>(v, t));
    i += n;
    rest -= n;
  }
}

void mapVbmiAny(std::uint8_t* bytes, std::size_t count, const Table& table, PreStep pre) {
  withPreStep(pre, [&](auto step) { mapVbmi<decltype(step)::value>(bytes, count, table); });
}

constexpr KernelSet PortableSet{"portable (SSE2)", flipSse2, swapSse2, mapPortable};
constexpr KernelSet Avx2Set{"AVX2", flipAvx2, swapAvx2, mapAvx2Any};
constexpr KernelSet Avx512VbmiSet{"AVX2 + AVX-512 VBMI tables", flipAvx2, swapAvx2, mapVbmiAny};

// GCC's and Clang's checks also ask the system whether it saves the wide registers.
bool cpuHas(bool avx512) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return false;
  if (!avx512) return true;
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

#else  // not x86-64: plain word loops

constexpr KernelSet PortableSet{"portable", flipWords, swapWords, mapPortable};

#endif

// Chosen on first use. Racing first uses store the same value; no lock is needed.
std::atomic<const KernelSet*> chosenSet{nullptr};

}  // namespace

const KernelSet& portableKernels() {
  return PortableSet;
}

const KernelSet* avx2Kernels() {
#if AUDIOPROCS_KERNELS_X86_64
  return cpuHas(false) ? &Avx2Set : nullptr;
#else
  return nullptr;
#endif
}

const KernelSet* avx512VbmiKernels() {
#if AUDIOPROCS_KERNELS_X86_64
  return cpuHas(true) ? &Avx512VbmiSet : nullptr;
#else
  return nullptr;
#endif
}

const KernelSet& activeKernels() {
  const KernelSet* set = chosenSet.load(std::memory_order_acquire);
  if (!set) {
    set = avx512VbmiKernels();
    if (!set) set = avx2Kernels();
    if (!set) set = &portableKernels();
    chosenSet.store(set, std::memory_order_release);
  }
  return *set;
}

}  // namespace kernels

void flipSign8(std::uint8_t* bytes, std::size_t count) {
  kernels::activeKernels().flipSign8(bytes, count);
}

void swapBytes16(std::uint8_t* bytes, std::size_t count) {
  kernels::activeKernels().swapBytes16(bytes, count);
}

void mapThroughTable(std::uint8_t* bytes, std::size_t count,
                     const std::array<std::uint8_t, 256>& table) {
  kernels::activeKernels().mapThroughTable(bytes, count, table, kernels::PreStep::None);
}

void convertForRead(std::uint8_t* bytes, std::size_t count, std::uint32_t convFlags) {
  const std::array<std::uint8_t, 256>* table = nullptr;
  if (convFlags & ConvMuLaw)
    table = &MuLawTable;
  else if (convFlags & ConvALaw)
    table = &ALawTable;
  if (!table) return convertForWrite(bytes, count, convFlags);

  // Both steps in one pass: the sign flip or byte swap is done on the way into the lookup.
  kernels::PreStep pre = kernels::PreStep::None;
  if (convFlags & ConvSignFlip)
    pre = kernels::PreStep::SignFlip;
  else if (convFlags & ConvByteSwap)
    pre = kernels::PreStep::ByteSwap;
  kernels::activeKernels().mapThroughTable(bytes, count, *table, pre);
}

void convertForWrite(std::uint8_t* bytes, std::size_t count, std::uint32_t convFlags) {
  const kernels::KernelSet& set = kernels::activeKernels();
  if (convFlags & ConvSignFlip)
    set.flipSign8(bytes, count);
  else if (convFlags & ConvByteSwap)
    set.swapBytes16(bytes, count);
}

}  // namespace audioprocs

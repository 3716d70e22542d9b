// G.711 mu-law compression of 16-bit samples, one pass from samples to codes.
//
// The segment of a sample is the position of the highest set bit of its biased magnitude, and its
// four step bits are the next four bits down. Converted to a float (exactly: the biased magnitude
// is below 2^15), the exponent field holds that position and the top of the fraction holds those
// four bits, side by side: bits 19 to 30 of the float are (position + 127) * 16 + step. The
// magnitude is at least the bias, so the position is at least 7 and (bits 19-30) - 134 * 16 is
// segment * 16 + step. One conversion and one shift per sample replace the search for the
// segment, which vector units do not have for 16-bit lanes.
//
// The reduction of 16-bit samples to 8-bit ones follows: a shift, a pack and a sign flip per
// sixteen samples, where a byte loop in place is not vectorised by the optimiser (its stores may
// reach the bytes it has yet to read, as far as it can tell).
#include <atomic>
#include <bit>
#include <cstring>

#include "ConversionKernels.h"
#include "G711Tables.h"

#if defined(__x86_64__)
#define AUDIOPROCS_COMPRESS_X86_64 1
#include <immintrin.h>
#endif

namespace audioprocs::kernels {

namespace {

using g711::MuLawBias;
using g711::MuLawClip;
// The float bits 19-30 of a biased magnitude whose highest set bit is bit 7: segment 0, step 0.
constexpr int FirstSegmentBits = (127 + 7) << 4;

// One sample: the scalar compressor the vector loops match.
inline std::uint8_t compressOne(std::int16_t sample) {
  return g711::linearToMuLaw(sample);
}

// The samples are read as bytes, so that the caller may hand over any buffer of them.
void compressPlain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, in + 2 * i, 2);
    out[i] = compressOne(sample);
  }
}

// Sample i's top eight bits, offset by 128.
void reducePlain(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t sample = 0;
    std::memcpy(&sample, in + 2 * i, 2);
    out[i] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(sample) >> 8) ^ 0x80);
  }
}

void mixPlain8(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::uint8_t>((unsigned{in[2 * i]} + unsigned{in[2 * i + 1]}) >> 1);
}

// Read and written as bytes, so that the samples may sit at any alignment and in place.
void mixPlain16(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t pair[2];
    std::memcpy(pair, in + 4 * i, sizeof pair);
    // An arithmetic shift of the sum rounds down on both sides of zero.
    const auto mean = static_cast<std::int16_t>((int{pair[0]} + int{pair[1]}) >> 1);
    std::memcpy(out + 2 * i, &mean, sizeof mean);
  }
}

#if AUDIOPROCS_COMPRESS_X86_64

// ----- SSE2: eight samples per register, sixteen codes per store.

// The biased, clipped magnitude of each sample in 16-bit lanes, and 0x80 in the lanes of negative
// samples. For a negative x, ~x is -x - 1 and cannot overflow (-32768 included); clipping ~x at
// 32634 and adding 1 back gives min(-x, 32635).
inline __m128i magnitudeSse2(__m128i x, __m128i& sign) {
  const __m128i negative = _mm_srai_epi16(x, 15);
  sign = _mm_and_si128(negative, _mm_set1_epi16(0x80));
  const __m128i clipped =
      _mm_min_epi16(_mm_xor_si128(x, negative), _mm_add_epi16(_mm_set1_epi16(MuLawClip), negative));
  return _mm_add_epi16(_mm_sub_epi16(clipped, negative), _mm_set1_epi16(MuLawBias));
}

// Eight samples to eight codes, one per 16-bit lane.
inline __m128i codesSse2(__m128i x) {
  __m128i sign;
  const __m128i m = magnitudeSse2(x, sign);
  const __m128i zero = _mm_setzero_si128();
  const __m128i low =
      _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(m, zero))), 19);
  const __m128i high =
      _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(m, zero))), 19);
  const __m128i bits = _mm_sub_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(FirstSegmentBits));
  return _mm_xor_si128(_mm_or_si128(bits, sign), _mm_set1_epi16(0xFF));
}

void compressSse2(const std::int16_t* samples, std::uint8_t* out, std::size_t count) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
  std::size_t i = 0;
  // Every load of a step comes before its store: in place, the store ends at byte i + 32, where
  // the next step's samples begin at byte 2i + 64.
  for (; i + 32 <= count; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 48));
    const __m128i first = _mm_packus_epi16(codesSse2(a), codesSse2(b));
    const __m128i second = _mm_packus_epi16(codesSse2(c), codesSse2(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), second);
  }
  compressPlain(in + 2 * i, out + i, count - i);
}

// ----- AVX2: sixteen samples per register, 64 codes per step.

#define AUDIOPROCS_COMPRESS_AVX2 __attribute__((target("avx2")))

AUDIOPROCS_COMPRESS_AVX2 inline __m256i codesAvx2(__m256i x) {
  const __m256i negative = _mm256_srai_epi16(x, 15);
  const __m256i sign = _mm256_and_si256(negative, _mm256_set1_epi16(0x80));
  const __m256i clipped = _mm256_min_epi16(
      _mm256_xor_si256(x, negative), _mm256_add_epi16(_mm256_set1_epi16(MuLawClip), negative));
  const __m256i m =
      _mm256_add_epi16(_mm256_sub_epi16(clipped, negative), _mm256_set1_epi16(MuLawBias));
  // The unpacks and the pack work within each 128-bit half, so the lanes come back in order.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_srli_epi32(
      _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(m, zero))), 19);
  const __m256i high = _mm256_srli_epi32(
      _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(m, zero))), 19);
  const __m256i bits =
      _mm256_sub_epi16(_mm256_packs_epi32(low, high), _mm256_set1_epi16(FirstSegmentBits));
  return _mm256_xor_si256(_mm256_or_si256(bits, sign), _mm256_set1_epi16(0xFF));
}

AUDIOPROCS_COMPRESS_AVX2 void compressAvx2(const std::int16_t* samples, std::uint8_t* out,
                                           std::size_t count) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
  std::size_t i = 0;
  // In place, the two stores end at byte i + 64, where the next step's samples begin at 2i + 128.
  for (; i + 64 <= count; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 96));
    // Packing a with b interleaves their 128-bit halves: a0 b0 a1 b1; the permute restores order.
    const __m256i first =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(codesAvx2(a), codesAvx2(b)), 0xD8);
    const __m256i second =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(codesAvx2(c), codesAvx2(d)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), second);
  }
  compressSse2(reinterpret_cast<const std::int16_t*>(in + 2 * i), out + i, count - i);
}

// ----- The reduction to 8 bits, SSE2 and AVX2. The shift leaves each sample's high byte in its
// lane's low byte, so the unsigned pack cannot saturate; the flip of bit 7 offsets it by 128.

void reduceSse2(const std::int16_t* samples, std::uint8_t* out, std::size_t count) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  std::size_t i = 0;
  // In place, the stores end at byte i + 32, where the next step's samples begin at 2i + 64.
  for (; i + 32 <= count; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 48));
    const __m128i first = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i second = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(d, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(first, flip));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_xor_si128(second, flip));
  }
  reducePlain(in + 2 * i, out + i, count - i);
}

AUDIOPROCS_COMPRESS_AVX2 void reduceAvx2(const std::int16_t* samples, std::uint8_t* out,
                                         std::size_t count) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  std::size_t i = 0;
  // In place, the stores end at byte i + 64, where the next step's samples begin at 2i + 128.
  for (; i + 64 <= count; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 96));
    // The pack interleaves the 128-bit halves of its operands; the permute restores the order.
    const __m256i first = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), 0xD8);
    const __m256i second = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srli_epi16(c, 8), _mm256_srli_epi16(d, 8)), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(first, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), _mm256_xor_si256(second, flip));
  }
  reduceSse2(reinterpret_cast<const std::int16_t*>(in + 2 * i), out + i, count - i);
}

// ----- Two channels to one, SSE2 (the mix is one add and one shift a frame: memory bound, so
// AVX2 would buy nothing). In place, each step's stores end at or before its next step's loads.

void mixSse2x8(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  std::size_t i = 0;
  // Sixteen frames (32 bytes) a step: the store ends at byte i + 16, the next loads begin at 2i
  // + 32.
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    const __m128i sumA = _mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8));
    const __m128i sumB = _mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_srli_epi16(sumA, 1), _mm_srli_epi16(sumB, 1)));
  }
  mixPlain8(in + 2 * i, out + i, count - i);
}

void mixSse2x16(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  const __m128i ones = _mm_set1_epi16(1);
  std::size_t i = 0;
  // Eight frames (32 bytes) a step: the store ends at byte 2i + 16, the next loads begin at 4i
  // + 32.
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i + 16));
    // madd sums each frame's two samples into 32 bits; the mean of two 16-bit samples fits the
    // signed pack.
    const __m128i sumA = _mm_srai_epi32(_mm_madd_epi16(a, ones), 1);
    const __m128i sumB = _mm_srai_epi32(_mm_madd_epi16(b, ones), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(sumA, sumB));
  }
  mixPlain16(in + 4 * i, out + 2 * i, count - i);
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#else

void compressPlainEntry(const std::int16_t* in, std::uint8_t* out, std::size_t count) {
  compressPlain(reinterpret_cast<const std::uint8_t*>(in), out, count);
}

void reducePlainEntry(const std::int16_t* in, std::uint8_t* out, std::size_t count) {
  reducePlain(reinterpret_cast<const std::uint8_t*>(in), out, count);
}

#endif

// Chosen on first use. Racing first uses store the same value; no lock is needed.
std::atomic<CompressMuLawKernel> chosenCompressor{nullptr};
std::atomic<ReduceTo8BitsKernel> chosenReduction{nullptr};

// The kernel in chosen, choosing it first when none is: the AVX2 one where the processor has it,
// else the portable one.
template <class Kernel>
Kernel choose(std::atomic<Kernel>& chosen, Kernel (*avx2)(), Kernel (*portable)()) {
  Kernel kernel = chosen.load(std::memory_order_acquire);
  if (!kernel) {
    kernel = avx2();
    if (!kernel) kernel = portable();
    chosen.store(kernel, std::memory_order_release);
  }
  return kernel;
}

}  // namespace

CompressMuLawKernel portableCompressMuLaw() {
#if AUDIOPROCS_COMPRESS_X86_64
  return compressSse2;
#else
  return compressPlainEntry;
#endif
}

CompressMuLawKernel avx2CompressMuLaw() {
#if AUDIOPROCS_COMPRESS_X86_64
  return haveAvx2() ? compressAvx2 : nullptr;
#else
  return nullptr;
#endif
}

void compressMuLaw(const std::int16_t* in, std::uint8_t* out, std::size_t count) {
  choose(chosenCompressor, avx2CompressMuLaw, portableCompressMuLaw)(in, out, count);
}

ReduceTo8BitsKernel portableReduceTo8Bits() {
#if AUDIOPROCS_COMPRESS_X86_64
  return reduceSse2;
#else
  return reducePlainEntry;
#endif
}

ReduceTo8BitsKernel avx2ReduceTo8Bits() {
#if AUDIOPROCS_COMPRESS_X86_64
  return haveAvx2() ? reduceAvx2 : nullptr;
#else
  return nullptr;
#endif
}

void reduceTo8Bits(const std::int16_t* in, std::uint8_t* out, std::size_t count) {
  choose(chosenReduction, avx2ReduceTo8Bits, portableReduceTo8Bits)(in, out, count);
}

void mixStereoToMono8(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
#if AUDIOPROCS_COMPRESS_X86_64
  mixSse2x8(in, out, count);
#else
  mixPlain8(in, out, count);
#endif
}

void mixStereoToMono16(const std::int16_t* in, std::int16_t* out, std::size_t count) {
  const auto* from = reinterpret_cast<const std::uint8_t*>(in);
  auto* to = reinterpret_cast<std::uint8_t*>(out);
#if AUDIOPROCS_COMPRESS_X86_64
  mixSse2x16(from, to, count);
#else
  mixPlain16(from, to, count);
#endif
}

}  // namespace audioprocs::kernels

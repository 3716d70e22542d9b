// The conversion kernels behind Conversions.h, one set per instruction-set level, chosen at run
// time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audioprocs::kernels {

// What a table pass does to each byte before its lookup, so that the two steps of a read take one
// pass over the buffer.
enum class PreStep : std::uint8_t {
  None,
  SignFlip,  // look up b ^ 0x80
  ByteSwap,  // swap each complete pair first; an odd last byte is looked up where it is
};

// One level's kernels. Every kernel works in place on bytes[0, count) and reads or writes no byte
// outside that range, whatever the alignment of bytes.
struct KernelSet {
  const char* name;
  void (*flipSign8)(std::uint8_t* bytes, std::size_t count);
  void (*swapBytes16)(std::uint8_t* bytes, std::size_t count);
  void (*mapThroughTable)(std::uint8_t* bytes, std::size_t count,
                          const std::array<std::uint8_t, 256>& table, PreStep pre);
};

// The generic kernels: SSE2 on x86-64 (every x86-64 has it), plain loops elsewhere. The table
// kernel looks up two bytes at a time in a 64 Ki-entry table for MuLawTable and ALawTable, one
// byte at a time for any other table.
const KernelSet& portableKernels();
// AVX2 byte kernels, and MuLawTable and ALawTable expanded by their rule in AVX2 (other tables as
// portable). Null when the processor or the system lacks AVX2.
const KernelSet* avx2Kernels();
// AVX2 byte kernels and a 64-byte table lookup for any table with AVX-512 VBMI byte permutes.
// Null when the processor or the system lacks AVX-512 BW and VBMI.
const KernelSet* avx512VbmiKernels();
// The best set for this processor, chosen once.
const KernelSet& activeKernels();

// ----- G.711 mu-law compression, the inverse of MuLawTable's expansion.

// Compresses count 16-bit linear samples (in the machine's byte order, at any alignment) to
// mu-law codes: bias 0x84, magnitudes clipped at 32635, segment and four step bits, every bit
// inverted. out either lies wholly apart from in or is in itself, read as bytes: code i is
// stored at byte i, never ahead of the bytes of sample i, so a buffer of samples can become its
// codes in place. Nothing outside in[0, count) is read and nothing outside out[0, count) is
// written.
using CompressMuLawKernel = void (*)(const std::int16_t* in, std::uint8_t* out, std::size_t count);

// The best compressor for this processor, chosen on first use.
void compressMuLaw(const std::int16_t* in, std::uint8_t* out, std::size_t count);
// The generic compressor: SSE2 on x86-64, a plain loop elsewhere.
CompressMuLawKernel portableCompressMuLaw();
// The AVX2 compressor; null when the processor or the system lacks AVX2.
CompressMuLawKernel avx2CompressMuLaw();

// ----- 16-bit samples reduced to 8-bit ones.

// Reduces count 16-bit linear samples (in the machine's byte order, at any alignment) to unsigned
// 8-bit samples: the top eight bits of each, offset by 128 (the high byte with its top bit
// flipped). out lies wholly apart from in or is in itself, with the same contract as
// compressMuLaw: sample i's result goes to byte i, and nothing outside the two ranges is touched.
using ReduceTo8BitsKernel = void (*)(const std::int16_t* in, std::uint8_t* out, std::size_t count);

// The best reduction for this processor, chosen on first use.
void reduceTo8Bits(const std::int16_t* in, std::uint8_t* out, std::size_t count);
// The generic reduction: SSE2 on x86-64, a plain loop elsewhere.
ReduceTo8BitsKernel portableReduceTo8Bits();
// The AVX2 reduction; null when the processor or the system lacks AVX2.
ReduceTo8BitsKernel avx2ReduceTo8Bits();

// ----- Two interleaved channels mixed to one.

// Mixes count frames of two 8-bit unsigned samples to count samples: the mean of each pair,
// rounded down. Frame i's result goes to byte i, never ahead of the frame's own bytes 2i and
// 2i + 1, so frames can become their mix in place; out lies wholly apart from in or is in itself.
void mixStereoToMono8(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
// The same for 16-bit linear samples in the machine's byte order, at any alignment: the mean of
// each pair rounded toward negative infinity, frame i's result at bytes 2i and 2i + 1.
void mixStereoToMono16(const std::int16_t* in, std::int16_t* out, std::size_t count);

}  // namespace audioprocs::kernels

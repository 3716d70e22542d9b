// The conversion kernels behind Conversions.h, one set per instruction-set level, chosen at run time.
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

}  // namespace audioprocs::kernels

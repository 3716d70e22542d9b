// G.711 mu-law and A-law at their full 16-bit scale: the expansion tables the decoders use and the
// compressors the encoders use.
#pragma once

#include <array>
#include <cstdint>

#include "core/G711Tables.h"

namespace audioprocs::codec::g711 {

template <int (*Decode)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> makeLinearTable() {
  std::array<std::int16_t, 256> table{};
  for (int code = 0; code < 256; ++code)
    table[static_cast<std::size_t>(code)] =
        static_cast<std::int16_t>(Decode(static_cast<std::uint8_t>(code)));
  return table;
}

inline constexpr std::array<std::int16_t, 256> MuLawToLinear =
    makeLinearTable<audioprocs::g711::muLawToLinear16>();
inline constexpr std::array<std::int16_t, 256> ALawToLinear =
    makeLinearTable<audioprocs::g711::aLawToLinear16>();

// The segment of a magnitude: the number of the first end point it does not exceed.
constexpr int segmentOf(int value, const int (&ends)[8]) {
  for (int i = 0; i < 8; ++i)
    if (value <= ends[i]) return i;
  return 8;
}

constexpr std::uint8_t aLawOfMagnitude(int value) {
  constexpr int Ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  value >>= 3;
  const int segment = segmentOf(value, Ends);
  if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ 0xD5);
  int code = segment << 4;
  code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<std::uint8_t>(code ^ 0xD5);
}

// mu-law: the core's one compressor (its codes are those of the G.711 reference's segment search
// on the 14-bit magnitude, for every 16-bit value).
using audioprocs::g711::linearToMuLaw;

// A-law: the 13-bit magnitude, its segment and four mantissa bits, even bits inverted.
constexpr std::uint8_t linearToALaw(std::int16_t sample) {
  if (sample >= 0) return aLawOfMagnitude(sample);
  return static_cast<std::uint8_t>(aLawOfMagnitude(sample == -32768 ? 32767 : -sample) & 0x7F);
}

// Every code survives a round trip through its linear value.
constexpr bool roundTrips() {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    // mu-law's two zeros (0x7F and 0xFF) both compress to 0xFF.
    if (c != 0x7F && linearToMuLaw(MuLawToLinear[c]) != c) return false;
    if (linearToALaw(ALawToLinear[c]) != c) return false;
  }
  return true;
}
static_assert(roundTrips());

}  // namespace audioprocs::codec::g711

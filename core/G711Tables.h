// G.711: expansion of mu-law and A-law codes to the host's 8-bit unsigned samples, and the one
// mu-law compressor.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace audioprocs {

namespace g711 {

// The linear value of a mu-law code, scaled to 16 bits (the 14-bit value times 4).
constexpr int muLawToLinear16(std::uint8_t code) {
  int u = static_cast<std::uint8_t>(~code);
  int exponent = (u >> 4) & 0x07;
  int mantissa = u & 0x0F;
  int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return (u & 0x80) ? -magnitude : magnitude;
}

// The linear value of an A-law code, scaled to 16 bits (the 13-bit value times 8).
constexpr int aLawToLinear16(std::uint8_t code) {
  int a = code ^ 0x55;
  int exponent = (a >> 4) & 0x07;
  int mantissa = a & 0x0F;
  int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
  return (a & 0x80) ? magnitude : -magnitude;
}

// The mu-law code of a 16-bit linear sample, the inverse of muLawToLinear16: bias 0x84, clip at
// 32635, the segment from the highest set bit above bit 7 and four mantissa bits, all bits
// inverted. The one mu-law compressor: the encoders use it and the vector kernels are checked
// against it.
inline constexpr int MuLawBias = 0x84;
inline constexpr int MuLawClip = 32635;
constexpr std::uint8_t linearToMuLaw(std::int16_t sample) {
  const int value = sample;
  const int sign = value < 0 ? 0x80 : 0x00;
  int magnitude = value < 0 ? -value : value;
  if (magnitude > MuLawClip) magnitude = MuLawClip;
  magnitude += MuLawBias;
  // magnitude is at least the bias (bit 7 set), so the top bit is 7 or above.
  const int top = 31 - std::countl_zero(static_cast<std::uint32_t>(magnitude));
  const int segment = top - 7;
  // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): top - 4 is at least 3
  const int step = (magnitude >> (top - 4)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (segment << 4) | step));
}

// 16-bit value to the host's 8-bit form: shift right by 8 keeping the sign (rounding down), then
// add 128.
constexpr std::uint8_t toUnsigned8(int linear16) {
  return static_cast<std::uint8_t>((linear16 >> 8) + 128);
}

template <int (*Decode)(std::uint8_t)>
constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  for (int code = 0; code < 256; ++code)
    table[static_cast<std::size_t>(code)] = toUnsigned8(Decode(static_cast<std::uint8_t>(code)));
  return table;
}

}  // namespace g711

inline constexpr std::array<std::uint8_t, 256> MuLawTable =
    g711::makeTable<g711::muLawToLinear16>();
inline constexpr std::array<std::uint8_t, 256> ALawTable = g711::makeTable<g711::aLawToLinear16>();

static_assert(MuLawTable[0x00] == 2 && MuLawTable[0x7F] == 128 && MuLawTable[0x80] == 253);
static_assert(ALawTable[0x00] == 106 && ALawTable[0xD5] == 128 && ALawTable[0x80] == 149);

}  // namespace audioprocs

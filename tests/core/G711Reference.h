// A reference G.711 decoder for the tests, written from the segment layout of the two laws rather
// than from the bit tricks of the tables it checks.
#pragma once

#include <cstdint>

namespace audioprocs::g711ref {

// Mu-law: codes are sent inverted. After inversion, bit 7 is the sign (set: negative), bits 6-4
// the segment, bits 3-0 the step within it. In 14-bit units segment s begins just above
// segmentEnd[s - 1] and has steps of 2^(s+1); a step decodes to the middle of its interval.
inline int muLaw14(std::uint8_t code) {
  static constexpr int segmentBase[8] = {-1, 31, 95, 223, 479, 991, 2015, 4063};
  const int inverted = 0xFF - code;
  const bool negative = inverted >= 0x80;
  const int segment = (inverted / 16) % 8;
  const int step = inverted % 16;
  const int width = 2 << segment;
  const int magnitude = segmentBase[segment] + step * width + width / 2;
  return negative ? -magnitude : magnitude;
}

// A-law: the even bits are sent inverted. After that, bit 7 is the sign (set: positive), bits 6-4
// the segment, bits 3-0 the step. In 13-bit units segments 0 and 1 both have steps of 2 and cover
// 0-31 and 32-63; segment s above 1 covers 2^(s+4) to 2^(s+5)-1 in steps of 2^s.
inline int aLaw13(std::uint8_t code) {
  const int plain = code ^ 0x55;
  const bool positive = plain >= 0x80;
  const int segment = (plain / 16) % 8;
  const int step = plain % 16;
  const int start = segment == 0 ? 0 : 16 << segment;
  const int width = segment == 0 ? 2 : 1 << segment;
  const int magnitude = start + step * width + width / 2;
  return positive ? magnitude : -magnitude;
}

// Rounds down, negative values included, without relying on a shift of a negative number.
inline int floorDiv(int value, int divisor) {
  int q = value / divisor;
  if (value % divisor != 0 && value < 0) --q;
  return q;
}

// The host's 8-bit unsigned sample for a 16-bit linear value: the top byte, rounded down, plus 128.
inline std::uint8_t toHost8(int linear16) {
  return static_cast<std::uint8_t>(floorDiv(linear16, 256) + 128);
}

inline std::uint8_t muLawSample(std::uint8_t code) { return toHost8(muLaw14(code) * 4); }
inline std::uint8_t aLawSample(std::uint8_t code) { return toHost8(aLaw13(code) * 8); }

}  // namespace audioprocs::g711ref

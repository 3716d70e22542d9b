// The 80-bit extended number that holds an AIFF sample rate, to and from a 32-bit integer rate.
#pragma once

#include <array>
#include <cstdint>

namespace audioprocs {

// Ten bytes in file order: a big-endian word with the sign (top bit) and the exponent biased by
// 16383, then the 64-bit mantissa, big-endian, whose top bit is the explicit integer bit.
using Extended80 = std::array<std::uint8_t, 10>;

// The number truncated toward zero to a signed 64-bit integer, of which the low 32 bits of its
// two's-complement form are kept. Where there is no 64-bit result (a magnitude of 2^63 or more,
// infinity, NaN, a clear integer bit under a non-zero exponent) the result is 0. Defined for
// every ten bytes; integer operations only.
std::uint32_t extended80ToRate(const Extended80& bytes);

// The rate, taken as an unsigned 32-bit integer, encoded exactly: all zero for 0; otherwise sign 0,
// exponent 16383 + the index of the highest set bit, and the rate shifted up to the integer bit.
Extended80 rateToExtended80(std::uint32_t rate);

}  // namespace audioprocs

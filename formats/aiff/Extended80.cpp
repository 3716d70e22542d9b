// The 80-bit extended number that holds an AIFF sample rate, to and from a 32-bit integer rate.
#include "Extended80.h"

#include <bit>

#include "core/ByteOrder.h"

namespace audioprocs {

namespace {

constexpr std::uint32_t ExponentBias = 16383;
constexpr std::uint32_t ExponentMask = 0x7FFF;
constexpr std::uint32_t ExponentAllOnes = 0x7FFF;  // infinity and NaN
constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;

}  // namespace

std::uint32_t extended80ToRate(const Extended80& bytes) {
  const std::uint32_t signAndExponent = loadBE16(bytes.data());
  const bool negative = (signAndExponent & 0x8000) != 0;
  const std::uint32_t exponent = signAndExponent & ExponentMask;
  const std::uint64_t mantissa = loadBE64(bytes.data() + 2);

  // Zero and the denormals (with or without the integer bit) lie below 1 in magnitude.
  if (exponent == 0) return 0;
  // Infinity and NaN have no integer value; neither has an unnormal (integer bit clear).
  if (exponent == ExponentAllOnes || (mantissa & IntegerBit) == 0) return 0;
  // A normal number with the integer bit set is at least 2^(exponent - bias).
  if (exponent < ExponentBias) return 0;  // below 1 in magnitude
  const std::uint32_t power = exponent - ExponentBias;
  if (power >= 63) return 0;  // magnitude 2^63 or more: no signed 64-bit result

  // The binary point stands 63 - power bits above the mantissa's lowest bit; shifting them out
  // truncates toward zero. The magnitude is then below 2^63.
  const std::uint64_t magnitude = mantissa >> (63 - power);
  // Two's complement of the magnitude, in unsigned arithmetic, keeps the low 32 bits right.
  const std::uint64_t value = negative ? (std::uint64_t{0} - magnitude) : magnitude;
  return static_cast<std::uint32_t>(value);
}

Extended80 rateToExtended80(std::uint32_t rate) {
  Extended80 bytes{};
  if (rate == 0) return bytes;
  const auto highestBit = static_cast<std::uint32_t>(std::bit_width(rate) - 1);
  storeBE16(bytes.data(), static_cast<std::uint16_t>(ExponentBias + highestBit));
  storeBE64(bytes.data() + 2, std::uint64_t{rate} << (63 - highestBit));
  return bytes;
}

}  // namespace audioprocs

// The encoder works on the 16-bit scale on which the module's expansion table is defined.
#include "app/MuLaw.h"

#include <bit>

namespace audioprocs::app {

namespace {
constexpr int MuLawBias = 0x84;
constexpr int MuLawClip = 32635;
}  // namespace

std::uint8_t encodeMuLaw(std::int16_t sample) {
  int value = sample;
  int sign = value < 0 ? 0x80 : 0x00;
  int magnitude = value < 0 ? -value : value;
  if (magnitude > MuLawClip) magnitude = MuLawClip;
  magnitude += MuLawBias;
  // The segment is the position of the highest set bit above bit 7 (bits 7 to 14).
  // magnitude is at least the bias (bit 7 set), so the segment is never below 0.
  int exponent = 31 - std::countl_zero(static_cast<std::uint32_t>(magnitude | MuLawBias)) - 7;
  int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

void compressToMuLaw16(std::uint8_t* bytes, std::size_t count) {
  // Code i lands at byte i, never ahead of sample i's bytes 2i and 2i+1.
  for (std::size_t i = 0; i < count; ++i) {
    auto sample = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    bytes[i] = encodeMuLaw(sample);
  }
}

void compressToMuLaw8(std::uint8_t* bytes, std::size_t count) {
  // An 8-bit sample stands for the 256 16-bit values that the expansion rounds down to it; its
  // code is that of their middle, so that a sample the module expanded compresses to a code that
  // expands to it again.
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = encodeMuLaw(static_cast<std::int16_t>((bytes[i] - 128) * 256 + 128));
}

}  // namespace audioprocs::app

// Each loop writes sample i no further on than it has read, so one buffer serves both ways.
#include "tools/PcmShaping.h"

namespace audioprocs::tool {

void mixToMono(std::uint8_t* bytes, std::size_t frames, unsigned channels, unsigned bitsPerSample) {
  if (channels <= 1) return;
  if (bitsPerSample == 8) {
    for (std::size_t f = 0; f < frames; ++f) {
      unsigned sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += bytes[f * channels + c];
      bytes[f] = static_cast<std::uint8_t>(sum / channels);
    }
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    long sum = 0;
    for (unsigned c = 0; c < channels; ++c) {
      std::size_t at = 2 * (f * channels + c);
      sum += static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    // Floor division keeps the rounding the same on both sides of zero.
    long mean = sum >= 0
                    ? sum / static_cast<long>(channels)
                    : -((-sum + static_cast<long>(channels) - 1) / static_cast<long>(channels));
    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(mean));
    bytes[2 * f] = static_cast<std::uint8_t>(value);
    bytes[2 * f + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}

void reduceTo8Bits(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(bytes[2 * i + 1] ^ 0x80);
}

void widenTo16Bits(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    std::uint8_t high = static_cast<std::uint8_t>(bytes[i] ^ 0x80);
    bytes[2 * i] = 0;
    bytes[2 * i + 1] = high;
  }
}

}  // namespace audioprocs::tool

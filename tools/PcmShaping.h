// In-place reductions of the host's PCM samples that encode applies when the user asks for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioprocs::tool {

// Mixes frames of channels interleaved samples (8-bit unsigned or 16-bit signed little-endian)
// to one channel by averaging, rounding toward negative infinity. The mono samples land at the
// start of bytes.
void mixToMono(std::uint8_t* bytes, std::size_t frames, unsigned channels, unsigned bitsPerSample);

// 16-bit signed samples to 8-bit unsigned: the high byte with its top bit inverted (the same
// rounding down as the module's 16-bit to 8-bit expansion). count samples; results at the start.
void reduceTo8Bits(std::uint8_t* bytes, std::size_t count);

// 8-bit unsigned samples to 16-bit signed, in place from the end: bytes must hold 2 * count.
void widenTo16Bits(std::uint8_t* bytes, std::size_t count);

}  // namespace audioprocs::tool

// 8SVX's Fibonacci-delta compression (VHDR sCompression 1): each channel's part of BODY holds a pad
// byte, a first value, then one byte for two samples, each nibble a step through the table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "formats/Codec.h"

namespace audioprocs::codec::svx {

// The steps a nibble stands for.
inline constexpr std::array<std::int8_t, 16> FibonacciSteps = {-34, -21, -13, -8, -5, -3, -2, -1,
                                                               0,   1,   2,   3,  5,  8,  13, 21};

// The bytes before the first delta byte of each channel's part: the pad byte and the first value.
inline constexpr std::uint64_t FibonacciPartHeader = 2;

// The samples a channel's part of partBytes bytes holds: two for each byte after its first two.
constexpr std::uint64_t fibonacciSamples(std::uint64_t partBytes) {
  return partBytes > FibonacciPartHeader ? 2 * (partBytes - FibonacciPartHeader) : 0;
}

// The sum of a sample and a step kept within the signed 8 bits (rather than wrapping round), as
// the decoders people play these files with do.
constexpr std::int8_t fibonacciStep(std::int8_t value, std::uint8_t nibble) {
  const int next = value + FibonacciSteps[nibble & 15u];
  return static_cast<std::int8_t>(next < -128 ? -128 : next > 127 ? 127 : next);
}

// layout.fibonacci: one channel read straight through, or (layout.planar) two, each part of
// blockBytes bytes; blockFrames frames in all.
std::unique_ptr<Decoder> makeFibonacciDecoder(const SampleLayout& layout);

}  // namespace audioprocs::codec::svx

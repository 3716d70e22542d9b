// The IMA ADPCM coder that AIFF-C's 'ima4' packets and WAV's IMA ADPCM blocks share: the step-size
// and index tables, one 4-bit code each way, and runs of codes packed two a byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace audioprocs::codec::ima {

inline constexpr std::int32_t LargestStepIndex = 88;
inline constexpr std::uint8_t SignBit = 8;

inline constexpr std::array<std::int32_t, LargestStepIndex + 1> StepSize = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr std::array<std::int32_t, 16> IndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                             -1, -1, -1, -1, 2, 4, 6, 8};

// What a decoder and an encoder carry from one code of a channel to the next.
struct ChannelState {
  std::int32_t predictor = 0;
  std::int32_t stepIndex = 0;
};

// One code applied to the state, as every decoder of the format does it; the new sample.
inline std::int16_t expand(ChannelState& state, std::uint8_t code) {
  const std::int32_t step = StepSize[static_cast<std::size_t>(state.stepIndex)];
  std::int32_t diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  state.predictor = std::clamp(code & SignBit ? state.predictor - diff : state.predictor + diff,
                               std::int32_t{INT16_MIN}, std::int32_t{INT16_MAX});
  state.stepIndex = std::clamp(state.stepIndex + IndexAdjust[code & 0x0F], 0, LargestStepIndex);
  return static_cast<std::int16_t>(state.predictor);
}

// The code that brings the state nearest the sample from below, as the format's encoders choose.
inline std::uint8_t codeFor(const ChannelState& state, std::int32_t sample) {
  std::int32_t step = StepSize[static_cast<std::size_t>(state.stepIndex)];
  std::int32_t diff = sample - state.predictor;
  std::uint8_t code = 0;
  if (diff < 0) {
    code = SignBit;
    diff = -diff;
  }
  for (std::uint8_t bit = 4; bit != 0; bit >>= 1, step >>= 1) {
    if (diff >= step) {
      code |= bit;
      diff -= step;
    }
  }
  return code;
}

// The code for a sample, applied to the state as a decoder applies it.
inline std::uint8_t encodeOne(ChannelState& state, std::int32_t sample) {
  const std::uint8_t code = codeFor(state, sample);
  expand(state, code);
  return code;
}

// The one coder of both layouts' packed codes (two a byte, low nibble first): count samples of
// one channel, each stride samples after the one before, encoded into (count + 1) / 2 bytes, the
// state moving on as a decoder's does. An odd count leaves the last byte's high nibble 0.
inline void encodeCodes(ChannelState& state, const std::int16_t* samples, std::size_t stride,
                        std::size_t count, std::uint8_t* codes) {
  for (std::size_t i = 0; i < count; i += 2) {
    const std::uint8_t low = encodeOne(state, samples[i * stride]);
    const std::uint8_t high = i + 1 < count ? encodeOne(state, samples[(i + 1) * stride]) : 0;
    codes[i / 2] = static_cast<std::uint8_t>(low | (high << 4));
  }
}

// Its twin: count codes from packed bytes expanded into samples, each stride after the one
// before.
inline void decodeCodes(ChannelState& state, const std::uint8_t* codes, std::size_t count,
                        std::int16_t* samples, std::size_t stride) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t byte = codes[i / 2];
    samples[i * stride] = expand(state, i % 2 == 0 ? byte & 0x0F : byte >> 4);
  }
}

}  // namespace audioprocs::codec::ima

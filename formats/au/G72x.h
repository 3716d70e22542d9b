// G.721 and G.723 ADPCM as AU files store them (encodings 23, 25 and 26): the adaptive predictor
// and quantizer of the ITU's 32, 24 and 40 kbit/s coders on 16-bit linear samples, and the codes
// packed into bytes lowest bits first, as the files libsndfile writes and reads hold them.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/Codec.h"

namespace audioprocs::codec::g72x {

// The three rates, by the bits each code takes.
enum class Rate : std::uint8_t { G723_24 = 3, G721 = 4, G723_40 = 5 };

constexpr unsigned codeBits(Rate rate) {
  return static_cast<unsigned>(rate);
}

// The rate of an encoding; false for one that is not G.721 or G.723.
bool rateOf(Encoding encoding, Rate& rate);

// The coder's memory: the step size adaptation, the predictor's coefficients and the last
// difference and reconstructed values in the coder's own 4-bit exponent, 6-bit mantissa form.
// The same state serves encoding and decoding; it starts as the ITU's reset values.
struct State {
  std::int32_t yl = 34816;                        // locked (steady-state) step size multiplier
  std::int16_t yu = 544;                          // unlocked step size multiplier
  std::int16_t dms = 0;                           // short-term mean of the code's magnitude
  std::int16_t dml = 0;                           // long-term mean
  std::int16_t ap = 0;                            // speed control between the two multipliers
  std::int16_t a[2] = {0, 0};                     // pole coefficients
  std::int16_t b[6] = {0, 0, 0, 0, 0, 0};         // zero coefficients
  std::int16_t pk[2] = {0, 0};                    // signs of the last two partial reconstructions
  std::int16_t dq[6] = {32, 32, 32, 32, 32, 32};  // last quantized differences
  std::int16_t sr[2] = {32, 32};                  // last reconstructed samples
  bool td = false;                                // tone (modem signal) detected
};

// One code (its low codeBits(rate) bits) to a 16-bit sample.
std::int16_t decode(State& state, Rate rate, unsigned code);
// One 16-bit sample to a code.
unsigned encode(State& state, Rate rate, std::int16_t sample);

// Mono G.721/G.723 data: a decoder to and an encoder from 32-bit samples (16 bits at the top),
// null for a layout of another encoding or more than one channel. The decoder reads every code
// whole bytes hold and seeks by decoding again from the start; the encoder's finish ends the
// data with zero codes up to a group that fills whole bytes (two codes of 4 bits, eight of 3 or
// 5 bits), which readers that take such groups (ffmpeg) find unbroken.
std::unique_ptr<Decoder> makeDecoder(const SampleLayout& layout);
std::unique_ptr<Encoder> makeEncoder(const SampleLayout& layout);

}  // namespace audioprocs::codec::g72x

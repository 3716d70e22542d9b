// Sample conversions in place: the reductions a writer applies when asked, and the host's PCM forms
// to and from 16-bit and float for the callers that want one type whatever the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioprocs::app {

// Mixes frames of channels interleaved samples (8-bit unsigned or 16-bit signed little-endian)
// to one channel by averaging, rounding toward negative infinity. The mono samples land at the
// start of bytes.
void mixToMono(std::uint8_t* bytes, std::size_t frames, unsigned channels, unsigned bitsPerSample);

// 16-bit signed samples to 8-bit unsigned: the high byte with its top bit inverted (the same
// rounding down as the module's 16-bit to 8-bit expansion). count samples; results at the start.
void reduceTo8Bits(std::uint8_t* bytes, std::size_t count);

// 8-bit unsigned samples to 16-bit signed, in place from the end: bytes must hold 2 * count.
void widenTo16Bits(std::uint8_t* bytes, std::size_t count);

// count 8-bit unsigned samples at in become (u - 128) * 256 at out. in may lie inside out's
// bytes, no nearer its start than its own count bytes: each sample is read before it is covered.
void unsignedToShort(std::int16_t* out, const std::uint8_t* in, std::size_t count);

// count host-form samples of bits (8 or 16) at in become floats in [-1, 1) at out: 16-bit
// s / 32768, 8-bit (u - 128) / 128. in may lie inside out's bytes, no nearer its start than 2 *
// count (16-bit) or 3 * count (8-bit) bytes.
void hostToFloat(float* out, const std::uint8_t* in, std::size_t count, unsigned bits);

// count int16 samples into count host-form samples of bits at out (8: the high byte, as
// reduceTo8Bits). out may be in the same place as in.
void shortToHost(const std::int16_t* in, std::uint8_t* out, std::size_t count, unsigned bits);

// count floats, clipped to [-1, 1], scaled by 32768 (8-bit: 128) and rounded to nearest, into
// host-form samples of bits at out.
void floatToHost(const float* in, std::uint8_t* out, std::size_t count, unsigned bits);

}  // namespace audioprocs::app

namespace audioprocs::app {

// The library's wide forms: 32-bit integers with a sample's top bit at bit 31, and floats whose
// full scale is 1. Each conversion takes count samples; those marked "in place" may be given the
// same buffer for in and out (a widening one reads from the start of the buffer it fills).
void intToShort(const std::int32_t* in, std::int16_t* out, std::size_t count);
void intToFloat(const std::int32_t* in, float* out, std::size_t count);    // in place
void intToDouble(const std::int32_t* in, double* out, std::size_t count);  // in place
void floatToDouble(const float* in, double* out, std::size_t count);       // in place
void doubleToFloat(const double* in, float* out, std::size_t count);       // in place
// Floats to integers as libsndfile scales them (by 2^(bits-1) - 1), clipped, rounded to nearest.
void floatToInt(const float* in, std::int32_t* out, std::size_t count);    // in place
void doubleToInt(const double* in, std::int32_t* out, std::size_t count);  // in place
void floatToShort(const float* in, std::int16_t* out, std::size_t count);
void doubleToShort(const double* in, std::int16_t* out, std::size_t count);
// Integers in the host's form: 8-bit unsigned (bits 8) or 16-bit signed little-endian.
void intToHost(const std::int32_t* in, std::uint8_t* out, std::size_t count, unsigned bits);
void hostToInt(const std::uint8_t* in, std::int32_t* out, std::size_t count, unsigned bits);
void shortToInt(const std::int16_t* in, std::int32_t* out, std::size_t count);

// Rounds 32-bit samples to their top bits (8, 16 or 24), to nearest, saturating; with dither,
// triangular noise of one step at that size is added first (state: the generator's seed).
void roundToBits(std::int32_t* samples, std::size_t count, unsigned bits, bool dither,
                 std::uint32_t& state);
// Floats to integers of a stored size (8 to 32 bits), clipped and rounded, left-justified.
void floatToIntOfBits(const double* in, std::int32_t* out, std::size_t count, unsigned bits);
// Mixes frames of channels samples to one channel by their mean, rounded to nearest (ties to
// even); results at the start.
void mixIntToMono(std::int32_t* samples, std::size_t frames, unsigned channels);
void mixDoubleToMono(double* samples, std::size_t frames, unsigned channels);

}  // namespace audioprocs::app

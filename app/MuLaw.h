// G.711 mu-law compression of the host's PCM samples, the inverse of the module's expansion, over
// the core's one compressor (core/G711Tables.h) and its vector kernels: the writer of mu-law files
// uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioprocs::app {

// The mu-law code of a 16-bit linear sample: bias 0x84, clip at 32635, segment and four mantissa
// bits, all bits inverted. The module's expansion gives back the middle of the code's step.
std::uint8_t encodeMuLaw(std::int16_t sample);

// In place: count 16-bit little-endian samples become count codes at the start of bytes.
void compressToMuLaw16(std::uint8_t* bytes, std::size_t count);
// In place: count 8-bit unsigned samples become count codes.
void compressToMuLaw8(std::uint8_t* bytes, std::size_t count);

}  // namespace audioprocs::app

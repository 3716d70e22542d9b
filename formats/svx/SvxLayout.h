// The layout of IFF 8SVX and 16SV files, written once for the module's handler, the library's codec
// and the describer: the form types, the chunk IDs and the fields of VHDR and CHAN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/IffLayout.h"

namespace audioprocs::svx {

inline constexpr char Type8svx[5] = "8SVX";
inline constexpr char Type16sv[5] = "16SV";

inline constexpr char IdVhdr[5] = "VHDR";
inline constexpr char IdBody[5] = "BODY";
inline constexpr char IdChan[5] = "CHAN";

// VHDR: the three sample counts (one-shot, repeat, per cycle), the rate, the octave count, the
// compression code and the volume (16.16 fixed point).
inline constexpr std::size_t VhdrOneShot = 0;
inline constexpr std::size_t VhdrRepeat = 4;
inline constexpr std::size_t VhdrPerCycle = 8;
inline constexpr std::size_t VhdrSamplesPerSec = 12;
inline constexpr std::size_t VhdrOctaves = 14;
inline constexpr std::size_t VhdrCompression = 15;
inline constexpr std::size_t VhdrVolume = 16;
inline constexpr std::uint32_t VhdrBodySize = 20;

// Compression codes: plain signed samples, Fibonacci-delta, exponential-delta.
inline constexpr std::uint8_t CompressionNone = 0;
inline constexpr std::uint8_t CompressionFibonacci = 1;
inline constexpr std::uint8_t CompressionExponential = 2;

// A CHAN chunk's body is one 32-bit word naming the channels that BODY holds: 2 the right, 4 the
// left, 6 both, the left channel's samples first and then the right's.
inline constexpr std::uint32_t ChanBodySize = 4;
inline constexpr std::uint32_t ChanStereo = 6;

// The largest rate VHDR's 16-bit field holds.
inline constexpr std::uint32_t LargestRate = 0xFFFF;

}  // namespace audioprocs::svx

// The conversions that read and write apply to sample bytes, as bits of convFlags.
#pragma once

#include <cstdint>

namespace audioprocs {

inline constexpr std::uint32_t ConvSignFlip = 0x01;  // invert bit 7 of every byte
inline constexpr std::uint32_t ConvByteSwap = 0x02;  // swap each 16-bit pair (without ConvSignFlip)
inline constexpr std::uint32_t ConvMuLaw = 0x08;     // read only: expand through MuLawTable
inline constexpr std::uint32_t ConvALaw =
    0x10;  // read only: expand through ALawTable (no ConvMuLaw)

}  // namespace audioprocs

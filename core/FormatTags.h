// Sample encodings named by the audio header's formatTag.
#pragma once

#include <cstdint>

namespace audioprocs {

inline constexpr std::uint16_t FormatPcm = 0x0001;    // host form: 8-bit unsigned, 16-bit signed LE
inline constexpr std::uint16_t FormatMuLaw = 0x0101;  // 8-bit G.711 mu-law
inline constexpr std::uint16_t FormatALaw = 0x0102;   // 8-bit G.711 A-law

// Media type of every audio header the readers produce.
inline constexpr std::uint32_t MediaTypeAudio = 2;

}  // namespace audioprocs

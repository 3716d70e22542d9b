// The rows of the RIFF WAVE family, the library's alone: WAV, and RF64 with its 64-bit sizes.
#pragma once

#include "audioprocs/Formats.h"

namespace audioprocs {
namespace codec {
// Declares the codecs and the describer that the two constant format rows point to. The rows hold
// only addresses, so these objects can be defined in other source files while the rows stay
// constexpr.
extern const Codec WavCodec;
extern const Codec Rf64Codec;
}  // namespace codec
namespace describe {
extern const Describer WavDescriber;
}

namespace wav {

inline constexpr std::uint32_t Encodings = EncodingsLinear | EncodingsFloat | EncodingsG711 |
                                           EncodingImaAdpcm | EncodingMsAdpcm | EncodingG721 |
                                           EncodingGsm;

// Stands before the WAV row, which takes its address. It names no describer of its own:
// WavDescriber also claims files that start with RF64.
inline constexpr FormatDescriptor FormatRf64 = {
    .name = "rf64",
    .label = "RF64",
    .description = "RF64, a WAV with 64-bit sizes",
    .fileExtension = ".rf64",
    .extensions = {".rf64", nullptr, nullptr},
    .encodings = Encodings,
    .reads = Encodings,
    .wideSizes = true,
    .codec = &codec::Rf64Codec,
    .major = "RF64",
    .majorDescription = "RF64 (RIFF 64)",
};

// widensTo links to the row with wideSizes set, the form whose sizes go beyond 32 bits.
inline constexpr FormatDescriptor FormatWav = {
    .name = "wav",
    .label = "WAV",
    .description = "RIFF WAVE",
    .fileExtension = ".wav",
    .extensions = {".wav", nullptr, nullptr},
    .encodings = Encodings,
    .reads = Encodings,
    .interchange = true,
    .widensTo = &FormatRf64,
    .codec = &codec::WavCodec,
    .describer = &describe::WavDescriber,
    .major = "WAV",
    .majorDescription = "WAV (Microsoft)",
};

}  // namespace wav
}  // namespace audioprocs

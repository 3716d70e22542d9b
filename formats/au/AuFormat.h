// The row of SND/AU, which the module reads.
#pragma once

#include "audioprocs/Formats.h"

namespace audioprocs {
namespace codec {
// Declared ahead of the row because Format stores its address, while AuCodec's own format field
// points back at Format; only addresses are taken, so neither needs the other initialised first.
extern const Codec AuCodec;
}
namespace describe {
extern const Describer AuDescriber;
}

namespace au {

inline constexpr ModuleEntry Entry = {
    .entryName = "SNDIOProc",
    .writeSwitch = "ENABLEAUWRITE",
    .fourCC = fourCCOf("SND "),
    .handler = {.firstId = 1303,
                .secondId = 1302,
                .value1 = 2,
                .value2 = 2,
                .capabilities = 0x43,
                .extension = "SND"},
};

// The module's encodings are narrower than what the codec reads: a 24-bit or A-law file parses in
// AuCodec, yet AuDescriber refuses it for the handler. Keep moduleEncodings in step with
// auEncodingRead, which accepts encoding words 1 to 3.
inline constexpr FormatDescriptor Format = withModuleEntry(
    {
        .name = "au",
        .label = "AU",
        .description = "SND/AU audio",
        .fileExtension = ".au",
        .extensions = {".au", ".snd", nullptr},
        .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingsG72x,
        .reads = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingsG72x,
        .moduleEncodings = EncodingPcm8 | EncodingPcm16 | EncodingMuLaw,
        .moduleWrites = EncodingPcm8 | EncodingPcm16 | EncodingMuLaw,
        .maxChannels = 0,
        .codec = &codec::AuCodec,
        .describer = &describe::AuDescriber,
        .major = "AU",
        .majorDescription = "AU (Sun/NeXT)",
    },
    Entry);

}  // namespace au
}  // namespace audioprocs

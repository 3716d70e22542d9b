// The rows of the AIFF family: AIFF, which the module reads, and AIFF-C, the library's alone.
#pragma once

#include "audioprocs/Formats.h"

namespace audioprocs {
namespace codec {
// Constant tables that describe the two formats and tie each to its codec and describer.
// FormatAiff is its own descriptor combined with the module's Entry, while FormatAifc has no entry
// and points to FormatAiff as its module family. The codecs and describers are declared ahead of
// the tables, which take only their addresses and so can stay constexpr.
extern const Codec AiffCodec;
extern const Codec AifcCodec;
}  // namespace codec
namespace describe {
extern const Describer AiffDescriber;
extern const Describer AifcDescriber;
}  // namespace describe

namespace aiff {

inline constexpr ModuleEntry Entry = {
    .entryName = "AIFFIOProc",
    .writeSwitch = "ENABLEAIFFWRITE",
    .fourCC = fourCCOf("AIFF"),
    .handler = {.firstId = 1301,
                .secondId = 1300,
                .value1 = 2,
                .value2 = 2,
                .capabilities = 0x43,
                .extension = "AIF"},
};

// The module's encodings mirror AiffHandler: it reads 8- and 16-bit samples, but its writer
// refuses 16-bit headers and declares 8-bit data. Widening either set needs a matching change
// there.
inline constexpr FormatDescriptor FormatAiff = withModuleEntry(
    {
        .name = "aiff",
        .label = "AIFF",
        .description = "Audio Interchange File Format",
        .fileExtension = ".aiff",
        .extensions = {".aiff", ".aif", nullptr},
        .encodings = EncodingsLinear,
        .reads = EncodingsLinear,
        .moduleEncodings = EncodingPcm8 | EncodingPcm16,
        .moduleWrites = EncodingPcm8,
        .maxChannels = 0,
        .eitherByteOrder = true,
        .codec = &codec::AiffCodec,
        .describer = &describe::AiffDescriber,
        .major = "AIFF",
        .majorDescription = "AIFF (Apple/SGI)",
    },
    Entry);

// No module encodings are set here, in keeping with AifcDescriber, which gives a reason for
// refusal.
inline constexpr FormatDescriptor FormatAifc = {
    .name = "aifc",
    .label = "AIFF-C",
    .description = "AIFF-C, compressed or not",
    .fileExtension = ".aifc",
    .extensions = {".aifc", nullptr, nullptr},
    .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingIma4 | EncodingGsm,
    .reads = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingIma4 | EncodingGsm,
    .eitherByteOrder = true,
    .moduleFamily = &FormatAiff,
    .codec = &codec::AifcCodec,
    .describer = &describe::AifcDescriber,
    .major = "AIFF",
    .majorDescription = "AIFF (Apple/SGI)",
};

}  // namespace aiff
}  // namespace audioprocs

// The rows of the IFF voice family: 8SVX, which the module reads, and 16SV, the library's alone.
#pragma once

#include "audioprocs/Formats.h"

namespace audioprocs {
namespace codec {
// Ties the IFF voice formats to their codecs, their describer and the module's entry. The tables
// are compile-time constants that hold only the addresses of objects declared here. Format8svx is
// built from Entry, and Format16sv points back to Format8svx as its module family, so the three
// must stay in this order.
extern const Codec SvxCodec;
extern const Codec Svx16Codec;
}  // namespace codec
namespace describe {
// The extern matters: a namespace-scope const is otherwise local to its source file, and the
// address taken below wouldn't link.
extern const Describer SvxDescriber;
}

namespace svx {

// Must stay constexpr, as its fourCC is a template argument in SvxModule.h.
inline constexpr ModuleEntry Entry = {
    .entryName = "IFFIOProc",
    .writeSwitch = "ENABLEIFFWRITE",
    .fourCC = fourCCOf("IFF "),
    .handler = {.firstId = 1305,
                .secondId = 1304,
                .value1 = 2,
                .value2 = 2,
                .capabilities = 0x43,
                .extension = "IFF"},
};

// Two channels overall but one for the module, which matches the describer's refusal of stereo.
inline constexpr FormatDescriptor Format8svx = withModuleEntry(
    {
        .name = "8svx",
        .label = "8SVX",
        .description = "IFF 8SVX sampled voice",
        .fileExtension = ".8svx",
        .extensions = {".8svx", ".svx", ".iff"},
        .encodings = EncodingPcm8,
        .reads = EncodingPcm8,
        .moduleEncodings = EncodingPcm8,
        .moduleWrites = EncodingPcm8,
        .maxChannels = 2,
        .moduleMaxChannels = 1,
        .maxSampleRate = 0xFFFF,
        .codec = &codec::SvxCodec,
        .describer = &describe::SvxDescriber,
        .major = "SVX",
        .majorDescription = "IFF (Amiga IFF/SVX8/SV16)",
    },
    Entry);

inline constexpr FormatDescriptor Format16sv = {
    .name = "16sv",
    .label = "16SV",
    .description = "IFF 16SV sampled voice, 16-bit",
    .fileExtension = ".16sv",
    .extensions = {".16sv", nullptr, nullptr},
    .encodings = EncodingPcm16,
    .reads = EncodingPcm16,
    .maxChannels = 2,
    .maxSampleRate = 0xFFFF,
    .moduleFamily = &Format8svx,
    .codec = &codec::Svx16Codec,
    .major = "SVX",
    .majorDescription = "IFF (Amiga IFF/SVX8/SV16)",
};

}  // namespace svx
}  // namespace audioprocs

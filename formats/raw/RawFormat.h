// The row of headerless samples, the library's alone.
#pragma once

#include "audioprocs/Formats.h"

namespace audioprocs {
namespace codec {
// Gives headerless samples their constant row in the format list, tied by address to a codec that
// is only declared here.
extern const Codec RawCodec;
}

namespace raw {

// With entryName and moduleFamily left empty, moduleSees() is false; both encoding masks omit
// ADPCM, which rawSampleLayout refuses.
inline constexpr FormatDescriptor Format = {
    .name = "raw",
    .label = "raw",
    .description = "headerless samples",
    .fileExtension = ".raw",
    .extensions = {".raw", nullptr, nullptr},
    .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711,
    .reads = EncodingsLinear | EncodingsFloat | EncodingsG711,
    .eitherByteOrder = true,
    .headerless = true,
    .defaultLittleEndian = true,
    .codec = &codec::RawCodec,
    .major = "RAW",
    .majorDescription = "RAW (header-less)",
};

}  // namespace raw
}  // namespace audioprocs

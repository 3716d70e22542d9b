// The IFF container that AIFF and 8SVX share: "FORM", a big-endian size, the form type, then chunks
// of a four-byte ID and a big-endian size each, a pad byte after an odd body.
#pragma once

#include <cstddef>

namespace audioprocs::iff {

inline constexpr char IdForm[5] = "FORM";

inline constexpr std::size_t OffsetFormId = 0;
inline constexpr std::size_t OffsetFormSize = 4;
inline constexpr std::size_t OffsetFormType = 8;
// The first chunk header follows the form type.
inline constexpr std::size_t FormPrefixSize = 12;
inline constexpr std::size_t ChunkHeaderSize = 8;

}  // namespace audioprocs::iff

// The layout of AIFF and AIFF-C files, written once for the module's handler, the library's codec
// and the describer: the form types, the chunk IDs and the fields of COMM and SSND.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/IffLayout.h"

namespace audioprocs::aiff {

inline constexpr char TypeAiff[5] = "AIFF";
inline constexpr char TypeAifc[5] = "AIFC";

inline constexpr char IdComm[5] = "COMM";
inline constexpr char IdSsnd[5] = "SSND";
inline constexpr char IdFver[5] = "FVER";

// COMM: numChannels, numSampleFrames, sampleSize, the 80-bit sampleRate; AIFF-C adds the
// compression type and its name, a pascal string.
inline constexpr std::size_t CommNumChannels = 0;
inline constexpr std::size_t CommNumSampleFrames = 2;
inline constexpr std::size_t CommSampleSize = 6;
inline constexpr std::size_t CommSampleRate = 8;
inline constexpr std::size_t CommCompressionType = 18;
inline constexpr std::uint32_t CommFieldsSize = 18;
inline constexpr std::uint32_t CommCompressionSize = 22;
inline constexpr std::size_t ExtendedSize = 10;

// SSND: offset (bytes of padding before the first sample byte) and blockSize, then the samples.
inline constexpr std::size_t SsndOffset = 0;
inline constexpr std::size_t SsndBlockSize = 4;
inline constexpr std::uint32_t SsndFieldsSize = 8;

// FVER: the one AIFF-C version there is (its timestamp, May 23 1990).
inline constexpr std::uint32_t AifcVersion1 = 0xA2805140;
inline constexpr std::uint32_t FverBodySize = 4;

}  // namespace audioprocs::aiff

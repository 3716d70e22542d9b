// The layout of SND/AU files, written once for the module's handler, the library's codec and the
// describer: the magic, six 32-bit header words, the encoding numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioprocs::au {

// ".snd" big-endian (letters in any case), its mirror "dns." little-endian.
inline constexpr char Magic[5] = ".snd";
inline constexpr char MagicLittle[5] = "dns.";

inline constexpr std::size_t OffsetMagic = 0;
inline constexpr std::size_t OffsetDataOffset = 4;
inline constexpr std::size_t OffsetDataSize = 8;
inline constexpr std::size_t OffsetEncoding = 12;
inline constexpr std::size_t OffsetSampleRate = 16;
inline constexpr std::size_t OffsetChannels = 20;
inline constexpr std::size_t OffsetTrailing = 24;
// The six words: the smallest data offset a header can name. Writers add annotation bytes after
// them (at least four, which every reader takes as a whole header).
inline constexpr std::size_t HeaderWordsSize = 24;
// The header with its four-byte annotation, as written and as the module's handler reads it.
inline constexpr std::size_t HeaderSize = 28;

// The data-size word's "not known when the header was written".
inline constexpr std::uint32_t SizeUnknown = 0xFFFFFFFF;

// Encoding numbers.
enum Encoding : std::uint32_t {
  EncodingMuLaw = 1,
  EncodingLinear8 = 2,
  EncodingLinear16 = 3,
  EncodingLinear24 = 4,
  EncodingLinear32 = 5,
  EncodingFloat = 6,
  EncodingDouble = 7,
  EncodingG721 = 23,
  EncodingG722 = 24,
  EncodingG723_24 = 25,
  EncodingG723_40 = 26,
  EncodingALaw = 27,
};

}  // namespace audioprocs::au

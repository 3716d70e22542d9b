// The 40-byte audio header that the host and the handlers exchange.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace audioprocs {

// Every field in the host's byte order, little-endian, with no padding.
struct AudioHeader {
  std::uint32_t headerLength;  // 40 from every reader
  std::uint32_t contentType;   // carried through, never set
  std::uint32_t mediaType;     // 2 from every reader
  std::uint16_t formatTag;     // FormatPcm, FormatMuLaw, FormatALaw
  std::uint16_t channels;
  std::uint32_t samplesPerSec;   // sample frames per second
  std::uint32_t avgBytesPerSec;  // recomputed by getHeader in the copy it hands out
  std::uint16_t blockAlign;
  std::uint16_t bitsPerSample;
  std::uint32_t reserved1;   // carried through, never set
  std::uint32_t dataLength;  // bytes of sample data
  std::uint32_t reserved2;   // carried through, never set
};

static_assert(std::endian::native == std::endian::little,
              "the audio header is exchanged in the host's little-endian order");
static_assert(std::is_trivially_copyable_v<AudioHeader> && std::is_standard_layout_v<AudioHeader>);
static_assert(sizeof(AudioHeader) == 40);
static_assert(offsetof(AudioHeader, headerLength) == 0);
static_assert(offsetof(AudioHeader, contentType) == 4);
static_assert(offsetof(AudioHeader, mediaType) == 8);
static_assert(offsetof(AudioHeader, formatTag) == 12);
static_assert(offsetof(AudioHeader, channels) == 14);
static_assert(offsetof(AudioHeader, samplesPerSec) == 16);
static_assert(offsetof(AudioHeader, avgBytesPerSec) == 20);
static_assert(offsetof(AudioHeader, blockAlign) == 24);
static_assert(offsetof(AudioHeader, bitsPerSample) == 26);
static_assert(offsetof(AudioHeader, reserved1) == 28);
static_assert(offsetof(AudioHeader, dataLength) == 32);
static_assert(offsetof(AudioHeader, reserved2) == 36);

inline constexpr std::int32_t AudioHeaderSize = static_cast<std::int32_t>(sizeof(AudioHeader));

}  // namespace audioprocs

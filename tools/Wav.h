// The small WAV reader and writer of the tool: PCM only, 8-bit unsigned or 16-bit signed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace audioprocs::tool {

// Linear PCM in the host's form: 8-bit unsigned, 16-bit signed little-endian, interleaved.
struct PcmFormat {
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint16_t bitsPerSample = 0;

  std::uint32_t bytesPerFrame() const { return std::uint32_t{channels} * (bitsPerSample / 8u); }
};

// What the header of a WAV file says, read up to the first byte of its data chunk.
struct WavInput {
  PcmFormat format;
  std::uint32_t dataLength = 0;  // the data chunk's size
  bool lengthUnknown = false;    // size 0xFFFFFFFF: a stream whose writer could not go back
};

// A reading file descriptor, positioned at the start of a WAV file. The walk reads the chunk
// headers, skips (by seeking, or by reading when the descriptor cannot seek) what it does not
// use and stops with the descriptor at the first data byte. On failure, error says why, in words
// for a person.
std::optional<WavInput> readWavHeader(int fd, std::string& error);

// The 44-byte header of a canonical PCM WAV file with dataLength bytes of samples. The RIFF size
// counts the pad byte that follows odd-sized data.
inline constexpr std::size_t WavHeaderSize = 44;
std::array<std::uint8_t, WavHeaderSize> makeWavHeader(const PcmFormat& format,
                                                      std::uint32_t dataLength);

}  // namespace audioprocs::tool

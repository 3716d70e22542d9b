// The WAV reader of the application library: PCM only, 8-bit unsigned or 16-bit signed. The
// writer's canonical header is makeWavHeader in audioprocs/AudioStream.h.
#pragma once

#include <cstdint>

#include "audioprocs/Result.h"
#include "app/ByteSource.h"

namespace audioprocs::app {

// What the header of a WAV file says, read up to the first byte of its data chunk.
struct WavLayout {
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint32_t dataLength = 0;  // the data chunk's size
  bool lengthUnknown = false;    // size 0xFFFFFFFF: a stream whose writer could not go back

  std::uint32_t bytesPerFrame() const { return std::uint32_t{channels} * (bitsPerSample / 8u); }
};

// Walks the chunk headers from the start of a WAV file, skips (by seeking, or by reading when the
// source cannot seek) what it does not use and stops with the source at the first data byte. A
// failure says why, in words for a person.
Result<WavLayout> readWavHeader(ByteSource& source);

// Whether bytes begin as a WAV file does ("RIFF", a size, "WAVE").
bool looksLikeWav(const std::uint8_t* bytes, std::size_t size);

}  // namespace audioprocs::app

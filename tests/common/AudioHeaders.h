// The one builder of 40-byte audio header records in the tests: name the fields a case is about;
// the rest are those of a record as a reader hands it out (length 40, audio, PCM), or zero.
#pragma once

#include <cstdint>

#include "core/AudioHeader.h"
#include "core/FormatTags.h"

namespace audioprocs::testfiles {

struct HeaderFields {
  std::uint32_t headerLength = AudioHeaderSize;
  std::uint32_t mediaType = MediaTypeAudio;
  std::uint16_t formatTag = FormatPcm;
  std::uint16_t channels = 1;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 8;
  std::uint32_t dataLength = 0;
};

inline AudioHeader audioHeader(const HeaderFields& fields) {
  AudioHeader header{};
  header.headerLength = fields.headerLength;
  header.mediaType = fields.mediaType;
  header.formatTag = fields.formatTag;
  header.channels = fields.channels;
  header.samplesPerSec = fields.samplesPerSec;
  header.avgBytesPerSec = fields.avgBytesPerSec;
  header.blockAlign = fields.blockAlign;
  header.bitsPerSample = fields.bitsPerSample;
  header.dataLength = fields.dataLength;
  return header;
}

}  // namespace audioprocs::testfiles

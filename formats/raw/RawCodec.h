// Headerless samples: the layout is given by the caller, never found in the file.
#pragma once

#include <cstdint>

#include "formats/Codec.h"

namespace audioprocs::codec {

// The samples of a raw file as a caller names them.
struct RawLayout {
  Encoding encoding = Encoding::Pcm16;
  std::uint16_t channels = 1;
  bool littleEndian = true;  // of samples wider than a byte
  // pcm8 is unsigned (offset binary) as the host stores 8-bit samples; set for signed bytes.
  bool signedPcm8 = false;
};

// The sample layout of raw samples of every stateless encoding in either byte order; a failure
// for an encoding that needs state (ADPCM) or for no channels.
Result<SampleLayout> rawSampleLayout(const RawLayout& raw);

}  // namespace audioprocs::codec

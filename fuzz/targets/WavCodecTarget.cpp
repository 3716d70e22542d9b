// The library's WAV codec over any bytes.
#include "CodecRead.h"
#include "FuzzTargets.h"
#include "formats/Codecs.h"

namespace audioprocs::robust {

int fuzzWavCodec(const std::uint8_t* data, std::size_t size) {
  return fuzzCodecRead(codec::WavCodec, data, size);
}

}  // namespace audioprocs::robust

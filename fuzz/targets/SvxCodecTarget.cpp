// The library's IFF voice codecs over any bytes: the 8SVX row, then the 16SV row.
#include "CodecRead.h"
#include "FuzzTargets.h"
#include "formats/Codecs.h"

namespace audioprocs::robust {

int fuzzSvxCodec(const std::uint8_t* data, std::size_t size) {
  fuzzCodecRead(codec::SvxCodec, data, size);
  return fuzzCodecRead(codec::Svx16Codec, data, size);
}

}  // namespace audioprocs::robust

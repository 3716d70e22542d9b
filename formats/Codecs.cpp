// The codec of each row of the format table.
#include "formats/Codecs.h"

#include <array>
#include <string_view>

namespace audioprocs::codec {

namespace {

constexpr std::array<const Codec*, Formats.size()> Table = {
    &SvxCodec, &AuCodec, &AiffCodec, &WavCodec, &RawCodec, &AifcCodec, &Svx16Codec};

}  // namespace

const Codec* codecFor(const FormatDescriptor& format) {
  const std::size_t row = formatIndex(format);
  if (row >= Table.size()) return nullptr;
  const Codec* codec = Table[row];
  return codec && codec->format == &format ? codec : nullptr;
}

}  // namespace audioprocs::codec

// The codec of each row of the format table.
#include "formats/Codecs.h"

#include <array>
#include <string_view>

namespace audioprocs::codec {

namespace {

constexpr std::array<const Codec*, Formats.size()> Table = {
    &SvxCodec, &AuCodec, &AiffCodec, &WavCodec, &RawCodec, &AifcCodec, &Svx16Codec, &Rf64Codec};

}  // namespace

const Codec* codecFor(const FormatDescriptor& format) {
  // By the row's name: a library and a program that links it may each hold a copy of the table,
  // so a row handed over from the other copy is not one of this copy's by address.
  for (const Codec* codec : Table)
    if (codec && codec->format && std::string_view(codec->format->name) == format.name)
      return codec;
  return nullptr;
}

}  // namespace audioprocs::codec

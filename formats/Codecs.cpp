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

const Codec* codecByContent(std::span<const std::uint8_t> head, std::string_view path,
                            bool skipModuleFormats) {
  const Codec* best = nullptr;
  int bestScore = 0;
  for (const FormatDescriptor& format : Formats) {
    if (skipModuleFormats && format.moduleSees()) continue;
    const Codec* candidate = codecFor(format);
    if (!candidate || !candidate->probe || !candidate->parse) continue;
    const int score = candidate->probe(head, path);
    if (score > bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace audioprocs::codec

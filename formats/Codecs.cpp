// Finding a row's codec, and the codec surest of a file's first bytes.
#include "formats/Codecs.h"

#include <array>
#include <string_view>

namespace audioprocs::codec {

const Codec* codecFor(const FormatDescriptor& format) {
  return format.codec;
}

const Codec* codecByContent(std::span<const std::uint8_t> head, std::string_view path,
                            bool skipModuleFormats) {
  const Codec* best = nullptr;
  int bestScore = 0;
  for (const FormatDescriptor& format : Formats) {
    if (skipModuleFormats && format.moduleSees()) continue;
    const Codec* candidate = format.codec;
    // Rows without a parser are passed over before scoring, so parse can be called on a non-null
    // result without another test.
    if (!candidate || !candidate->probe || !candidate->parse) continue;
    const int score = candidate->probe(head, path);
    // Strictly greater, so a score of 0 never wins and equal scores keep the earlier row of
    // Formats: after a 60, another 60 changes nothing.
    if (score > bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace audioprocs::codec

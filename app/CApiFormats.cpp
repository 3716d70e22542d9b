// The C API's names of formats and encodings as the sound-file libraries of C and Python give
// them: each row's major format, and the subtype each encoding is there.
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "audioprocs/AudioStream.h"
#include "audioprocs/audioprocs.h"
#include "formats/Codec.h"

using namespace audioprocs;
using namespace audioprocs::app;

namespace {

struct Subtype {
  const char* name;
  const char* description;
};

// In the order they are listed; 8-bit linear samples are signed or unsigned as the format
// stores them.
constexpr std::array<Subtype, 15> Subtypes = {{
    {"PCM_S8", "Signed 8 bit PCM"},
    {"PCM_16", "Signed 16 bit PCM"},
    {"PCM_24", "Signed 24 bit PCM"},
    {"PCM_32", "Signed 32 bit PCM"},
    {"PCM_U8", "Unsigned 8 bit PCM"},
    {"FLOAT", "32 bit float"},
    {"DOUBLE", "64 bit float"},
    {"ULAW", "U-Law"},
    {"ALAW", "A-Law"},
    {"IMA_ADPCM", "IMA ADPCM"},
    {"MS_ADPCM", "Microsoft ADPCM"},
    {"GSM610", "GSM 6.10"},
    {"G721_32", "32kbs G721 ADPCM"},
    {"G723_24", "24kbs G723 ADPCM"},
    {"G723_40", "40kbs G723 ADPCM"},
}};

// The subtype of each encoding but 8-bit linear, in the encodings' order.
constexpr std::array<const char*, EncodingCount> SubtypeOfEncoding = {
    nullptr,     "PCM_16",  "ULAW",    "PCM_24",  "PCM_32",    "FLOAT",    "DOUBLE", "ALAW",
    "IMA_ADPCM", "G721_32", "G723_24", "G723_40", "IMA_ADPCM", "MS_ADPCM", "GSM610"};

const FormatDescriptor* rowAt(int index) {
  if (index < 0 || index >= ap_format_count()) return nullptr;
  return &Formats[static_cast<std::size_t>(index)];
}

// Whether the 8-bit linear samples the row writes are unsigned (offset binary).
bool unsigned8(const FormatDescriptor& format) {
  if (!format.codec || !format.codec->layoutFor) return false;
  Result<codec::SampleLayout> layout = format.codec->layoutFor(Encoding::Pcm8, 1, false);
  return layout && layout->unsignedPcm;
}

}  // namespace

extern "C" {

const char* ap_format_major(int index) {
  const FormatDescriptor* format = rowAt(index);
  return format ? format->major : nullptr;
}

const char* ap_format_major_description(int index) {
  const FormatDescriptor* format = rowAt(index);
  return format ? format->majorDescription : nullptr;
}

const char* ap_format_subtype(int index, const char* encoding) {
  const FormatDescriptor* format = rowAt(index);
  if (!format || !encoding) return nullptr;
  const std::optional<Encoding> known = encodingByName(encoding);
  if (!known) return nullptr;
  if (*known == Encoding::Pcm8) return unsigned8(*format) ? "PCM_U8" : "PCM_S8";
  return SubtypeOfEncoding[static_cast<std::size_t>(*known)];
}

const char* ap_subtype_name(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Subtypes.size()) return nullptr;
  return Subtypes[static_cast<std::size_t>(index)].name;
}

const char* ap_subtype_description(const char* subtype) {
  if (!subtype) return nullptr;
  for (const Subtype& known : Subtypes)
    if (std::strcmp(known.name, subtype) == 0) return known.description;
  return nullptr;
}

}  // extern "C"

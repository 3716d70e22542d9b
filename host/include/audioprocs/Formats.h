// The file formats, one row each: the three that the handler module reads and writes through its
// entry points, and those only the application library reads and writes (WAV, raw samples, and
// the AIFF-C and 16SV variants of the module's families). Everything that lists, names or looks up
// a format iterates this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace audioprocs {

// A four-character code as the host makes it: first character in the lowest byte.
constexpr std::uint32_t fourCCOf(const char (&text)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(text[0])} |
         (std::uint32_t{static_cast<std::uint8_t>(text[1])} << 8) |
         (std::uint32_t{static_cast<std::uint8_t>(text[2])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(text[3])} << 24);
}

// Sample encodings, by the names the tool, JSON and the C API give them.
enum class Encoding : std::uint8_t {
  Pcm8,      // 8-bit linear: signed in AIFF, AU and 8SVX, unsigned in WAV and AIFF-C 'raw '
  Pcm16,     // 16-bit signed linear
  MuLaw,     // G.711 mu-law, 8 bits a sample
  Pcm24,     // 24-bit signed linear
  Pcm32,     // 32-bit signed linear
  Float32,   // IEEE 754 single
  Float64,   // IEEE 754 double
  ALaw,      // G.711 A-law, 8 bits a sample
  Ima4,      // IMA ADPCM, 4 bits a sample
  G721,      // G.721 ADPCM, 4 bits a sample
  G723_24,   // G.723 ADPCM, 3 bits a sample
  G723_40,   // G.723 ADPCM, 5 bits a sample
  ImaAdpcm,  // IMA ADPCM in WAV's blocks, 4 bits a sample
  MsAdpcm,   // Microsoft ADPCM, 4 bits a sample
  Gsm,       // GSM 06.10 full rate, 160 samples in 33 bytes
};
inline constexpr std::size_t EncodingCount = 15;

inline constexpr std::array<const char*, EncodingCount> EncodingNames = {
    "pcm8", "pcm16", "mulaw",   "pcm24",   "pcm32",     "float32",  "float64", "alaw",
    "ima4", "g721",  "g723_24", "g723_40", "ima_adpcm", "ms_adpcm", "gsm"};

// The encodings in the order a person reads a list of them: linear, float, companded, ADPCM.
inline constexpr std::array<Encoding, EncodingCount> EncodingListOrder = {
    Encoding::Pcm8,    Encoding::Pcm16, Encoding::Pcm24,   Encoding::Pcm32,   Encoding::Float32,
    Encoding::Float64, Encoding::MuLaw, Encoding::ALaw,    Encoding::Ima4,    Encoding::ImaAdpcm,
    Encoding::MsAdpcm, Encoding::G721,  Encoding::G723_24, Encoding::G723_40, Encoding::Gsm};

constexpr const char* encodingName(Encoding encoding) {
  return EncodingNames[static_cast<std::size_t>(encoding)];
}

// Sets of encodings, one bit each.
enum SampleEncoding : std::uint32_t {
  EncodingPcm8 = 1u << 0,
  EncodingPcm16 = 1u << 1,
  EncodingMuLaw = 1u << 2,
  EncodingPcm24 = 1u << 3,
  EncodingPcm32 = 1u << 4,
  EncodingFloat32 = 1u << 5,
  EncodingFloat64 = 1u << 6,
  EncodingALaw = 1u << 7,
  EncodingIma4 = 1u << 8,
  EncodingG721 = 1u << 9,
  EncodingG723_24 = 1u << 10,
  EncodingG723_40 = 1u << 11,
  EncodingImaAdpcm = 1u << 12,
  EncodingMsAdpcm = 1u << 13,
  EncodingGsm = 1u << 14,
};
constexpr std::uint32_t encodingBit(Encoding encoding) {
  return 1u << static_cast<unsigned>(encoding);
}
inline constexpr std::uint32_t EncodingsLinear =
    EncodingPcm8 | EncodingPcm16 | EncodingPcm24 | EncodingPcm32;
inline constexpr std::uint32_t EncodingsFloat = EncodingFloat32 | EncodingFloat64;
inline constexpr std::uint32_t EncodingsG711 = EncodingMuLaw | EncodingALaw;
inline constexpr std::uint32_t EncodingsG72x = EncodingG721 | EncodingG723_24 | EncodingG723_40;

// Bits of precision a sample of the encoding carries once decoded: what a writer must keep.
constexpr unsigned precisionBits(Encoding encoding) {
  switch (encoding) {
    case Encoding::Pcm8:
      return 8;
    case Encoding::Pcm24:
      return 24;
    case Encoding::Pcm32:
      return 32;
    case Encoding::Float32:
      return 24;
    case Encoding::Float64:
      return 53;
    default:
      return 16;  // 16-bit linear, and G.711 and ADPCM, which expand to 16 bits
  }
}
constexpr bool isFloat(Encoding encoding) {
  return encoding == Encoding::Float32 || encoding == Encoding::Float64;
}

// The handler object's construction values: what the framework answers for it, and what it may do.
struct HandlerValues {
  std::uint32_t firstId = 0;
  std::uint32_t secondId = 0;
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
  std::uint32_t capabilities = 0;  // the flags createInstance passes; entry points may clear write
  const char* extension = "";      // three letters, no dot, static text
};

struct FormatDescriptor {
  const char* name = "";           // on the command line, in JSON, in the C and Python APIs: "aiff"
  const char* label = "";          // in messages: "AIFF"
  const char* description = "";    // one line for listings
  const char* fileExtension = "";  // the usual one for new files: ".aiff"
  std::array<const char*, 3> extensions = {};  // all that name the format; unused slots null
  std::uint32_t encodings = 0;                 // what the library writes (SampleEncoding bits)
  std::uint32_t reads = 0;                     // what the library reads
  std::uint32_t moduleEncodings = 0;    // what the module's handler reads (in the host's form)
  std::uint32_t moduleWrites = 0;       // what it writes
  std::uint16_t maxChannels = 0;        // 0: any number
  std::uint16_t moduleMaxChannels = 0;  // what the module's handler writes; 0: any number
  std::uint32_t maxSampleRate = 0;      // the largest rate its header holds; 0: any of 32 bits
  bool eitherByteOrder = false;         // the library writes its wide samples in either order
  // Module formats only (empty for the application's own):
  const char* entryName = "";    // the exported entry point
  const char* writeSwitch = "";  // the environment variable that enables writing
  std::uint32_t fourCC = 0;      // the handler's four-character code
  HandlerValues handler{};
  // A variant of a module format that its handler refuses (AIFF-C of AIFF): the name of that
  // format's row, whose handler gives the host's view of such files too.
  const char* moduleFamily = "";
  // Samples without a header, known by no content: a file is of the row only when it says so.
  bool headerless = false;

  constexpr bool inModule() const { return entryName[0] != '\0'; }
  // The module's handler is the host's view of files of the row.
  constexpr bool moduleSees() const { return inModule() || moduleFamily[0] != '\0'; }
};

// Module formats first, in the order of the module's export ordinals: the host asks their handlers
// in this order whether they recognise a file.
inline constexpr std::array<FormatDescriptor, 8> Formats = {{
    {
        .name = "8svx",
        .label = "8SVX",
        .description = "IFF 8SVX sampled voice",
        .fileExtension = ".8svx",
        .extensions = {".8svx", ".svx", ".iff"},
        .encodings = EncodingPcm8,
        .reads = EncodingPcm8,
        .moduleEncodings = EncodingPcm8,
        .moduleWrites = EncodingPcm8,
        .maxChannels = 2,
        .moduleMaxChannels = 1,
        .maxSampleRate = 0xFFFF,
        .entryName = "IFFIOProc",
        .writeSwitch = "ENABLEIFFWRITE",
        .fourCC = fourCCOf("IFF "),
        .handler = {.firstId = 1305,
                    .secondId = 1304,
                    .value1 = 2,
                    .value2 = 2,
                    .capabilities = 0x43,
                    .extension = "IFF"},
    },
    {
        .name = "au",
        .label = "AU",
        .description = "SND/AU audio",
        .fileExtension = ".au",
        .extensions = {".au", ".snd", nullptr},
        .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingsG72x,
        .reads = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingsG72x,
        .moduleEncodings = EncodingPcm8 | EncodingPcm16 | EncodingMuLaw,
        .moduleWrites = EncodingPcm8 | EncodingPcm16 | EncodingMuLaw,
        .maxChannels = 0,
        .entryName = "SNDIOProc",
        .writeSwitch = "ENABLEAUWRITE",
        .fourCC = fourCCOf("SND "),
        .handler = {.firstId = 1303,
                    .secondId = 1302,
                    .value1 = 2,
                    .value2 = 2,
                    .capabilities = 0x43,
                    .extension = "SND"},
    },
    {
        .name = "aiff",
        .label = "AIFF",
        .description = "Audio Interchange File Format",
        .fileExtension = ".aiff",
        .extensions = {".aiff", ".aif", nullptr},
        .encodings = EncodingsLinear,
        .reads = EncodingsLinear,
        .moduleEncodings = EncodingPcm8 | EncodingPcm16,
        .moduleWrites = EncodingPcm8,
        .maxChannels = 0,
        .eitherByteOrder = true,
        .entryName = "AIFFIOProc",
        .writeSwitch = "ENABLEAIFFWRITE",
        .fourCC = fourCCOf("AIFF"),
        .handler = {.firstId = 1301,
                    .secondId = 1300,
                    .value1 = 2,
                    .value2 = 2,
                    .capabilities = 0x43,
                    .extension = "AIF"},
    },
    {
        .name = "wav",
        .label = "WAV",
        .description = "RIFF WAVE",
        .fileExtension = ".wav",
        .extensions = {".wav", nullptr, nullptr},
        .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingImaAdpcm |
                     EncodingMsAdpcm | EncodingG721 | EncodingGsm,
        .reads = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingImaAdpcm |
                 EncodingMsAdpcm | EncodingG721 | EncodingGsm,
    },
    {
        .name = "raw",
        .label = "raw",
        .description = "headerless samples",
        .fileExtension = ".raw",
        .extensions = {".raw", nullptr, nullptr},
        .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711,
        .reads = EncodingsLinear | EncodingsFloat | EncodingsG711,
        .eitherByteOrder = true,
        .headerless = true,
    },
    {
        .name = "aifc",
        .label = "AIFF-C",
        .description = "AIFF-C, compressed or not",
        .fileExtension = ".aifc",
        .extensions = {".aifc", nullptr, nullptr},
        .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingIma4 | EncodingGsm,
        .reads = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingIma4 | EncodingGsm,
        .eitherByteOrder = true,
        .moduleFamily = "aiff",
    },
    {
        .name = "16sv",
        .label = "16SV",
        .description = "IFF 16SV sampled voice, 16-bit",
        .fileExtension = ".16sv",
        .extensions = {".16sv", nullptr, nullptr},
        .encodings = EncodingPcm16,
        .reads = EncodingPcm16,
        .maxChannels = 2,
        .maxSampleRate = 0xFFFF,
        .moduleFamily = "8svx",
    },
    {
        .name = "rf64",
        .label = "RF64",
        .description = "RF64, a WAV with 64-bit sizes",
        .fileExtension = ".rf64",
        .extensions = {".rf64", nullptr, nullptr},
        .encodings = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingImaAdpcm |
                     EncodingMsAdpcm | EncodingG721 | EncodingGsm,
        .reads = EncodingsLinear | EncodingsFloat | EncodingsG711 | EncodingImaAdpcm |
                 EncodingMsAdpcm | EncodingG721 | EncodingGsm,
    },
}};

inline constexpr std::size_t ModuleFormatCount = 3;
static_assert(Formats[ModuleFormatCount - 1].inModule() && !Formats[ModuleFormatCount].inModule());

// The formats that the module's entry points handle, in ordinal order.
constexpr std::span<const FormatDescriptor> moduleFormats() {
  return std::span<const FormatDescriptor>(Formats).first(ModuleFormatCount);
}

namespace detail {
constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}
}  // namespace detail

// By name, letters in any case; null when unknown.
constexpr const FormatDescriptor* formatByName(std::string_view name) {
  for (const FormatDescriptor& format : Formats)
    if (detail::equalsIgnoringCase(name, format.name)) return &format;
  return nullptr;
}

// By a path's extension, letters in any case; null when the extension names no format.
constexpr const FormatDescriptor* formatByExtension(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  std::string_view extension = base.substr(dot);
  for (const FormatDescriptor& format : Formats)
    for (const char* candidate : format.extensions)
      if (candidate && detail::equalsIgnoringCase(extension, candidate)) return &format;
  return nullptr;
}

// By the module's entry-point name; null for a name the table does not hold.
constexpr const FormatDescriptor* formatByEntry(std::string_view entryName) {
  for (const FormatDescriptor& format : moduleFormats())
    if (entryName == format.entryName) return &format;
  return nullptr;
}

// By the handler's four-character code; null for a code the table does not hold.
constexpr const FormatDescriptor* formatByFourCC(std::uint32_t fourCC) {
  for (const FormatDescriptor& format : moduleFormats())
    if (fourCC == format.fourCC) return &format;
  return nullptr;
}

// The row of the format named name, letters in any case; Formats.size() when unknown.
constexpr std::size_t formatRowOf(std::string_view name) {
  for (std::size_t row = 0; row < Formats.size(); ++row)
    if (detail::equalsIgnoringCase(name, Formats[row].name)) return row;
  return Formats.size();
}

// The row of a format (by its name: a copy of the table in another library holds the same rows).
constexpr std::size_t formatIndex(const FormatDescriptor& format) {
  return formatRowOf(format.name);
}

}  // namespace audioprocs

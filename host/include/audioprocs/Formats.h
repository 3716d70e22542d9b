// The file formats, one row each: the three that the handler module reads and writes through its
// entry points, and the two that the application layer handles itself (WAV and raw samples).
// Everything that lists, names or looks up a format iterates this table.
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

// Sample encodings a file can store, as a set of bits.
enum SampleEncoding : std::uint32_t {
  EncodingPcm8 = 0x01,   // 8-bit PCM (unsigned in WAV and the host's form, signed in AIFF/8SVX/AU)
  EncodingPcm16 = 0x02,  // 16-bit signed PCM
  EncodingMuLaw = 0x04,  // G.711 mu-law, 8 bits a sample
};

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
  const char* name = "";         // on the command line, in JSON, in the C and Python APIs: "aiff"
  const char* label = "";        // in messages: "AIFF"
  const char* description = "";  // one line for listings
  const char* fileExtension = "";                  // the usual one for new files: ".aiff"
  std::array<const char*, 3> extensions = {};      // all that name the format; unused slots null
  std::uint32_t encodings = 0;   // what a file of the format can store (SampleEncoding bits)
  std::uint16_t maxChannels = 0;  // 0: any number
  std::uint32_t maxSampleRate = 0;  // the largest rate its header holds; 0: any of 32 bits
  // Module formats only (empty for the application's own):
  const char* entryName = "";    // the exported entry point
  const char* writeSwitch = "";  // the environment variable that enables writing
  std::uint32_t fourCC = 0;      // the handler's four-character code
  HandlerValues handler{};

  constexpr bool inModule() const { return entryName[0] != '\0'; }
};

// Module formats first, in the order of the module's export ordinals: the host asks their handlers
// in this order whether they recognise a file.
inline constexpr std::array<FormatDescriptor, 5> Formats = {{
    {
        .name = "8svx",
        .label = "8SVX",
        .description = "IFF 8SVX sampled voice",
        .fileExtension = ".8svx",
        .extensions = {".8svx", ".svx", ".iff"},
        .encodings = EncodingPcm8,
        .maxChannels = 1,
        .maxSampleRate = 0xFFFF,
        .entryName = "IFFIOProc",
        .writeSwitch = "ENABLEIFFWRITE",
        .fourCC = fourCCOf("IFF "),
        .handler = {.firstId = 1305, .secondId = 1304, .value1 = 2, .value2 = 2,
                    .capabilities = 0x43, .extension = "IFF"},
    },
    {
        .name = "au",
        .label = "AU",
        .description = "SND/AU audio",
        .fileExtension = ".au",
        .extensions = {".au", ".snd", nullptr},
        .encodings = EncodingPcm8 | EncodingPcm16 | EncodingMuLaw,
        .maxChannels = 0,
        .entryName = "SNDIOProc",
        .writeSwitch = "ENABLEAUWRITE",
        .fourCC = fourCCOf("SND "),
        .handler = {.firstId = 1303, .secondId = 1302, .value1 = 2, .value2 = 2,
                    .capabilities = 0x43, .extension = "SND"},
    },
    {
        .name = "aiff",
        .label = "AIFF",
        .description = "Audio Interchange File Format",
        .fileExtension = ".aiff",
        .extensions = {".aiff", ".aif", nullptr},
        .encodings = EncodingPcm8,
        .maxChannels = 0,
        .entryName = "AIFFIOProc",
        .writeSwitch = "ENABLEAIFFWRITE",
        .fourCC = fourCCOf("AIFF"),
        .handler = {.firstId = 1301, .secondId = 1300, .value1 = 2, .value2 = 2,
                    .capabilities = 0x43, .extension = "AIF"},
    },
    {
        .name = "wav",
        .label = "WAV",
        .description = "RIFF WAVE, PCM",
        .fileExtension = ".wav",
        .extensions = {".wav", nullptr, nullptr},
        .encodings = EncodingPcm8 | EncodingPcm16,
    },
    {
        .name = "raw",
        .label = "raw",
        .description = "headerless samples in the host's form",
        .fileExtension = ".raw",
        .extensions = {".raw", nullptr, nullptr},
        .encodings = EncodingPcm8 | EncodingPcm16 | EncodingMuLaw,
    },
}};

inline constexpr std::size_t ModuleFormatCount = 3;
static_assert(Formats[ModuleFormatCount - 1].inModule() && !Formats[ModuleFormatCount].inModule());

// The formats that the module's entry points handle, in ordinal order.
constexpr std::span<const FormatDescriptor> moduleFormats() {
  return std::span<const FormatDescriptor>(Formats).first(ModuleFormatCount);
}

namespace detail {
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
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

constexpr std::size_t formatIndex(const FormatDescriptor& format) {
  return static_cast<std::size_t>(&format - Formats.data());
}

}  // namespace audioprocs

// What the library knows of a file format, one row each: the three that the handler module reads
// and writes through its entry points, and those only the application library reads and writes.
// Each family defines its rows in its folder under formats/; formats/Registry.cpp lists them.
// Everything that lists, names or looks up a format iterates that list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/HostIOProc.h"

namespace audioprocs {

namespace codec {
struct Codec;  // formats/Codec.h
}
namespace describe {
struct Describer;  // formats/Describe.h
}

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

// What a family that the module reads gives its entry point: the exported name, the environment
// variable that enables writing, the handler's four-character code and construction values.
struct ModuleEntry {
  const char* entryName = "";
  const char* writeSwitch = "";
  std::uint32_t fourCC = 0;
  HandlerValues handler{};
};

// The identity that the entry point gives its handler object.
constexpr HandlerIdentity handlerIdentityOf(const ModuleEntry& entry) {
  return {
      .fourCC = entry.fourCC,
      .extension = entry.handler.extension,
      .firstId = entry.handler.firstId,
      .secondId = entry.handler.secondId,
      .value1 = entry.handler.value1,
      .value2 = entry.handler.value2,
      .capabilities = entry.handler.capabilities,
  };
}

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
  const FormatDescriptor* moduleFamily = nullptr;
  // Samples without a header, known by no content: a file is of the row only when it says so.
  bool headerless = false;
  // New files store samples wider than a byte little-endian unless big-endian is asked for (the
  // others: big-endian unless little-endian is asked for, where the format holds either).
  bool defaultLittleEndian = false;
  // The plain PCM file that decode writes and encode reads.
  bool interchange = false;
  // The header holds data of any length (64-bit sizes).
  bool wideSizes = false;
  // The format a file of the row becomes once its data passes what its sizes hold: a file
  // declared near that limit keeps room in its header for the change.
  const FormatDescriptor* widensTo = nullptr;
  // The library's codec of the row (formats/<family>/<Family>Codec.cpp), and the describer of
  // files of the family for a person (formats/<family>/<Family>Describe.cpp); a family's variant
  // that its first row's describer covers has none of its own.
  const codec::Codec* codec = nullptr;
  const describe::Describer* describer = nullptr;
  // The major format the row files under where sound-file libraries of C and Python name formats
  // and their subtypes ("AIFF" for AIFF-C too, "SVX" for 16SV too), and its description there.
  const char* major = "";
  const char* majorDescription = "";

  constexpr bool inModule() const { return entryName[0] != '\0'; }
  // The module's handler is the host's view of files of the row.
  constexpr bool moduleSees() const { return inModule() || moduleFamily != nullptr; }
};

// A descriptor of a module format from its family's entry facts.
constexpr FormatDescriptor withModuleEntry(FormatDescriptor format, const ModuleEntry& entry) {
  format.entryName = entry.entryName;
  format.writeSwitch = entry.writeSwitch;
  format.fourCC = entry.fourCC;
  format.handler = entry.handler;
  return format;
}

// The identity that the module's entry point gives the handler of a module format.
constexpr HandlerIdentity handlerIdentityOf(const FormatDescriptor& format) {
  return handlerIdentityOf(
      ModuleEntry{format.entryName, format.writeSwitch, format.fourCC, format.handler});
}

// The rows of the format list (formats/Registry.h), module formats first in the order of the
// module's export ordinals: the host asks their handlers in this order whether they recognise a
// file. Each row is defined in its family's folder (formats/<family>/<Family>Format.h).
class FormatList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FormatDescriptor;
    using difference_type = std::ptrdiff_t;
    using pointer = const FormatDescriptor*;
    using reference = const FormatDescriptor&;
    Iterator() = default;
    explicit constexpr Iterator(const FormatDescriptor* const* at) : at_(at) {}
    constexpr const FormatDescriptor& operator*() const { return **at_; }
    constexpr const FormatDescriptor* operator->() const { return *at_; }
    constexpr Iterator& operator++() {
      ++at_;
      return *this;
    }
    constexpr Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    constexpr bool operator==(const Iterator&) const = default;

   private:
    const FormatDescriptor* const* at_ = nullptr;
  };

  using value_type = FormatDescriptor;
  using iterator = Iterator;
  using const_iterator = Iterator;

  constexpr explicit FormatList(std::span<const FormatDescriptor* const> rows) : rows_(rows) {}
  constexpr std::size_t size() const { return rows_.size(); }
  constexpr const FormatDescriptor& operator[](std::size_t row) const { return *rows_[row]; }
  constexpr Iterator begin() const { return Iterator(rows_.data()); }
  constexpr Iterator end() const { return Iterator(rows_.data() + rows_.size()); }
  // The first count rows.
  constexpr FormatList first(std::size_t count) const { return FormatList(rows_.first(count)); }

 private:
  std::span<const FormatDescriptor* const> rows_;
};

// Every format, one row each.
extern const FormatList Formats;

// The formats that the module's entry points handle, in ordinal order.
FormatList moduleFormats();

// The module's entry points as the host loads them (Module::load): the module formats' entry
// names and write switches, in ordinal order.
std::vector<EntryDescription> moduleEntries();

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
inline const FormatDescriptor* formatByName(std::string_view name) {
  for (const FormatDescriptor& format : Formats)
    if (detail::equalsIgnoringCase(name, format.name)) return &format;
  return nullptr;
}

// The row of headerless samples, and that of the plain PCM file that decode writes and encode
// reads (the list holds one of each).
inline const FormatDescriptor& headerlessFormat() {
  for (const FormatDescriptor& format : Formats)
    if (format.headerless) return format;
  return Formats[0];
}
inline const FormatDescriptor& interchangeFormat() {
  for (const FormatDescriptor& format : Formats)
    if (format.interchange) return format;
  return Formats[0];
}

// By a path's extension, letters in any case; null when the extension names no format.
inline const FormatDescriptor* formatByExtension(std::string_view path) {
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
inline const FormatDescriptor* formatByEntry(std::string_view entryName) {
  for (const FormatDescriptor& format : moduleFormats())
    if (entryName == format.entryName) return &format;
  return nullptr;
}

// By the handler's four-character code; null for a code the table does not hold.
inline const FormatDescriptor* formatByFourCC(std::uint32_t fourCC) {
  for (const FormatDescriptor& format : moduleFormats())
    if (fourCC == format.fourCC) return &format;
  return nullptr;
}

// The row of the format named name, letters in any case; Formats.size() when unknown.
inline std::size_t formatRowOf(std::string_view name) {
  for (std::size_t row = 0; row < Formats.size(); ++row)
    if (detail::equalsIgnoringCase(name, Formats[row].name)) return row;
  return Formats.size();
}

// The row of a format (by its name: a copy of the table in another library holds the same rows).
inline std::size_t formatIndex(const FormatDescriptor& format) {
  return formatRowOf(format.name);
}

}  // namespace audioprocs

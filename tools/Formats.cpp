// One row per format: what the user types, what messages say and which entry point serves it.
#include "tools/Formats.h"

#include <cctype>

namespace audioprocs::tool {

namespace {

// The row order is what formatTable and formatNameList show. Unused extension slots are null and
// must be skipped before any comparison.
constexpr std::array<FormatEntry, 3> Formats = {{
    {FormatId::Iff8svx,
     "8svx",
     "8SVX",
     "IFF 8SVX sampled voice",
     "IFFIOProc",
     {".8svx", ".svx", ".iff"}},
    {FormatId::Aiff,
     "aiff",
     "AIFF",
     "Audio Interchange File Format",
     "AIFFIOProc",
     {".aiff", ".aif", nullptr}},
    {FormatId::Au, "au", "AU", "SND/AU audio", "SNDIOProc", {".au", ".snd", nullptr}},
}};

// Equal lengths are settled first, which keeps b[i] in range. The casts matter because
// std::tolower is undefined for a negative char.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// The span views a constant with static storage, so it and the row pointers returned below stay
// valid throughout the program.
std::span<const FormatEntry> formatTable() {
  return Formats;
}

const FormatEntry* formatByName(std::string_view name) {
  for (const auto& format : Formats)
    if (equalsIgnoringCase(name, format.name)) return &format;
  return nullptr;
}

// Compared exactly, unlike the names users type: "sndioproc" finds nothing.
const FormatEntry* formatByEntry(std::string_view entryName) {
  for (const auto& format : Formats)
    if (entryName == format.entryName) return &format;
  return nullptr;
}

const FormatEntry* formatByExtension(std::string_view path) {
  // Directories are cut off first, so the dot in "dir.au/tone" is not taken for an extension.
  std::size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = base.find_last_of('.');
  // A leading dot marks a hidden file, so ".au" alone has no extension.
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  // Keeps the dot, as the table does: "take.1.AIF" gives ".AIF", which matches ".aif".
  std::string_view extension = base.substr(dot);
  for (const auto& format : Formats)
    for (const char* candidate : format.extensions)
      if (candidate && equalsIgnoringCase(extension, candidate)) return &format;
  return nullptr;
}

std::string formatNameList() {
  std::string text;
  for (std::size_t i = 0; i < Formats.size(); ++i) {
    // With three rows, the second gets ", " before it and the last " or ".
    if (i > 0) text += i + 1 == Formats.size() ? " or " : ", ";
    text += Formats[i].name;
  }
  return text;
}

}  // namespace audioprocs::tool

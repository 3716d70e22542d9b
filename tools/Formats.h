// The three file formats as the tool names them, and the module entry point that handles each.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace audioprocs::tool {

enum class FormatId { Iff8svx, Aiff, Au };

struct FormatEntry {
  FormatId id;
  const char* name;         // the name on the command line and in JSON: "8svx", "aiff", "au"
  const char* label;        // the name in messages: "8SVX", "AIFF", "AU"
  const char* description;  // a few words for the formats listing
  const char* entryName;    // the module's exported entry point
  std::array<const char*, 3> extensions;  // lower-case, with the dot; unused slots null
};

// In the order of the formats listing.
std::span<const FormatEntry> formatTable();

// By command-line name, letters in any case; null when unknown.
const FormatEntry* formatByName(std::string_view name);
// By the entry point's name; null when unknown.
const FormatEntry* formatByEntry(std::string_view entryName);
// By a path's extension, letters in any case; null when the extension names none of them.
const FormatEntry* formatByExtension(std::string_view path);

// "8svx, aiff or au": the names, for messages.
std::string formatNameList();

}  // namespace audioprocs::tool

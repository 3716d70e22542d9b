// The format list as the library and its programs see it.
#include "formats/Registry.h"

#include <algorithm>

namespace audioprocs {

namespace {
// ModuleRowCount stops at the first row outside the module, so a module row placed after that one
// would be missing from moduleFormats(). Finding any such row here fails the build instead.
constexpr bool moduleRowsLead() {
  return std::none_of(registry::Rows.begin() + registry::ModuleRowCount, registry::Rows.end(),
                      [](const FormatDescriptor* format) { return format->inModule(); });
}
static_assert(moduleRowsLead(), "the module's formats lead the list");
// Exactly one row is headerless and exactly one is interchange; a second of either, or none, stops
// the build.
static_assert(std::count_if(registry::Rows.begin(), registry::Rows.end(),
                            [](const FormatDescriptor* format) { return format->headerless; }) ==
              1);
static_assert(std::count_if(registry::Rows.begin(), registry::Rows.end(),
                            [](const FormatDescriptor* format) { return format->interchange; }) ==
              1);
}  // namespace

const FormatList Formats{registry::Rows};

FormatList moduleFormats() {
  return Formats.first(registry::ModuleRowCount);
}

// Entries come out in row order, so moving a module row within Rows moves its entry too.
std::vector<EntryDescription> moduleEntries() {
  std::vector<EntryDescription> entries;
  for (const FormatDescriptor& format : moduleFormats())
    entries.push_back({format.entryName, format.writeSwitch});
  return entries;
}

}  // namespace audioprocs

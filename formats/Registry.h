// The one list of the format rows, each defined in its family's folder: a new format is its folder
// and one line here. Module formats come first, in the order of the module's export ordinals.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "audioprocs/Formats.h"
#include "formats/aiff/AiffFormat.h"
#include "formats/au/AuFormat.h"
#include "formats/raw/RawFormat.h"
#include "formats/svx/SvxFormat.h"
#include "formats/wav/WavFormat.h"

namespace audioprocs::registry {

inline constexpr std::array<const FormatDescriptor*, 8> Rows = {
    &svx::Format8svx, &au::Format,       &aiff::FormatAiff, &wav::FormatWav,
    &raw::Format,     &aiff::FormatAifc, &svx::Format16sv,  &wav::FormatRf64,
};

// The module formats, which lead the list.
inline constexpr std::size_t ModuleRowCount = [] {
  std::size_t count = 0;
  while (count < Rows.size() && Rows[count]->inModule()) ++count;
  return count;
}();

// The row of the format named name, at compile time; Rows.size() when unknown.
constexpr std::size_t rowOf(std::string_view name) {
  for (std::size_t row = 0; row < Rows.size(); ++row)
    if (name == Rows[row]->name) return row;
  return Rows.size();
}

}  // namespace audioprocs::registry

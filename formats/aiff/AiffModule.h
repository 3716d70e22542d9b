// The module's row of AIFF: the handler its entry point builds.
#pragma once

#include "formats/ModuleRow.h"
#include "formats/aiff/AiffFormat.h"
#include "formats/aiff/AiffHandler.h"

namespace audioprocs {

template <>
struct ModuleRowOf<aiff::Entry.fourCC> {
  using Handler = AiffHandler;
  static constexpr const ModuleEntry& entry = aiff::Entry;
};

}  // namespace audioprocs

// The module's row of SND/AU: the handler its entry point builds.
#pragma once

#include "formats/ModuleRow.h"
#include "formats/au/AuFormat.h"
#include "formats/au/SndHandler.h"

namespace audioprocs {

template <>
struct ModuleRowOf<au::Entry.fourCC> {
  using Handler = SndHandler;
  static constexpr const ModuleEntry& entry = au::Entry;
};

}  // namespace audioprocs

// The module's row of IFF: the handler its entry point builds.
#pragma once

#include "formats/ModuleRow.h"
#include "formats/svx/IffHandler.h"
#include "formats/svx/SvxFormat.h"

namespace audioprocs {

template <>
struct ModuleRowOf<svx::Entry.fourCC> {
  using Handler = IffHandler;
  static constexpr const ModuleEntry& entry = svx::Entry;
};

}  // namespace audioprocs

// The module's side of a format row: the handler class that the entry point of a module format
// builds, and the entry facts it builds it with. Each family that the module reads specializes it
// for its entry's four-character code in its folder (formats/<family>/<Family>Module.h). Keyed by
// the code, not the descriptor: a descriptor names the library's codec, which the module does not
// link, and a debug build would reference it from the template argument.
#pragma once

#include <cstdint>

#include "audioprocs/Formats.h"

namespace audioprocs {

template <std::uint32_t FourCC>
struct ModuleRowOf;

}  // namespace audioprocs

// The module's side of a format row: the handler class that the entry point of a module format
// builds, and the entry facts it builds it with. Each family that the module reads specializes it
// for its descriptor in its folder (formats/<family>/<Family>Module.h).
#pragma once

#include "audioprocs/Formats.h"

namespace audioprocs {

template <const FormatDescriptor* Format>
struct ModuleRowOf;

}  // namespace audioprocs

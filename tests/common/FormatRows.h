// The format table as the tests use it: a module format's row by name, and its handler identity.
#pragma once

#include <string_view>

#include "audioprocs/Formats.h"
#include "audioprocs/HostIOProc.h"

namespace audioprocs::testfiles {

// The row named name; the table holds every name the tests ask for.
inline const FormatDescriptor& formatRow(std::string_view name) {
  return *formatByName(name);
}

// The identity that the module's entry point gives the handler of the format named name.
inline HandlerIdentity identityOf(std::string_view name) {
  return handlerIdentityOf(formatRow(name));
}

}  // namespace audioprocs::testfiles

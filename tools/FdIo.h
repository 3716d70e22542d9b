// The tool's descriptor loops are the application library's.
#pragma once

#include "audioprocs/FileIo.h"

namespace audioprocs::tool {

using app::readUpTo;
using app::systemMessage;
using app::writeAll;

}  // namespace audioprocs::tool

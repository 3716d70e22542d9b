// Why a module format cannot be written, in the terms of its write switch as the user set it.
#pragma once

#include <string>

#include "audioprocs/Formats.h"

namespace audioprocs::app {

// The refusal for a module format whose handler does not write (the module read its switch off):
// "writing AU files is not enabled (set ENABLEAUWRITE=YES)" when the variable is unset; which value
// was seen, and that only YES switches writing on, when it is set to anything else; and, when it
// says YES now, that it was set after the module was loaded, which is when it is read.
std::string writeSwitchRefusal(const FormatDescriptor& format);

}  // namespace audioprocs::app

// Where the library's codes come from what others recorded: the host layer's codes and a codec's
// refusal of a header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audioprocs/Result.h"

namespace audioprocs::app {

// The library's code for a header a codec refused: a file of the family that is damaged, in a
// variant that is not read (an AIFF-C compression, an AU encoding), or that could not be read
// keeps its code; any other refusal says the file is not of the family at all.
ErrorCode headerRefusalCode(const Failure& refused);
// The same for a file whose family is already known (the editor's and the tagger's): damage and a
// failed read keep their codes; any other refusal is a variant that is not changed in place.
ErrorCode claimedRefusalCode(const Failure& refused);

// The library's code for a module file the host layer did not open: a handler without the write
// capability is writing not enabled; anything else is the caller's code for the step.
ErrorCode moduleOpenCode(std::int32_t hostCode, ErrorCode otherwise);

// The words for what a module's handler recorded (its last error, hostCode): the system's reason
// where the host saw one (systemError, 0 for none) behind a short write or no code at all, else the
// host's text for the code, else fallback.
std::string handlerReason(std::int32_t hostCode, int systemError, std::string_view fallback);

}  // namespace audioprocs::app

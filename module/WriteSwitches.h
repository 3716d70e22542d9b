// The three write-enable switches, read from the environment when the module attaches.
#pragma once

#include <cstdint>

namespace audioprocs {

inline constexpr const char* AuWriteSwitch = "ENABLEAUWRITE";
inline constexpr const char* AiffWriteSwitch = "ENABLEAIFFWRITE";
inline constexpr const char* IffWriteSwitch = "ENABLEIFFWRITE";

// The value of a switch whose variable is set: on exactly when the text is "YES" in any case.
bool switchTextEnables(const char* text);

}  // namespace audioprocs

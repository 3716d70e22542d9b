// The shape of a handler module's exports, shared by modules and the host's loader.
#pragma once

#include <cstdint>

namespace audioprocs {
struct HostIoInfo;
}

extern "C" {
// One entry point per format: (information block, message, two pointer-sized parameters).
using AudioprocsEntryPoint = std::int32_t (*)(audioprocs::HostIoInfo* info, std::uint16_t message,
                                              std::intptr_t param1, std::intptr_t param2);
// The module's init/term entry: flag 0 attaches, any other value detaches. 1 on success.
using AudioprocsInitTerm = std::uint32_t (*)(std::uintptr_t moduleHandle, std::uint32_t flag);
}

namespace audioprocs {
inline constexpr const char* InitTermName = "moduleInitTerm";
}

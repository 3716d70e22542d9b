// Framework counters, for tests that watch the life cycle of handler objects. Not installed.
#pragma once

#include <cstdint>

namespace audioprocs {

struct FrameworkStats {
  std::uint64_t objectsBuilt = 0;      // HostIOProc constructors run
  std::uint64_t objectsDestroyed = 0;  // HostIOProc destructors run
  std::uint64_t moduleHandlesSet = 0;  // setModuleHandle calls
};
FrameworkStats frameworkStats();

}  // namespace audioprocs

// Framework and host counters, for tests that watch the life cycle of handler objects, buffers,
// the run-time support and the system's reads. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioprocs {

struct FrameworkStats {
  std::uint64_t objectsBuilt = 0;      // HostIOProc constructors run
  std::uint64_t objectsDestroyed = 0;  // HostIOProc destructors run
  std::uint64_t moduleHandlesSet = 0;  // setModuleHandle calls
};
FrameworkStats frameworkStats();

// System read calls made on real files in the whole process (for tests: small host reads are
// served from a file's read-ahead window, large ones go straight to the file).
std::uint64_t hostStorageReadCount();

// Blocks from hostAllocBuffer not yet given back, in the whole process (for tests: nothing leaks,
// no record or handler object is left behind).
std::size_t hostLiveBufferCount();

// How often the run-time support was started and stopped in this process (for tests: a module is
// attached once per process however often it is loaded, and detached when the last load goes).
struct RuntimeStats {
  std::uint32_t starts = 0;
  std::uint32_t stops = 0;
};
RuntimeStats hostRuntimeStats();

}  // namespace audioprocs

// The state of one open file, held by its handler object from open to close.
#pragma once

#include <cstdint>
#include <type_traits>

#include "AudioHeader.h"

namespace audioprocs {

class HostFile;

// The state of one open file. Allocated zero-filled by open, released by close.
struct AudioInstance {
  AudioHeader header;
  std::int32_t dataOffset;  // file position of the first sample byte
  HostFile* fileHandle;
  std::uint32_t convFlags;
  std::int32_t dataEnd;  // file position just past the declared sample data, or past the
                         // furthest sample written where that lies beyond it
};

static_assert(std::is_trivially_copyable_v<AudioInstance>);

}  // namespace audioprocs

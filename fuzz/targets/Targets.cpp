// The list of fuzz targets, by corpus folder name.
#include <array>

#include "FuzzTargets.h"

namespace audioprocs::robust {

// Pairs each name with the address of its fuzz function in one fixed table, built at compile time,
// and gives callers a view of it rather than a copy.
std::span<const FuzzTarget> fuzzTargets() {
  // Must stay static: the returned span owns nothing and would dangle over a local array. The
  // array's length is deduced from the rows, so a new row needs no count.
  static constexpr std::array targets = {
      FuzzTarget{"read-8svx", &fuzzReadIff},    FuzzTarget{"read-snd", &fuzzReadSnd},
      FuzzTarget{"read-aiff", &fuzzReadAiff},   FuzzTarget{"chunk-walk", &fuzzChunkWalk},
      FuzzTarget{"write", &fuzzWrite},          FuzzTarget{"codec-aiff", &fuzzAiffCodec},
      FuzzTarget{"codec-svx", &fuzzSvxCodec},   FuzzTarget{"codec-wav", &fuzzWavCodec},
      FuzzTarget{"codec-au", &fuzzAuCodec},     FuzzTarget{"describe", &fuzzDescribe},
      FuzzTarget{"raw-layout", &fuzzRawLayout}, FuzzTarget{"mix-text", &fuzzMixText},
      FuzzTarget{"repair", &fuzzRepair},        FuzzTarget{"write-mix", &fuzzWriteMix},
      FuzzTarget{"rate-pair", &fuzzRatePair},   FuzzTarget{"metadata", &fuzzMetadata},
  };
  return targets;
}

}  // namespace audioprocs::robust

// The libFuzzer entry of one target; AUDIOPROCS_FUZZ_FUNCTION names it at build time.
#include <cstddef>
#include <cstdint>

#include "targets/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return audioprocs::robust::AUDIOPROCS_FUZZ_FUNCTION(data, size);
}

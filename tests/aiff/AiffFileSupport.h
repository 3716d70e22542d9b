// Helpers of the AIFF tests that work on real files: the real module loaded with AIFF writing
// switched on, a temporary directory, whole files in and out, and the host's form of samples.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "common/RealModule.h"
#include "common/TempFiles.h"

namespace audioprocs::aifftest {

using FileBytes = std::vector<std::uint8_t>;

// The real module with AIFF writing switched on.
inline Module* realModule(Failure& failure) {
  return testmodule::realModuleWriting("ENABLEAIFFWRITE", failure);
}

using testfiles::readWholeFile;
using testfiles::TempDir;
using testfiles::writeWholeFile;

// AIFF samples (signed, big-endian) in the host's form: 8-bit unsigned, 16-bit little-endian.
inline FileBytes aiffToHost(const FileBytes& samples, std::uint16_t bitsPerSample) {
  FileBytes host = samples;
  if (bitsPerSample == 8) {
    for (auto& b : host) b ^= 0x80;
    return host;
  }
  for (std::size_t i = 0; i + 1 < host.size(); i += 2) std::swap(host[i], host[i + 1]);
  return host;
}

}  // namespace audioprocs::aifftest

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

namespace audioprocs::aifftest {

using FileBytes = std::vector<std::uint8_t>;

// The real module, loaded once per process, with AIFF writing switched on before the load.
inline Module* realModule(Failure& failure) {
  static std::unique_ptr<Module> module = [&failure] {
    setenv("ENABLEAIFFWRITE", "YES", 1);
    return Module::load(AUDIOPROCS_MODULE_FILE, failure);
  }();
  return module.get();
}

// A directory of its own under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "aifftest-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline FileBytes readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeWholeFile(const std::string& path, const FileBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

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

// Helpers of the SND/AU tests: a header builder, a linked SNDIOProc, temporary directories, whole
// files, peer tools run through the shell.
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
#include "common/ChunkBuilder.h"
#include "common/FormatRows.h"
#include "common/RealModule.h"
#include "common/TempFiles.h"
#include "core/ByteOrder.h"
#include "formats/au/SndHandler.h"

namespace audioprocs::sndtest {

using Bytes = std::vector<std::uint8_t>;

// The six words and the trailing word of a header, field by field, as a file would hold them.
struct SndWords {
  std::uint32_t dataOffset = 28;
  std::uint32_t dataSize = 0;
  std::uint32_t encoding = 3;
  std::uint32_t sampleRate = 8000;
  std::uint32_t channels = 1;
  std::uint32_t trailing = 0;
};

inline Bytes sndHeader(const SndWords& w, const char (&magic)[5] = ".snd") {
  return chunktest::ChunkBuilder()
      .id(magic)
      .be32(w.dataOffset)
      .be32(w.dataSize)
      .be32(w.encoding)
      .be32(w.sampleRate)
      .be32(w.channels)
      .be32(w.trailing)
      .bytes();
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using chunktest::ramp;

// SNDIOProc linked into the test program, writable, built on first use like the module's.
inline std::int32_t linkedSndEntry(HostIoInfo* info, std::uint16_t message, std::intptr_t param1,
                                   std::intptr_t param2) {
  static SndHandler* object = buildHandler<SndHandler>(testfiles::identityOf("au"));
  return object->handleMessage(info, message, param1, param2);
}

inline std::unique_ptr<Module> linkedSndModule() {
  return Module::fromEntryPoints(
      {{{testfiles::formatRow("au").entryName, testfiles::formatRow("au").writeSwitch},
        &linkedSndEntry}});
}

// The real module with SND/AU writing switched on.
inline Module* realModule(Failure& failure) {
  return testmodule::realModuleWriting("ENABLEAUWRITE", failure);
}

using testfiles::readWholeFile;
using testfiles::TempDir;
using testfiles::writeWholeFile;

// Single-quoted for the shell.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline bool toolPresent(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command with its output discarded; true when it exits with 0.
inline bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace audioprocs::sndtest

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

#include "common/FormatRows.h"
#include "audioprocs/Application.h"
#include "common/RealModule.h"
#include "common/TempFiles.h"
#include "core/ByteOrder.h"
#include "formats/SndHandler.h"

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
  Bytes bytes(28);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(magic[i]);
  storeBE32(&bytes[4], w.dataOffset);
  storeBE32(&bytes[8], w.dataSize);
  storeBE32(&bytes[12], w.encoding);
  storeBE32(&bytes[16], w.sampleRate);
  storeBE32(&bytes[20], w.channels);
  storeBE32(&bytes[24], w.trailing);
  return bytes;
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Bytes 0, 1, 2, ... n-1 (mod 256) starting at first: easy to tell apart by position.
inline Bytes ramp(std::size_t n, std::uint8_t first = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// SNDIOProc linked into the test program, writable, built on first use like the module's.
inline std::int32_t linkedSndEntry(HostIoInfo* info, std::uint16_t message, std::intptr_t param1,
                                   std::intptr_t param2) {
  static SndHandler* object =
      buildHandler<SndHandler>(testfiles::identityOf("au"));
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
    if (c == '\'') out += "'\\''";
    else out += c;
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

// Helpers of the IFF 8SVX tests: VHDR bodies and whole 8SVX files from the chunk builder, the
// 48-byte header as the writer lays it out, the real module, temporary directories, whole files.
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
#include "common/RealModule.h"
#include "common/TempFiles.h"

namespace audioprocs::ifftest {

using chunktest::Bytes;
using chunktest::ChunkBuilder;
using chunktest::ramp;

// The fields of a VHDR body, as a file would hold them.
struct VhdrFields {
  std::uint32_t oneShotSamples = 0;
  std::uint32_t repeatSamples = 0;
  std::uint32_t samplesPerCycle = 0;
  std::uint16_t samplesPerSec = 8000;
  std::uint8_t octaves = 1;
  std::uint8_t compression = 0;
  std::uint32_t volume = 0x10000;
};

// The 20 bytes of a VHDR body.
inline Bytes vhdrBody(const VhdrFields& f = {}) {
  return ChunkBuilder()
      .be32(f.oneShotSamples)
      .be32(f.repeatSamples)
      .be32(f.samplesPerCycle)
      .be16(f.samplesPerSec)
      .u8(f.octaves)
      .u8(f.compression)
      .be32(f.volume)
      .bytes();
}

inline Bytes vhdrAt(std::uint16_t rate) { return vhdrBody({.samplesPerSec = rate}); }

// "FORM", its true size (patched when the bytes are taken) and the form type; chunks follow.
inline ChunkBuilder svxForm(const char (&type)[5] = "8SVX") {
  ChunkBuilder builder;
  builder.form(type);
  return builder;
}

// FORM 8SVX with VHDR first and BODY next: the plainest file.
inline Bytes plain8svx(const Bytes& samples, std::uint16_t rate = 8000) {
  return svxForm().chunk("VHDR", vhdrAt(rate)).chunk("BODY", samples).bytes();
}

// The 48 bytes of a written header, field by field.
inline Bytes writtenHeader(std::uint32_t formSize, std::uint16_t rate, std::uint32_t bodySize) {
  return ChunkBuilder()
      .id("FORM").be32(formSize).id("8SVX")
      .id("VHDR").be32(20)
      .be32(0).be32(0).be32(0)  // sample counts of the highest octave
      .be16(rate)
      .u8(1).u8(0)              // one octave, no compression
      .be32(0x10000)            // full volume, 16.16 fixed point
      .id("BODY").be32(bodySize)
      .bytes();
}

inline Bytes prefixOf(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Signed file bytes in the host's form (8-bit unsigned), and back: the top bit inverted.
inline Bytes flipped(Bytes bytes) {
  for (auto& b : bytes) b ^= 0x80;
  return bytes;
}

using chunktest::hex;

// The real module with IFF 8SVX writing switched on.
inline Module* realModule(Failure& failure) {
  return testmodule::realModuleWriting("ENABLEIFFWRITE", failure);
}

using testfiles::readWholeFile;
using testfiles::TempDir;
using testfiles::writeWholeFile;

}  // namespace audioprocs::ifftest

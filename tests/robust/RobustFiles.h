// Helpers of the thread and large-file tests: a temporary directory, the header bytes of the
// three formats as other writers lay them out, and the host's form of stored samples.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "audioprocs/Formats.h"
#include "common/ChunkBuilder.h"
#include "common/TempFiles.h"
#include "core/ByteOrder.h"
#include "core/G711Tables.h"
#include "formats/Registry.h"
#include "formats/aiff/Extended80.h"

namespace audioprocs::robusttest {

using Bytes = std::vector<std::uint8_t>;

using testfiles::readWholeFile;
using testfiles::TempDir;
using testfiles::writeWholeFile;

// The module's formats as rows of the format table, in the order the host lists them.
enum class Format : std::size_t {
  Iff = registry::rowOf("8svx"),
  Snd = registry::rowOf("au"),
  Aiff = registry::rowOf("aiff"),
};
inline constexpr Format AllFormats[] = {Format::Iff, Format::Snd, Format::Aiff};
static_assert(std::size(AllFormats) == registry::ModuleRowCount);

inline const FormatDescriptor& rowOf(Format f) {
  return Formats[static_cast<std::size_t>(f)];
}
inline const char* entryName(Format f) {
  return rowOf(f).entryName;
}
inline const char* formatName(Format f) {
  return rowOf(f).name;
}

// Sets every module format's write switch to "YES" in this process's environment.
inline void enableAllWriting() {
  for (const FormatDescriptor& format : moduleFormats()) ::setenv(format.writeSwitch, "YES", 1);
}

// Bytes of the header that this system writes in front of the samples.
inline std::uint32_t writtenHeaderSize(Format f) {
  switch (f) {
    case Format::Iff:
      return 48;
    case Format::Snd:
      return 28;
    case Format::Aiff:
      return 54;
  }
  return 0;
}

// SND/AU: the six words, then whatever fills the space up to the data offset (annotation text).
inline Bytes sndHeaderBytes(std::uint32_t dataOffset, std::uint32_t dataSize,
                            std::uint32_t encoding, std::uint32_t rate, std::uint32_t channels) {
  chunktest::ChunkBuilder w;
  w.id(".snd").be32(dataOffset).be32(dataSize).be32(encoding).be32(rate).be32(channels);
  while (w.size() < static_cast<std::int64_t>(dataOffset)) w.u8('a');
  return w.bytes();
}

// AIFF: FORM, COMM of 18 bytes, SSND whose size is the sample bytes plus its 8 bytes of fields.
// The sample bytes themselves are not included; the first of them follows at byte 54.
inline Bytes aiffHeaderBytes(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                             std::uint32_t sampleBytes) {
  const Extended80 rate80 = rateToExtended80(rate);
  const std::uint32_t frameBytes = std::uint32_t{channels} * ((bits + 7u) / 8u);
  chunktest::ChunkBuilder w;
  w.id("FORM").be32(sampleBytes + 46).id("AIFF");
  w.id("COMM").be32(18).be16(channels).be32(frameBytes ? sampleBytes / frameBytes : 0).be16(bits);
  w.raw(Bytes(rate80.begin(), rate80.end()));
  w.id("SSND").be32(sampleBytes + 8).be32(0).be32(0);
  return w.bytes();
}

// IFF 8SVX: FORM, a VHDR of 20 bytes, BODY; the first sample byte follows at byte 48.
inline Bytes iffHeaderBytes(std::uint16_t rate, std::uint32_t sampleBytes) {
  chunktest::ChunkBuilder w;
  w.id("FORM").be32(sampleBytes + 40).id("8SVX");
  w.id("VHDR").be32(20).be32(0).be32(0).be32(0).be16(rate).be16(0x0100).be32(0x00010000);
  w.id("BODY").be32(sampleBytes);
  return w.bytes();
}

// How samples are stored and how they reach the host.
enum class Storage {
  Signed8,     // signed bytes in the file, unsigned for the host
  Signed16BE,  // big-endian words in the file, little-endian for the host
  MuLaw,       // G.711 codes in the file, expanded to unsigned bytes once the header was queried
};

// The host's form of stored bytes (mu-law: after the header query).
inline Bytes hostFormOf(Storage storage, const Bytes& stored) {
  Bytes host = stored;
  switch (storage) {
    case Storage::Signed8:
      for (auto& b : host) b ^= 0x80;
      break;
    case Storage::Signed16BE:
      for (std::size_t i = 0; i + 1 < host.size(); i += 2) std::swap(host[i], host[i + 1]);
      break;
    case Storage::MuLaw:
      for (auto& b : host) b = MuLawTable[b];
      break;
  }
  return host;
}

// What a host's bytes become in the file when written.
inline Bytes storedFormOf(Storage storage, const Bytes& host) {
  if (storage == Storage::MuLaw) return host;  // codes go out unaltered
  return hostFormOf(storage, host);            // the flip and the swap undo themselves
}

// A small deterministic generator: the same stream for the same seed on every run.
class Lcg {
 public:
  explicit Lcg(std::uint64_t seed)
      : state_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // A number from lo to hi, both included.
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + next() % (hi - lo + 1); }
  Bytes bytes(std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(next());
    return out;
  }

 private:
  std::uint64_t state_;
};

}  // namespace audioprocs::robusttest

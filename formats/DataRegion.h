// What the codecs of the chunked formats say of the sample data a header declares against the
// bytes the file holds (cut short, "unknown" or 0 as written to a pipe), and
// of a rate field that holds no rate: one wording for every family.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/Codec.h"

namespace audioprocs::codec {

// A size word that says "not known when the header was written".
inline constexpr std::uint32_t SizeWordUnknown = 0xFFFFFFFF;

// What a reader makes of a declared size of 0 with bytes after it that are no chunks.
enum class ZeroSize : std::uint8_t {
  NoSamples,   // the size stands: nothing is delivered (8SVX, as the module reads it)
  ReadsToEnd,  // a writer on a pipe left it 0: the samples run to the end of the file (WAV)
};

struct DataRegion {
  std::string what;            // "8SVX's BODY chunk"
  std::string format;          // "8SVX"
  std::uint32_t sizeWord = 0;  // the size as it stands in the file
  std::uint64_t first = 0;     // the first sample byte
  std::uint64_t fileSize = Unknown;
  ZeroSize zero = ZeroSize::NoSamples;
  bool samplesFollow = false;  // bytes after the chunk are samples, not further chunks
};

// The bytes of samples that are read, and what is said of them.
struct DataExtent {
  std::uint64_t bytes = 0;
  std::vector<std::string> warnings;
};
DataExtent dataExtent(const DataRegion& region);

// Only well-formed chunks (printable IDs, sizes that land on the end) stand from position to the
// end of the file: what follows a data chunk is no sample data. Sizes big- or little-endian.
bool onlyChunksFollow(const FileView& file, std::uint64_t position, bool bigEndian);

// A rate a file may be written with: 1 to 2^31 - 1. For any other, the warning and the reason no
// file is written with it, naming the field ("8SVX's VHDR rate field (samplesPerSec)").
void checkRate(StreamLayout& layout, const std::string& field, std::uint64_t rate);

}  // namespace audioprocs::codec

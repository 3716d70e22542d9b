// The fuzz targets: each takes one input and checks what the handlers promise on it. The libFuzzer
// programs and the corpus replay test call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

namespace audioprocs::robust {

using FuzzFunction = int (*)(const std::uint8_t* data, std::size_t size);

// The input is a whole file, read through one handler: identify, open, header query, the data
// read to the end in odd-sized pieces, seeks, and a header rewrite on a second, writable open.
int fuzzReadIff(const std::uint8_t* data, std::size_t size);
int fuzzReadSnd(const std::uint8_t* data, std::size_t size);
int fuzzReadAiff(const std::uint8_t* data, std::size_t size);
// The input is a chunk stream searched for a wanted chunk by the chunk walk alone.
int fuzzChunkWalk(const std::uint8_t* data, std::size_t size);
// The input is a whole file, read by the library's AU codec (headerless when the first byte is
// odd and the name says .au): parse, decode in pieces, a seek, and linear samples written back.
int fuzzAuCodec(const std::uint8_t* data, std::size_t size);
// The input is a handler choice, a 40-byte audio header and sample bytes: create, set the header,
// write, close, reopen and read back.
int fuzzWrite(const std::uint8_t* data, std::size_t size);
// The input is a whole file, parsed by the library's AIFF and AIFF-C codec and decoded to the end,
// with a seek into the middle; what the layout says is checked against the file.
int fuzzAiffCodec(const std::uint8_t* data, std::size_t size);
// The input is a whole file, parsed by one of the library's codec rows and decoded to its end
// (from a file and from a pipe) and from its middle.
int fuzzSvxCodec(const std::uint8_t* data, std::size_t size);
int fuzzWavCodec(const std::uint8_t* data, std::size_t size);
// The input is a file's first bytes, handed to the describer of the module's near misses.
int fuzzDescribe(const std::uint8_t* data, std::size_t size);
// The input is the text of one of the tool's options, read by the library's reader of it: the
// headerless layout of --raw-in, the gain matrix of --mix.
int fuzzRawLayout(const std::uint8_t* data, std::size_t size);
int fuzzMixText(const std::uint8_t* data, std::size_t size);
// The input is a whole file, whose repair each codec row plans or refuses; the repaired file
// parses with no warning and needs no repair.
int fuzzRepair(const std::uint8_t* data, std::size_t size);
// The input is a target format, a sample type, a count of input channels and of frames, and the
// samples: written to a mono file in memory through the C API's mix of input channels.
int fuzzWriteMix(const std::uint8_t* data, std::size_t size);
// The input is two rates, a quality, a few frames: resampled by the C API's converted writer.
int fuzzRatePair(const std::uint8_t* data, std::size_t size);
// The input's first byte picks a family, the rest is the chunks after a sound file's samples (an
// AU annotation): the family's metadata reader, and its writer read back.
int fuzzMetadata(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
  const char* name;  // also the corpus folder under fuzz/corpus/
  FuzzFunction run;
};
std::span<const FuzzTarget> fuzzTargets();

// For test names and messages.
inline void PrintTo(const FuzzTarget& target, std::ostream* out) {
  *out << target.name;
}

}  // namespace audioprocs::robust

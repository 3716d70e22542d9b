// What a file is, said in words for a person, from the first bytes of the file and its size: why
// no handler reads it, or what a person should know about one that a handler did read.
//
// The describer looks only at the few fields that tell near misses apart (the FORM type, the
// AIFF-C compression type, the sample size, the AU encoding and magic, the 8SVX CHAN and
// compression byte, the declared sizes against the file's size). It never decides whether a file
// is read: the handlers do. The caller asks the handlers first, then describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Describe.h"

namespace audioprocs::app {

using describe::Finding;

// How many of a file's first bytes the describer wants: enough for every header and the chunks
// that stand before the sample data in the files people meet. Fewer will do (a short file is
// handed over whole); chunks that lie beyond the bytes handed over are not looked at.
inline constexpr std::size_t DiagnosisHeadSize = std::size_t{64} * 1024;

// For a file that no handler recognised: what it is and what is read, and what to do where there
// is something (headerless .au samples: the --raw-in that reads them). head holds the file's
// first bytes (up to DiagnosisHeadSize), fileSize the size of the whole file, path its name (the
// extension counts where the content names no format). Empty only when the bytes look like a
// file that is read and nothing in them explains a refusal.
std::optional<Finding> describeUnreadable(std::span<const std::uint8_t> head,
                                          std::uint64_t fileSize, std::string_view path);

// Whether one of the families' describers claims the file by its magic or form type (and so has
// its own words for why a handler refuses it).
bool familyDescribes(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// For a file that a handler did read (or a WAV that the application reads), from one look at the
// header:
// - warnings, each of kind Warning: the file ends before its declared data (both sizes; the bytes
//   there are delivered); a size of 0 or "unknown" although samples follow, as written to a pipe;
//   data beyond 2 GiB, the limit of the handlers' positions; a damaged sample rate (0, above
//   2^31 - 1, or an AIFF rate that is negative, below 1, infinite or not a number), naming the
//   field, the rate itself still shown as the header says; a channel count that no file holds (an
//   AU word of 0 or above 65535, an AIFF numChannels of 0 or below 0), in the words of the
//   library's codecs that refuse such files. Empty when there is nothing to say.
// - unwritable, of kind Refused: why its samples must not be written to another file. Today that
//   is a damaged sample rate (as above), naming the field and what it holds; a file written with
//   it would carry no usable rate.
struct ReadableFile {
  std::vector<Finding> warnings;
  std::optional<Finding> unwritable;
  // A channel count that no file holds (as above): the module reads such a file, but its samples
  // are converted into nothing, which would carry a count the header never meant.
  std::optional<Finding> unconvertible;
};
ReadableFile describeRead(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// A rate field that holds no rate but whose low 16 bits are a common rate of 32768 Hz or more
// sign-extended to 32 bits, as some writers stored 44100 Hz (0xFFFFAC44, "4294945860 Hz"; as a
// signed or floating-point field, -21436): that rate; 0 for anything else.
std::uint32_t signExtendedRate(std::uint32_t field);

}  // namespace audioprocs::app

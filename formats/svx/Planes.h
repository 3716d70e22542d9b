// The channels of an IFF voice stored one after the other (8SVX and 16SV stereo: all of the left
// channel, then all of the right): each channel's part read from its own cursor over one stream of
// data, and interleaved frames written out so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audioprocs/Result.h"
#include "formats/Codec.h"

namespace audioprocs::codec::svx {

// A temporary file with no name, gone when it is closed: O_TMPFILE in $TMPDIR (or /tmp), else
// mkstemp and unlink where the file system cannot make one.
Result<UniqueFd> makeUnnamedTempFile();

// Cursors over the parts of the data, part c starting at byte c * partBytes. Where the input can
// seek, each refill seeks to its part; where it cannot, the rest of the first part is set aside in
// a temporary file when a later part is first wanted, so that a pipe is read once, in order.
class PlaneReader {
 public:
  PlaneReader(std::uint16_t parts, std::uint64_t partBytes);

  // Up to count bytes of part `part` from its cursor; fewer only at the part's or the data's end.
  Result<std::size_t> read(DataIn& in, std::size_t part, std::uint8_t* into, std::size_t count);
  // Every part's cursor to byte `at` of its part.
  void seek(std::uint64_t at);

 private:
  struct Cursor {
    std::uint64_t at = 0;  // of the part: the next byte not yet in the buffer
    std::vector<std::uint8_t> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  Result<void> fill(DataIn& in, std::size_t part);
  // Moves the input to byte `to` of the data, where it can, or forwards by reading (setting the
  // rest of the first part aside); a failure where the bytes would have to be read again.
  Result<void> reach(DataIn& in, std::uint64_t to);
  Result<std::size_t> readInput(DataIn& in, std::uint8_t* into, std::size_t count);

  std::uint64_t partBytes_;
  std::vector<Cursor> cursors_;
  std::uint64_t inputAt_ = 0;  // the byte of the data the input stands on
  UniqueFd spill_;             // the first part's bytes [spillFrom_, spillTo_) set aside
  std::uint64_t spillFrom_ = 0;
  std::uint64_t spillTo_ = 0;
};

// Linear samples of one or two big-endian bytes stored channel after channel (layout.planar):
// blockBytes is the size of each channel's part, blockFrames the frames the file holds.
std::unique_ptr<Decoder> makePlanarDecoder(const SampleLayout& layout);
// The same written from interleaved frames: the first channel goes out as it comes, the others
// wait in temporary files until finish().
std::unique_ptr<Encoder> makePlanarEncoder(const SampleLayout& layout);

}  // namespace audioprocs::codec::svx

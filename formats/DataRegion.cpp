// The sizes of sample data against the file, and damaged rates, said once for the chunked formats.
#include "formats/DataRegion.h"

#include <algorithm>

namespace audioprocs::codec {

namespace {

// Writers that cannot go back to fill in a size (on a pipe) put a value this large or larger.
constexpr std::uint32_t PlaceholderSize = 0x7F000000;
constexpr std::size_t ChunkHeaderSize = 8;
// The chunks looked at after the data before deciding that samples follow instead.
constexpr int MostTrailingChunks = 256;
// The largest rate the host carries: a signed 32-bit value.
constexpr std::uint64_t LargestRate = 0x7FFFFFFF;

}  // namespace

DataExtent dataExtent(const DataRegion& region) {
  DataExtent extent;
  const bool sized = region.fileSize != Unknown;
  const std::uint64_t present = !sized                           ? Unknown
                                : region.fileSize > region.first ? region.fileSize - region.first
                                                                 : 0;
  // An unknown or zero size read to the end takes every byte there, however many.
  const std::uint64_t toEnd = present;

  if (region.sizeWord == SizeWordUnknown) {
    extent.bytes = toEnd;
    std::string message =
        region.what + " declares an unknown size (0xFFFFFFFF, as written to a pipe); ";
    if (!sized)
      message += "the samples to the end of the file are read";
    else
      message += "the " + std::to_string(present) + " bytes to the end of the file are read";
    extent.warnings.push_back(std::move(message));
    return extent;
  }
  if (region.sizeWord == 0) {
    if (!region.samplesFollow || present == 0) return extent;
    const bool toTheEnd = region.zero == ZeroSize::ReadsToEnd;
    if (toTheEnd) extent.bytes = toEnd;
    if (!sized) {
      if (toTheEnd)
        extent.warnings.push_back(region.what +
                                  " declares a size of 0 (as written to a pipe); the samples to "
                                  "the end of the file are read");
      return extent;
    }
    std::string message = region.what + " declares a size of 0 although " +
                          std::to_string(present) + " bytes follow (as written to a pipe); ";
    message +=
        toTheEnd ? "all " + std::to_string(present) + " are read" : "none of them are delivered";
    extent.warnings.push_back(std::move(message));
    return extent;
  }
  const std::uint64_t declared = region.sizeWord;
  extent.bytes = std::min(declared, toEnd);
  if (sized && declared > present) {
    std::string message = "the file ends before the declared data: " + region.format +
                          " declares " + std::to_string(declared) +
                          " bytes of samples, the file holds " + std::to_string(present);
    if (region.sizeWord >= PlaceholderSize)
      message += " (a size written on a pipe, not known then)";
    message += "; the " + std::to_string(present) + " bytes there are delivered";
    extent.warnings.push_back(std::move(message));
  }
  return extent;
}

bool onlyChunksFollow(const FileView& file, std::uint64_t position, bool bigEndian) {
  if (file.size == Unknown) return false;
  std::vector<std::uint8_t> store;
  for (int step = 0; step < MostTrailingChunks && position < file.size; ++step) {
    ByteReader header = file.at(position, ChunkHeaderSize, store);
    const FourCC id = header.fourCC();
    const std::uint32_t size = bigEndian ? header.be32() : header.le32();
    if (!header.ok()) return false;
    for (std::uint8_t c : id.bytes)
      if (c < 0x20 || c >= 0x7F) return false;
    position += ChunkHeaderSize + std::uint64_t{size} + (size & 1u);
  }
  return position == file.size || position == file.size + 1;  // a missing pad byte
}

void checkRate(StreamLayout& layout, const std::string& field, std::uint64_t rate) {
  if (rate != 0 && rate <= LargestRate) return;
  const std::string said = "damaged sample rate: " + field + " holds " + std::to_string(rate) +
                           " (a rate is 1 to " + std::to_string(LargestRate) + " Hz); ";
  layout.warnings.insert(layout.warnings.begin(), said + "shown as the header says");
  layout.rateDamage = said + "no file is written with it";
}

}  // namespace audioprocs::codec

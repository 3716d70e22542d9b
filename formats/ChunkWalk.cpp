// The chunk walk of the IFF-structured files (IFF 8SVX, AIFF).
#include "ChunkWalk.h"

#include <array>
#include <limits>

#include "audioprocs/HostServices.h"
#include "core/ByteOrder.h"

namespace audioprocs {
namespace {

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t ChunkHeaderSize = 8;
constexpr std::uint32_t FirstNegativeSize = 0x80000000u;

// Reads four bytes; false on a short or failed read.
bool readWord(HostFile* file, std::array<std::uint8_t, 4>& bytes) {
  return hostRead(file, bytes.data(), static_cast<std::int32_t>(bytes.size())) ==
         static_cast<std::int32_t>(bytes.size());
}

}  // namespace

std::int32_t findChunk(HostFile* file, ChunkSearch& search, std::int32_t startPosition,
                       std::int32_t& otherPosition, std::uint32_t& otherSeen,
                       std::uint32_t& chunkSize) {
  if (startPosition < 0) return -1;
  // The position of the chunk header being read; kept in 64 bits so that no sum can wrap, and
  // never allowed past the last position a host file can name.
  std::int64_t position = startPosition;
  for (;;) {
    if (position + ChunkHeaderSize > MaxPosition) return -1;
    const std::int64_t bodyStart = position + ChunkHeaderSize;

    std::array<std::uint8_t, 4> word{};
    if (!readWord(file, word)) return -1;
    const std::uint32_t id = loadLE32(word.data());
    const bool wanted = id == search.wantedId;
    // The wanted ID is tested first, so a search whose two IDs are equal never notes a position.
    if (!wanted && id == search.otherId) {
      otherPosition = static_cast<std::int32_t>(bodyStart);
      otherSeen = 1;
    }

    if (!readWord(file, word)) return -1;
    chunkSize = loadBE32(word.data());
    if (wanted) {
      search.found = 1;
      return 0;
    }

    // A size of 2^31 or more would be a backward seek (-8 returns to this very header): such a
    // chunk cannot be passed.
    if (chunkSize >= FirstNegativeSize) return -1;
    chunkSize += chunkSize & 1u;  // the pad byte after an odd body
    const std::int64_t next = bodyStart + std::int64_t{chunkSize};
    if (next > MaxPosition) return -1;
    if (hostSeek(file, static_cast<std::int32_t>(chunkSize), SeekFromCurrent) == -1) return -1;
    position = next;
  }
}

std::int32_t endOfChunk(std::int32_t bodyStart, std::uint32_t size) {
  if (bodyStart < 0) return -1;
  const std::int64_t end = std::int64_t{bodyStart} + std::int64_t{size} + (size & 1u);
  if (end > MaxPosition) return -1;
  return static_cast<std::int32_t>(end);
}

}  // namespace audioprocs

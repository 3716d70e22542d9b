// The chunk walk of the IFF-structured files (IFF 8SVX, AIFF).
#include "ChunkWalk.h"

#include <array>
#include <limits>

#include "audioprocs/HostServices.h"
#include "core/ByteOrder.h"

namespace audioprocs {
namespace {

constexpr std::int64_t MaxPosition = LargestPosition;
constexpr std::int32_t ChunkHeaderSize = 8;
constexpr std::uint32_t FirstNegativeSize = 0x80000000u;

// Reads four bytes; false on a short or failed read.
bool readWord(HostFile* file, std::array<std::uint8_t, 4>& bytes) {
  return hostRead(file, bytes.data(), static_cast<std::int32_t>(bytes.size())) ==
         static_cast<std::int32_t>(bytes.size());
}

}  // namespace

std::optional<Chunk> findChunk(HostFile* file, const ChunkSearch& search,
                               std::int32_t startPosition) {
  if (startPosition < 0) return std::nullopt;
  Chunk chunk;
  // The position of the chunk header being read; kept in 64 bits so that no sum can wrap, and
  // never allowed past the last position a host file can name.
  std::int64_t position = startPosition;
  for (;;) {
    if (position + ChunkHeaderSize > MaxPosition) return std::nullopt;
    const std::int64_t bodyStart = position + ChunkHeaderSize;

    std::array<std::uint8_t, 4> word{};
    if (!readWord(file, word)) return std::nullopt;
    const std::uint32_t id = loadLE32(word.data());
    const bool wanted = id == search.wantedId;
    // The wanted ID is tested first, so a search whose two IDs are equal never notes a position.
    if (!wanted && id == search.otherId) chunk.otherBody = static_cast<std::int32_t>(bodyStart);

    if (!readWord(file, word)) return std::nullopt;
    std::uint32_t size = loadBE32(word.data());
    if (wanted) {
      chunk.size = size;
      return chunk;
    }

    // A size of 2^31 or more would be a backward seek (-8 returns to this very header): such a
    // chunk cannot be passed.
    if (size >= FirstNegativeSize) return std::nullopt;
    size += size & 1u;  // the pad byte after an odd body
    const std::int64_t next = bodyStart + std::int64_t{size};
    if (next > MaxPosition) return std::nullopt;
    if (hostSeek(file, static_cast<std::int32_t>(size), SeekFromCurrent) == -1) return std::nullopt;
    position = next;
  }
}

bool seekExactly(HostFile* file, std::int64_t position) {
  if (position < 0 || position > LargestPosition) return false;
  const auto target = static_cast<std::int32_t>(position);
  return hostSeek(file, target, SeekFromStart) == target;
}

std::int32_t endOfChunk(std::int32_t bodyStart, std::uint32_t size) {
  if (bodyStart < 0) return -1;
  const std::int64_t end = std::int64_t{bodyStart} + std::int64_t{size} + (size & 1u);
  if (end > MaxPosition) return -1;
  return static_cast<std::int32_t>(end);
}

}  // namespace audioprocs

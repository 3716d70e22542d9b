// The chunk walk of the IFF-structured files (IFF 8SVX, AIFF): from one chunk header to the next
// until a wanted chunk, noting on the way where the body of one other chunk lies.
#pragma once

#include <cstdint>
#include <optional>

namespace audioprocs {

class HostFile;

// What a walk looks for. The IDs are four-character codes as the host makes them (first
// character in the lowest byte), so they equal the four ID bytes of a file read as a
// little-endian word.
struct ChunkSearch {
  std::uint32_t wantedId;  // the walk stops at the first chunk with this ID
  std::uint32_t otherId;   // the walk notes the body position of each chunk with this ID it passes
};

// What a walk found: the wanted chunk's body size as declared (no pad byte, any value), and where
// the body of the last chunk with the other ID that it passed begins (none when it passed none).
struct Chunk {
  std::uint32_t size = 0;
  std::optional<std::int32_t> otherBody;
};

// Walks chunks forward from the file's current position, which must be the first byte of a
// chunk header lying at startPosition. When the wanted chunk is reached the file stands on the
// first byte of its body and the chunk is returned. Nothing when the file ended first (a short
// read of an ID or a size), a seek failed, a chunk to be skipped declares 2^31 bytes or more, or
// the next chunk header would lie past position 2^31-1.
//
// A chunk whose ID is both wantedId and otherId is the wanted one: a search whose two IDs are
// equal never notes another chunk.
//
// The walk ends on every input: each chunk passed moves it at least 8 bytes on, and no position
// beyond 2^31-1 is ever named.
std::optional<Chunk> findChunk(HostFile* file, const ChunkSearch& search,
                               std::int32_t startPosition);

// The last position a host file can name.
inline constexpr std::int64_t LargestPosition = 2147483647;

// Seeks to an absolute position given in 64 bits; false unless the host lands exactly there (a
// position before the start or past LargestPosition is never asked for).
bool seekExactly(HostFile* file, std::int64_t position);

// The position just past a chunk whose body starts at bodyStart and declares size bytes, the pad
// byte after an odd size included; -1 when bodyStart is negative or that position would lie past
// 2^31-1.
std::int32_t endOfChunk(std::int32_t bodyStart, std::uint32_t size);

}  // namespace audioprocs

// The chunk walk of the IFF-structured files (IFF 8SVX, AIFF): from one chunk header to the next
// until a wanted chunk, noting on the way where the body of one other chunk lies.
#pragma once

#include <cstdint>

namespace audioprocs {

class HostFile;

// What a walk looks for. The IDs are four-character codes as the host makes them (first
// character in the lowest byte), so they equal the four ID bytes of a file read as a
// little-endian word.
struct ChunkSearch {
  std::uint32_t wantedId;  // the walk stops at the first chunk with this ID
  std::uint32_t otherId;   // the walk notes the body position of each chunk with this ID it passes
  std::uint32_t found;     // set to 1 when the walk stops at the wanted chunk; never cleared
};

// Walks chunks forward from the file's current position, which must be the first byte of a
// chunk header lying at startPosition. 0 when the wanted chunk was reached: the file then stands
// on the first byte of its body, chunkSize holds its body size as declared (no pad byte, any
// value) and search.found is 1. -1 otherwise: the file ended first (a short read of an ID or a
// size), a seek failed, a chunk to be skipped declares 2^31 bytes or more, or the next chunk
// header would lie past position 2^31-1.
//
// Each time the walk passes a chunk whose ID is otherId (and not wantedId) it sets otherPosition
// to that chunk's body position and otherSeen to 1; it never clears otherSeen, and those two keep
// what the walk set when it fails. While chunks are skipped chunkSize holds the skipped size with
// its pad byte; callers use it only after success.
//
// The walk ends on every input: each chunk passed moves it at least 8 bytes on, and no position
// beyond 2^31-1 is ever named.
std::int32_t findChunk(HostFile* file, ChunkSearch& search, std::int32_t startPosition,
                       std::int32_t& otherPosition, std::uint32_t& otherSeen,
                       std::uint32_t& chunkSize);

// The position just past a chunk whose body starts at bodyStart and declares size bytes, the pad
// byte after an odd size included; -1 when bodyStart is negative or that position would lie past
// 2^31-1.
std::int32_t endOfChunk(std::int32_t bodyStart, std::uint32_t size);

}  // namespace audioprocs

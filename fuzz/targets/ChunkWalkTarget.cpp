// The chunk walk alone over any bytes: it ends, and it agrees with a plain walk over the bytes in
// memory on whether the wanted chunk is reached, where the file then stands, the wanted chunk's
// declared size, and what it noted of the other chunk on the way.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "audioprocs/Formats.h"
#include "FuzzTargets.h"
#include "audioprocs/HostServices.h"
#include "core/ByteOrder.h"
#include "formats/ChunkWalk.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

struct Ids {
  std::uint32_t wanted;
  std::uint32_t other;
};

// The searches that the readers make, and one with IDs that no reader uses.
const std::array<Ids, 4> searches = {{
    {fourCCOf("VHDR"), fourCCOf("BODY")},
    {fourCCOf("BODY"), fourCCOf("BODY")},
    {fourCCOf("COMM"), fourCCOf("SSND")},
    {fourCCOf("SSND"), fourCCOf("SSND")},
}};

struct Outcome {
  std::int32_t result = -1;
  std::int64_t position = 0;  // on success: the first byte of the wanted chunk's body
  std::uint32_t chunkSize = 0;
  std::int32_t otherPosition = -7;
  std::uint32_t otherSeen = 0;
};

// The walk as the chunk layout defines it, over the bytes in memory, in 64-bit arithmetic. A
// chunk that would have to be skipped by 2^31 bytes or more, or past the last 32-bit position,
// ends the walk as a failure.
Outcome modelWalk(const std::vector<std::uint8_t>& bytes, std::size_t start, const Ids& ids) {
  constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();
  Outcome out;
  std::int64_t p = static_cast<std::int64_t>(start);
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (;;) {
    if (p + 8 > MaxPosition || p + 4 > size) return out;
    const std::uint32_t id = loadLE32(&bytes[static_cast<std::size_t>(p)]);
    const bool wanted = id == ids.wanted;
    if (!wanted && id == ids.other) {
      out.otherPosition = static_cast<std::int32_t>(p + 8);
      out.otherSeen = 1;
    }
    if (p + 8 > size) return out;
    const std::uint32_t chunkSize = loadBE32(&bytes[static_cast<std::size_t>(p + 4)]);
    if (wanted) {
      out.result = 0;
      out.position = p + 8;
      out.chunkSize = chunkSize;
      return out;
    }
    if (chunkSize >= 0x80000000u) return out;
    const std::int64_t next = p + 8 + chunkSize + (chunkSize & 1u);
    if (next > MaxPosition) return out;
    p = next;
  }
}

}  // namespace

// Byte 0 picks the search (bits 0-1) and whether the chunks stand behind a 12-byte container
// prefix that the walk starts after (bit 2); the rest is the file.
int fuzzChunkWalk(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Ids& ids = searches[data[0] & 3u];
  const bool prefixed = (data[0] & 4u) != 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const std::size_t start = prefixed ? 12 : 0;
  if (bytes.size() < start) return 0;

  auto memory = std::make_shared<MemoryFile>(bytes);
  HostFile* file = hostOpenMemory(memory, StorageMode::Read);
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(hostSeek(file, static_cast<std::int32_t>(start), SeekFromStart) ==
             static_cast<std::int32_t>(start));

  const std::optional<Chunk> walked =
      findChunk(file, {ids.wanted, ids.other}, static_cast<std::int32_t>(start));
  const Outcome model = modelWalk(bytes, start, ids);

  FUZZ_CHECK(walked.has_value() == (model.result == 0));
  if (walked) {
    FUZZ_CHECK(walked->otherBody.has_value() == (model.otherSeen == 1));
    if (walked->otherBody) FUZZ_CHECK(*walked->otherBody == model.otherPosition);
    FUZZ_CHECK(walked->size == model.chunkSize);
    FUZZ_CHECK(hostSeek(file, 0, SeekFromCurrent) == model.position);
  }
  FUZZ_CHECK(memory->bytes() == bytes);
  hostReleaseFile(file);
  return 0;
}

}  // namespace audioprocs::robust

// What a repair of a damaged file is made of: its fixes in a person's words and the new file as
// pieces (new header bytes, or ranges of the old file copied as they are); and the walk over the
// chunks of an IFF or RIFF file as a reader of damaged files takes them (pad bytes that are
// missing, data written to a pipe, bytes after the last chunk), which the chunked families' codecs
// read and plan their repairs with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/Codec.h"

namespace audioprocs::codec {

struct RepairOptions {
  std::uint32_t rate = 0;     // what a damaged rate field is given; 0: none is known
  bool keepTrailing = false;  // bytes after the FORM (after AU's samples) are kept after it
};

// A piece of the new file: bytes written as they are, or (where from is not Unknown) length bytes
// of the old file from offset from, copied unchanged.
struct Piece {
  std::vector<std::uint8_t> bytes;
  std::uint64_t from = Unknown;
  std::uint64_t length = 0;
};

struct RepairPlan {
  // Each fix with the old and the new value ("data size 4294967295 → 88200 bytes"); none: the
  // file is sound and the plan copies it as it is.
  std::vector<std::string> fixes;
  std::vector<Piece> pieces;

  void add(std::vector<std::uint8_t> bytes);
  void copy(std::uint64_t from, std::uint64_t length);
  std::uint64_t size() const;
  void fix(const std::string& field, std::uint64_t from, std::uint64_t to,
           const std::string& unit = "");
};

// The rate a repair writes: the header's, or for a damaged one the rate given; a refusal naming
// the field where none is given.
Result<std::uint32_t> repairedRate(const StreamLayout& layout, const RepairOptions& options);

// --- chunks ------------------------------------------------------------------------------------

struct ChunkEntry {
  FourCC id;
  std::uint64_t header = 0;  // of the chunk's ID
  std::uint32_t sizeWord = 0;
  std::uint64_t body = 0;
  std::uint64_t bytes = 0;  // of its body in the file: the size, or to the end of the file
  bool runsToEnd = false;   // the samples of a pipe's data chunk, to the end of the file
  bool padMissing = false;  // odd-sized, and the next chunk (or the file's end) follows at once
  // Its body runs past the end of the file (bytes: what is there): the walk's visit sees it, the
  // list holds no such chunk.
  bool cutShort = false;
};

// The chunks a list holds at most: far more than any file of samples holds, few enough that a
// file of nothing but empty chunks costs megabytes. The walk goes on past them to the end.
inline constexpr std::size_t MostListed = std::size_t{1} << 16;

struct ChunkList {
  // Every whole chunk, also past the end the FORM (RIFF) declares (readers walk on to them), up
  // to the first MostListed.
  std::vector<ChunkEntry> chunks;
  std::uint64_t walked = 0;    // whole chunks the walk passed, listed or not
  std::uint32_t formSize = 0;  // as its word says
  std::uint64_t end = 0;       // past the last chunk, its pad byte included where present
  std::uint64_t trailing = 0;  // bytes after the chunks that are no chunk (cut short, garbage)
  bool sized = false;          // the file's size is known: what follows the walk is known
  bool partial = false;        // more than MostListed chunks: the list holds the first of them
  void add(const ChunkEntry& chunk);
  // The FORM size that the chunks take (its type and every chunk with pad bytes).
  std::uint64_t formSizeTaken() const;
  // The chunks in the FORM with this ID.
  std::vector<const ChunkEntry*> all(FourCC id) const;
};

// Every chunk header from the twelfth byte on: inside the FORM's declared end whatever its ID
// holds, past it only where the ID is printable (else what follows is trailing bytes). runsToEnd
// says of a chunk whether its body runs to the end of the file whatever its size says (a data chunk
// written to a pipe); a chunk that declares more than the file holds runs to the end too. An odd
// chunk whose pad byte is missing is found by the next chunk's ID starting at once. The walk ends
// on every input. runsToEnd may also give a chunk's length where its size word does not hold it
// (bytes: RF64's data, whose size stands in ds64). It is the one walk over a file's chunks: visit,
// where given, sees each chunk as it is passed (the metadata readers take theirs so), a chunk cut
// short by the end of the file last.
ChunkList listChunks(const FileView& file, bool bigEndian,
                     const std::function<bool(ChunkEntry&)>& runsToEnd,
                     const std::function<void(const ChunkEntry&)>& visit = nullptr);

// What a reader says of the chunk structure: the FORM (RIFF) size that disagrees with the chunks,
// pad bytes that are missing, trailing bytes that are no chunk. form names the container
// ("AIFF's FORM", "WAV's RIFF").
void sayChunkDamage(const ChunkList& list, const std::string& form, StreamLayout& layout);

// The repair of a chunked file: the container's header, each chunk kept (its body copied or, where
// rewrite gives one, rewritten), odd bodies padded, the sizes counted anew. rewrite gives a chunk's
// new bytes (header included) or nothing to keep it as it is; drop says which chunks are left out.
// The data chunk is written with its fields before the samples,
// then dataBytes of samples from dataOffset, and sized to them.
struct ChunkRepair {
  bool bigEndian = true;
  FourCC container;              // "FORM", "RIFF"
  std::string form;              // "FORM", "RIFF" as fixes name it
  std::uint64_t dataChunk = 0;   // the header position of the chunk that holds the samples
  std::uint64_t dataOffset = 0;  // of the first sample byte (after the chunk's own fields)
  std::uint64_t dataBytes = 0;   // of whole frames kept
  // The data chunk's fields before the samples where the chunk is too short to hold its own
  // (AIFF's SSND offset and block size); empty: those between its body and dataOffset, copied.
  std::vector<std::uint8_t> dataFields;
  std::function<std::vector<std::uint8_t>(const ChunkEntry&)> rewrite;
  std::function<bool(const ChunkEntry&)> drop;
};
Result<void> planChunks(const FileView& file, const ChunkList& list, const ChunkRepair& rules,
                        const RepairOptions& options, RepairPlan& plan);

// A chunk as it lies in the file, its header and body (empty where it cannot be read): what a
// family's rewrite patches. Only small chunks (headers, counts) are read so.
std::vector<std::uint8_t> chunkBytes(const FileView& file, const ChunkEntry& chunk);

// The four bytes of an ID are printable characters: a chunk starts there.
bool isChunkId(FourCC id);

}  // namespace audioprocs::codec

// The metadata chunks of every family: each family's reader of them (called at the end of its
// header parse) and writer of them (called by its header and trailer), and what they share: the
// text of IFF and RIFF chunks, the ID3 tag some of them carry, a chunk appended with its pad byte.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/Codec.h"
#include "formats/Repair.h"

namespace audioprocs::codec {

// Bytes of text as IFF and RIFF chunks hold them, up to the first NUL: UTF-8 where they are valid
// UTF-8, else ISO 8859-1 (each byte the code point of its value), given as UTF-8.
std::string decodeText(std::span<const std::uint8_t> bytes);

// The text fields of an ID3v2 tag (versions 2.2, 2.3 and 2.4): title, artist, album, comment,
// track number, genre, date and copyright, set into fields where those are empty. False (with the
// fields untouched) for bytes that are no ID3v2 tag.
bool readId3(std::span<const std::uint8_t> tag, std::array<std::string, TextKeyCount>& fields);

// The largest chunk body kept as bytes; a larger one is stepped over with a warning.
inline constexpr std::uint32_t LargestKeptChunk = 16u << 20;

// The most chunks, and bytes of them, kept of one file: a file of millions of small chunks keeps
// the first of them and says how many more it left out, in memory that its size does not set.
inline constexpr std::size_t MostKeptChunks = 1024;
inline constexpr std::size_t MostKeptBytes = std::size_t{64} << 20;

// Keeps a chunk that nobody here interprets, as bytes, while the file's kept chunks stay within
// MostKeptChunks and MostKeptBytes; else counts it in leftOut.
void keepChunk(Metadata& metadata, const FourCC& id, std::span<const std::uint8_t> bytes,
               std::uint64_t offset, bool afterData, std::uint64_t& leftOut);

// The one warning for the chunks that keepChunk left out of a file (none where it left none).
void sayChunksLeftOut(const std::string& label, std::uint64_t leftOut, StreamLayout& layout);

// A chunk appended: its ID, its size (big-endian for IFF, little-endian for RIFF), its body and
// the pad byte after an odd one.
void appendChunk(std::vector<std::uint8_t>& out, const char* id, std::span<const std::uint8_t> body,
                 bool bigEndian);

// A chunked family's metadata, read into layout.metadata (and what is off into
// layout.metadataWarnings) from the chunks its codec's one walk passes (listChunks' visit, each
// chunk once, in file order); finish once the layout says where the samples lie. Nothing in it
// stops the samples from being read.
class ChunkMetadataReader {
 public:
  virtual ~ChunkMetadataReader() = default;
  virtual void take(const ChunkEntry& chunk) = 0;
  virtual void finish() = 0;
};
std::unique_ptr<ChunkMetadataReader> aiffMetadataReader(const FileView& file, StreamLayout& layout);
std::unique_ptr<ChunkMetadataReader> wavMetadataReader(const FileView& file, StreamLayout& layout);
std::unique_ptr<ChunkMetadataReader> svxMetadataReader(const FileView& file, StreamLayout& layout);
// AU's metadata: its annotation, from the header.
void readAuMetadata(const FileView& file, StreamLayout& layout);

// The chunks a family writes for the metadata of a layout: those that go before the samples when
// before is set, else those after them. (A file whose length is not known when written takes all
// of them before its samples, where a reader that reads to its end finds them.)
std::vector<std::uint8_t> aiffMetadataChunks(const WriteLayout& layout, bool before);
std::vector<std::uint8_t> wavMetadataChunks(const WriteLayout& layout, bool before);
std::vector<std::uint8_t> svxMetadataChunks(const WriteLayout& layout, bool before);
// Whether a change of the metadata changes a text field.
inline bool textChanged(const Metadata& old, const Metadata& next, TextKey key) {
  return old.get(key) != next.get(key);
}
// What each family writes again when a file's metadata changes from old to next (Codec's
// rewriteMetadata).
MetadataRewrite aiffRewrite(const Metadata& old, const Metadata& next, const WriteLayout& target);
MetadataRewrite wavRewrite(const Metadata& old, const Metadata& next, const WriteLayout& target);
MetadataRewrite svxRewrite(const Metadata& old, const Metadata& next, const WriteLayout& target);
MetadataRewrite auRewrite(const Metadata& old, const Metadata& next, const WriteLayout& target);
// The entries of a WAV LIST chunk's body (INFO or adtl, its kind first) that the reader does not
// interpret (INFO fields of no text key, adtl entries other than labl), as whole sub-chunks: what a
// LIST written again from the model keeps of the old one.
std::vector<std::uint8_t> wavListUninterpreted(std::span<const std::uint8_t> body);
// AU's annotation: the text of the comment, NUL-terminated and padded to a multiple of 4 bytes,
// at least 4 (empty without a comment: the header then holds the 4 zero bytes writers give).
std::vector<std::uint8_t> auAnnotation(const WriteLayout& layout);

}  // namespace audioprocs::codec

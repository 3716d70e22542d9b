// What the describer of a family says of a file from its first bytes and its size: the view of
// those bytes, the IFF chunk walk over them, the wording every family shares, and the row each
// family defines (formats/<family>/<Family>Describe.cpp) of what it says. The describer looks only
// at the few fields that tell near misses apart; whether a file is read is the handlers' and the
// codecs' decision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audioprocs/Result.h"

namespace audioprocs::describe {

// The last position a handler can name: host positions are signed 32-bit.
inline constexpr std::uint64_t LargestPosition = 0x7FFFFFFF;
// Writers that cannot go back to fill in a size (on a pipe) put a value this large or larger.
inline constexpr std::uint32_t PlaceholderSize = 0x7F000000;
// A size word that says "not known when the header was written".
inline constexpr std::uint32_t SizeUnknown = 0xFFFFFFFF;

// The tool's words for a remedy, in its options ("--raw-in 8000,1,mulaw reads it"); empty for none.
std::string toolRemedy(const Remedy& remedy);
// What stands between a failure's sentence and its remedy's words: ": " before the choices of a
// picture too low, "; " before the rest.
std::string remedyJoint(const Remedy& remedy);
// The remedy's words come first, as the subject of the sentence ("--start 9.000 s is past the
// end"), a space between.
bool remedyLeads(const Remedy& remedy);

struct Finding {
  enum class Kind {
    Refused,  // no handler reads the file: message says what it is and what is read
    Warning,  // a handler reads it, but not quite as the file declares
  };
  Kind kind = Kind::Refused;
  std::string message;  // starts lower-case; no file name (the caller puts it in front)
  std::string hint;     // what the user can do; empty when there is nothing to do
  Remedy remedy{};      // what the user can do, as data, where a face words it (hint is then empty)

  // The message and the hint (or the tool's words of the remedy) on one line: "message; hint".
  std::string text() const {
    const std::string words = hint.empty() ? toolRemedy(remedy) : hint;
    return words.empty() ? message : message + "; " + words;
  }
};

// The bytes handed over, read field by field; a field that is not all there is empty.
class View {
 public:
  View(std::span<const std::uint8_t> bytes, std::uint64_t fileSize)
      : bytes_(bytes), fileSize_(fileSize) {}

  std::uint64_t fileSize() const { return fileSize_; }
  bool has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  // The file itself holds these bytes, whether or not they were handed over.
  bool fileHas(std::uint64_t offset, std::uint64_t count) const {
    return offset <= fileSize_ && count <= fileSize_ - offset;
  }
  std::optional<std::uint8_t> u8(std::uint64_t offset) const {
    if (!has(offset, 1)) return std::nullopt;
    return bytes_[offset];
  }
  std::optional<std::uint16_t> be16(std::uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    return static_cast<std::uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
  }
  std::optional<std::uint32_t> be32(std::uint64_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    return (std::uint32_t{bytes_[offset]} << 24) | (std::uint32_t{bytes_[offset + 1]} << 16) |
           (std::uint32_t{bytes_[offset + 2]} << 8) | std::uint32_t{bytes_[offset + 3]};
  }
  std::optional<std::uint16_t> le16(std::uint64_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::optional<std::uint32_t> le32(std::uint64_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    return std::uint32_t{bytes_[offset]} | (std::uint32_t{bytes_[offset + 1]} << 8) |
           (std::uint32_t{bytes_[offset + 2]} << 16) | (std::uint32_t{bytes_[offset + 3]} << 24);
  }
  // Four bytes equal to the text, exactly.
  bool idAt(std::uint64_t offset, const char (&id)[5]) const {
    if (!has(offset, 4)) return false;
    for (std::size_t i = 0; i < 4; ++i)
      if (bytes_[offset + i] != static_cast<std::uint8_t>(id[i])) return false;
    return true;
  }
  // Four bytes equal to the text, letters in either case.
  bool idAtIgnoringCase(std::uint64_t offset, const char (&id)[5]) const {
    if (!has(offset, 4)) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      auto lower = [](std::uint8_t c) {
        return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
      };
      if (lower(bytes_[offset + i]) != lower(static_cast<std::uint8_t>(id[i]))) return false;
    }
    return true;
  }
  // Four bytes as text for a message: printable characters as they are, others as \xNN.
  std::string text4(std::uint64_t offset) const {
    std::string out;
    for (std::uint64_t i = 0; i < 4 && has(offset + i, 1); ++i) {
      const std::uint8_t c = bytes_[offset + i];
      if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
    return out;
  }
  bool equal(std::uint64_t offset, std::span<const std::uint8_t> expected) const {
    if (!has(offset, expected.size())) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (bytes_[offset + i] != expected[i]) return false;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t fileSize_;
};

// The chunks of an IFF or RIFF file, as far as the bytes handed over reach.
struct Chunk {
  std::uint64_t header = 0;  // position of the chunk ID
  std::uint32_t size = 0;    // as declared
  std::uint64_t body = 0;
  std::uint64_t end() const { return body + size + (size & 1u); }  // the pad byte included
};

struct ChunkList {
  std::vector<Chunk> chunks;
  bool complete = false;  // the walk reached the end of the file: a chunk not listed is absent

  // The first chunk with that ID, or null.
  const Chunk* find(const View& view, const char (&id)[5]) const {
    for (const Chunk& chunk : chunks)
      if (view.idAt(chunk.header, id)) return &chunk;
    return nullptr;
  }
  // A chunk that ends past the last position the handlers can name, standing before `before`
  // (or anywhere, when before is null): the handlers cannot walk past it.
  const Chunk* beyondLimit(const Chunk* before = nullptr) const {
    for (const Chunk& chunk : chunks) {
      if (before && chunk.header >= before->header) break;
      if (chunk.end() > LargestPosition) return &chunk;
    }
    return nullptr;
  }
};

// Walks from `start` to the end of the file or of the bytes handed over. Sizes are read
// big-endian (IFF) or little-endian (RIFF). Every step moves on by at least one header.
ChunkList walkChunks(const View& view, std::uint64_t start, bool bigEndian);

// From `position` to the end of the file stand only well-formed chunks (printable IDs, sizes that
// land on the file's end): what follows is no sample data.
bool onlyChunksFollow(const View& view, std::uint64_t position);

std::string hex16(std::uint16_t value);
std::string hex32(std::uint32_t value);
Finding refused(std::string message, std::string hint = {});
Finding refused(std::string message, Remedy remedy);
Finding warning(std::string message, std::string hint = {});
// "the 2 GiB limit of the handlers (positions up to 2147483647)"
std::string limitText();

struct DamagedRate {
  std::string field;         // "AU's sample-rate word (bytes 16 to 19)"
  std::string found;         // "0", "4294967296", "not a number"
  std::uint32_t likely = 0;  // the common rate the field's low 16 bits hold sign-extended
};

// "a rate is 1 to 2147483647 Hz"
std::string rateRange();
// What the field most likely meant, after the sentence that says what it holds (empty when it
// says nothing of a likely rate).
std::string likelyRateClause(const DamagedRate& rate);
// A rate read as an integer field, where it holds no rate the host can carry: 0 or above 2^31 - 1.
std::optional<DamagedRate> integerRate(std::string field, std::optional<std::uint64_t> rate);
// A rate field that holds no rate but whose low 16 bits are a common rate of 32768 Hz or more
// sign-extended to 32 bits: that rate; 0 for anything else.
std::uint32_t signExtendedRate(std::uint32_t field);

// What the reader makes of a declared size of 0.
enum class ZeroSize {
  NoSamples,   // nothing is delivered (the IFF readers take the size as it stands)
  ReadsToEnd,  // the size is not used: the samples run to the end of the file (AU)
  NotTold,     // the reader is not the handlers' (WAV): nothing said
};

struct DataRegion {
  std::string what;            // "AIFF's SSND chunk"
  std::string format;          // "AIFF"
  std::uint32_t sizeWord = 0;  // the size as it stands in the file
  std::uint64_t declared = 0;  // bytes of samples that size stands for
  std::uint64_t first = 0;     // the first sample byte
  ZeroSize zero = ZeroSize::NoSamples;
  bool samplesFollow = false;  // bytes after the chunk are samples, not further chunks
};

void sizeWarnings(const View& view, const DataRegion& data, std::vector<Finding>& out);

// What a family says of a file, one row a family. chunks: the IFF chunks of a FORM file, walked
// once by the caller (null for other files).
struct Describer {
  // The first bytes are a file of the family (its magic or form type).
  bool (*claims)(const View& view) = nullptr;
  // Why no handler reads it; nothing when nothing in the bytes explains a refusal.
  std::optional<Finding> (*unreadable)(const View& view, const ChunkList* chunks) = nullptr;
  // For a file whose content claims no family: what its name says it is (headerless samples).
  std::optional<Finding> (*unreadableByName)(std::string_view path) = nullptr;
  // The rate field of a file that is read, where it holds no rate the host can carry.
  std::optional<DamagedRate> (*damagedRate)(const View& view, const ChunkList* chunks) = nullptr;
  // A channel count that no file holds, in the words of the family's codec.
  std::optional<std::string> (*damagedChannels)(const View& view,
                                                const ChunkList* chunks) = nullptr;
  // The warnings about a file that is read, after the rate's.
  void (*warnings)(const View& view, const ChunkList* chunks, std::vector<Finding>& out) = nullptr;
};

// The describer of each family that has one (a row's describer field, formats/Registry.h), in the
// order of the format list.
std::span<const Describer* const> describers();

}  // namespace audioprocs::describe

// The metadata readers of every family over any bytes: the input's first byte picks a family
// (AIFF, AIFF-C, WAV, 8SVX, AU) and the rest follows a sound header and a few samples, as the
// chunks after them (AU: as the annotation). What is read stays within its bounds, its text is
// UTF-8, and the family's writer writes it so that it reads back with the same text fields and
// comments (and, in WAV, markers).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "formats/Codecs.h"
#include "formats/MetaChunks.h"
#include "formats/aiff/AiffFormat.h"
#include "formats/au/AuFormat.h"
#include "formats/svx/SvxFormat.h"
#include "formats/wav/WavFormat.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

using codec::Codec;

// The enumerators run from 0 without gaps because fuzzMetadata casts a remainder by FamilyCount to
// this type. A new family needs a larger FamilyCount, and its own cases in fileOf, rowOf and
// written, whose last branches otherwise take it for another family.
enum class Family : std::uint8_t { Aiff, Aifc, Wav, Svx, Au };
constexpr std::size_t FamilyCount = 5;
// Being even, it lets the chunks of the tail follow the samples directly, with no pad byte between
// them.
constexpr std::size_t SampleBytes = 16;  // 8 frames of 16 bits, 16 of 8 bits (8SVX)

// Appends v byte by byte, whatever the order of the machine: 8000 (0x1F40) becomes 00 00 1F 40
// when big, 40 1F 00 00 when not.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v, bool big) {
  out.push_back(static_cast<std::uint8_t>(big ? v >> 8 : v));
  out.push_back(static_cast<std::uint8_t>(big ? v : v >> 8));
}
void putId(std::vector<std::uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

// A sound file of the family with tail after its samples (AU: tail is the annotation).
std::vector<std::uint8_t> fileOf(Family family, std::span<const std::uint8_t> tail) {
  std::vector<std::uint8_t> out;
  if (family == Family::Au) {
    putId(out, ".snd");
    // The data offset counts the six 4-byte header fields and the annotation, which stands before
    // the samples here: a tail of 8 bytes puts them at 32.
    put32(out, static_cast<std::uint32_t>(24 + tail.size()), true);
    put32(out, SampleBytes, true);
    put32(out, 3, true);  // 16-bit linear
    put32(out, 8000, true);
    put32(out, 1, true);
    out.insert(out.end(), tail.begin(), tail.end());
    out.resize(out.size() + SampleBytes, 0);
    return out;
  }
  const bool big = family != Family::Wav;
  putId(out, big ? "FORM" : "RIFF");
  // Holds the place of the container size, which is filled in once the tail is appended.
  put32(out, 0, big);
  if (family == Family::Wav) {
    putId(out, "WAVE");
    putId(out, "fmt ");
    put32(out, 16, false);
    put16(out, 1, false);
    put16(out, 1, false);
    put32(out, 8000, false);
    // Bytes a second: 8000 frames of 2 bytes, in agreement with the block size of 2 and the 16
    // bits below.
    put32(out, 16000, false);
    put16(out, 2, false);
    put16(out, 16, false);
    putId(out, "data");
    put32(out, SampleBytes, false);
    out.resize(out.size() + SampleBytes, 0);
  } else if (family == Family::Svx) {
    putId(out, "8SVX");
    putId(out, "VHDR");
    // The VHDR body: three 4-byte counts, a 2-byte rate, two single bytes and a 4-byte volume make
    // 20.
    put32(out, 20, true);
    put32(out, SampleBytes, true);  // one-shot
    put32(out, 0, true);            // repeat
    put32(out, 0, true);
    put16(out, 8000, true);
    out.push_back(1);  // octaves
    out.push_back(0);  // no compression
    put32(out, 0x10000, true);
    putId(out, "BODY");
    put32(out, SampleBytes, true);
    out.resize(out.size() + SampleBytes, 0);
  } else {
    const bool aifc = family == Family::Aifc;
    putId(out, aifc ? "AIFC" : "AIFF");
    if (aifc) {
      putId(out, "FVER");
      put32(out, 4, true);
      put32(out, 0xA2805140u, true);
    }
    putId(out, "COMM");
    // 18 is 2 + 4 + 2 + 10 for channels, frames, bits and rate; AIFF-C adds 4 for the compression
    // type and 2 for its empty name.
    put32(out, aifc ? 24 : 18, true);
    put16(out, 1, true);
    put32(out, SampleBytes / 2, true);
    put16(out, 16, true);
    // An 80-bit extended float: the exponent 0x400B less the bias 16383 is 12, and the mantissa
    // 0xFA00... is 1.953125, so 1.953125 * 4096 = 8000.
    const std::uint8_t rate[10] = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};  // 8000
    for (const std::uint8_t byte : rate) out.push_back(byte);
    if (aifc) {
      putId(out, "NONE");
      put16(out, 0, true);  // an empty pstring, padded
    }
    putId(out, "SSND");
    // The body starts with two 4-byte fields, offset and block size, both zero, so the samples
    // follow at once.
    put32(out, 8 + SampleBytes, true);
    put32(out, 0, true);
    put32(out, 0, true);
    out.resize(out.size() + SampleBytes, 0);
  }
  out.insert(out.end(), tail.begin(), tail.end());
  // Taken after the tail is in, so that the container covers its chunks; the ID and the size field
  // themselves don't count. A plain AIFF file with an empty tail has 70 bytes and gets 62.
  const auto size = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i)
    out[4 + i] = static_cast<std::uint8_t>(big ? size >> (24 - 8 * i) : size >> (8 * i));
  return out;
}

const Codec& rowOf(Family family) {
  switch (family) {
    case Family::Aiff:
      return codec::AiffCodec;
    case Family::Aifc:
      return codec::AifcCodec;
    case Family::Wav:
      return codec::WavCodec;
    case Family::Svx:
      return codec::SvxCodec;
    case Family::Au:
      break;
  }
  return codec::AuCodec;
}

Result<codec::StreamLayout> parse(Family family, const std::vector<std::uint8_t>& bytes) {
  codec::FileView file;
  file.head = std::span<const std::uint8_t>(bytes);
  file.size = bytes.size();
  file.readAt = [&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    // The offset is tested first, so the subtraction can't wrap below zero.
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  return rowOf(family).parse(file);
}

// Checks the form of each sequence: the lead byte gives the length, and the bytes after it must
// start with the bits 10. For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 >> 6 is 2, so it
// passes.
bool validUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80         ? 1
                               : (c >> 5) == 6  ? 2
                               : (c >> 4) == 14 ? 3
                               : (c >> 3) == 30 ? 4
                                                : 0;
    // Length 0 means a byte that can't lead, such as a stray continuation byte. The second test
    // keeps the loop below inside the text when a sequence is cut off at its end.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += length;
  }
  return true;
}

// Gives just the chunks, or the annotation for AU, in the form that fileOf takes as its tail. The
// target points at the metadata without owning it, so the metadata must outlive the call.
std::vector<std::uint8_t> written(Family family, const codec::StreamLayout& layout,
                                  const Metadata& metadata) {
  codec::WriteLayout target;
  target.format = layout.format;
  target.samples = layout.samples;
  target.sampleRate = layout.sampleRate;
  target.frames = layout.frames;
  target.dataBytes = layout.dataBytes;
  target.metadata = &metadata;
  switch (family) {
    case Family::Aiff:
    case Family::Aifc:
      return codec::aiffMetadataChunks(target, false);
    case Family::Wav:
      return codec::wavMetadataChunks(target, false);
    case Family::Svx:
      return codec::svxMetadataChunks(target, false);
    case Family::Au:
      break;
  }
  return codec::auAnnotation(target);
}

}  // namespace

int fuzzMetadata(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // A first byte of 7 gives 7 % 5 = 2, which is WAV. An input of one byte is valid and means an
  // empty tail.
  const auto family = static_cast<Family>(data[0] % FamilyCount);
  const std::vector<std::uint8_t> bytes = fileOf(family, std::span(data + 1, size - 1));
  Result<codec::StreamLayout> parsed = parse(family, bytes);
  // A refusal is a valid answer to a broken tail, as long as it says why.
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.failure().message.empty());
    return 0;
  }
  const Metadata& m = parsed->metadata;
  for (TextKey key : TextKeys) FUZZ_CHECK(validUtf8(m.get(key)));
  for (const TimedComment& comment : m.comments) FUZZ_CHECK(validUtf8(comment.text));
  for (const Marker& marker : m.markers) FUZZ_CHECK(validUtf8(marker.name));
  // Both the number of kept chunks and the sum of their bytes are bounded, however many chunks the
  // tail holds.
  FUZZ_CHECK(m.chunks.size() <= codec::MostKeptChunks);
  std::size_t kept = 0;
  for (const KeptChunk& chunk : m.chunks) {
    FUZZ_CHECK(chunk.offset < bytes.size());
    kept += chunk.bytes.size();
  }
  FUZZ_CHECK(kept <= codec::MostKeptBytes);
  for (const Loop& loop : m.loops) FUZZ_CHECK(loop.start <= loop.end);

  // Written by the family's writer, it reads back alike.
  Metadata again = m;
  const std::vector<std::uint8_t> chunks = written(family, *parsed, again);
  // Only the writer's output goes in as the tail, so whatever is read back below came through the
  // writer.
  const std::vector<std::uint8_t> rewritten = fileOf(family, chunks);
  Result<codec::StreamLayout> reread = parse(family, rewritten);
  FUZZ_CHECK(reread.ok());
  if (!reread.ok()) return 0;
  const Metadata& back = reread->metadata;
  // What the family's format can carry; fields outside it may be lost in the rewrite and are not
  // compared.
  const MetadataHolds holds = rowOf(family).holds;
  for (TextKey key : TextKeys)
    if (key != TextKey::Comment && (holds.textKeys & textKeyBit(key)))
      FUZZ_CHECK(back.get(key) == m.get(key));
  // The comments, though AIFF writes its annotations before its timed comments.
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (const TimedComment& comment : m.comments) before.push_back(comment.text);
  for (const TimedComment& comment : back.comments) after.push_back(comment.text);
  // std::includes needs both lists sorted, which also takes the order of the comments out of the
  // comparison. Repeats count: a text found twice before must be found twice after, while extra
  // texts after are accepted.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  if (holds.comments)
    FUZZ_CHECK(std::includes(after.begin(), after.end(), before.begin(), before.end()));
  // Compares just the number of markers, not their names or positions.
  if (holds.markers && family == Family::Wav) FUZZ_CHECK(back.markers.size() == m.markers.size());
  return 0;
}

}  // namespace audioprocs::robust

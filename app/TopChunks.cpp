// The top-level chunks of an IFF or RIFF file, walked by their headers read at their offsets.
#include "app/TopChunks.h"

#include <algorithm>
#include <cstring>

#include "app/Replacement.h"
#include "audioprocs/AudioStream.h"

namespace audioprocs::app {

using codec::ByteReader;
using codec::FourCC;

// The key's length picks the test: "LIST" takes any LIST chunk, "LISTINFO" only one whose kind is
// INFO. Other lengths match nothing, and that check comes first because the comparisons read fixed
// four-byte pieces of the key.
bool matches(const TopChunk& chunk, const std::string& key) {
  if (key.size() != 4 && key.size() != 8) return false;
  if (std::memcmp(chunk.id.bytes, key.data(), 4) != 0) return false;
  return key.size() == 4 || std::memcmp(chunk.kind.data(), key.data() + 4, 4) == 0;
}

std::string keyOf(const TopChunk& chunk) {
  std::string key = chunk.id.text();
  if (chunk.id == FourCC("LIST") || chunk.id == FourCC("APPL"))
    key.append(reinterpret_cast<const char*>(chunk.kind.data()), chunk.kind.size());
  return key;
}

Result<TopChunks> walkTopChunks(int fd, std::uint64_t size) {
  std::array<std::uint8_t, PrefixBytes> prefix{};
  if (size < PrefixBytes || !preadAll(fd, prefix.data(), prefix.size(), 0))
    return Failure{ErrUnrecognised, "no IFF or RIFF file (too short)"};
  TopChunks found;
  const FourCC magic = FourCC::at(prefix.data());
  if (magic == FourCC("RIFF"))
    found.bigEndian = false;
  else if (magic != FourCC("FORM"))
    return Failure{ErrUnsupported, "its chunks are changed only in IFF (FORM) and RIFF files"};
  found.formType = FourCC::at(prefix.data() + 8);
  std::uint64_t at = PrefixBytes;
  while (at < size) {
    std::array<std::uint8_t, HeaderBytes + 4> header{};
    // Near the end of the file only what is left is read, so an empty chunk that ends the file
    // still passes with 8 bytes; the zeroed rest of header then becomes its kind.
    const std::uint64_t have = std::min<std::uint64_t>(header.size(), size - at);
    if (have < HeaderBytes || !preadAll(fd, header.data(), static_cast<std::size_t>(have), at))
      return Failure{ErrDamaged,
                     "bytes after its last chunk are no chunk: it is left as it is "
                     "(repair it first)"};
    ByteReader fields(std::span<const std::uint8_t>(header.data(), HeaderBytes));
    TopChunk chunk;
    chunk.id = fields.fourCC();
    const std::uint32_t bodySize = found.bigEndian ? fields.be32() : fields.le32();
    std::copy_n(header.begin() + HeaderBytes, 4, chunk.kind.begin());
    chunk.offset = at;
    chunk.size = bodySize;
    // Summed in 64 bits, so a body size near 4 GiB cannot wrap.
    chunk.end = at + HeaderBytes + bodySize + (bodySize & 1u);
    // An end one past the file is allowed only for an odd body, whose pad byte may be missing: in
    // a 21-byte file, a 1-byte body at offset 12 gives 12 + 8 + 1 + 1 = 22, and the min below
    // brings it back to 21.
    if (chunk.end > size + 1 || (chunk.end == size + 1 && (bodySize & 1u) == 0))
      return Failure{ErrDamaged, "its chunk '" + chunk.id.text() +
                                     "' runs past the end of the file: it is left as it is "
                                     "(repair it first)"};
    chunk.end = std::min(chunk.end, size);
    found.chunks.push_back(chunk);
    at = chunk.end;
  }
  return found;
}

}  // namespace audioprocs::app

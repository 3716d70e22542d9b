// What the families' metadata chunks share: text in UTF-8 or ISO 8859-1, the ID3v2 tag, a chunk
// appended with its pad byte.
#include "formats/MetaChunks.h"

#include <algorithm>
#include <array>
#include <optional>

namespace audioprocs::codec {

namespace {

// Turns text and tag bytes from audio files into UTF-8 metadata fields, and writes or keeps whole
// chunks within fixed limits. readId3 walks a tag frame by frame: id3Key picks the field, id3Text
// decodes the bytes by the frame's encoding number, and genreText replaces a numbered genre at the
// end. The decoders build their output through appendUtf8, except where decodeText finds valid
// UTF-8 and copies it. keepChunk and sayChunksLeftOut share a counter held by the caller, so the
// warning must come after the last chunk has been offered.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte takes the bits above the low six: 0xE9 gives 0xC3, then 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Whether the bytes are UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool validUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    std::size_t more = 0;
    std::uint32_t c = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // 0x80 to 0xBF cannot start a character, and 0xC0 and 0xC1 could only start overlong forms, so
    // the accepted leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      c = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      c = lead & 0x07u;
    } else {
      return false;
    }
    // The count on the left includes the lead byte, so equality already means that the sequence is
    // cut short. This keeps the loop below inside the span.
    if (bytes.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (bytes[i + k] & 0x3Fu);
    }
    // The lead's range alone lets some bad values through: E0 80 80 decodes to 0, which is
    // overlong, and F4 90 80 80 to 0x110000, which is past the last code point.
    if ((more == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    i += more + 1;
  }
  return true;
}

// An ISO 8859-1 byte is its own code point, so no table is needed. A NUL does not stop the loop;
// callers cut the text first.
std::string latin1(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) appendUtf8(out, b);
  return out;
}

// UTF-16 in the byte order given (a byte-order mark, where allowed, decides it), to the first NUL.
std::string utf16(std::span<const std::uint8_t> bytes, bool bigEndian, bool markDecides) {
  std::size_t i = 0;
  if (markDecides && bytes.size() >= 2) {
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
      bigEndian = false;
      i = 2;
    } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
      bigEndian = true;
      i = 2;
    }
  }
  std::string out;
  auto unit = [&](std::size_t at) {
    return bigEndian ? static_cast<std::uint32_t>((bytes[at] << 8) | bytes[at + 1])
                     : static_cast<std::uint32_t>((bytes[at + 1] << 8) | bytes[at]);
  };
  // An odd byte at the end is ignored, since a unit needs two.
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = unit(i);
    if (c == 0) break;
    // A high surrogate counts only with a low one after it: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. The extra step of two keeps the low half from being read again.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate left without its partner has no valid UTF-8 form, so the replacement character
    // stands in. The unit after it is still read on its own.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    appendUtf8(out, c);
  }
  return out;
}

// The text of an ID3 text field in its encoding (0 ISO 8859-1, 1 UTF-16 with a mark, 2 UTF-16
// big-endian, 3 UTF-8).
std::string id3Text(std::uint8_t encoding, std::span<const std::uint8_t> bytes) {
  switch (encoding) {
    case 0:
      return latin1(bytes.subspan(
          0, static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin())));
    case 1:
      return utf16(bytes, false, true);
    case 2:
      return utf16(bytes, true, false);
    // Encoding 3 and any unknown number end here, where bytes that are not valid UTF-8 fall back
    // to ISO 8859-1.
    default:
      return decodeText(bytes);
  }
}

// Past the first terminator of an ID3 text in its encoding (one NUL, or two on a UTF-16 unit).
std::size_t pastTerminator(std::uint8_t encoding, std::span<const std::uint8_t> bytes) {
  // Stepping by whole units matters: in big-endian 01 00 00 41 the two zeros belong to different
  // characters and end nothing. With no terminator the result is the full size, which leaves the
  // caller an empty rest.
  if (encoding == 1 || encoding == 2) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
    return bytes.size();
  }
  const auto nul = std::find(bytes.begin(), bytes.end(), 0);
  return nul == bytes.end() ? bytes.size() : static_cast<std::size_t>(nul - bytes.begin()) + 1;
}

// Seven bits count in each byte, so 00 00 02 01 is 257 and not 513. The span must hold at least
// four bytes.
std::uint32_t syncsafe(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0] & 0x7Fu} << 21) | (std::uint32_t{b[1] & 0x7Fu} << 14) |
         (std::uint32_t{b[2] & 0x7Fu} << 7) | (b[3] & 0x7Fu);
}

// Where a frame's text goes, by its ID in the tag's version (2.2's three letters, else four).
std::optional<TextKey> id3Key(std::string_view id) {
  struct Row {
    const char* v22;
    const char* v23;
    TextKey key;
  };
  static constexpr std::array<Row, 9> Rows = {{
      {"TT2", "TIT2", TextKey::Title},
      {"TP1", "TPE1", TextKey::Artist},
      {"TAL", "TALB", TextKey::Album},
      {"COM", "COMM", TextKey::Comment},
      {"TRK", "TRCK", TextKey::TrackNumber},
      {"TCO", "TCON", TextKey::Genre},
      {"TYE", "TYER", TextKey::Date},
      {"TCR", "TCOP", TextKey::Copyright},
      {"", "TDRC", TextKey::Date},
  }};
  // The ID's length chooses the column, so a three-letter ID is compared only with the 2.2 names.
  for (const Row& row : Rows)
    if (id == (id.size() == 3 ? row.v22 : row.v23)) return row.key;
  return std::nullopt;
}

// The genres of ID3v1, which an ID3v2 genre names by number: "(20)" or "20".
constexpr std::array<const char*, 80> Genres = {{
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
}};

// Both "(20)" and "20" become "Alternative". Text that only begins with digits, such as "1980s",
// an unclosed "(20", and a number past the table, such as "120", come back unchanged. The limit of
// three digits also keeps std::stoul from overflowing.
std::string genreText(std::string text) {
  std::size_t digits = 0;
  const bool parenthesised = text.size() > 2 && text[0] == '(';
  const std::size_t from = parenthesised ? 1 : 0;
  while (from + digits < text.size() && digits < 3 && text[from + digits] >= '0' &&
         text[from + digits] <= '9')
    ++digits;
  if (digits == 0) return text;
  const std::size_t end = from + digits;
  if (parenthesised ? (end >= text.size() || text[end] != ')') : end != text.size()) return text;
  // "(20)Alternative" names the genre after the number too.
  if (parenthesised && end + 1 < text.size()) return text.substr(end + 1);
  const unsigned number = static_cast<unsigned>(std::stoul(text.substr(from, digits)));
  return number < Genres.size() ? Genres[number] : text;
}

}  // namespace

// UTF-8 is tried first because accented ISO 8859-1 text seldom passes as valid UTF-8, while plain
// ASCII reads the same either way. Only the bytes before the first NUL are judged.
std::string decodeText(std::span<const std::uint8_t> bytes) {
  const auto nul = std::find(bytes.begin(), bytes.end(), 0);
  const std::span<const std::uint8_t> text =
      bytes.subspan(0, static_cast<std::size_t>(nul - bytes.begin()));
  if (validUtf8(text)) return std::string(text.begin(), text.end());
  return latin1(text);
}

// False means that the bytes are no ID3v2 tag of version 2 to 4. True promises no text: a tag with
// a broken extended header or no known frames also returns it.
bool readId3(std::span<const std::uint8_t> tag, std::array<std::string, TextKeyCount>& fields) {
  constexpr std::size_t HeaderSize = 10;
  if (tag.size() < HeaderSize || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3') return false;
  const std::uint8_t version = tag[3];
  const std::uint8_t flags = tag[5];
  if (version < 2 || version > 4) return false;
  const std::uint32_t declared = syncsafe(tag.subspan(6, 4));
  // A tag that declares more than is there is read as far as its bytes go.
  const std::span<const std::uint8_t> held =
      tag.subspan(HeaderSize, std::min<std::size_t>(declared, tag.size() - HeaderSize));
  std::vector<std::uint8_t> body(held.begin(), held.end());
  // A tag unsynchronised as a whole (2.2 and 2.3) has a zero byte after each 0xFF put in.
  if ((flags & 0x80) && version < 4) {
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 0; i < body.size(); ++i) {
      plain.push_back(body[i]);
      // Only the one zero after 0xFF is dropped, so FF 00 00 becomes FF 00.
      if (body[i] == 0xFF && i + 1 < body.size() && body[i + 1] == 0) ++i;
    }
    body = std::move(plain);
  }
  ByteReader in(body);
  if ((flags & 0x40) && version >= 3) {
    const std::span<const std::uint8_t> sizeBytes = in.span(4);
    if (!in.ok()) return true;
    // Version 2.4 counts the size field itself, while 2.3 leaves it out, hence the 4: a 2.3 size
    // of 6 skips 10 bytes. The seek back to 0 makes the skip start at the size field.
    const std::uint32_t extended =
        version == 4 ? syncsafe(sizeBytes) : loadBE32(sizeBytes.data()) + 4;
    in.seek(0);
    if (!in.skip(extended)) return true;
  }
  std::array<std::string, TextKeyCount> found{};
  const std::size_t idBytes = version == 2 ? 3 : 4;
  const std::size_t frameHeader = version == 2 ? 6 : 10;
  while (in.has(frameHeader)) {
    const std::span<const std::uint8_t> head = in.span(frameHeader);
    if (head[0] == 0) break;  // the padding after the last frame
    const std::string id(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(idBytes));
    std::uint32_t size = 0;
    std::uint16_t frameFlags = 0;
    if (version == 2) {
      size = (std::uint32_t{head[3]} << 16) | (std::uint32_t{head[4]} << 8) | head[5];
    } else {
      size = version == 4 ? syncsafe(head.subspan(4, 4)) : loadBE32(&head[4]);
      frameFlags = loadBE16(&head[8]);
    }
    // A frame that runs past the tag ends the walk, but the texts found before it are still used.
    if (!in.has(size)) break;
    std::span<const std::uint8_t> data = in.span(size);
    // 2.4's frame flags: a data length given before the data; compressed or encrypted frames and
    // unsynchronised ones are not read.
    const bool compressed = version == 4 ? (frameFlags & 0x000C) : (frameFlags & 0x00C0);
    if (version == 4 && (frameFlags & 0x0001) && data.size() >= 4) data = data.subspan(4);
    const std::optional<TextKey> key = id3Key(id);
    // The reader has already moved past this frame's data, so skipping it here leaves the walk at
    // the next header.
    if (!key || compressed || data.empty() || (version == 4 && (frameFlags & 0x0002))) continue;
    const std::uint8_t encoding = data[0];
    std::span<const std::uint8_t> text = data.subspan(1);
    if (*key == TextKey::Comment) {
      // The language, a short description, then the comment.
      if (text.size() < 3) continue;
      text = text.subspan(3);
      text = text.subspan(pastTerminator(encoding, text));
    }
    std::string& field = found[static_cast<std::size_t>(*key)];
    // The first frame that yields text wins; a later one for the same key, such as a second
    // comment, changes nothing.
    if (field.empty()) field = id3Text(encoding, text);
  }
  std::string& genre = found[static_cast<std::size_t>(TextKey::Genre)];
  genre = genreText(std::move(genre));
  // Fields the caller had already filled stay as they are, so the order in which sources are read
  // decides which one wins.
  for (std::size_t i = 0; i < TextKeyCount; ++i)
    if (fields[i].empty()) fields[i] = std::move(found[i]);
  return true;
}

// The size written leaves out the pad byte: a body of 3 bytes declares 3 and takes 12 in all. The
// ID must have at least four characters, and body must not be a view into out, which may
// reallocate while it grows.
void appendChunk(std::vector<std::uint8_t>& out, const char* id, std::span<const std::uint8_t> body,
                 bool bigEndian) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
  out.resize(out.size() + 4);
  const auto size = static_cast<std::uint32_t>(body.size());
  if (bigEndian)
    storeBE32(&out[out.size() - 4], size);
  else
    storeLE32(&out[out.size() - 4], size);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
}

void keepChunk(Metadata& metadata, const FourCC& id, std::span<const std::uint8_t> bytes,
               std::uint64_t offset, bool afterData, std::uint64_t& leftOut) {
  std::size_t kept = 0;
  if (metadata.chunks.size() < MostKeptChunks)
    for (const KeptChunk& chunk : metadata.chunks) kept += chunk.bytes.size();
  // Comparing with the room left avoids a sum that could overflow. The subtraction cannot wrap as
  // long as chunks are added only through this check. A chunk too large for the room is only
  // counted, and a smaller one after it may still be kept.
  if (metadata.chunks.size() >= MostKeptChunks || bytes.size() > MostKeptBytes - kept) {
    ++leftOut;
    return;
  }
  metadata.chunks.push_back(KeptChunk{
      id.text(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()), offset, afterData});
}

void sayChunksLeftOut(const std::string& label, std::uint64_t leftOut, StreamLayout& layout) {
  if (leftOut == 0) return;
  // The shift by 20 turns bytes into whole MiB for the message.
  layout.metadataWarnings.push_back(label + " holds " + std::to_string(leftOut) +
                                    " more chunks than the " + std::to_string(MostKeptChunks) +
                                    " (or " + std::to_string(MostKeptBytes >> 20) +
                                    " MiB) kept of a file; they are not kept");
}

}  // namespace audioprocs::codec

// Near misses told apart by a few header fields: AIFF-C, sample sizes and encodings that are not
// read, compressed or stereo 8SVX, little-endian AU, headerless mu-law, sizes against the file.
#include "Diagnosis.h"

#include <array>
#include <cstdio>

#include "audioprocs/Formats.h"
#include "formats/Codecs.h"
#include "formats/aiff/AiffLayout.h"
#include "formats/au/AuLayout.h"
#include "formats/svx/SvxLayout.h"
#include "formats/wav/WavLayout.h"

namespace audioprocs::app {
namespace {

// The last position a handler can name: host positions are signed 32-bit.
constexpr std::uint64_t LargestPosition = 0x7FFFFFFF;
// A size word that says "not known when the header was written".
constexpr std::uint32_t SizeUnknown = au::SizeUnknown;
// Writers that cannot go back to fill in a size (on a pipe) put a value this large or larger.
constexpr std::uint32_t PlaceholderSize = 0x7F000000;

constexpr std::uint64_t IffChunkHeaderSize = iff::ChunkHeaderSize;
constexpr std::uint64_t IffFirstChunk = iff::FormPrefixSize;

// AIFF COMM body: numChannels, numSampleFrames, sampleSize, sampleRate, then (AIFF-C) the
// compression type.
constexpr std::uint64_t CommFieldsSize = aiff::CommFieldsSize;
constexpr std::uint64_t CommChannels = aiff::CommNumChannels;
constexpr std::uint64_t CommSampleSize = aiff::CommSampleSize;
constexpr std::uint64_t CommSampleRate = aiff::CommSampleRate;
constexpr std::uint64_t CommCompressionType = aiff::CommCompressionType;
constexpr std::uint64_t SsndFieldsSize = aiff::SsndFieldsSize;

// 8SVX VHDR body: the rate and the compression code; CHAN body: one 32-bit word.
constexpr std::uint64_t VhdrRate = svx::VhdrSamplesPerSec;
constexpr std::uint64_t VhdrCompression = svx::VhdrCompression;
constexpr std::uint32_t ChanStereo = svx::ChanStereo;

// AU header: six big-endian words and a trailing one.
constexpr std::uint64_t AuHeaderSize = au::HeaderSize;
constexpr std::uint64_t AuDataOffset = au::OffsetDataOffset;
constexpr std::uint64_t AuDataSize = au::OffsetDataSize;
constexpr std::uint64_t AuEncoding = au::OffsetEncoding;
constexpr std::uint64_t AuSampleRate = au::OffsetSampleRate;
constexpr std::uint64_t AuChannels = au::OffsetChannels;
constexpr std::uint32_t AuSmallestDataOffset = au::HeaderWordsSize;

// WAV "fmt " body.
constexpr std::uint64_t FmtTag = wav::FmtTag;
constexpr std::uint64_t FmtSampleRate = wav::FmtSamplesPerSec;
constexpr std::uint64_t FmtBitsPerSample = wav::FmtBitsPerSample;
constexpr std::uint64_t FmtSubFormat = wav::FmtSubFormat;
constexpr std::uint64_t FmtExtensibleSize = wav::FmtExtensibleSize;
constexpr std::uint16_t WaveTagPcm = wav::TagPcm;
constexpr std::uint16_t WaveTagFloat = wav::TagFloat;
constexpr std::uint16_t WaveTagExtensible = wav::TagExtensible;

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
ChunkList walkChunks(const View& view, std::uint64_t start, bool bigEndian) {
  ChunkList list;
  std::uint64_t position = start;
  for (;;) {
    if (!view.fileHas(position, IffChunkHeaderSize)) {
      list.complete = true;
      return list;
    }
    const auto size = bigEndian ? view.be32(position + 4) : view.le32(position + 4);
    if (!size) return list;
    Chunk chunk{position, *size, position + IffChunkHeaderSize};
    list.chunks.push_back(chunk);
    position = chunk.end();
  }
}

// From `position` to the end of the file stand only well-formed chunks (printable IDs, sizes that
// land on the file's end): what follows is no sample data.
bool onlyChunksFollow(const View& view, std::uint64_t position) {
  while (position < view.fileSize()) {
    if (!view.fileHas(position, IffChunkHeaderSize) || !view.has(position, IffChunkHeaderSize))
      return false;
    for (std::uint64_t i = 0; i < 4; ++i) {
      const std::uint8_t c = *view.u8(position + i);
      if (c < 0x20 || c >= 0x7F) return false;
    }
    const std::uint32_t size = *view.be32(position + 4);
    position += IffChunkHeaderSize + size + (size & 1u);
  }
  return position == view.fileSize() || position == view.fileSize() + 1;  // a missing pad byte
}

const char* labelOf(std::string_view name) {
  const FormatDescriptor* format = formatByName(name);
  return format ? format->label : "";
}

std::string labelAiff() {
  return labelOf("aiff");
}
std::string label8svx() {
  return labelOf("8svx");
}
std::string labelAu() {
  return labelOf("au");
}
std::string labelWav() {
  return labelOf("wav");
}

std::string hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}
std::string hex32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Finding refused(std::string message, std::string hint = {}) {
  return {Finding::Kind::Refused, std::move(message), std::move(hint)};
}
Finding warning(std::string message, std::string hint = {}) {
  return {Finding::Kind::Warning, std::move(message), std::move(hint)};
}

std::string limitText() {
  return "the 2 GiB limit of the handlers (positions up to " + std::to_string(LargestPosition) +
         ")";
}

// "not a file any handler reads (8SVX, AU, AIFF, WAV)": every format of the table that is known
// by its content; raw samples have no header to know them by.
Finding notReadByAnyHandler(const std::string& what) {
  const FormatDescriptor* raw = formatByName("raw");
  std::string list;
  for (const FormatDescriptor& format : Formats) {
    if (&format == raw) continue;
    if (!list.empty()) list += ", ";
    list += format.label;
  }
  std::string message = what.empty() ? "not a file any handler reads (" + list + ")"
                                     : what + ", not a file any handler reads (" + list + ")";
  return refused(std::move(message),
                 "headerless samples are read with --raw-in RATE,CHANNELS,ENCODING");
}

// --- AIFF and AIFF-C ---------------------------------------------------------------------------

std::optional<Finding> describeAiffC(const View& view, const ChunkList& list) {
  const std::string tail = " is not read by these handlers (only uncompressed " + labelAiff() + ")";
  const Chunk* comm = list.find(view, aiff::IdComm);
  if (comm && comm->size >= CommCompressionType + 4 &&
      view.has(comm->body + CommCompressionType, 4))
    return refused("AIFF-C with compression '" + view.text4(comm->body + CommCompressionType) +
                   "'" + tail);
  return refused("AIFF-C (FORM type 'AIFC')" + tail);
}

std::optional<Finding> describeAiff(const View& view, const ChunkList& list) {
  const std::string aiff = labelAiff();
  const std::string notRead = " is not read by these handlers";
  const Chunk* comm = list.find(view, aiff::IdComm);
  if (!comm) {
    if (const Chunk* far = list.beyondLimit())
      return refused(aiff + " whose COMM chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    if (list.complete)
      return refused(aiff + " without a COMM chunk (what its samples are)" + notRead);
    return std::nullopt;
  }
  if (!view.fileHas(comm->body, CommFieldsSize))
    return refused(aiff + " whose file ends inside its COMM chunk" + notRead);
  if (const auto sampleSize = view.be16(comm->body + CommSampleSize);
      sampleSize && *sampleSize != 8 && *sampleSize != 16)
    return refused(aiff + " with " + std::to_string(*sampleSize) + "-bit samples" + notRead +
                   " (only 8- and 16-bit)");

  const Chunk* ssnd = list.find(view, aiff::IdSsnd);
  if (!ssnd) {
    if (const Chunk* far = list.beyondLimit())
      return refused(aiff + " whose SSND chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    if (list.complete) return refused(aiff + " without an SSND chunk (its samples)" + notRead);
    return std::nullopt;
  }
  if (!view.fileHas(ssnd->body, SsndFieldsSize))
    return refused(aiff + " whose file ends inside its SSND chunk's offset and block size" +
                   notRead);
  const std::uint32_t dataBytes =
      ssnd->size < SsndFieldsSize ? 0 : ssnd->size - static_cast<std::uint32_t>(SsndFieldsSize);
  if (const auto padding = view.be32(ssnd->body);
      padding && ssnd->size >= 4 && *padding > dataBytes)
    return refused(aiff + " whose SSND offset (" + std::to_string(*padding) +
                   " bytes) lies beyond its " + std::to_string(dataBytes) + " bytes of samples" +
                   notRead);
  return std::nullopt;
}

// --- 8SVX --------------------------------------------------------------------------------------

// A CHAN chunk before BODY that declares both channels.
bool declaresStereo(const View& view, const ChunkList& list) {
  for (const Chunk& chunk : list.chunks) {
    if (view.idAt(chunk.header, svx::IdBody)) return false;
    if (view.idAt(chunk.header, svx::IdChan) && chunk.size >= 4 &&
        view.be32(chunk.body) == ChanStereo)
      return true;
  }
  return false;
}

std::optional<Finding> describe8svx(const View& view, const ChunkList& list) {
  const std::string svx = label8svx();
  const std::string notRead = " is not read by these handlers";
  const Chunk* vhdr = list.find(view, svx::IdVhdr);
  if (!vhdr) {
    if (const Chunk* far = list.beyondLimit())
      return refused(svx + " whose VHDR chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    if (list.complete) return refused(svx + " without a VHDR chunk (its voice header)" + notRead);
    return std::nullopt;
  }
  const bool declaresCompression = vhdr->size >= VhdrCompression + 1;
  if (!view.fileHas(vhdr->body, declaresCompression ? VhdrCompression + 1 : VhdrRate + 2))
    return refused(svx + " whose file ends inside its VHDR chunk" + notRead);
  if (const auto compression = view.u8(vhdr->body + VhdrCompression);
      declaresCompression && compression && *compression != 0) {
    const std::string name = *compression == 1 ? ", Fibonacci-delta" : "";
    return refused(svx + " with a compressed BODY (compression " + std::to_string(*compression) +
                   name + ")" + notRead + " (only uncompressed " + svx + ")");
  }
  if (declaresStereo(view, list))
    return refused(svx + " declaring stereo (CHAN 6)" + notRead + " (only mono " + svx + ")");
  if (!list.find(view, svx::IdBody)) {
    if (const Chunk* far = list.beyondLimit())
      return refused(svx + " whose BODY chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    if (list.complete) return refused(svx + " without a BODY chunk (its samples)" + notRead);
  }
  return std::nullopt;
}

// --- AU ----------------------------------------------------------------------------------------

std::string auEncodingName(std::uint32_t encoding) {
  switch (encoding) {
    case 0:
      return "an unspecified encoding (encoding 0)";
    case 4:
      return "24-bit linear samples (encoding 4)";
    case 5:
      return "32-bit linear samples (encoding 5)";
    case 6:
      return "32-bit float samples (encoding 6)";
    case 7:
      return "64-bit float samples (encoding 7)";
    case 23:
      return "4-bit G.721 ADPCM samples (encoding 23)";
    case 24:
      return "G.722 ADPCM samples (encoding 24)";
    case 25:
      return "3-bit G.723 ADPCM samples (encoding 25)";
    case 26:
      return "5-bit G.723 ADPCM samples (encoding 26)";
    case 27:
      return "8-bit A-law samples (encoding 27)";
    default:
      return "encoding " + std::to_string(encoding);
  }
}

bool auEncodingRead(std::uint32_t encoding) {
  return encoding >= 1 && encoding <= 3;
}

// Where the handler takes the first sample byte to be: the data-offset word where it names a
// place inside the file, else right after the 28-byte header.
std::uint64_t auFirstSample(const View& view) {
  const std::uint32_t offsetWord = view.be32(AuDataOffset).value_or(0);
  if (offsetWord >= AuSmallestDataOffset && offsetWord <= view.fileSize()) return offsetWord;
  return AuHeaderSize;
}

std::optional<Finding> describeAu(const View& view) {
  const std::string au = labelAu();
  if (!view.fileHas(0, AuHeaderSize))
    return refused(au + " whose header is cut short (the file holds " +
                   std::to_string(view.fileSize()) + " of its " + std::to_string(AuHeaderSize) +
                   " bytes)");
  const auto encoding = view.be32(AuEncoding);
  if (encoding && !auEncodingRead(*encoding))
    return refused(au + " with " + auEncodingName(*encoding) +
                   " is not read by these handlers (only 8-bit mu-law, 8- and 16-bit linear)");
  if (view.fileSize() > LargestPosition) {
    const std::uint32_t sizeWord = view.be32(AuDataSize).value_or(0);
    const std::uint64_t declared =
        sizeWord == 0 || sizeWord == SizeUnknown ? view.fileSize() - auFirstSample(view) : sizeWord;
    return refused(au + " with " + std::to_string(declared) + " bytes of samples is beyond " +
                   limitText());
  }
  return std::nullopt;
}

// --- WAV ---------------------------------------------------------------------------------------

std::string waveTagName(std::uint16_t tag, std::uint16_t bits) {
  switch (tag) {
    case WaveTagPcm:
      return std::to_string(bits) + "-bit PCM samples";
    case WaveTagFloat:
      return std::to_string(bits) + "-bit float samples";
    case 0x0002:
      return "Microsoft ADPCM samples";
    case 0x0006:
      return "A-law samples";
    case 0x0007:
      return "mu-law samples";
    case 0x0011:
      return "IMA ADPCM samples";
    case 0x0031:
      return "GSM 6.10 samples";
    case 0x0055:
      return "MP3 data";
    default:
      return "samples of format tag " + hex16(tag);
  }
}

std::optional<Finding> describeWav(const View& view) {
  const std::string wav = labelWav();
  const ChunkList list = walkChunks(view, IffFirstChunk, false);
  const Chunk* fmt = list.find(view, wav::IdFmt);
  if (!fmt) return std::nullopt;
  const auto tag = view.le16(fmt->body + FmtTag);
  const auto bits = view.le16(fmt->body + FmtBitsPerSample);
  if (!tag || !bits) return std::nullopt;
  std::uint16_t format = *tag;
  std::string kind = wav;
  if (format == WaveTagExtensible) {
    const auto subTag = view.le16(fmt->body + FmtSubFormat);
    if (fmt->size < FmtExtensibleSize || !subTag) return std::nullopt;
    kind = wav + " (extensible)";
    if (!view.equal(fmt->body + FmtSubFormat + 2, wav::GuidTail))
      return refused(kind +
                     " with a sub-format other than PCM is not read (only 8- and 16-bit PCM)");
    format = *subTag;
  }
  if (format == WaveTagPcm && (*bits == 8 || *bits == 16)) return std::nullopt;
  std::string found = waveTagName(format, *bits);
  if (format != WaveTagPcm) found += " (format tag " + hex16(format) + ")";
  return refused(kind + " with " + found + " is not read (only 8- and 16-bit PCM)");
}

// --- what the magic says -----------------------------------------------------------------------

bool isIffForm(const View& view) {
  return view.idAt(0, iff::IdForm);
}
bool isAu(const View& view) {
  return view.idAtIgnoringCase(0, au::Magic);
}
bool isLittleEndianAu(const View& view) {
  return view.idAtIgnoringCase(0, au::MagicLittle);
}
bool isWave(const View& view) {
  return view.idAt(0, wav::IdRiff) && view.idAt(8, wav::TypeWave);
}

// --- sample rates ------------------------------------------------------------------------------

// A rate the host can carry: 1 to the largest signed 32-bit value. Anything else is a damaged
// field.
constexpr std::uint64_t LargestRate = 0x7FFFFFFF;

struct DamagedRate {
  std::string field;         // "AU's sample-rate word (bytes 16 to 19)"
  std::string found;         // "0", "4294967296", "not a number"
  std::uint32_t likely = 0;  // the common rate the field's low 16 bits hold sign-extended
};

std::string rateRange() {
  return "a rate is 1 to " + std::to_string(LargestRate) + " Hz";
}

// What the field most likely meant, after the sentence that says what it holds.
std::string likelyRateClause(const DamagedRate& rate) {
  if (!rate.likely) return {};
  char low[16];
  std::snprintf(low, sizeof low, "0x%04X", static_cast<unsigned>(rate.likely));
  return "; its low 16 bits, " + std::string(low) + ", are " + std::to_string(rate.likely) +
         " Hz sign-extended: the file's rate is most likely " + std::to_string(rate.likely) + " Hz";
}

std::optional<DamagedRate> integerRate(std::string field, std::optional<std::uint64_t> rate) {
  if (!rate || (*rate != 0 && *rate <= LargestRate)) return std::nullopt;
  const std::uint32_t likely =
      *rate <= 0xFFFFFFFFu ? signExtendedRate(static_cast<std::uint32_t>(*rate)) : 0;
  return DamagedRate{std::move(field), std::to_string(*rate), likely};
}

// The 80-bit extended number of an AIFF COMM chunk, told as a person would read it where it is no
// rate: 0, below 1, negative, too large, infinite or not a number. Integer operations only.
std::optional<DamagedRate> extendedRate(const View& view, std::uint64_t offset) {
  const auto signAndExponent = view.be16(offset);
  const auto high = view.be32(offset + 2);
  const auto low = view.be32(offset + 6);
  if (!signAndExponent || !high || !low) return std::nullopt;
  std::string field = labelAiff() + "'s COMM rate field (80-bit extended)";
  const std::uint64_t mantissa = (std::uint64_t{*high} << 32) | *low;
  const std::uint32_t exponent = *signAndExponent & 0x7FFFu;
  const bool negative = (*signAndExponent & 0x8000u) != 0;
  constexpr std::uint32_t Bias = 16383;
  constexpr std::uint32_t MantissaBits = 63;
  constexpr std::uint64_t IntegerBit = std::uint64_t{1} << MantissaBits;
  auto damaged = [&field](std::string found) {
    return std::optional<DamagedRate>(DamagedRate{std::move(field), std::move(found)});
  };

  if (exponent == 0x7FFF)
    return damaged((mantissa << 1) != 0 ? "not a number"
                   : negative           ? "minus infinity"
                                        : "infinity");
  if (mantissa == 0) return damaged("0");
  if (exponent == 0) return damaged("a denormal number (below 1)");
  if ((mantissa & IntegerBit) == 0) return damaged("an unnormalised number");
  const std::string sign = negative ? "-" : "";
  if (exponent < Bias) return damaged(negative ? "a negative number above -1" : "a number below 1");
  const std::uint32_t power = exponent - Bias;
  if (power > MantissaBits) return damaged(sign + "2^" + std::to_string(power) + " or more");
  const std::uint64_t whole = mantissa >> (MantissaBits - power);
  if (negative) {
    std::optional<DamagedRate> rate = damaged("-" + std::to_string(whole));
    // The two's complement of a 16-bit rate, written as a signed number.
    if (whole <= 0x8000u)
      rate->likely = signExtendedRate(static_cast<std::uint32_t>(0x100000000ull - whole));
    return rate;
  }
  if (whole <= LargestRate) return std::nullopt;  // fractions of a hertz are the host's to round
  return damaged(std::to_string(whole));
}

// The rate field of a file that a handler (or, for WAV, the application) reads, where it holds no
// rate the host can carry. walked: the IFF file's chunks when they have been walked already.
std::optional<DamagedRate> damagedRate(const View& view, const ChunkList* walked = nullptr) {
  if (isIffForm(view)) {
    std::optional<ChunkList> own;
    if (!walked) own = walkChunks(view, IffFirstChunk, true);
    const ChunkList& list = walked ? *walked : *own;
    if (view.idAt(8, aiff::TypeAiff)) {
      const Chunk* comm = list.find(view, aiff::IdComm);
      if (!comm || comm->size < CommFieldsSize) return std::nullopt;
      return extendedRate(view, comm->body + CommSampleRate);
    }
    if (view.idAt(8, svx::Type8svx)) {
      const Chunk* vhdr = list.find(view, svx::IdVhdr);
      if (!vhdr || vhdr->size < VhdrRate + 2) return std::nullopt;
      return integerRate(label8svx() + "'s VHDR rate field (samplesPerSec)",
                         view.be16(vhdr->body + VhdrRate));
    }
    return std::nullopt;
  }
  if (isAu(view))
    return integerRate(labelAu() + "'s sample-rate word (bytes 16 to 19)", view.be32(AuSampleRate));
  if (isWave(view)) {
    const ChunkList list = walkChunks(view, IffFirstChunk, false);
    const Chunk* fmt = list.find(view, wav::IdFmt);
    if (!fmt || fmt->size < FmtSampleRate + 4) return std::nullopt;
    return integerRate(labelWav() + "'s fmt rate field (nSamplesPerSec)",
                       view.le32(fmt->body + FmtSampleRate));
  }
  return std::nullopt;
}

// --- channel counts ----------------------------------------------------------------------------

// A channel count that no file holds, in the words of the library's codecs, which refuse such a
// file; the handler reads it, and its count is what a host is given.
std::optional<std::string> damagedChannels(const View& view, const ChunkList* list) {
  if (isAu(view)) {
    const auto channels = view.be32(AuChannels);
    return channels ? codec::auChannelDamage(*channels) : std::nullopt;
  }
  if (!list || !view.idAt(8, aiff::TypeAiff)) return std::nullopt;
  const Chunk* comm = list->find(view, aiff::IdComm);
  if (!comm || comm->size < CommFieldsSize) return std::nullopt;
  const auto channels = view.be16(comm->body + CommChannels);
  if (!channels) return std::nullopt;
  const std::optional<std::string> damage = codec::aiffChannelDamage(labelAiff(), *channels);
  return damage ? std::optional<std::string>(*damage + " is damaged") : std::nullopt;
}

void channelWarnings(const View& view, const ChunkList* list, std::vector<Finding>& out) {
  if (std::optional<std::string> damage = damagedChannels(view, list))
    out.push_back(warning(*damage + "; the count is shown as the module gives it"));
}

// --- sizes against the file --------------------------------------------------------------------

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

void sizeWarnings(const View& view, const DataRegion& data, std::vector<Finding>& out) {
  const std::uint64_t present = view.fileSize() > data.first ? view.fileSize() - data.first : 0;
  const std::uint64_t reachable = data.first < LargestPosition ? LargestPosition - data.first : 0;

  if (data.sizeWord == SizeUnknown) {
    const std::uint64_t delivered = present < reachable ? present : reachable;
    std::string message = data.what + " declares an unknown size (" + hex32(SizeUnknown) +
                          ", as written to a pipe); ";
    message +=
        delivered == present
            ? "the " + std::to_string(present) + " bytes to the end of the file are read"
            : "the first " + std::to_string(delivered) + " bytes are read, up to " + limitText();
    out.push_back(warning(std::move(message)));
    return;
  }
  if (data.sizeWord == 0) {
    if (present == 0 || !data.samplesFollow || data.zero == ZeroSize::NotTold) return;
    std::string message = data.what + " declares a size of 0 although " + std::to_string(present) +
                          " bytes follow (as written to a pipe); ";
    message += data.zero == ZeroSize::ReadsToEnd ? "all " + std::to_string(present) + " are read"
                                                 : "none of them are delivered";
    out.push_back(warning(std::move(message)));
    return;
  }
  if (present > reachable && data.declared > reachable) {
    out.push_back(warning(data.format + " declares " + std::to_string(data.declared) +
                          " bytes of samples, beyond " + limitText() + "; the first " +
                          std::to_string(reachable) + " bytes are delivered"));
    return;
  }
  if (data.declared > present) {
    std::string message = "the file ends before the declared data: " + data.format + " declares " +
                          std::to_string(data.declared) + " bytes of samples, the file holds " +
                          std::to_string(present);
    if (data.sizeWord >= PlaceholderSize) message += " (a size written on a pipe, not known then)";
    message += "; the " + std::to_string(present) + " bytes there are delivered";
    out.push_back(warning(std::move(message)));
  }
}

void aiffWarnings(const View& view, const ChunkList& list, std::vector<Finding>& out) {
  const Chunk* ssnd = list.find(view, aiff::IdSsnd);
  if (!ssnd) return;
  const std::uint32_t padding = ssnd->size >= 4 ? view.be32(ssnd->body).value_or(0) : 0;
  const std::uint64_t dataBytes = ssnd->size < SsndFieldsSize ? 0 : ssnd->size - SsndFieldsSize;
  DataRegion data;
  data.what = labelAiff() + "'s SSND chunk";
  data.format = labelAiff();
  data.sizeWord = ssnd->size;
  data.declared = dataBytes > padding ? dataBytes - padding : 0;
  data.first = ssnd->body + SsndFieldsSize + padding;
  data.samplesFollow = !onlyChunksFollow(view, ssnd->end());
  sizeWarnings(view, data, out);
}

void svxWarnings(const View& view, const ChunkList& list, std::vector<Finding>& out) {
  const std::string svx = label8svx();
  if (declaresStereo(view, list))
    out.push_back(warning(svx + " declaring stereo (CHAN 6) is read as one channel: the left " +
                          "channel's samples, then the right's"));
  const Chunk* body = list.find(view, svx::IdBody);
  if (!body) return;
  DataRegion data;
  data.what = svx + "'s BODY chunk";
  data.format = svx;
  data.sizeWord = body->size;
  data.declared = body->size;
  data.first = body->body;
  data.samplesFollow = !onlyChunksFollow(view, body->end());
  sizeWarnings(view, data, out);
}

void auWarnings(const View& view, std::vector<Finding>& out) {
  DataRegion data;
  data.what = labelAu() + "'s header";
  data.format = labelAu();
  data.sizeWord = view.be32(AuDataSize).value_or(0);
  data.declared = data.sizeWord;
  data.first = auFirstSample(view);
  data.zero = ZeroSize::ReadsToEnd;
  data.samplesFollow = true;
  sizeWarnings(view, data, out);
}

void wavWarnings(const View& view, std::vector<Finding>& out) {
  const ChunkList list = walkChunks(view, IffFirstChunk, false);
  const Chunk* dataChunk = list.find(view, wav::IdData);
  if (!dataChunk) return;
  DataRegion data;
  data.what = labelWav() + "'s data chunk";
  data.format = labelWav();
  data.sizeWord = dataChunk->size;
  data.declared = dataChunk->size;
  data.first = dataChunk->body;
  data.zero = ZeroSize::NotTold;
  sizeWarnings(view, data, out);
}

}  // namespace

std::optional<Finding> describeUnreadable(std::span<const std::uint8_t> head,
                                          std::uint64_t fileSize, std::string_view path) {
  const View view(head.size() > fileSize ? head.first(static_cast<std::size_t>(fileSize)) : head,
                  fileSize);
  if (fileSize == 0) return refused("the file is empty");

  if (isIffForm(view)) {
    const ChunkList list = walkChunks(view, IffFirstChunk, true);
    if (view.idAt(8, aiff::TypeAifc)) return describeAiffC(view, list);
    if (view.idAt(8, aiff::TypeAiff)) return describeAiff(view, list);
    if (view.idAt(8, svx::Type8svx)) return describe8svx(view, list);
    if (view.has(8, 4)) return notReadByAnyHandler("an IFF file of type '" + view.text4(8) + "'");
    return notReadByAnyHandler("an IFF file cut short before its type");
  }
  if (isAu(view)) return describeAu(view);
  if (isLittleEndianAu(view))
    return refused("little-endian " + labelAu() + " (magic '" + view.text4(0) +
                   "') is not read by these handlers (only big-endian '.snd')");
  if (isWave(view)) return describeWav(view);
  if (view.idAt(0, wav::IdRf64))
    return refused("RF64 (a " + labelWav() + " for more than 4 GiB) is not read (only RIFF " +
                   labelWav() + ")");
  if (view.idAt(0, wav::IdRiff) && view.has(8, 4))
    return notReadByAnyHandler("a RIFF file of type '" + view.text4(8) + "'");

  // Old systems wrote .au and .snd files as bare 8 kHz mono mu-law samples, with no header.
  if (const FormatDescriptor* byName = formatByExtension(path);
      byName && byName == formatByName("au"))
    return refused("no " + labelAu() + " header (the file does not begin with '.snd'); old " +
                       "systems stored 8 kHz mono mu-law samples so",
                   "--raw-in 8000,1,mulaw reads it");
  return notReadByAnyHandler({});
}

namespace {

Finding unwritableRate(const DamagedRate& rate) {
  return refused("damaged sample rate: " + rate.field + " holds " + rate.found + " (" +
                 rateRange() + "); no file is written with it" + likelyRateClause(rate));
}

std::vector<Finding> readableFindings(const View& view, const std::optional<DamagedRate>& rate,
                                      const ChunkList* walked = nullptr) {
  std::vector<Finding> out;
  if (rate)
    out.push_back(warning("damaged sample rate: " + rate->field + " holds " + rate->found + " (" +
                          rateRange() + "); shown as the header says" + likelyRateClause(*rate)));
  if (isIffForm(view)) {
    std::optional<ChunkList> own;
    if (!walked) own = walkChunks(view, IffFirstChunk, true);
    const ChunkList& list = walked ? *walked : *own;
    channelWarnings(view, &list, out);
    if (view.idAt(8, aiff::TypeAiff)) aiffWarnings(view, list, out);
    if (view.idAt(8, svx::Type8svx)) svxWarnings(view, list, out);
  } else if (isAu(view)) {
    channelWarnings(view, nullptr, out);
    if (view.fileHas(0, AuHeaderSize)) auWarnings(view, out);
  } else if (isWave(view)) {
    wavWarnings(view, out);
  }
  return out;
}

View viewOf(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  return View(head.size() > fileSize ? head.first(static_cast<std::size_t>(fileSize)) : head,
              fileSize);
}

}  // namespace

ReadableFile describeRead(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  const View view = viewOf(head, fileSize);
  // An IFF file's chunks are walked once for both.
  std::optional<ChunkList> walked;
  if (isIffForm(view)) walked = walkChunks(view, IffFirstChunk, true);
  const ChunkList* chunks = walked ? &*walked : nullptr;
  const std::optional<DamagedRate> rate = damagedRate(view, chunks);
  ReadableFile file;
  file.warnings = readableFindings(view, rate, chunks);
  if (rate) file.unwritable = unwritableRate(*rate);
  if (std::optional<std::string> damage = damagedChannels(view, chunks))
    file.unconvertible = refused(*damage + "; no file is converted from it");
  return file;
}

std::uint32_t signExtendedRate(std::uint32_t field) {
  // Rates people record at whose 16-bit form has its top bit set.
  constexpr std::uint32_t CommonRates[] = {37800, 44056, 44100, 47250, 48000, 50000, 50400, 64000};
  constexpr std::uint32_t SignBits = 0xFFFF0000u;
  if ((field & SignBits) != SignBits) return 0;
  const std::uint32_t low = field & 0xFFFFu;
  for (std::uint32_t rate : CommonRates)
    if (rate == low) return rate;
  return 0;
}

}  // namespace audioprocs::app

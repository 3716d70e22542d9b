// The library's codec of AIFF and AIFF-C: the header parsed from chunks in any order and at any
// distance, every uncompressed, floating-point, G.711 and 'ima4' variant, and the writers of them.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "formats/Codecs.h"
#include "formats/Gsm610.h"
#include "formats/MetaChunks.h"
#include "formats/Repair.h"
#include "formats/aiff/AiffFormat.h"
#include "formats/aiff/AiffLayout.h"
#include "formats/aiff/Extended80.h"
#include "formats/aiff/Ima4.h"

namespace audioprocs::codec {

namespace {

// "FORM", its size, the form type; the chunks follow.
constexpr std::uint64_t FormPrefixSize = iff::FormPrefixSize;
constexpr std::uint64_t ChunkHeaderSize = iff::ChunkHeaderSize;
using aiff::AifcVersion1;
using aiff::CommCompressionSize;
using aiff::CommFieldsSize;
using aiff::ExtendedSize;
using aiff::FverBodySize;
using aiff::SsndFieldsSize;
using iff::OffsetFormSize;
using iff::OffsetFormType;

// Writers that cannot go back to fill in a size (on a pipe) put a value this large or larger.
constexpr std::uint32_t PlaceholderSize = 0x7F000000;
constexpr std::uint32_t SizeUnknown = 0xFFFFFFFF;
// The largest sample size a linear sample may declare: four bytes.
constexpr std::uint16_t LargestSampleSize = 32;
constexpr std::uint32_t LargestRate = 0x7FFFFFFF;

const FormatDescriptor* aiffFormat() {
  return &aiff::FormatAiff;
}
const FormatDescriptor* aifcFormat() {
  return &aiff::FormatAifc;
}

// --- compressions ------------------------------------------------------------------------------

enum class Kind : std::uint8_t {
  BigEndian,     // 'NONE', 'twos': linear, the sample size from COMM
  LittleEndian,  // 'sowt': linear, the sample size from COMM
  Fixed,         // a type that fixes the sample's form whatever COMM says
};

struct Compression {
  FourCC type;
  bool anyCase;  // 'fl32' and 'FL32' are the same type
  Kind kind;
  SampleLayout samples;  // for Fixed: encoding, order, container
  const char* name;      // what writers put in the COMM chunk
};

constexpr SampleLayout fixedLayout(Encoding encoding, ByteOrder order, std::uint16_t container,
                                   bool unsignedPcm = false) {
  SampleLayout layout;
  layout.encoding = encoding;
  layout.order = order;
  layout.containerBytes = container;
  layout.significantBits = static_cast<std::uint16_t>(container * 8);
  layout.unsignedPcm = unsignedPcm;
  return layout;
}

constexpr ByteOrder Big = ByteOrder::Big;
constexpr ByteOrder Little = ByteOrder::Little;

// The types read. The names are the ones AIFF-C writers give them ('ulaw' in the Mac's own
// character set, where 0xB5 is the micro sign).
const std::array<Compression, 14> Compressions = {{
    {"NONE", false, Kind::BigEndian, {}, "not compressed"},
    {"twos", false, Kind::BigEndian, {}, "big-endian"},
    {"sowt", false, Kind::LittleEndian, {}, "little-endian"},
    {"raw ", false, Kind::Fixed, fixedLayout(Encoding::Pcm8, Big, 1, true), "offset binary"},
    {"in24", false, Kind::Fixed, fixedLayout(Encoding::Pcm24, Big, 3), "24-bit integer"},
    {"in32", false, Kind::Fixed, fixedLayout(Encoding::Pcm32, Big, 4), "32-bit integer"},
    {"42ni", false, Kind::Fixed, fixedLayout(Encoding::Pcm24, Little, 3), "24-bit integer"},
    {"23ni", false, Kind::Fixed, fixedLayout(Encoding::Pcm32, Little, 4), "32-bit integer"},
    {"fl32", true, Kind::Fixed, fixedLayout(Encoding::Float32, Big, 0), "32-bit floating point"},
    {"fl64", true, Kind::Fixed, fixedLayout(Encoding::Float64, Big, 0), "64-bit floating point"},
    {"ulaw", true, Kind::Fixed, fixedLayout(Encoding::MuLaw, Big, 0), "\xB5Law 2:1"},
    {"alaw", true, Kind::Fixed, fixedLayout(Encoding::ALaw, Big, 0), "ALaw 2:1"},
    {"ima4", false, Kind::Fixed, fixedLayout(Encoding::Ima4, Big, 0), "IMA 4:1"},
    {"GSM ", false, Kind::Fixed, fixedLayout(Encoding::Gsm, Big, 0), "GSM 6.10"},
}};

const Compression* compressionOf(FourCC type) {
  for (const Compression& c : Compressions)
    if (c.anyCase ? c.type.equalsIgnoringCase(type) : c.type == type) return &c;
  return nullptr;
}
const Compression& compressionNamed(const char (&type)[5]) {
  return *compressionOf(FourCC(type));
}

// The types that are known but not read, by what they are.
struct KnownType {
  FourCC type;
  const char* what;
};
constexpr std::array<KnownType, 16> KnownTypes = {{
    {"ACE2", "MACE 2:1"},
    {"ACE8", "MACE 8:3"},
    {"MAC3", "MACE 3:1"},
    {"MAC6", "MACE 6:1"},
    {"agsm", "GSM 6.10"},
    {"G722", "G.722 ADPCM"},
    {"G726", "G.726 ADPCM"},
    {"G728", "G.728"},
    {"DWVW", "delta with variable word width"},
    {"QDMC", "QDesign Music"},
    {"QDM2", "QDesign Music 2"},
    {"Qclp", "Qualcomm PureVoice"},
    {"ADP4", "4-bit ADPCM"},
    {"sdx2", "square-root-delta exact"},
    {"alac", "lossless audio codec"},
    {"aac ", "AAC"},
}};

std::string quoted(FourCC type) {
  std::string text = "'";
  text += type.text();
  text += '\'';
  return text;
}

Failure refusedCompression(FourCC type) {
  std::string what = quoted(type);
  for (const KnownType& known : KnownTypes)
    if (known.type == type) what += std::string(" (") + known.what + ")";
  return Failure{ErrUnsupported,
                 "AIFF-C with compression " + what +
                     " is not read (only linear PCM, 32- and 64-bit floating point, mu-law, "
                     "A-law, IMA ADPCM 'ima4' and GSM 6.10 'GSM ')"};
}

// --- the 80-bit rate ---------------------------------------------------------------------------

struct Rate {
  double exact = 0;
  std::uint32_t rounded = 0;
  std::string found;  // why it is no rate, as a person reads it; empty for a good rate
};

// The rate field read, rounded to nearest as ffprobe gives it; a field that holds no rate of 1 to
// 2^31-1 Hz is named as Diagnosis names it. Integer operations decide; the double is for show.
Rate readRate(const std::uint8_t* bytes) {
  constexpr std::uint32_t Bias = 16383;
  constexpr std::uint32_t MantissaBits = 63;
  constexpr std::uint64_t IntegerBit = std::uint64_t{1} << MantissaBits;
  const std::uint16_t signAndExponent = loadBE16(bytes);
  const std::uint64_t mantissa = (std::uint64_t{loadBE32(bytes + 2)} << 32) | loadBE32(bytes + 6);
  const std::uint32_t exponent = signAndExponent & 0x7FFFu;
  const bool negative = (signAndExponent & 0x8000u) != 0;

  Rate rate;
  if (exponent == 0x7FFF) {
    const bool nan = (mantissa << 1) != 0;
    rate.exact = nan ? std::numeric_limits<double>::quiet_NaN()
                     : (negative ? -1 : 1) * std::numeric_limits<double>::infinity();
    rate.found = nan ? "not a number" : negative ? "minus infinity" : "infinity";
    return rate;
  }
  rate.exact = std::ldexp(static_cast<double>(mantissa),
                          static_cast<int>(exponent) - static_cast<int>(Bias + MantissaBits));
  if (negative) rate.exact = -rate.exact;
  if (mantissa == 0) {
    rate.found = "0";
    return rate;
  }
  if (exponent == 0) {
    rate.found = "a denormal number (below 1)";
    return rate;
  }
  if ((mantissa & IntegerBit) == 0) {
    rate.found = "an unnormalised number";
    return rate;
  }
  if (exponent < Bias) {
    rate.found = negative ? "a negative number above -1" : "a number below 1";
    if (!negative && exponent == Bias - 1) rate.rounded = 1;  // 0.5 to 1 rounds up
    return rate;
  }
  const std::uint32_t power = exponent - Bias;
  if (power > MantissaBits) {
    rate.found = negative ? "-2^" : "2^";
    rate.found += std::to_string(power);
    rate.found += " or more";
    return rate;
  }
  const std::uint64_t whole = mantissa >> (MantissaBits - power);
  if (negative) {
    rate.found = "-";
    rate.found += std::to_string(whole);
    return rate;
  }
  // The first bit below the binary point decides the rounding.
  const bool half = power < MantissaBits && ((mantissa >> (MantissaBits - power - 1)) & 1u) != 0;
  const std::uint64_t nearest = whole + (half ? 1 : 0);
  if (whole > LargestRate) {
    rate.found = std::to_string(whole);
    if (nearest <= std::numeric_limits<std::uint32_t>::max())
      rate.rounded = static_cast<std::uint32_t>(nearest);
    return rate;
  }
  rate.rounded = static_cast<std::uint32_t>(nearest);
  return rate;
}

// --- the chunk walk ----------------------------------------------------------------------------

struct ChunkAt {
  std::uint64_t header = 0;
  std::uint64_t body = 0;
  std::uint32_t size = 0;
};

struct Chunks {
  ChunkList list;
  std::optional<ChunkAt> comm;  // the last, as players read it
  std::optional<ChunkAt> ssnd;  // the last
  std::size_t comms = 0;
  std::size_t ssnds = 0;
  unsigned ssndBeforeComm = 0;
  // The walk passed no chunk that ends beyond the last position the handlers name (they could
  // not walk past it).
  bool withinPositions = true;
};

// From position to the end of the file stand only well-formed chunks (printable IDs, sizes that
// land on the file's end, or one short of it where the last pad byte is missing): what follows
// an empty SSND is no sample data.
bool onlyChunksFollow(const FileView& file, std::uint64_t position) {
  std::vector<std::uint8_t> store;
  while (position < file.size) {
    ByteReader header = file.at(position, ChunkHeaderSize, store);
    const FourCC id = header.fourCC();
    const std::uint32_t size = header.be32();
    if (!header.ok()) return false;
    for (std::uint8_t c : id.bytes)
      if (c < 0x20 || c >= 0x7F) return false;
    position += ChunkHeaderSize + size + (size & 1u);
  }
  return position == file.size || position == file.size + 1;
}

// Every chunk from the first to the end of the file: an SSND written to a pipe (a size of 0 or
// 0xFFFFFFFF) or cut short runs to the end. A stream is walked until COMM and an SSND after it.
// The one walk of a file: the metadata reader, where given, takes each chunk as it is passed.
Chunks walk(const FileView& file, ChunkMetadataReader* metadata = nullptr) {
  Chunks found;
  const bool sized = file.size != Unknown;
  bool commSeen = false;
  auto runsToEnd = [&](const ChunkEntry& chunk) {
    if (chunk.id == FourCC(aiff::IdComm)) commSeen = true;
    if (chunk.id != FourCC(aiff::IdSsnd)) return false;
    if (!sized) return commSeen;
    return chunk.sizeWord == SizeUnknown || chunk.sizeWord > file.size - chunk.body ||
           (chunk.sizeWord == 0 && !onlyChunksFollow(file, chunk.body));
  };
  auto visit = [&](const ChunkEntry& chunk) {
    if (metadata) metadata->take(chunk);
    if (chunk.cutShort) return;  // no chunk of the list
    const ChunkAt at{chunk.header, chunk.body, chunk.sizeWord};
    if (chunk.id == FourCC(aiff::IdComm)) {
      found.comm = at;
      ++found.comms;
      found.ssndBeforeComm = static_cast<unsigned>(found.ssnds);
    } else if (chunk.id == FourCC(aiff::IdSsnd)) {
      found.ssnd = at;
      ++found.ssnds;
    }
    if (chunk.body + chunk.sizeWord + (chunk.sizeWord & 1u) > HandlerLastPosition)
      found.withinPositions = false;
  };
  found.list = listChunks(file, true, runsToEnd, visit);
  return found;
}

// --- parse -------------------------------------------------------------------------------------

bool isForm(std::span<const std::uint8_t> head, const char (&type)[5]) {
  if (head.size() < FormPrefixSize) return false;
  return FourCC::at(head.data()) == FourCC(iff::IdForm) &&
         FourCC::at(head.data() + OffsetFormType) == FourCC(type);
}

int probeAiff(std::span<const std::uint8_t> head, std::string_view) {
  return isForm(head, aiff::TypeAiff) ? 100 : 0;
}
int probeAifc(std::span<const std::uint8_t> head, std::string_view) {
  return isForm(head, aiff::TypeAifc) ? 100 : 0;
}

std::uint16_t linearEncodingBytes(std::uint16_t sampleSize) {
  return static_cast<std::uint16_t>((sampleSize + 7) / 8);
}
Encoding linearEncoding(std::uint16_t containerBytes) {
  switch (containerBytes) {
    case 1:
      return Encoding::Pcm8;
    case 2:
      return Encoding::Pcm16;
    case 3:
      return Encoding::Pcm24;
    default:
      return Encoding::Pcm32;
  }
}

// The bytes one frame takes in the data (of a frame group of packets, for 'ima4').
std::uint64_t frameBytesOf(const SampleLayout& samples) {
  switch (samples.encoding) {
    case Encoding::Float32:
      return std::uint64_t{4} * samples.channels;
    case Encoding::Float64:
      return std::uint64_t{8} * samples.channels;
    case Encoding::MuLaw:
    case Encoding::ALaw:
      return samples.channels;
    case Encoding::Ima4:
      return std::uint64_t{samples.blockBytes} * samples.channels;
    case Encoding::Gsm:
      return samples.blockAlign;
    default:
      return std::uint64_t{samples.containerBytes} * samples.channels;
  }
}

// What COMM says: the channels, the frame count, the sample size and the compression, laid out as
// the samples; the rate field read (or its damage named).
struct Comm {
  std::uint32_t sampleFrames = 0;
  std::uint16_t sampleSize = 0;
};

Result<Comm> readComm(const FileView& file, const ChunkAt& comm, bool aifc,
                      const std::string& label, StreamLayout& layout) {
  const std::string notRead = " is not read";
  std::vector<std::uint8_t> store;
  const bool hasType = aifc && comm.size >= CommCompressionSize;
  ByteReader fields = file.at(comm.body, hasType ? CommCompressionSize : CommFieldsSize, store);
  const std::uint16_t channels = fields.be16();
  Comm read;
  read.sampleFrames = fields.be32();
  const std::uint16_t sampleSize = read.sampleSize = fields.be16();
  const std::span<const std::uint8_t> rateBytes = fields.span(ExtendedSize);
  const FourCC type = hasType ? fields.fourCC() : FourCC("NONE");
  if (!fields.ok())
    return Failure{ErrDamaged, label + " whose file ends inside its COMM chunk" + notRead};

  // Plain AIFF, and an AIFF-C COMM chunk too short to hold a type, stand for 'NONE'.
  const Compression* compression = compressionOf(type);
  if (!compression) return refusedCompression(type);
  if (aifc && !hasType)
    layout.warnings.push_back(label + "'s COMM chunk ends before its compression type; the " +
                              "samples are read as uncompressed ('NONE')");
  if (std::optional<std::string> damage = aiffChannelDamage(label, channels))
    return Failure{ErrDamaged, *damage + notRead};

  SampleLayout& samples = layout.samples;
  if (compression->kind == Kind::Fixed) {
    samples = compression->samples;
    if (samples.encoding == Encoding::Ima4) {
      samples.blockBytes = static_cast<std::uint32_t>(ima4::PacketBytes);
      samples.blockFrames = static_cast<std::uint32_t>(ima4::PacketFrames);
    }
    if (samples.encoding == Encoding::Gsm && channels != 1)
      return Failure{ErrUnsupported, label + " GSM 6.10 of " + std::to_string(channels) +
                                         " channels" + notRead + " (mono only)"};
    if (samples.encoding == Encoding::Gsm) {
      samples.blockAlign = gsm::FrameBytes;
      samples.blockFrames = gsm::FrameSamples;
    }
  } else {
    if (sampleSize == 0 || sampleSize > LargestSampleSize)
      return Failure{ErrUnsupported, label + " with " + std::to_string(sampleSize) +
                                         "-bit samples" + notRead + " (1 to 32 bits)"};
    samples.containerBytes = linearEncodingBytes(sampleSize);
    samples.significantBits = sampleSize;
    samples.encoding = linearEncoding(samples.containerBytes);
    samples.order = compression->kind == Kind::LittleEndian ? ByteOrder::Little : ByteOrder::Big;
  }
  samples.channels = channels;

  const Rate rate = readRate(rateBytes.data());
  layout.exactRate = rate.exact;
  layout.sampleRate = rate.rounded;
  if (!rate.found.empty())
    layout.rateDamage = label + "'s COMM rate field (80-bit extended) holds " + rate.found;
  return read;
}

// Where SSND's samples lie and how many bytes of them are read: its size as declared, as the file
// holds it, or to the end of a file written to a pipe (each said in a warning).
struct Ssnd {
  std::uint32_t sizeWord = 0;
  std::uint64_t declared = 0;
  std::uint64_t present = 0;
  std::uint64_t bytes = 0;
};

Result<Ssnd> readSsnd(const FileView& file, const ChunkAt& ssnd, const std::string& label,
                      StreamLayout& layout) {
  const std::string notRead = " is not read";
  const SampleLayout& samples = layout.samples;
  std::vector<std::uint8_t> store;
  ByteReader ssndFields = file.at(ssnd.body, SsndFieldsSize, store);
  const std::uint32_t padding = ssndFields.be32();
  if (!ssndFields.ok())
    return Failure{ErrDamaged, label + " whose file ends inside its SSND chunk's offset and " +
                                   "block size" + notRead};
  // An SSND too short for its own two fields holds no samples, and no padding of its own.
  const std::uint32_t sizeWord = ssnd.size;
  const std::uint64_t chunkData = sizeWord < SsndFieldsSize ? 0 : sizeWord - SsndFieldsSize;
  const std::uint64_t skip = sizeWord < SsndFieldsSize ? 0 : padding;
  if (skip > chunkData)
    return Failure{ErrDamaged, label + " whose SSND offset (" + std::to_string(padding) +
                                   " bytes) lies beyond its " + std::to_string(chunkData) +
                                   " bytes of samples" + notRead};
  layout.dataOffset = ssnd.body + SsndFieldsSize + skip;
  const std::uint64_t declared = chunkData - skip;
  const std::uint64_t present =
      file.size == Unknown ? declared
                           : (file.size > layout.dataOffset ? file.size - layout.dataOffset : 0);
  layout.declaredBytes = declared;
  std::uint64_t bytes = declared;
  if (sizeWord == 0 && file.size != Unknown && !onlyChunksFollow(file, ssnd.body)) {
    // Written to a pipe by a writer that could not come back (ffmpeg): the fields and the samples
    // follow all the same, to the end of the file, as sox and libsndfile read them.
    layout.dataOffset = ssnd.body + SsndFieldsSize + padding;
    bytes = file.size > layout.dataOffset ? file.size - layout.dataOffset : 0;
    layout.declaredBytes = Unknown;
    layout.warnings.push_back(label + "'s SSND chunk declares a size of 0 although " +
                              std::to_string(bytes) + " bytes follow (as written to a pipe); " +
                              "all " + std::to_string(bytes) + " are read");
  } else if (sizeWord == SizeUnknown && file.size != Unknown) {
    // Written to a pipe: the samples run to the end of the file.
    bytes = present;
    layout.declaredBytes = Unknown;
    layout.warnings.push_back(label + "'s SSND chunk declares an unknown size (0xFFFFFFFF, as " +
                              "written to a pipe); the " + std::to_string(present) +
                              " bytes to the end of the file are read");
  } else if (present < declared) {
    bytes = present;
    std::string message = "the file ends before the declared data: " + label + " declares " +
                          std::to_string(declared) + " bytes of samples, the file holds " +
                          std::to_string(present);
    if (sizeWord >= PlaceholderSize) message += " (a size written on a pipe, not known then)";
    // IMA ADPCM is read in whole packets: a packet cut short holds no sample that can be decoded.
    if (samples.encoding == Encoding::Ima4)
      message += "; the " +
                 std::to_string(present / frameBytesOf(samples) * frameBytesOf(samples)) +
                 " bytes of its whole packets are delivered";
    else
      message += "; the " + std::to_string(present) + " bytes there are delivered";
    layout.warnings.push_back(std::move(message));
  }
  return Ssnd{.sizeWord = sizeWord, .declared = declared, .present = present, .bytes = bytes};
}

// The frames of the bytes read (whole packets of coded samples), the size fields a repair
// rewrites, and a COMM frame count that SSND's size contradicts.
void countFrames(const ChunkAt& comm, const ChunkAt& ssnd, std::uint32_t sampleFrames,
                 const Ssnd& data, const std::string& label, StreamLayout& layout) {
  SampleLayout& samples = layout.samples;
  std::uint64_t bytes = data.bytes;
  const std::uint64_t declared = data.declared;
  const std::uint64_t frameBytes = frameBytesOf(samples);
  if (samples.encoding == Encoding::Ima4) {
    // Whole packets only; COMM counts packets.
    layout.frames = bytes / frameBytes * ima4::PacketFrames;
    layout.declaredFrames = std::uint64_t{sampleFrames} * ima4::PacketFrames;
    bytes = bytes / frameBytes * frameBytes;
  } else if (samples.encoding == Encoding::Gsm) {
    // Whole frames of 160 samples; COMM counts samples, the last frame's fill none.
    layout.frames = bytes / frameBytes * gsm::FrameSamples;
    layout.declaredFrames = sampleFrames;
    bytes = bytes / frameBytes * frameBytes;
    if (sampleFrames < layout.frames) {
      layout.frames = sampleFrames;
      samples.lastFrame = sampleFrames;
    }
  } else {
    layout.frames = bytes / frameBytes;
    layout.declaredFrames = sampleFrames;
  }
  layout.dataBytes = bytes;
  layout.padsData = true;
  layout.sizeFields = {
      {.offset = 4, .counts = SizeCounts::ContainerBytes},
      {.offset = comm.body + 2, .counts = SizeCounts::Frames},
      {.offset = ssnd.body - 4,
       .counts = SizeCounts::DataBytes,
       .extra = static_cast<std::uint32_t>(layout.dataOffset - ssnd.body)},
  };
  // COMM's count against an SSND whose size stands: the frames SSND holds are read. (Writers of
  // 'ima4' count its packets in more than one way, GSM's last packet holds fewer samples: the
  // counts of coded samples are left alone.)
  const bool ssndSizeStands =
      data.sizeWord != SizeUnknown && layout.declaredBytes != Unknown && data.present >= declared;
  if (ssndSizeStands && isStateless(samples.encoding) &&
      layout.declaredFrames != declared / frameBytes) {
    const std::string held = std::to_string(declared / frameBytes);
    layout.warnings.push_back(label + "'s COMM declares " + std::to_string(sampleFrames) +
                              " sample frames where its SSND holds " + held + "; the " + held +
                              " are read");
    layout.damaged = true;
  }
}

Result<StreamLayout> parse(const FileView& file) {
  const bool aifc = isForm(file.head, aiff::TypeAifc);
  if (!aifc && !isForm(file.head, aiff::TypeAiff))
    return Failure{ErrUnrecognised, "not an AIFF or AIFF-C file (no FORM of type AIFF or AIFC)"};
  StreamLayout layout;
  layout.format = aifc ? aifcFormat() : aiffFormat();
  const std::string label = layout.format->label;
  const std::string notRead = " is not read";

  const std::unique_ptr<ChunkMetadataReader> metadata = aiffMetadataReader(file, layout);
  const Chunks chunks = walk(file, metadata.get());
  if (!chunks.comm)
    return Failure{ErrDamaged, label + " without a COMM chunk (what its samples are)" + notRead};
  const ChunkAt comm = *chunks.comm;
  if (comm.size < CommFieldsSize)
    return Failure{ErrDamaged, label + " whose COMM chunk holds " + std::to_string(comm.size) +
                                   " of its " + std::to_string(CommFieldsSize) +
                                   " bytes of fields" + notRead};
  Result<Comm> read = readComm(file, comm, aifc, label, layout);
  if (!read) return read.takeFailure();
  const SampleLayout& samples = layout.samples;

  if (!chunks.ssnd)
    return Failure{ErrDamaged, label + " without an SSND chunk (its samples)" + notRead};
  for (const auto& [count, id] : {std::pair{chunks.comms, "COMM"}, std::pair{chunks.ssnds, "SSND"}})
    if (count > 1) {
      layout.warnings.push_back(label + " holds " + std::to_string(count) + " " + id +
                                " chunks; the last is read");
      layout.damaged = true;
    }
  sayChunkDamage(chunks.list, label + "'s FORM", layout);
  const ChunkAt ssnd = *chunks.ssnd;
  Result<Ssnd> data = readSsnd(file, ssnd, label, layout);
  if (!data) return data.takeFailure();
  countFrames(comm, ssnd, read->sampleFrames, *data, label, layout);
  const std::uint64_t declared = data->declared;
  const std::uint64_t frameBytes = frameBytesOf(samples);

  // The module's handler takes the first COMM, and the last SSND before it or else the first
  // after it; it reads 8- and 16-bit AIFF and hands out the data's bytes as the host's form
  // (16-bit words swapped, 8-bit bytes sign-flipped to offset binary, which the host's 8-bit
  // form is): equal to these samples wherever it reads the same whole frames.
  layout.moduleReadsExactly =
      !aifc && (read->sampleSize == 8 || read->sampleSize == 16) && chunks.ssndBeforeComm <= 1 &&
      chunks.withinPositions && layout.declaredBytes != Unknown && data->present >= declared &&
      declared % frameBytes == 0 && layout.dataOffset + declared <= HandlerLastPosition &&
      !layout.damaged;
  metadata->finish();
  return layout;
}

// --- write -------------------------------------------------------------------------------------

std::unique_ptr<Decoder> decoderFor(const SampleLayout& layout) {
  if (layout.encoding != Encoding::Gsm) return ima4::makeDecoder(layout);
  std::unique_ptr<Decoder> frames = wavblocks::makeBlockDecoder(layout, gsm::frameCoding(layout));
  if (!frames || layout.lastFrame == Unknown) return frames;
  return wavblocks::makeCountedDecoder(std::move(frames), layout.lastFrame);
}
std::unique_ptr<Encoder> encoderFor(const SampleLayout& layout) {
  if (layout.encoding == Encoding::Gsm)
    return wavblocks::makeBlockEncoder(layout, gsm::frameCoding(layout));
  return ima4::makeEncoder(layout);
}

SampleLayout linearLayout(Encoding encoding, std::uint16_t channels, ByteOrder order) {
  const std::uint16_t container = encoding == Encoding::Pcm8    ? 1
                                  : encoding == Encoding::Pcm16 ? 2
                                  : encoding == Encoding::Pcm24 ? 3
                                                                : 4;
  SampleLayout layout = fixedLayout(encoding, order, container);
  layout.channels = channels;
  return layout;
}

bool isLinear(Encoding encoding) {
  return (encodingBit(encoding) & EncodingsLinear) != 0;
}

// The type that holds samples of an encoding other than linear PCM; null for those not written.
const Compression* compressionWritten(Encoding encoding) {
  switch (encoding) {
    case Encoding::Float32:
      return &compressionNamed("fl32");
    case Encoding::Float64:
      return &compressionNamed("fl64");
    case Encoding::MuLaw:
      return &compressionNamed("ulaw");
    case Encoding::ALaw:
      return &compressionNamed("alaw");
    case Encoding::Ima4:
      return &compressionNamed("ima4");
    case Encoding::Gsm:
      return &compressionNamed("GSM ");
    default:
      return nullptr;
  }
}

Result<SampleLayout> aiffLayoutFor(Encoding encoding, std::uint16_t channels, bool littleEndian) {
  if (channels == 0) return Failure{ErrArgument, "a file needs at least one channel"};
  if (!isLinear(encoding))
    return Failure{ErrUnsupported, std::string("AIFF stores linear samples only; ") +
                                       encodingName(encoding) + " samples go in AIFF-C"};
  if (littleEndian && encoding != Encoding::Pcm8)
    return Failure{ErrUnsupported,
                   "AIFF stores big-endian samples only; little-endian ones go in AIFF-C ('sowt')"};
  return linearLayout(encoding, channels, ByteOrder::Big);
}

// ffmpeg takes every 'sowt' file for 16-bit samples whatever COMM's sample size says, so wider
// little-endian samples would be misread there: they are not written.
Failure refusedWideSowt() {
  return Failure{ErrUnsupported,
                 "AIFF-C 'sowt' is written with 16-bit samples only (ffmpeg reads wider 'sowt' "
                 "samples as 16-bit ones); 24- and 32-bit samples are written big-endian"};
}

Result<SampleLayout> aifcLayoutFor(Encoding encoding, std::uint16_t channels, bool littleEndian) {
  if (channels == 0) return Failure{ErrArgument, "a file needs at least one channel"};
  if (isLinear(encoding)) {
    const bool sowt = littleEndian && encoding != Encoding::Pcm8;
    if (sowt && encoding != Encoding::Pcm16) return refusedWideSowt();
    return linearLayout(encoding, channels, sowt ? ByteOrder::Little : ByteOrder::Big);
  }
  const Compression* compression = compressionWritten(encoding);
  if (!compression)
    return Failure{ErrUnsupported,
                   std::string("AIFF-C is not written with ") + encodingName(encoding) +
                       " samples (linear, floating point, mu-law, A-law, IMA ADPCM and GSM 6.10 "
                       "only)"};
  SampleLayout layout = compression->samples;
  layout.channels = channels;
  if (encoding == Encoding::Ima4) {
    layout.blockBytes = static_cast<std::uint32_t>(ima4::PacketBytes);
    layout.blockFrames = static_cast<std::uint32_t>(ima4::PacketFrames);
  }
  if (encoding == Encoding::Gsm) {
    if (channels != 1)
      return Failure{ErrUnsupported, "AIFF-C's GSM 6.10 samples are mono only, not of " +
                                         std::to_string(channels) + " channels"};
    layout.blockAlign = gsm::FrameBytes;
    layout.blockFrames = gsm::FrameSamples;
  }
  return layout;
}

// The compression type an AIFF-C file of these samples declares.
const Compression* writtenCompression(const SampleLayout& samples) {
  if (!isLinear(samples.encoding)) return compressionWritten(samples.encoding);
  if (samples.unsignedPcm) return nullptr;
  if (samples.order == ByteOrder::Little && samples.containerBytes > 1)
    return samples.containerBytes == 2 ? &compressionNamed("sowt") : nullptr;
  return &compressionNamed("NONE");
}

// The sample size COMM declares: the bits of a linear sample, 16 for what decodes to 16 bits
// (G.711, 'ima4', as AIFF-C writers put it), the float's own width.
std::uint16_t declaredSampleSize(const SampleLayout& samples) {
  switch (samples.encoding) {
    case Encoding::Float32:
      return 32;
    case Encoding::Float64:
      return 64;
    case Encoding::MuLaw:
    case Encoding::ALaw:
    case Encoding::Ima4:
    case Encoding::Gsm:
      return 16;
    default:
      return static_cast<std::uint16_t>(samples.containerBytes * 8);
  }
}

void appendId(std::vector<std::uint8_t>& out, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}
void appendBE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.resize(out.size() + 2);
  storeBE16(&out[out.size() - 2], v);
}
void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  storeBE32(&out[out.size() - 4], v);
}

Result<std::vector<std::uint8_t>> header(const WriteLayout& layout) {
  const SampleLayout& samples = layout.samples;
  if (!layout.format) return Failure{ErrArgument, "not a layout of AIFF or AIFF-C"};
  const bool aifc = layout.format == aifcFormat();
  if (!aifc && layout.format != aiffFormat())
    return Failure{ErrArgument, "not a layout of AIFF or AIFF-C"};
  if (samples.channels == 0) return Failure{ErrArgument, "a file needs at least one channel"};
  const Compression* compression = writtenCompression(samples);
  // AIFF holds big-endian linear samples only.
  const bool aiffHolds = isLinear(samples.encoding) && !samples.unsignedPcm &&
                         (samples.order == ByteOrder::Big || samples.containerBytes == 1);
  if (!compression || (!aifc && !aiffHolds))
    return Failure{ErrUnsupported, std::string(layout.format->label) + " is not written with " +
                                       encodingName(samples.encoding) + " samples in this form"};
  if (layout.dataBytes > MaxDataBytes)
    return Failure{ErrArgument,
                   pastLargestSize(layout.format->label, layout.dataBytes, MaxDataBytes)};
  if (layout.sampleRate == 0)
    return Failure{ErrArgument, "a sample rate of 0 Hz cannot be written"};

  // What COMM counts: frames, or for 'ima4' packets.
  std::uint64_t count = layout.frames;
  if (samples.encoding == Encoding::Ima4)
    count = (layout.frames + ima4::PacketFrames - 1) / ima4::PacketFrames;
  if (count > std::numeric_limits<std::uint32_t>::max())
    return Failure{ErrArgument, "too many frames for AIFF's 32-bit frame count"};

  std::vector<std::uint8_t> out;
  appendId(out, iff::IdForm);
  appendBE32(out, 0);  // patched below
  appendId(out, aifc ? aiff::TypeAifc : aiff::TypeAiff);
  if (aifc) {
    appendId(out, aiff::IdFver);
    appendBE32(out, FverBodySize);
    appendBE32(out, AifcVersion1);
  }

  const std::string_view name = compression->name;
  // The name as a pascal string, its count byte included, padded to an even length.
  const std::size_t nameBytes = (1 + name.size() + 1) & ~std::size_t{1};
  const auto commSize =
      static_cast<std::uint32_t>(aifc ? CommCompressionSize + nameBytes : CommFieldsSize);
  appendId(out, aiff::IdComm);
  appendBE32(out, commSize);
  appendBE16(out, samples.channels);
  appendBE32(out, static_cast<std::uint32_t>(count));
  appendBE16(out, declaredSampleSize(samples));
  const Extended80 rate = rateToExtended80(layout.sampleRate);
  out.insert(out.end(), rate.begin(), rate.end());
  if (aifc) {
    out.insert(out.end(), compression->type.bytes, compression->type.bytes + 4);
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    if ((1 + name.size()) % 2 != 0) out.push_back(0);
  }

  const std::vector<std::uint8_t> before = aiffMetadataChunks(layout, true);
  out.insert(out.end(), before.begin(), before.end());
  appendId(out, aiff::IdSsnd);
  appendBE32(out, static_cast<std::uint32_t>(SsndFieldsSize + layout.dataBytes));
  appendBE32(out, 0);  // offset: the samples follow at once
  appendBE32(out, 0);  // blockSize: no alignment asked for
  // The FORM counts its type, every chunk, the pad byte after odd-sized samples and the chunks
  // that follow them.
  const std::uint64_t formSize = out.size() - OffsetFormType + layout.dataBytes +
                                 (layout.dataBytes & 1u) + aiffMetadataChunks(layout, false).size();
  if (formSize > 0xFFFFFFFFu)
    return Failure{ErrArgument, pastLargestSize(layout.format->label, layout.dataBytes,
                                                layout.dataBytes - (formSize - 0xFFFFFFFFu))};
  storeBE32(&out[OffsetFormSize], static_cast<std::uint32_t>(formSize));
  return out;
}

std::vector<std::uint8_t> trailer(const WriteLayout& layout) {
  std::vector<std::uint8_t> out;
  if (layout.dataBytes % 2 != 0) out.push_back(0);
  const std::vector<std::uint8_t> after = aiffMetadataChunks(layout, false);
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

// What AIFF and AIFF-C hold of the metadata model.
constexpr MetadataHolds AiffHolds = {
    .textKeys = textKeyBit(TextKey::Title) | textKeyBit(TextKey::Artist) |
                textKeyBit(TextKey::Copyright) | textKeyBit(TextKey::Comment) |
                textKeyBit(TextKey::Software),
    .comments = true,
    .markers = true,
    .loops = true,
    .instrument = true,
    .chunks = true,
    .family = "aiff",
};
// The repair: the last COMM and SSND kept (the others dropped), COMM's count of the whole frames
// (or 'ima4' packets) SSND holds and a damaged rate given, SSND sized to them, the FORM to the
// chunks; every other chunk kept as it lies.
Result<RepairPlan> plan(const FileView& file, const RepairOptions& options) {
  Result<StreamLayout> parsed = parse(file);
  if (!parsed) return parsed.takeFailure();
  const StreamLayout& layout = *parsed;
  if (file.size == Unknown)
    return Failure{ErrUnsupported, "an AIFF stream is repaired only as a file"};
  Result<std::uint32_t> rate = repairedRate(layout, options);
  if (!rate) return rate.takeFailure();
  const Chunks chunks = walk(file);
  if (!chunks.comm || !chunks.ssnd) return Failure{ErrDamaged, "no COMM or SSND chunk"};
  const std::uint64_t frameBytes = frameBytesOf(layout.samples);
  const bool coded = !isStateless(layout.samples.encoding);
  // Whole frames only; coded samples in whole packets, which the parse has kept.
  const std::uint64_t kept = coded ? layout.dataBytes : layout.frames * frameBytes;
  const std::uint64_t count = kept / frameBytes;
  if (count > std::numeric_limits<std::uint32_t>::max())
    return Failure{ErrUnsupported, "too many frames for COMM's 32-bit count"};

  RepairPlan repair;
  for (const auto& [found, id] :
       {std::pair{chunks.comms, aiff::IdComm}, std::pair{chunks.ssnds, aiff::IdSsnd}})
    if (found > 1) {
      std::string field = "'";
      field += id;
      field += "' chunks";
      repair.fix(field, found, 1);
    }
  ChunkRepair rules;
  rules.bigEndian = true;
  rules.container = iff::IdForm;
  rules.form = "FORM";
  rules.dataChunk = chunks.ssnd->header;
  rules.dataOffset = layout.dataOffset;
  rules.dataBytes = kept;
  // An SSND too short for its offset and block size gets them, zero.
  const bool ssndToEnd = !chunks.list.chunks.empty() && chunks.list.chunks.back().runsToEnd &&
                         chunks.list.chunks.back().header == chunks.ssnd->header;
  if (chunks.ssnd->size < SsndFieldsSize && !ssndToEnd) {
    rules.dataFields.assign(SsndFieldsSize, 0);
    rules.dataBytes = 0;
  }
  rules.drop = [&chunks](const ChunkEntry& chunk) {
    return (chunk.id == FourCC(aiff::IdComm) && chunk.header != chunks.comm->header) ||
           (chunk.id == FourCC(aiff::IdSsnd) && chunk.header != chunks.ssnd->header);
  };
  rules.rewrite = [&](const ChunkEntry& chunk) {
    if (chunk.header != chunks.comm->header) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> bytes = chunkBytes(file, chunk);
    if (bytes.size() < ChunkHeaderSize + CommFieldsSize) return std::vector<std::uint8_t>{};
    // An AIFF-C COMM too short for its compression type is read as 'NONE': it says so.
    if (layout.format == aifcFormat() && chunk.sizeWord < CommCompressionSize) {
      bytes.resize(ChunkHeaderSize + CommFieldsSize);
      const Compression& none = compressionNamed("NONE");
      const std::string_view name = none.name;
      bytes.insert(bytes.end(), none.type.bytes, none.type.bytes + 4);
      bytes.push_back(static_cast<std::uint8_t>(name.size()));
      bytes.insert(bytes.end(), name.begin(), name.end());
      if ((1 + name.size()) % 2 != 0) bytes.push_back(0);
      storeBE32(&bytes[4], static_cast<std::uint32_t>(bytes.size() - ChunkHeaderSize));
      repair.fixes.push_back("COMM compression type none \u2192 'NONE'");
    }
    std::uint8_t* comm = &bytes[ChunkHeaderSize];
    const std::uint32_t frames = loadBE32(comm + aiff::CommNumSampleFrames);
    const bool countStands = coded || frames == count;
    if (!countStands) {
      storeBE32(comm + aiff::CommNumSampleFrames, static_cast<std::uint32_t>(count));
      repair.fix("numSampleFrames", frames, count);
    }
    if (!layout.rateDamage.empty()) {
      // What the field held, as the parse named it ("... holds infinity").
      const std::string& damage = layout.rateDamage;
      const std::size_t holds = damage.rfind(" holds ");
      std::string fix = "sample rate ";
      fix += holds == std::string::npos ? damage : damage.substr(holds + 7);
      fix += " \u2192 ";
      fix += std::to_string(*rate);
      fix += " Hz";
      repair.fixes.push_back(std::move(fix));
      const Extended80 written = rateToExtended80(*rate);
      std::copy(written.begin(), written.end(), comm + aiff::CommSampleRate);
    }
    return bytes;
  };
  if (Result<void> planned = planChunks(file, chunks.list, rules, options, repair); !planned)
    return planned.takeFailure();
  return repair;
}

// A FORM of type AIFF or AIFC.
bool startsLike(std::span<const std::uint8_t> head) {
  auto text = [&](std::size_t at, const char(&word)[5]) {
    return head.size() >= at + 4 && FourCC::at(head.data() + at) == FourCC(word);
  };
  return text(iff::OffsetFormId, iff::IdForm) &&
         (text(iff::OffsetFormType, aiff::TypeAiff) || text(iff::OffsetFormType, aiff::TypeAifc));
}

}  // namespace

std::optional<std::string> aiffChannelDamage(const std::string& label, std::uint16_t numChannels) {
  if (numChannels == 0) return label + " whose COMM chunk declares 0 channels";
  // numChannels is a signed field: a negative count is a damaged header, not 32768 or more.
  if (numChannels <= 0x7FFF) return std::nullopt;
  return label + " whose COMM chunk declares " +
         std::to_string(static_cast<std::int16_t>(numChannels)) +
         " channels (numChannels is a signed 16-bit field)";
}

const Codec AiffCodec = {
    .format = &aiff::FormatAiff,
    .probe = probeAiff,
    .parse = parse,
    .startsLike = startsLike,
    .decoder = decoderFor,
    .layoutFor = aiffLayoutFor,
    .encoder = encoderFor,
    .header = header,
    .trailer = trailer,
    .holds = AiffHolds,
    .rewriteMetadata = aiffRewrite,
    .plan = plan,
};

const Codec AifcCodec = {
    .format = &aiff::FormatAifc,
    .probe = probeAifc,
    .parse = parse,
    .decoder = decoderFor,
    .layoutFor = aifcLayoutFor,
    .encoder = encoderFor,
    .header = header,
    .trailer = trailer,
    .holds = AiffHolds,
    .rewriteMetadata = aiffRewrite,
    .plan = plan,
};

}  // namespace audioprocs::codec

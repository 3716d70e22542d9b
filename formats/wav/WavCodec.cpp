// The library's codec of RIFF WAVE: integer PCM of 8 (unsigned) to 32 bits, IEEE float of 32 and
// 64 bits, G.711 mu-law and A-law, plain or in WAVE_FORMAT_EXTENSIBLE, and the ADPCM and GSM 6.10
// blocks and G.721 codes counted by a fact chunk; little-endian throughout.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "formats/Codecs.h"
#include "formats/DataRegion.h"
#include "formats/Gsm610.h"
#include "formats/MetaChunks.h"
#include "formats/Repair.h"
#include "formats/au/G72x.h"
#include "formats/wav/WavAdpcm.h"
#include "formats/wav/WavFormat.h"
#include "formats/wav/WavLayout.h"

namespace audioprocs::codec {

namespace {

using namespace wav;  // NOLINT(google-build-using-namespace): the family's layout
constexpr FourCC RiffId = IdRiff;
constexpr FourCC Rf64Id = IdRf64;
constexpr FourCC Bw64Id = IdBw64;
constexpr FourCC Ds64Id = IdDs64;
constexpr FourCC JunkId = IdJunk;
constexpr FourCC WaveType = TypeWave;
constexpr FourCC FmtId = IdFmt;
constexpr FourCC FactId = IdFact;
constexpr FourCC DataId = IdData;
// The largest "fmt " body read: Microsoft ADPCM's with all the coefficient pairs read.
constexpr std::size_t FmtLargest = FmtCoefficients + 4 * MaxCoefficientPairs;
// The blocks written: 256 bytes a channel, as sox writes IMA ADPCM.
constexpr std::uint32_t WrittenBlockBytes = 256;

constexpr std::uint16_t SmallestPcmBits = 8;
constexpr std::uint16_t LargestPcmBits = 32;
constexpr std::uint32_t LargestSize = 0xFFFFFFFF;

std::string label() {
  return WavCodec.format->label;
}

std::string hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// What the format tags that are met but not read are.
const char* tagName(std::uint16_t tag) {
  switch (tag) {
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0022:
      return "TrueSpeech";
    case 0x0031:
      return "GSM 6.10";
    case 0x0040:
      return "G.721 ADPCM";
    case 0x0050:
      return "MPEG audio";
    case 0x0055:
      return "MP3";
    case 0x0064:
      return "G.726 ADPCM";
    case 0x0092:
      return "AC-3 over S/PDIF";
    case 0x0161:
      return "Windows Media Audio";
    case 0x2000:
      return "AC-3";
    case 0xF1AC:
      return "FLAC";
    default:
      return nullptr;
  }
}

Failure refuse(std::string why) {
  return Failure{ErrUnsupported, std::move(why)};
}

std::string guidText(std::span<const std::uint8_t> guid) {
  // The text form: the first three fields little-endian, the last two as stored.
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                loadLE32(&guid[0]), loadLE16(&guid[4]), loadLE16(&guid[6]), guid[8], guid[9],
                guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
  return text;
}

Failure damaged(std::string why) {
  return Failure{ErrDamaged, std::move(why)};
}

// The samples of a "fmt " body of ADPCM or GSM 6.10, or why they are not read.
Result<SampleLayout> codedSamplesOf(std::span<const std::uint8_t> fmt, std::uint16_t tag,
                                    std::uint16_t channels, std::uint16_t blockAlign,
                                    std::uint16_t bits) {
  const std::string kind = label() + " " + tagName(tag);
  if (channels == 0) return refuse("the WAV file declares no channels");
  SampleLayout samples;
  samples.order = ByteOrder::Little;
  samples.channels = channels;
  const bool hasExtension = fmt.size() >= FmtSamplesPerBlock + 2;
  const std::uint16_t stated = hasExtension ? loadLE16(&fmt[FmtSamplesPerBlock]) : 0;
  switch (tag) {
    case TagG721:
      if (channels != 1)
        return refuse(kind + " of " + std::to_string(channels) +
                      " channels is not read (mono only)");
      samples.encoding = Encoding::G721;
      return samples;
    case TagGsm:
      if (channels != 1)
        return refuse(kind + " of " + std::to_string(channels) +
                      " channels is not read (mono only)");
      if (blockAlign != GsmBlockAlign)
        return damaged(kind + " with a block align of " + std::to_string(blockAlign) +
                       " is not read (its blocks are of 65 bytes)");
      samples.encoding = Encoding::Gsm;
      samples.blockAlign = GsmBlockAlign;
      samples.blockFrames = GsmBlockFrames;
      return samples;
    default:
      break;
  }
  const bool ima = tag == TagImaAdpcm;
  if (bits != 4)
    return refuse(kind + " with " + std::to_string(bits) + "-bit codes is not read (only 4-bit)");
  const std::uint32_t most = ima ? wavblocks::imaFramesPerBlock(blockAlign, channels)
                                 : wavblocks::msFramesPerBlock(blockAlign, channels);
  if (most == 0 || (!ima && most < 2))
    return damaged(kind + " with a block align of " + std::to_string(blockAlign) +
                   " holds no block of " + std::to_string(channels) + " channels");
  // A header without wSamplesPerBlock means blocks filled up.
  const std::uint32_t frames = stated == 0 ? most : stated;
  if (frames > most || (!ima && frames < 2))
    return damaged(kind + " declaring " + std::to_string(frames) + " samples in a block of " +
                   std::to_string(blockAlign) + " bytes (at most " + std::to_string(most) +
                   ") is damaged");
  samples.encoding = ima ? Encoding::ImaAdpcm : Encoding::MsAdpcm;
  samples.blockAlign = blockAlign;
  samples.blockFrames = frames;
  if (ima) return samples;

  // The coefficient pairs: the seven every file lists, and any the header adds.
  const std::uint16_t pairs =
      fmt.size() >= FmtCoefficientCount + 2 ? loadLE16(&fmt[FmtCoefficientCount]) : 0;
  if (pairs > MaxCoefficientPairs)
    return refuse(kind + " listing " + std::to_string(pairs) +
                  " coefficient pairs is not read (up to " + std::to_string(MaxCoefficientPairs) +
                  ")");
  if (fmt.size() < FmtCoefficients + std::size_t{4} * pairs)
    return damaged(kind + " whose fmt chunk ends inside its " + std::to_string(pairs) +
                   " coefficient pairs is damaged");
  std::copy(wavblocks::StandardCoefficients.begin(), wavblocks::StandardCoefficients.end(),
            samples.coefficients.begin());
  for (std::size_t i = 0; i < std::size_t{2} * pairs; ++i)
    samples.coefficients[i] = static_cast<std::int16_t>(loadLE16(&fmt[FmtCoefficients + 2 * i]));
  samples.coefficientPairs =
      static_cast<std::uint16_t>(std::max<std::size_t>(pairs, wavblocks::StandardPairs));
  return samples;
}

// The samples of a "fmt " body, or why they are not read.
Result<SampleLayout> samplesOf(std::span<const std::uint8_t> fmt) {
  ByteReader body(fmt);
  std::uint16_t tag = body.le16();
  const std::uint16_t channels = body.le16();
  body.seek(FmtBlockAlign);
  const std::uint16_t blockAlign = body.le16();
  const std::uint16_t bits = body.le16();
  std::uint16_t significant = bits;
  std::string kind = label();
  if (tag == TagExtensible) {
    body.seek(FmtExtensionSize);
    const std::uint16_t extension = body.le16();
    const std::uint16_t validBits = body.le16();
    body.seek(FmtSubFormat);
    const std::span<const std::uint8_t> guid = body.span(16);
    if (!body.ok() || extension < ExtensionSize)
      return refuse("the WAV file's extensible format chunk is too short");
    kind = label() + " (extensible)";
    if (loadLE16(&guid[2]) != 0 || !std::equal(GuidTail.begin(), GuidTail.end(), guid.begin() + 2))
      return refuse(kind + " with sub-format " + guidText(guid) +
                    " is not read (only PCM, float, mu-law and A-law)");
    tag = loadLE16(&guid[0]);
    if (validBits != 0 && validBits <= bits) significant = validBits;
  }
  if (!body.ok()) return refuse("the WAV file's fmt chunk is too short");

  SampleLayout samples;
  samples.order = ByteOrder::Little;
  samples.channels = channels;
  std::uint16_t sampleBytes = 0;
  switch (tag) {
    case TagPcm:
      if (bits < SmallestPcmBits || bits > LargestPcmBits)
        return refuse(kind + " with " + std::to_string(bits) +
                      "-bit PCM samples is not read (only 8 to 32 bits)");
      sampleBytes = static_cast<std::uint16_t>((bits + 7) / 8);
      samples.containerBytes = sampleBytes;
      // Odd sizes stand left-justified in whole bytes: read as the container, they scale right.
      samples.significantBits =
          significant % 8 == 0 && significant == sampleBytes * 8 ? 0 : significant;
      samples.unsignedPcm = sampleBytes == 1;  // 8-bit WAV is offset binary
      samples.encoding = sampleBytes == 1   ? Encoding::Pcm8
                         : sampleBytes == 2 ? Encoding::Pcm16
                         : sampleBytes == 3 ? Encoding::Pcm24
                                            : Encoding::Pcm32;
      break;
    case TagFloat:
      if (bits != 32 && bits != 64)
        return refuse(kind + " with " + std::to_string(bits) +
                      "-bit float samples is not read (only 32- and 64-bit float)");
      sampleBytes = static_cast<std::uint16_t>(bits / 8);
      samples.encoding = bits == 32 ? Encoding::Float32 : Encoding::Float64;
      break;
    case TagMuLaw:
    case TagALaw:
      if (bits != 8)
        return refuse(kind + " with " + std::to_string(bits) + "-bit " +
                      (tag == TagMuLaw ? "mu-law" : "A-law") + " samples is not read (only 8-bit)");
      sampleBytes = 1;
      samples.encoding = tag == TagMuLaw ? Encoding::MuLaw : Encoding::ALaw;
      break;
    case TagImaAdpcm:
    case TagMsAdpcm:
    case TagGsm:
    case TagG721:
      // In the extensible form the extension is the extensible part: no samples per block.
      if (kind == label()) return codedSamplesOf(fmt, tag, channels, blockAlign, bits);
      [[fallthrough]];
    default: {
      const char* name = tagName(tag);
      return refuse(kind + " with format " + hex16(tag) +
                    (name ? std::string(" (") + name + ")" : "") + " is not read");
    }
  }
  if (channels == 0) return refuse("the WAV file declares no channels");
  if (blockAlign != std::uint32_t{channels} * sampleBytes)
    return refuse("the WAV block align of " + std::to_string(blockAlign) + " does not match " +
                  std::to_string(channels) + " channels of " + std::to_string(bits) + " bits");
  return samples;
}

std::uint64_t storedBytes(const SampleLayout& samples);

// The frames that bytes of data hold.
std::uint64_t framesIn(const SampleLayout& samples, std::uint64_t bytes) {
  if (samples.blockAlign) return wavblocks::framesIn(samples, bytes);
  if (samples.encoding == Encoding::G721) return bytes * 2;  // two 4-bit codes a byte
  return bytes / (std::uint64_t{samples.channels} * storedBytes(samples));
}

// Bytes a sample takes in the data.
std::uint64_t storedBytes(const SampleLayout& samples) {
  switch (samples.encoding) {
    case Encoding::Float32:
      return 4;
    case Encoding::Float64:
      return 8;
    case Encoding::MuLaw:
    case Encoding::ALaw:
      return 1;
    default:
      return samples.containerBytes;
  }
}

int probeWav(std::span<const std::uint8_t> head, std::string_view) {
  ByteReader prefix(head);
  const FourCC riff = prefix.fourCC();
  prefix.le32();
  const FourCC type = prefix.fourCC();
  return prefix.ok() && (riff == RiffId || riff == Rf64Id || riff == Bw64Id) && type == WaveType
             ? 100
             : 0;
}

// The chunks of a file whose data chunk's header lies at dataChunk: that one runs to the end of
// the file where its size says unknown, 0 with samples after it, or more than the file holds
// (and in a stream, which is not read past its samples). The metadata reader, where given, takes
// each chunk as the walk passes it.
ChunkList wavChunks(const FileView& file, std::uint64_t dataChunk, bool samplesFollow,
                    ChunkMetadataReader* metadata = nullptr) {
  return listChunks(
      file, false,
      [&](const ChunkEntry& chunk) {
        if (chunk.header != dataChunk) return false;
        return file.size == Unknown || chunk.sizeWord == SizeWordUnknown ||
               (chunk.sizeWord == 0 && samplesFollow) || chunk.sizeWord > file.size - chunk.body;
      },
      [&](const ChunkEntry& chunk) {
        if (metadata) metadata->take(chunk);
      });
}

// What the chunks before the data say: fmt's samples and rate, fact's frame count and where it
// lies.
struct BeforeData {
  std::optional<SampleLayout> samples;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint32_t> factFrames;
  std::optional<std::uint64_t> factBody;
};

// RF64's and BW64's 64-bit sizes, from the ds64 chunk that comes first.
struct Ds64Sizes {
  std::uint64_t data = 0;
  std::uint64_t frames = 0;
};

Result<Ds64Sizes> readDs64(const FileView& file, const std::string& wideLabel) {
  std::vector<std::uint8_t> ds64Store;
  ByteReader ds64 = file.at(RiffPrefixSize, ChunkHeaderSize + Ds64Size, ds64Store);
  const FourCC id = ds64.fourCC();
  const std::uint32_t size = ds64.le32();
  ds64.le64();  // the RIFF size: nothing relies on it, as on RIFF's
  Ds64Sizes sizes;
  sizes.data = ds64.le64();
  sizes.frames = ds64.le64();
  if (!ds64.ok() || id != Ds64Id || size < Ds64Size)
    return damaged(wideLabel + " without a ds64 chunk first (its 64-bit sizes) is not read");
  return sizes;
}

// The data of an RF64 or BW64 file whose data chunk leaves its size to ds64, and the chunks after
// it.
StreamLayout wideData(const FileView& file, std::uint64_t at, std::uint64_t body,
                      const Ds64Sizes& ds64, const std::string& wideLabel, StreamLayout layout) {
  // The data chunk's size is ds64's; a file cut short delivers what is there.
  const std::uint64_t present =
      file.size == Unknown ? ds64.data : (file.size > body ? file.size - body : 0);
  layout.declaredBytes = ds64.data;
  layout.dataBytes = std::min(ds64.data, present);
  if (present < ds64.data)
    layout.warnings.push_back("the file ends before the declared data: " + wideLabel +
                              " declares " + std::to_string(ds64.data) +
                              " bytes of samples, the file holds " + std::to_string(present) +
                              "; the " + std::to_string(present) + " bytes there are delivered");
  layout.frames = framesIn(layout.samples, layout.dataBytes);
  if (!isStateless(layout.samples.encoding) && ds64.frames > 0 && ds64.frames < layout.frames) {
    layout.declaredFrames = ds64.frames;
    layout.frames = ds64.frames;
    layout.samples.lastFrame = ds64.frames;
  }
  // Its sizes are 64-bit fields of ds64: the length is not changed in place.
  layout.notInPlace = wideLabel +
                      "'s sizes are in its ds64 chunk: it is not changed in "
                      "place (read the file, or write a new one)";
  // The chunks after the samples, past the data chunk's length as ds64 gives it.
  const std::unique_ptr<ChunkMetadataReader> metadata = wavMetadataReader(file, layout);
  listChunks(
      file, false,
      [&](ChunkEntry& chunk) {
        if (chunk.header != at) return false;
        chunk.bytes = layout.declaredBytes;
        return file.size == Unknown;
      },
      [&](const ChunkEntry& chunk) { metadata->take(chunk); });
  metadata->finish();
  return layout;
  return layout;
}

// The data of a RIFF file as its data chunk's size says (or the file holds), the frames the fact
// chunk counts, the size fields a repair rewrites and the chunks around.
StreamLayout riffData(const FileView& file, std::uint64_t at, std::uint32_t size,
                      std::uint64_t body, const BeforeData& before, StreamLayout layout) {
  DataRegion region;
  region.what = label() + "'s data chunk";
  region.format = label();
  region.sizeWord = size;
  region.first = body;
  region.fileSize = file.size;
  region.zero = ZeroSize::ReadsToEnd;
  region.samplesFollow = !onlyChunksFollow(file, body + size + (size & 1u), false);
  DataExtent extent = dataExtent(region);
  layout.dataBytes = extent.bytes;
  layout.damaged = !extent.warnings.empty();
  for (std::string& warning : extent.warnings) layout.warnings.push_back(std::move(warning));
  layout.frames = framesIn(layout.samples, layout.dataBytes);
  // The coded formats count their frames in the fact chunk: the fill of the last block (or
  // G.721's bytes) is none. A count the blocks before the last already pass counts something
  // else (libsndfile writes one block's frames for IMA ADPCM): the blocks then decide.
  if (!isStateless(layout.samples.encoding) && before.factFrames &&
      *before.factFrames != SizeWordUnknown) {
    const std::uint64_t blockFrames = layout.samples.blockFrames;
    const std::uint64_t framesBefore =
        blockFrames && layout.frames > blockFrames ? layout.frames - blockFrames : 0;
    if (*before.factFrames > framesBefore && *before.factFrames <= layout.frames) {
      layout.declaredFrames = *before.factFrames;
      layout.frames = *before.factFrames;
      layout.samples.lastFrame = *before.factFrames;
    }
  }
  layout.padsData = true;
  layout.sizeFields = {
      {.offset = 4, .counts = SizeCounts::ContainerBytes, .order = ByteOrder::Little},
      {.offset = at + 4, .counts = SizeCounts::DataBytes, .order = ByteOrder::Little},
  };
  if (before.factBody)
    layout.sizeFields.push_back(
        {.offset = *before.factBody, .counts = SizeCounts::Frames, .order = ByteOrder::Little});
  const std::unique_ptr<ChunkMetadataReader> metadata = wavMetadataReader(file, layout);
  const ChunkList list = wavChunks(file, at, region.samplesFollow, metadata.get());
  if (file.size != Unknown) sayChunkDamage(list, label() + "'s RIFF", layout);
  metadata->finish();
  return layout;
  return layout;
}

// The data chunk at at, of size, after the chunks before it said what its samples are.
StreamLayout dataLayout(const FileView& file, std::uint64_t at, std::uint32_t size,
                        const BeforeData& before, const std::optional<Ds64Sizes>& ds64,
                        const std::string& wideLabel) {
  const bool wide = ds64.has_value();
  const std::uint64_t body = at + ChunkHeaderSize;
  StreamLayout layout;
  layout.format = wide ? Rf64Codec.format : WavCodec.format;
  layout.samples = *before.samples;
  layout.sampleRate = *before.rate;
  layout.exactRate = *before.rate;
  layout.dataOffset = body;
  layout.declaredBytes = size == SizeWordUnknown ? Unknown : size;
  checkRate(layout, label() + "'s fmt rate field (nSamplesPerSec)", *before.rate);
  if (wide && size == SizeWordUnknown) return wideData(file, at, body, *ds64, wideLabel, layout);
  return riffData(file, at, size, body, before, layout);
}

Result<StreamLayout> parseWav(const FileView& file) {
  ByteReader prefix(file.head);
  const FourCC riff = prefix.fourCC();
  prefix.le32();  // the RIFF size: a writer on a pipe leaves it unknown, nothing relies on it
  const FourCC type = prefix.fourCC();
  const bool wide = riff == Rf64Id || riff == Bw64Id;
  if (!prefix.ok() || (riff != RiffId && !wide) || type != WaveType)
    return Failure{ErrUnrecognised, "not a WAV file (no RIFF/WAVE header)"};
  // RF64 and BW64 hold the sizes of more than 4 GiB in the ds64 chunk that comes first.
  const std::string wideLabel = riff.text();
  std::optional<Ds64Sizes> ds64;
  if (wide) {
    Result<Ds64Sizes> sizes = readDs64(file, wideLabel);
    if (!sizes) return sizes.takeFailure();
    ds64 = *sizes;
  }

  // Each step passes a chunk header and the chunk, so the walk ends at the end of the file.
  BeforeData before;
  std::vector<std::uint8_t> store;
  std::vector<std::uint8_t> fmtStore;
  std::uint64_t at = RiffPrefixSize;
  for (;;) {
    ByteReader header = file.at(at, ChunkHeaderSize, store);
    const FourCC id = header.fourCC();
    const std::uint32_t size = header.le32();
    if (!header.ok()) {
      if (file.size != Unknown && at > file.size) return refuse("the WAV file ends inside a chunk");
      return refuse(before.samples ? "the WAV file has no data chunk"
                                   : "the WAV file has no fmt chunk");
    }
    const std::uint64_t body = at + ChunkHeaderSize;
    if (id == DataId) {
      if (!before.samples) return refuse("the WAV file's data chunk comes before its fmt chunk");
      return dataLayout(file, at, size, before, ds64, wideLabel);
    }
    if (id == FactId && size >= 4 && !before.factBody) before.factBody = body;
    if (id == FmtId) {
      if (before.samples) return refuse("the WAV file has two fmt chunks");
      if (size < FmtPcmSize) return refuse("the WAV file's fmt chunk is too short");
      const std::size_t take = std::min<std::uint32_t>(size, FmtLargest);
      ByteReader fmt = file.at(body, take, fmtStore);
      const std::span<const std::uint8_t> bytes = fmt.span(take);
      if (!fmt.ok()) return refuse("the WAV file ends inside its fmt chunk");
      Result<SampleLayout> found = samplesOf(bytes);
      if (!found) return found.takeFailure();
      before.samples = *found;
      before.rate = loadLE32(&bytes[FmtSamplesPerSec]);
    }
    if (id == FactId && size >= FactSize && !before.factFrames) {
      ByteReader fact = file.at(body, FactSize, fmtStore);
      const std::uint32_t frames = fact.le32();
      if (fact.ok()) before.factFrames = frames;
    }
    at = body + size + (size & 1u);  // chunks are padded to even sizes
  }
}

Result<SampleLayout> wavLayout(Encoding encoding, std::uint16_t channels, bool) {
  if (channels == 0) return Failure{ErrArgument, "a WAV file holds one channel or more"};
  SampleLayout samples;
  samples.encoding = encoding;
  samples.order = ByteOrder::Little;
  samples.channels = channels;
  const std::string what = std::string("WAV's ") + encodingName(encoding) + " samples";
  switch (encoding) {
    case Encoding::ImaAdpcm:
    case Encoding::MsAdpcm: {
      const bool ima = encoding == Encoding::ImaAdpcm;
      const std::uint16_t most = ima ? 255 : 2;
      if (channels > most)
        return Failure{ErrUnsupported, what + " hold 1 to " + std::to_string(most) +
                                           " channels, not " + std::to_string(channels)};
      samples.blockAlign = WrittenBlockBytes * channels;
      samples.blockFrames = ima ? wavblocks::imaFramesPerBlock(samples.blockAlign, channels)
                                : wavblocks::msFramesPerBlock(samples.blockAlign, channels);
      if (!ima) {
        samples.coefficientPairs = wavblocks::StandardPairs;
        std::copy(wavblocks::StandardCoefficients.begin(), wavblocks::StandardCoefficients.end(),
                  samples.coefficients.begin());
      }
      return samples;
    }
    case Encoding::Gsm:
    case Encoding::G721:
      if (channels != 1)
        return Failure{ErrUnsupported,
                       what + " are mono only, not of " + std::to_string(channels) + " channels"};
      if (encoding == Encoding::Gsm) {
        samples.blockAlign = GsmBlockAlign;
        samples.blockFrames = GsmBlockFrames;
      }
      return samples;
    default:
      break;
  }
  if (!isStateless(encoding))
    return Failure{ErrUnsupported, std::string("WAV does not hold ") + encodingName(encoding) +
                                       " samples (it holds pcm8 to pcm32, float32, float64, "
                                       "mulaw, alaw, ima_adpcm, ms_adpcm, g721 and gsm)"};
  samples.containerBytes = linearContainerBytes(encoding);
  samples.unsignedPcm = encoding == Encoding::Pcm8;  // WAV's 8-bit samples are offset binary
  // The block align field holds a frame's bytes in 16 bits.
  const std::uint64_t bytes = sampleBytesOf(samples);
  if (std::uint64_t{channels} * bytes > MaxBlockAlign)
    return Failure{ErrUnsupported, "a frame of " + std::to_string(channels) + " channels of " +
                                       std::to_string(bytes * 8) + "-bit samples is " +
                                       std::to_string(std::uint64_t{channels} * bytes) +
                                       " bytes, more than the " + std::to_string(MaxBlockAlign) +
                                       " that its block-align field holds"};
  return samples;
}

struct WrittenForm {
  std::uint16_t tag = TagPcm;
  std::uint16_t bits = 0;
  std::uint32_t blockAlign = 0;
  std::uint32_t byteRate = 0;
  bool extensible = false;
  bool fact = false;
  std::uint32_t fmtSize = FmtPcmSize;
  std::vector<std::uint8_t> extension;  // after cbSize, for the coded formats
  std::size_t headerSize = 0;
};

WrittenForm writtenForm(const SampleLayout& samples, std::uint32_t rate) {
  WrittenForm form;
  switch (samples.encoding) {
    case Encoding::Float32:
      form.tag = TagFloat;
      form.bits = 32;
      break;
    case Encoding::Float64:
      form.tag = TagFloat;
      form.bits = 64;
      break;
    case Encoding::MuLaw:
      form.tag = TagMuLaw;
      form.bits = 8;
      break;
    case Encoding::ALaw:
      form.tag = TagALaw;
      form.bits = 8;
      break;
    case Encoding::ImaAdpcm:
    case Encoding::MsAdpcm:
    case Encoding::Gsm: {
      form.tag = samples.encoding == Encoding::ImaAdpcm  ? TagImaAdpcm
                 : samples.encoding == Encoding::MsAdpcm ? TagMsAdpcm
                                                         : TagGsm;
      form.bits = samples.encoding == Encoding::Gsm ? 0 : 4;
      form.blockAlign = samples.blockAlign;
      form.byteRate = static_cast<std::uint32_t>(
          (std::uint64_t{rate} * samples.blockAlign + samples.blockFrames / 2) /
          std::max<std::uint32_t>(1, samples.blockFrames));
      form.extension.resize(2);
      storeLE16(form.extension.data(), static_cast<std::uint16_t>(samples.blockFrames));
      if (samples.encoding == Encoding::MsAdpcm) {
        form.extension.resize(4 + std::size_t{4} * samples.coefficientPairs);
        storeLE16(&form.extension[2], samples.coefficientPairs);
        for (std::size_t i = 0; i < std::size_t{2} * samples.coefficientPairs; ++i)
          storeLE16(&form.extension[4 + 2 * i],
                    static_cast<std::uint16_t>(samples.coefficients[i]));
      }
      break;
    }
    case Encoding::G721:
      form.tag = TagG721;
      form.bits = 4;
      form.blockAlign = G721BlockAlign;
      form.byteRate = rate / 2;
      form.extension.assign(2, 0);  // an auxiliary block size of 0
      break;
    default:
      form.tag = TagPcm;
      form.bits = static_cast<std::uint16_t>(samples.containerBytes * 8);
      break;
  }
  if (form.blockAlign == 0) {
    form.blockAlign = std::uint32_t{samples.channels} * (form.bits / 8u);
    form.byteRate = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{rate} * form.blockAlign, LargestSize));
  }
  // WAVE_FORMAT_EXTENSIBLE where the plain header leaves integer PCM open: which speaker each of
  // more than two channels feeds, and how many bits of a sample wider than 16 are significant.
  // Float and G.711 keep their own tags at any channel count, with cbSize 0: readers (sox) warn
  // of a missing extension on those in the extensible form.
  form.extensible = form.tag == TagPcm && (samples.channels > 2 || form.bits > 16);
  // Every format but PCM declares cbSize, and its frame count in a fact chunk.
  form.fact = form.tag != TagPcm;
  form.fmtSize = form.extensible ? FmtExtensibleSize
                 : form.tag == TagPcm
                     ? FmtPcmSize
                     : FmtExSize + static_cast<std::uint32_t>(form.extension.size());
  form.headerSize = RiffPrefixSize + ChunkHeaderSize + form.fmtSize +
                    (form.fact ? ChunkHeaderSize + FactSize : 0) + ChunkHeaderSize;
  return form;
}

// The speakers of the usual layouts of each channel count (front left and right first); none
// named beyond eight channels.
std::uint32_t channelMask(std::uint16_t channels) {
  constexpr std::array<std::uint32_t, 9> Masks = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
  return channels < Masks.size() ? Masks[channels] : 0;
}

void storeId(std::uint8_t* p, FourCC id) {
  std::copy_n(id.bytes, 4, p);
}

std::uint32_t saturate32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, LargestSize));
}

// RF64 puts a ds64 chunk first, holding the 64-bit sizes, and leaves the 32-bit ones unknown.
Result<std::vector<std::uint8_t>> headerOf(const WriteLayout& layout, bool rf64) {
  const SampleLayout& samples = layout.samples;
  if (samples.channels == 0) return Failure{ErrArgument, "a WAV file holds one channel or more"};
  if (layout.sampleRate == 0) return Failure{ErrArgument, "a WAV file needs a sample rate"};
  const WrittenForm form = writtenForm(samples, layout.sampleRate);
  const std::uint32_t blockAlign = form.blockAlign;
  if (blockAlign > MaxBlockAlign)
    return Failure{ErrUnsupported, "a WAV frame holds at most " + std::to_string(MaxBlockAlign) +
                                       " bytes, not " + std::to_string(blockAlign)};
  // The metadata follows the samples; a file whose length is not known takes it before them.
  const std::vector<std::uint8_t> before = wavMetadataChunks(layout, true);
  const std::uint64_t ds64Bytes = rf64 || layout.roomForWide ? ChunkHeaderSize + Ds64Size : 0;
  const std::uint64_t headerSize = form.headerSize + ds64Bytes;
  const std::uint64_t riffSize = headerSize + before.size() - ChunkHeaderSize + layout.dataBytes +
                                 (layout.dataBytes & 1u) + wavMetadataChunks(layout, false).size();
  if (layout.roomForWide && riffSize > LargestSize) rf64 = true;
  if (!rf64 && !layout.lengthUnknown && riffSize > LargestSize)
    return Failure{ErrUnsupported, pastLargestSize(label(), layout.dataBytes,
                                                   layout.dataBytes - (riffSize - LargestSize))};
  const bool sizesUnknown = rf64 || layout.lengthUnknown;

  std::vector<std::uint8_t> bytes(headerSize);
  std::uint8_t* p = bytes.data();
  storeId(p, rf64 ? Rf64Id : RiffId);
  storeLE32(p + 4, sizesUnknown ? LargestSize : static_cast<std::uint32_t>(riffSize));
  storeId(p + 8, WaveType);
  p += RiffPrefixSize;
  if (rf64) {
    constexpr std::uint64_t Unsaid = 0;
    storeId(p, Ds64Id);
    storeLE32(p + 4, Ds64Size);
    storeLE64(p + ChunkHeaderSize, layout.lengthUnknown ? Unsaid : riffSize);
    storeLE64(p + ChunkHeaderSize + 8, layout.lengthUnknown ? Unsaid : layout.dataBytes);
    storeLE64(p + ChunkHeaderSize + 16, layout.lengthUnknown ? Unsaid : layout.frames);
    storeLE32(p + ChunkHeaderSize + 24, 0);  // no table of other chunks' sizes
    p += ds64Bytes;
  } else if (ds64Bytes != 0) {
    storeId(p, JunkId);
    storeLE32(p + 4, Ds64Size);
    p += ds64Bytes;
  }
  storeId(p, FmtId);
  storeLE32(p + 4, form.fmtSize);
  std::uint8_t* fmt = p + ChunkHeaderSize;
  storeLE16(fmt + FmtTag, form.extensible ? TagExtensible : form.tag);
  storeLE16(fmt + FmtChannels, samples.channels);
  storeLE32(fmt + FmtSamplesPerSec, layout.sampleRate);
  storeLE32(fmt + FmtAvgBytesPerSec, form.byteRate);
  storeLE16(fmt + FmtBlockAlign, static_cast<std::uint16_t>(blockAlign));
  storeLE16(fmt + FmtBitsPerSample, form.bits);
  if (form.fmtSize >= FmtExSize)
    storeLE16(fmt + FmtExtensionSize,
              form.extensible ? ExtensionSize : static_cast<std::uint16_t>(form.extension.size()));
  std::copy(form.extension.begin(), form.extension.end(), fmt + FmtExSize);
  if (form.extensible) {
    storeLE16(fmt + FmtValidBits, form.bits);
    storeLE32(fmt + FmtChannelMask, channelMask(samples.channels));
    storeLE16(fmt + FmtSubFormat, form.tag);
    std::copy(GuidTail.begin(), GuidTail.end(), fmt + FmtSubFormat + 2);
  }
  p = fmt + form.fmtSize;
  if (form.fact) {
    storeId(p, FactId);
    storeLE32(p + 4, FactSize);
    storeLE32(p + ChunkHeaderSize, layout.lengthUnknown ? LargestSize : saturate32(layout.frames));
    p += ChunkHeaderSize + FactSize;
  }
  storeId(p, DataId);
  storeLE32(p + 4, sizesUnknown ? LargestSize : static_cast<std::uint32_t>(layout.dataBytes));
  bytes.insert(bytes.end() - static_cast<std::ptrdiff_t>(ChunkHeaderSize), before.begin(),
               before.end());
  return bytes;
}

Result<std::vector<std::uint8_t>> wavHeader(const WriteLayout& layout) {
  return headerOf(layout, false);
}

Result<std::vector<std::uint8_t>> rf64Header(const WriteLayout& layout) {
  return headerOf(layout, true);
}

// RIFF pads an odd-sized chunk to an even size; the pad byte is not in the data chunk's size.
std::vector<std::uint8_t> wavTrailer(const WriteLayout& layout) {
  std::vector<std::uint8_t> out(layout.dataBytes & 1u, 0);
  const std::vector<std::uint8_t> after = wavMetadataChunks(layout, false);
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

std::unique_ptr<Decoder> codedDecoder(const SampleLayout& layout) {
  switch (layout.encoding) {
    case Encoding::ImaAdpcm:
      return wavblocks::makeBlockDecoder(layout, wavblocks::imaCoding(layout));
    case Encoding::MsAdpcm:
      return wavblocks::makeBlockDecoder(layout, wavblocks::msCoding(layout));
    case Encoding::Gsm:
      return wavblocks::makeBlockDecoder(layout, gsm::wav49Coding(layout));
    case Encoding::G721:
      return g72x::makeDecoder(layout);
    default:
      return nullptr;
  }
}

std::unique_ptr<Decoder> wavDecoder(const SampleLayout& layout) {
  std::unique_ptr<Decoder> decoder = codedDecoder(layout);
  if (!decoder || layout.lastFrame == Unknown) return decoder;
  return wavblocks::makeCountedDecoder(std::move(decoder), layout.lastFrame);
}

std::unique_ptr<Encoder> wavEncoder(const SampleLayout& layout) {
  switch (layout.encoding) {
    case Encoding::ImaAdpcm:
      return wavblocks::makeBlockEncoder(layout, wavblocks::imaCoding(layout));
    case Encoding::MsAdpcm:
      return wavblocks::makeBlockEncoder(layout, wavblocks::msCoding(layout));
    case Encoding::Gsm:
      return wavblocks::makeBlockEncoder(layout, gsm::wav49Coding(layout));
    case Encoding::G721:
      return g72x::makeEncoder(layout);
    default:
      return nullptr;
  }
}

// The repair: the RIFF and data sizes of the whole frames there, the fmt chunk's rate (and byte
// rate) where it is damaged, the fact chunk's count; every other chunk kept as it lies.
Result<RepairPlan> planWav(const FileView& file, const RepairOptions& options) {
  Result<StreamLayout> parsed = parseWav(file);
  if (!parsed) return parsed.takeFailure();
  const StreamLayout& layout = *parsed;
  if (file.size == Unknown) return refuse("a WAV stream is repaired only as a file");
  // RF64's sizes stand in its ds64 chunk, which this repair does not write.
  if (file.head.size() >= 4 && FourCC::at(file.head.data()) == Rf64Id)
    return refuse("RF64 (a " + label() + " for more than 4 GiB) is not repaired");
  Result<std::uint32_t> rate = repairedRate(layout, options);
  if (!rate) return rate.takeFailure();
  const std::uint64_t dataChunk = layout.dataOffset - ChunkHeaderSize;
  std::vector<std::uint8_t> store;
  ByteReader dataHeader = file.at(dataChunk + 4, 4, store);
  const std::uint32_t dataSize = dataHeader.le32();
  const bool samplesFollow =
      !onlyChunksFollow(file, layout.dataOffset + dataSize + (dataSize & 1u), false);
  const ChunkList list = wavChunks(file, dataChunk, samplesFollow);
  const std::uint64_t frameBytes =
      std::uint64_t{layout.samples.channels} * storedBytes(layout.samples);
  // Whole frames of the stateless encodings; a coded one keeps its last block, shorter as it may
  // be (it decodes as far as it goes).
  const std::uint64_t kept =
      isStateless(layout.samples.encoding) ? layout.frames * frameBytes : layout.dataBytes;

  RepairPlan plan;
  ChunkRepair rules;
  rules.bigEndian = false;
  rules.container = RiffId;
  rules.form = "RIFF";
  rules.dataChunk = dataChunk;
  rules.dataOffset = layout.dataOffset;
  rules.dataBytes = kept;
  rules.rewrite = [&](const ChunkEntry& chunk) {
    std::vector<std::uint8_t> bytes;
    if (chunk.id == FmtId && *rate != layout.sampleRate) {
      bytes = chunkBytes(file, chunk);
      if (bytes.size() < ChunkHeaderSize + FmtPcmSize) return std::vector<std::uint8_t>{};
      std::uint8_t* fmt = &bytes[ChunkHeaderSize];
      storeLE32(fmt + FmtSamplesPerSec, *rate);
      const SampleLayout& samples = layout.samples;
      const std::uint64_t perSecond =
          frameBytes ? std::uint64_t{*rate} * frameBytes
                     : (std::uint64_t{*rate} * samples.blockAlign + samples.blockFrames / 2) /
                           std::max<std::uint32_t>(1, samples.blockFrames);
      storeLE32(fmt + FmtAvgBytesPerSec, saturate32(perSecond));
      plan.fix("sample rate", layout.sampleRate, *rate, "Hz");
    } else if (chunk.id == FactId && chunk.sizeWord >= FactSize) {
      bytes = chunkBytes(file, chunk);
      if (bytes.size() < ChunkHeaderSize + FactSize) return std::vector<std::uint8_t>{};
      const std::uint32_t count = loadLE32(&bytes[ChunkHeaderSize]);
      if (count == layout.frames) return std::vector<std::uint8_t>{};
      storeLE32(&bytes[ChunkHeaderSize], saturate32(layout.frames));
      plan.fix("'fact' frame count", count, layout.frames);
    }
    return bytes;
  };
  if (Result<void> planned = planChunks(file, list, rules, options, plan); !planned)
    return planned.takeFailure();
  return plan;
}

// What WAV holds of the metadata model: LIST/INFO's fields, cue points with labels, smpl's loops
// and its note, inst's ranges.
constexpr MetadataHolds WavHolds = {
    .textKeys =
        textKeyBit(TextKey::Title) | textKeyBit(TextKey::Artist) | textKeyBit(TextKey::Copyright) |
        textKeyBit(TextKey::Comment) | textKeyBit(TextKey::Software) | textKeyBit(TextKey::Date) |
        textKeyBit(TextKey::Album) | textKeyBit(TextKey::Genre) | textKeyBit(TextKey::TrackNumber),
    .comments = true,
    .markers = true,
    .loops = true,
    .manyLoops = true,
    .instrument = true,
    .chunks = true,
    .family = "wav",
};

}  // namespace

const Codec WavCodec = {
    .format = &wav::FormatWav,
    .probe = probeWav,
    .parse = parseWav,
    .decoder = wavDecoder,
    .layoutFor = wavLayout,
    .encoder = wavEncoder,
    .header = wavHeader,
    .trailer = wavTrailer,
    .holds = WavHolds,
    .rewriteMetadata = wavRewrite,
    .plan = planWav,
};

// RF64 and BW64 files are found and parsed by WAV's row, which names this one as their format.
const Codec Rf64Codec = {
    .format = &wav::FormatRf64,
    .decoder = wavDecoder,
    .layoutFor = wavLayout,
    .encoder = wavEncoder,
    .header = rf64Header,
    .trailer = wavTrailer,
    .holds = WavHolds,
    .rewriteMetadata = wavRewrite,
};

}  // namespace audioprocs::codec

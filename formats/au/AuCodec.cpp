// The library's codec of SND/AU: the header of '.snd' files (and of little-endian 'dns.' ones) read
// and written, every encoding that peers store, G.721/G.723 ADPCM, and the headerless .au files
// of old systems.
#include <cctype>
#include <string>
#include <vector>

#include "formats/Codecs.h"
#include "formats/MetaChunks.h"
#include "formats/Repair.h"
#include "formats/au/AuFormat.h"
#include "formats/au/AuLayout.h"
#include "formats/au/G72x.h"

namespace audioprocs::codec {

namespace {

using au::HeaderWordsSize;
using au::OffsetChannels;
using au::OffsetDataOffset;
using au::OffsetDataSize;
using au::OffsetEncoding;
using au::OffsetSampleRate;
// What this writer puts down: the six words and an annotation of four bytes or more (zeros
// without a comment). Readers that find the samples right after the six words warn that the
// header is too small.
// The module's handler reads at least this much of a header before it looks at a file.
constexpr std::uint64_t ModuleHeaderSize = au::HeaderSize;

constexpr std::uint32_t SizeUnknown = au::SizeUnknown;
// Writers that cannot go back to fill in a size (on a pipe) put a value this large or larger.
constexpr std::uint32_t PlaceholderSize = 0x7F000000;
// The largest sample rate a host carries: rates are signed 32-bit there.
constexpr std::uint32_t LargestRate = 0x7FFFFFFF;
// The largest channel count a layout carries; the header's word has room for more, which no file
// of real samples declares.
constexpr std::uint32_t LargestChannels = 0xFFFF;

// Headerless .au files of old systems: mu-law telephone samples.
constexpr std::uint32_t HeaderlessRate = 8000;

// Encoding numbers of the AU format.
enum AuEncoding : std::uint32_t {
  AuMuLaw = au::EncodingMuLaw,
  AuLinear8 = au::EncodingLinear8,
  AuLinear16 = au::EncodingLinear16,
  AuLinear24 = au::EncodingLinear24,
  AuLinear32 = au::EncodingLinear32,
  AuFloat = au::EncodingFloat,
  AuDouble = au::EncodingDouble,
  AuG721 = au::EncodingG721,
  AuG722 = au::EncodingG722,
  AuG723_24 = au::EncodingG723_24,
  AuG723_40 = au::EncodingG723_40,
  AuALaw = au::EncodingALaw,
};

const FormatDescriptor* auFormat() {
  return &au::Format;
}

std::string label() {
  return auFormat()->label;
}

// ".snd" in either case (the module takes ".SND" as well), or its mirror "dns.".
enum class Magic { None, Big, Little };

Magic magicOf(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return Magic::None;
  const FourCC magic = FourCC::at(head.data());
  if (magic.equalsIgnoringCase(au::Magic)) return Magic::Big;
  if (magic.equalsIgnoringCase(au::MagicLittle)) return Magic::Little;
  return Magic::None;
}

// The name of the format's own extensions: only they make a file without a header an AU file.
bool namedAu(std::string_view path) {
  return formatByExtension(path) == auFormat();
}

struct EncodingForm {
  Encoding encoding;
  std::uint16_t bytes;  // of a linear sample; 0 for the others
};

bool encodingForm(std::uint32_t number, EncodingForm& form) {
  switch (number) {
    case AuMuLaw:
      form = {Encoding::MuLaw, 0};
      return true;
    case AuLinear8:
      form = {Encoding::Pcm8, 1};
      return true;
    case AuLinear16:
      form = {Encoding::Pcm16, 2};
      return true;
    case AuLinear24:
      form = {Encoding::Pcm24, 3};
      return true;
    case AuLinear32:
      form = {Encoding::Pcm32, 4};
      return true;
    case AuFloat:
      form = {Encoding::Float32, 0};
      return true;
    case AuDouble:
      form = {Encoding::Float64, 0};
      return true;
    case AuG721:
      form = {Encoding::G721, 0};
      return true;
    case AuG723_24:
      form = {Encoding::G723_24, 0};
      return true;
    case AuG723_40:
      form = {Encoding::G723_40, 0};
      return true;
    case AuALaw:
      form = {Encoding::ALaw, 0};
      return true;
    default:
      return false;
  }
}

std::uint32_t encodingNumber(const SampleLayout& layout) {
  switch (layout.encoding) {
    case Encoding::Pcm8:
      return AuLinear8;
    case Encoding::Pcm16:
      return AuLinear16;
    case Encoding::MuLaw:
      return AuMuLaw;
    case Encoding::Pcm24:
      return AuLinear24;
    case Encoding::Pcm32:
      return AuLinear32;
    case Encoding::Float32:
      return AuFloat;
    case Encoding::Float64:
      return AuDouble;
    case Encoding::ALaw:
      return AuALaw;
    case Encoding::G721:
      return AuG721;
    case Encoding::G723_24:
      return AuG723_24;
    case Encoding::G723_40:
      return AuG723_40;
    case Encoding::Ima4:
    case Encoding::ImaAdpcm:
    case Encoding::MsAdpcm:
    case Encoding::Gsm:
      break;
  }
  return 0;
}

// The samples an encoding number stands for, as a person reads it.
std::string encodingName(std::uint32_t number) {
  switch (number) {
    case 0:
      return "an unspecified encoding (encoding 0)";
    case 8:
      return "fragmented sample data (encoding 8)";
    case 9:
      return "a DSP program (encoding 9)";
    case 10:
      return "8-bit fixed-point samples (encoding 10)";
    case 11:
      return "16-bit fixed-point samples (encoding 11)";
    case 12:
      return "24-bit fixed-point samples (encoding 12)";
    case 13:
      return "32-bit fixed-point samples (encoding 13)";
    case 18:
      return "16-bit linear samples with emphasis (encoding 18)";
    case 19:
      return "compressed 16-bit linear samples (encoding 19)";
    case 20:
      return "compressed 16-bit linear samples with emphasis (encoding 20)";
    case 21:
      return "DSP commands (encoding 21)";
    case AuG721:
      return "4-bit G.721 ADPCM samples (encoding 23)";
    case AuG722:
      return "G.722 ADPCM samples (encoding 24)";
    case AuG723_24:
      return "3-bit G.723 ADPCM samples (encoding 25)";
    case AuG723_40:
      return "5-bit G.723 ADPCM samples (encoding 26)";
    default:
      return "encoding " + std::to_string(number);
  }
}

std::string rateField() {
  return label() + "'s sample-rate word (bytes 16 to 19)";
}

std::string rateRange() {
  return "a rate is 1 to " + std::to_string(LargestRate) + " Hz";
}

// Codes of a G.72x encoding that whole bytes hold: the last code may end in the last byte's
// unused bits, which hold no code of their own.
std::uint64_t framesOf(const SampleLayout& samples, std::uint64_t bytes) {
  if (bytes == Unknown) return Unknown;
  g72x::Rate rate{};
  if (g72x::rateOf(samples.encoding, rate)) return bytes * 8 / g72x::codeBits(rate);
  const std::uint64_t frameBytes = std::uint64_t{sampleBytesOf(samples)} * samples.channels;
  return frameBytes ? bytes / frameBytes : 0;
}

Result<StreamLayout> parseHeaderless(const FileView& file) {
  StreamLayout layout;
  layout.format = auFormat();
  layout.samples.encoding = Encoding::MuLaw;
  layout.samples.channels = 1;
  layout.sampleRate = HeaderlessRate;
  layout.exactRate = HeaderlessRate;
  layout.dataOffset = 0;
  layout.dataBytes = file.size;
  layout.frames = file.size;
  layout.warnings.push_back("no " + label() +
                            " header: read as 8000 Hz mono mu-law, as old systems stored .au "
                            "samples");
  return layout;
}

// Where the samples begin: where the offset word says; one inside the six words is read from the
// first byte after them (header bytes are never sound), one past the end holds no samples.
// Whether the offset lies past the end of the file.
bool placeData(const FileView& file, std::uint32_t offsetWord, StreamLayout& layout) {
  const std::string au = label();
  const std::uint64_t fileEnd = file.size;
  std::uint64_t first = offsetWord;
  if (offsetWord < HeaderWordsSize) {
    first = HeaderWordsSize;
    layout.damaged = true;
    layout.warnings.push_back(au + "'s data offset of " + std::to_string(offsetWord) +
                              " (bytes 4 to 7) lies inside the " + std::to_string(HeaderWordsSize) +
                              "-byte header; the samples are read from byte " +
                              std::to_string(HeaderWordsSize));
  }
  if (fileEnd != Unknown && first > fileEnd) {
    layout.damaged = true;
    layout.warnings.push_back(au + "'s data offset of " + std::to_string(offsetWord) +
                              " (bytes 4 to 7) lies past the end of the file (" +
                              std::to_string(fileEnd) + " bytes); it holds no samples");
    first = fileEnd;
  }
  layout.dataOffset = first;
  return fileEnd != Unknown && offsetWord > fileEnd;
}

// The bytes of samples: as many as the size word says, or to the end of the file where it says
// "unknown" (0xFFFFFFFF), or 0 as written to a pipe, or more than the file holds.
void sizeData(const FileView& file, std::uint32_t sizeWord, bool pastTheEnd, StreamLayout& layout) {
  const std::string au = label();
  const std::uint64_t fileEnd = file.size;
  const std::uint64_t first = layout.dataOffset;
  const std::uint64_t present = fileEnd == Unknown ? Unknown : fileEnd - first;
  layout.declaredBytes = sizeWord == SizeUnknown ? Unknown : sizeWord;
  if (pastTheEnd) {
    layout.dataBytes = 0;
  } else if (sizeWord == SizeUnknown) {
    layout.dataBytes = present;
    if (present != Unknown) {
      layout.damaged = true;
      layout.warnings.push_back(au +
                                "'s header declares an unknown size (0xFFFFFFFF, as written "
                                "to a pipe); the " +
                                std::to_string(present) + " bytes to the end of the file are read");
    }
  } else if (sizeWord == 0) {
    layout.dataBytes = present;
    if (present != Unknown && present > 0) {
      layout.damaged = true;
      layout.warnings.push_back(
          au + "'s header declares a size of 0 although " + std::to_string(present) +
          " bytes follow (as written to a pipe); all " + std::to_string(present) + " are read");
    }
  } else if (present != Unknown && sizeWord > present) {
    layout.dataBytes = present;
    layout.damaged = true;
    std::string message = "the file ends before the declared data: " + au + " declares " +
                          std::to_string(sizeWord) + " bytes of samples, the file holds " +
                          std::to_string(present);
    if (sizeWord >= PlaceholderSize) message += " (a size written on a pipe, not known then)";
    message += "; the " + std::to_string(present) + " bytes there are delivered";
    layout.warnings.push_back(std::move(message));
  } else {
    layout.dataBytes = sizeWord;
  }
}

Result<StreamLayout> parse(const FileView& file) {
  const Magic magic = magicOf(file.head);
  if (magic == Magic::None) {
    if (namedAu(file.path)) return parseHeaderless(file);
    return Failure{ErrUnrecognised, "not an " + label() + " file (no '.snd' magic)"};
  }
  const std::string au = label();
  std::vector<std::uint8_t> store;
  ByteReader header = file.at(0, HeaderWordsSize, store);
  if (!header.ok()) {
    const std::uint64_t holds = file.size != Unknown ? file.size : file.head.size();
    return Failure{ErrDamaged, au + " whose header is cut short (the file holds " +
                                   std::to_string(holds) + " of its " +
                                   std::to_string(HeaderWordsSize) + " bytes)"};
  }
  const bool little = magic == Magic::Little;
  auto word = [&header, little](std::size_t at) {
    header.seek(at);
    return little ? header.le32() : header.be32();
  };
  const std::uint32_t offsetWord = word(OffsetDataOffset);
  const std::uint32_t sizeWord = word(OffsetDataSize);
  const std::uint32_t encodingWord = word(OffsetEncoding);
  const std::uint32_t rateWord = word(OffsetSampleRate);
  const std::uint32_t channelsWord = word(OffsetChannels);

  EncodingForm form{};
  if (!encodingForm(encodingWord, form))
    return Failure{ErrUnsupported,
                   au + " with " + encodingName(encodingWord) +
                       " is not read (only mu-law, A-law, 8- to 32-bit linear, 32- and 64-bit "
                       "float, G.721 and G.723 ADPCM)"};
  if (std::optional<std::string> damage = auChannelDamage(channelsWord))
    return Failure{ErrDamaged, *damage};
  g72x::Rate rate{};
  if (g72x::rateOf(form.encoding, rate) && channelsWord != 1)
    return Failure{ErrUnsupported, au + " with " + encodingName(encodingWord) + " in " +
                                       std::to_string(channelsWord) +
                                       " channels is not read (G.721 and G.723 in mono only, "
                                       "as their coders run on one channel)"};

  StreamLayout layout;
  layout.format = auFormat();
  layout.samples.encoding = form.encoding;
  layout.samples.order = little ? ByteOrder::Little : ByteOrder::Big;
  layout.samples.containerBytes = form.bytes;
  layout.samples.channels = static_cast<std::uint16_t>(channelsWord);
  layout.sampleRate = rateWord;
  layout.exactRate = rateWord;
  if (rateWord == 0 || rateWord > LargestRate) {
    const std::string damage = "damaged sample rate: " + rateField() + " holds " +
                               std::to_string(rateWord) + " (" + rateRange() + ")";
    layout.warnings.push_back(damage + "; shown as the header says");
    layout.rateDamage = damage + "; no file is written with it";
  }

  const bool pastTheEnd = placeData(file, offsetWord, layout);
  sizeData(file, sizeWord, pastTheEnd, layout);
  layout.frames = framesOf(layout.samples, layout.dataBytes);
  // A size of "unknown" stays so: the samples then run to the end of the file, however long.
  if (sizeWord != SizeUnknown)
    layout.sizeFields = {{.offset = OffsetDataSize,
                          .counts = SizeCounts::DataBytes,
                          .order = little ? ByteOrder::Little : ByteOrder::Big}};

  // The module's handler reads 8- and 16-bit linear '.snd' data from the offset to the end of the
  // file, whatever the size word says: the same bytes where the data runs to the end.
  layout.moduleReadsExactly = magic == Magic::Big &&
                              (encodingWord == AuLinear8 || encodingWord == AuLinear16) &&
                              file.size != Unknown && file.size >= ModuleHeaderSize &&
                              layout.dataOffset + layout.dataBytes == file.size && !layout.damaged;
  readAuMetadata(file, layout);
  return layout;
}

int probe(std::span<const std::uint8_t> head, std::string_view path) {
  if (magicOf(head) != Magic::None) return 100;
  // Below any format's magic: a file of another format named .au is that format's.
  return namedAu(path) ? 1 : 0;
}

std::unique_ptr<Decoder> decoder(const SampleLayout& layout) {
  return g72x::makeDecoder(layout);
}

Result<SampleLayout> layoutFor(Encoding encoding, std::uint16_t channels, bool littleEndian) {
  const std::string au = label();
  if (channels == 0) return Failure{ErrArgument, "an " + au + " file holds at least one channel"};
  if (littleEndian)
    return Failure{ErrUnsupported, "little-endian " + au + " ('dns.') is not written (" + au +
                                       " is written big-endian, '.snd', as every reader takes it)"};
  SampleLayout layout;
  layout.encoding = encoding;
  layout.order = ByteOrder::Big;
  layout.channels = channels;
  if (encodingNumber(layout) == 0)
    return Failure{
        ErrUnsupported,
        au + " holds no " + std::string(audioprocs::encodingName(encoding)) + " samples"};
  g72x::Rate rate{};
  if (g72x::rateOf(encoding, rate) && channels != 1)
    return Failure{ErrUnsupported,
                   au + " holds " + std::string(audioprocs::encodingName(encoding)) +
                       " samples in one channel only, not " + std::to_string(channels)};
  layout.containerBytes = linearContainerBytes(encoding);
  return layout;
}

std::unique_ptr<Encoder> encoder(const SampleLayout& layout) {
  return g72x::makeEncoder(layout);
}

Result<std::vector<std::uint8_t>> header(const WriteLayout& layout) {
  const std::string au = label();
  const std::uint32_t number = encodingNumber(layout.samples);
  if (number == 0 || layout.samples.channels == 0)
    return Failure{ErrArgument, "no " + au + " header is written for that layout"};
  if (layout.sampleRate == 0 || layout.sampleRate > LargestRate)
    return Failure{ErrArgument, "no " + au + " file is written with a sample rate of " +
                                    std::to_string(layout.sampleRate) + " (" + rateRange() + ")"};
  // The size word's all-ones value says "unknown": the largest size it states is one less.
  if (!layout.lengthUnknown && layout.dataBytes >= MaxDataBytes)
    return Failure{ErrArgument, pastLargestSize(au, layout.dataBytes, MaxDataBytes - 1)};
  // The six words, then the annotation: the comment, or four zero bytes.
  const std::vector<std::uint8_t> annotation = auAnnotation(layout);
  std::vector<std::uint8_t> bytes(HeaderWordsSize, 0);
  bytes.insert(bytes.end(), annotation.begin(), annotation.end());
  for (std::size_t i = 0; i < 4; ++i) bytes[au::OffsetMagic + i] = FourCC(au::Magic).bytes[i];
  storeBE32(&bytes[OffsetDataOffset], static_cast<std::uint32_t>(bytes.size()));
  storeBE32(&bytes[OffsetDataSize],
            layout.lengthUnknown ? SizeUnknown : static_cast<std::uint32_t>(layout.dataBytes));
  storeBE32(&bytes[OffsetEncoding], number);
  storeBE32(&bytes[OffsetSampleRate], layout.sampleRate);
  storeBE32(&bytes[OffsetChannels], layout.samples.channels);
  return bytes;
}

std::vector<std::uint8_t> trailer(const WriteLayout&) {
  return {};
}

// The repair: the six words with the offset, size and rate that the samples have, the annotation
// kept (and filled with zeros to four bytes), the whole frames copied, trailing bytes kept only
// when asked.
Result<RepairPlan> plan(const FileView& file, const RepairOptions& options) {
  Result<StreamLayout> parsed = parse(file);
  if (!parsed) return parsed.takeFailure();
  const StreamLayout& layout = *parsed;
  const Magic magic = magicOf(file.head);
  if (magic == Magic::None || file.size == Unknown)
    return Failure{ErrUnsupported, "an " + label() + " file without a header has none to repair"};
  Result<std::uint32_t> rate = repairedRate(layout, options);
  if (!rate) return rate.takeFailure();
  const bool little = magic == Magic::Little;
  std::vector<std::uint8_t> store;
  ByteReader header = file.at(0, HeaderWordsSize, store);
  const std::span<const std::uint8_t> words = header.span(HeaderWordsSize);
  if (!header.ok()) return Failure{ErrDamaged, label() + " whose header is cut short"};
  auto load = [&words, little](std::size_t at) {
    return little ? loadLE32(&words[at]) : loadBE32(&words[at]);
  };
  auto store32 = [little](std::uint8_t* at, std::uint32_t value) {
    if (little)
      storeLE32(at, value);
    else
      storeBE32(at, value);
  };
  const std::uint32_t offsetWord = load(OffsetDataOffset);
  const std::uint32_t sizeWord = load(OffsetDataSize);
  const std::uint32_t rateWord = load(OffsetSampleRate);

  // The annotation between the six words and the samples, where the offset names one.
  const std::uint64_t annotation =
      offsetWord >= HeaderWordsSize && offsetWord <= file.size ? offsetWord - HeaderWordsSize : 0;
  std::vector<std::uint8_t> bytes(words.begin(), words.end());
  if (annotation > 0) {
    std::vector<std::uint8_t> kept(static_cast<std::size_t>(annotation));
    if (!file.readAt(HeaderWordsSize, kept.data(), kept.size()))
      return Failure{ErrIo, "the " + label() + " annotation cannot be read"};
    bytes.insert(bytes.end(), kept.begin(), kept.end());
  }
  if (bytes.size() < au::HeaderSize) bytes.resize(au::HeaderSize, 0);
  const std::uint64_t frameBytes =
      std::uint64_t{sampleBytesOf(layout.samples)} * layout.samples.channels;
  const std::uint64_t kept =
      frameBytes ? layout.frames * frameBytes : layout.dataBytes;  // G.72x: every code's byte
  if (kept >= SizeUnknown)
    return Failure{ErrUnsupported, "the " + std::to_string(kept) + " bytes of samples are more " +
                                       "than " + label() + "'s size word counts"};

  RepairPlan repair;
  store32(&bytes[OffsetDataOffset], static_cast<std::uint32_t>(bytes.size()));
  store32(&bytes[OffsetDataSize], static_cast<std::uint32_t>(kept));
  store32(&bytes[OffsetSampleRate], *rate);
  if (offsetWord != bytes.size()) repair.fix("data offset", offsetWord, bytes.size(), "bytes");
  if (sizeWord != kept) repair.fix("data size", sizeWord, kept, "bytes");
  if (rateWord != *rate) repair.fix("sample rate", rateWord, *rate, "Hz");
  repair.add(std::move(bytes));
  repair.copy(layout.dataOffset, kept);
  const std::uint64_t end = layout.dataOffset + kept;
  if (end < file.size) {
    if (options.keepTrailing)
      repair.copy(end, file.size - end);
    else
      repair.fix("bytes after the samples", file.size - end, 0);
  }
  return repair;
}

// Begins with the magic, its letters in either case.
bool startsLike(std::span<const std::uint8_t> head) {
  auto lower = [&](std::size_t at) { return static_cast<char>(std::tolower(head[at])); };
  return head.size() >= 4 && head[0] == au::Magic[0] && lower(1) == au::Magic[1] &&
         lower(2) == au::Magic[2] && lower(3) == au::Magic[3];
}

// The header's encoding word says mu-law.
bool storesMuLaw(std::span<const std::uint8_t> head) {
  if (head.size() < au::OffsetEncoding + 4) return false;
  const std::uint8_t* word = &head[au::OffsetEncoding];
  const std::uint32_t encoding = (std::uint32_t{word[0]} << 24) | (std::uint32_t{word[1]} << 16) |
                                 (std::uint32_t{word[2]} << 8) | std::uint32_t{word[3]};
  return encoding == au::EncodingMuLaw;
}

}  // namespace

std::optional<std::string> auChannelDamage(std::uint32_t channelsWord) {
  if (channelsWord != 0 && channelsWord <= LargestChannels) return std::nullopt;
  return label() + " declaring " + std::to_string(channelsWord) +
         " channels (bytes 20 to 23) is damaged";
}

const Codec AuCodec = {
    .format = &au::Format,
    .probe = probe,
    .parse = parse,
    .startsLike = startsLike,
    .storesMuLaw = storesMuLaw,
    .decoder = decoder,
    .layoutFor = layoutFor,
    .encoder = encoder,
    .header = header,
    .trailer = trailer,
    .holds = {.textKeys = textKeyBit(TextKey::Comment), .family = "au"},
    .rewriteMetadata = auRewrite,
    .plan = plan,
};

}  // namespace audioprocs::codec

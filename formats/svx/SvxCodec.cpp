// The library's codec of IFF voices: 8SVX (8-bit, plain or Fibonacci-delta) and 16SV (16-bit
// big-endian), mono or stereo (CHAN 6: BODY holds all of the left channel, then all of the right).
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "formats/Codecs.h"
#include "formats/DataRegion.h"
#include "formats/MetaChunks.h"
#include "formats/Repair.h"
#include "formats/svx/Fibonacci.h"
#include "formats/svx/Planes.h"
#include "formats/svx/SvxFormat.h"
#include "formats/svx/SvxLayout.h"

namespace audioprocs::codec {

namespace {

// "FORM", its size, the form type; the first chunk header follows.
constexpr std::uint64_t FormPrefixSize = iff::FormPrefixSize;
constexpr std::uint64_t ChunkHeaderSize = iff::ChunkHeaderSize;
constexpr FourCC FormId = iff::IdForm;
constexpr FourCC Type8svx = ::audioprocs::svx::Type8svx;
constexpr FourCC Type16sv = ::audioprocs::svx::Type16sv;
constexpr FourCC VhdrId = ::audioprocs::svx::IdVhdr;
constexpr FourCC ChanId = ::audioprocs::svx::IdChan;
constexpr FourCC BodyId = ::audioprocs::svx::IdBody;

// The VHDR body: oneShotHiSamples, repeatHiSamples, samplesPerHiCycle (32 bits each),
// samplesPerSec (16), ctOctave, sCompression (8 each), volume (16.16 fixed point).
using ::audioprocs::svx::CompressionExponential;
using ::audioprocs::svx::CompressionFibonacci;
using ::audioprocs::svx::CompressionNone;
using ::audioprocs::svx::VhdrBodySize;
using ::audioprocs::svx::VhdrCompression;
using ::audioprocs::svx::VhdrOctaves;
using ::audioprocs::svx::VhdrOneShot;
using ::audioprocs::svx::VhdrPerCycle;
using ::audioprocs::svx::VhdrRepeat;
using ::audioprocs::svx::VhdrVolume;
constexpr std::size_t VhdrRate = ::audioprocs::svx::VhdrSamplesPerSec;
// What a written header declares of playback: one octave (the least a voice has), full volume.
constexpr std::uint8_t WrittenOctaves = 1;
constexpr std::uint32_t FullVolume = 0x10000;
using ::audioprocs::svx::ChanBodySize;
using ::audioprocs::svx::ChanStereo;
using ::audioprocs::svx::LargestRate;

// The header written: the FORM prefix, VHDR, CHAN (stereo only) and BODY's chunk header.
constexpr std::size_t WrittenVhdr = FormPrefixSize;
constexpr std::size_t WrittenVhdrBody = WrittenVhdr + ChunkHeaderSize;
constexpr std::size_t WrittenAfterVhdr = WrittenVhdrBody + VhdrBodySize;
constexpr std::size_t WrittenChanSize = ChunkHeaderSize + ChanBodySize;

struct Voice {
  const FormatDescriptor* format;
  FourCC type;
  Encoding encoding;
  std::uint16_t sampleBytes;
};
const Voice Svx8 = {&audioprocs::svx::Format8svx, Type8svx, Encoding::Pcm8, 1};
const Voice Svx16 = {&audioprocs::svx::Format16sv, Type16sv, Encoding::Pcm16, 2};

std::string label(const Voice& voice) {
  return voice.format->label;
}

Failure refuse(const Voice& voice, const std::string& why) {
  return Failure{ErrUnsupported, label(voice) + why};
}

struct ChunkAt {
  std::uint64_t body = 0;
  std::uint32_t size = 0;
  std::uint64_t end() const { return body + size + (size & 1u); }  // the pad byte included
};

int probeVoice(const Voice& voice, std::span<const std::uint8_t> head) {
  ByteReader prefix(head);
  const FourCC form = prefix.fourCC();
  prefix.be32();
  const FourCC type = prefix.fourCC();
  return prefix.ok() && form == FormId && type == voice.type ? 100 : 0;
}

// The chunks of a file whose BODY's header lies at bodyChunk: that one runs to the end of the
// file where its size says unknown, 0 with samples after it, or more than the file holds (and in
// a stream, which is not read past its samples). The metadata reader, where given, takes each
// chunk as the walk passes it.
ChunkList voiceChunks(const FileView& file, std::uint64_t bodyChunk, bool samplesFollow,
                      ChunkMetadataReader* metadata = nullptr) {
  return listChunks(
      file, true,
      [&](const ChunkEntry& chunk) {
        if (chunk.header != bodyChunk) return false;
        return file.size == Unknown || chunk.sizeWord == SizeWordUnknown ||
               (chunk.sizeWord == 0 && samplesFollow) || chunk.sizeWord > file.size - chunk.body;
      },
      [&](const ChunkEntry& chunk) {
        if (metadata) metadata->take(chunk);
      });
}

// The first VHDR and BODY, and the last CHAN before BODY.
struct VoiceChunks {
  std::optional<ChunkAt> vhdr;
  std::optional<ChunkAt> chan;
  std::optional<ChunkAt> body;
  bool beyondHandlers = false;  // a chunk the module's walk cannot pass (past 2^31 - 1)
};

// The walk: each step moves on by a chunk header at least, so it ends at the end of the file.
VoiceChunks findVoiceChunks(const FileView& file) {
  VoiceChunks found;
  std::optional<ChunkAt>& vhdr = found.vhdr;
  std::optional<ChunkAt>& chan = found.chan;
  std::optional<ChunkAt>& body = found.body;
  std::vector<std::uint8_t> store;
  for (std::uint64_t at = FormPrefixSize; !(vhdr && body);) {
    ByteReader header = file.at(at, ChunkHeaderSize, store);
    const FourCC id = header.fourCC();
    const ChunkAt chunk{at + ChunkHeaderSize, header.be32()};
    if (!header.ok()) break;
    if (id == VhdrId && !vhdr) vhdr = chunk;
    if (id == ChanId && !body) chan = chunk;
    if (id == BodyId && !body) body = chunk;
    if (!(vhdr && body) && chunk.end() > HandlerLastPosition) found.beyondHandlers = true;
    at = chunk.end();
  }
  return found;
}

// The samples' layout and the frames of the bytes there: each channel's part is the declared
// BODY's share (a file cut short keeps its right channel where it was written); the frames are
// those whose every channel is there.
void laySamples(const Voice& voice, const ChunkAt& body, std::uint16_t channels, bool fibonacci,
                StreamLayout& layout) {
  SampleLayout& samples = layout.samples;
  samples.encoding = voice.encoding;
  samples.order = ByteOrder::Big;
  samples.containerBytes = voice.sampleBytes;
  samples.channels = channels;
  samples.fibonacci = fibonacci;
  samples.planar = channels > 1;

  const std::uint64_t whole = std::min(
      body.size == SizeWordUnknown || body.size == 0 ? layout.dataBytes : body.size, MaxDataBytes);
  const std::uint64_t partBytes =
      fibonacci ? whole / channels
                : whole / (std::uint64_t{channels} * voice.sampleBytes) * voice.sampleBytes;
  std::uint64_t present = partBytes;
  for (std::uint16_t c = 0; c < channels; ++c) {
    const std::uint64_t start = c * partBytes;
    present = std::min(present, layout.dataBytes > start ? layout.dataBytes - start : 0);
  }
  if (channels == 1) present = layout.dataBytes;
  layout.frames = fibonacci ? svx::fibonacciSamples(present) : present / voice.sampleBytes;
  if (fibonacci || channels > 1) {
    samples.blockBytes = static_cast<std::uint32_t>(channels == 1 ? present : partBytes);
    samples.blockFrames = static_cast<std::uint32_t>(layout.frames);
  }
  layout.padsData = true;
}

// The size fields a repair rewrites: VHDR's one-shot and repeat counts where it holds them, the
// FORM's and BODY's sizes.
void voiceSizeFields(const FileView& file, const ChunkAt& vhdr, const ChunkAt& body,
                     StreamLayout& layout) {
  std::vector<std::uint8_t> store;
  if (vhdr.size >= VhdrRepeat + 4) {
    ByteReader repeat = file.at(vhdr.body + VhdrRepeat, 4, store);
    const std::uint32_t repeatFrames = repeat.be32();
    if (repeat.ok())
      layout.sizeFields = {
          {.offset = vhdr.body + VhdrOneShot,
           .counts = SizeCounts::OneShotFrames,
           .extra = repeatFrames},
          {.offset = vhdr.body + VhdrRepeat,
           .counts = SizeCounts::RepeatFrames,
           .extra = repeatFrames},
      };
  }
  layout.sizeFields.push_back({.offset = 4, .counts = SizeCounts::ContainerBytes});
  layout.sizeFields.push_back({.offset = body.body - 4, .counts = SizeCounts::DataBytes});
}

Result<StreamLayout> parseVoice(const Voice& voice, const FileView& file) {
  ByteReader prefix(file.head);
  const FourCC form = prefix.fourCC();
  prefix.be32();  // the FORM size: nothing relies on it, chunks past it are walked like any other
  const FourCC type = prefix.fourCC();
  if (!prefix.ok() || form != FormId || type != voice.type)
    return Failure{ErrUnrecognised, "not an IFF " + label(voice) + " file (no FORM of type '" +
                                        voice.type.text() + "')"};

  const VoiceChunks found = findVoiceChunks(file);
  const std::optional<ChunkAt>& vhdr = found.vhdr;
  const std::optional<ChunkAt>& chan = found.chan;
  const std::optional<ChunkAt>& body = found.body;
  std::vector<std::uint8_t> store;
  const std::string notRead = " is not read";
  if (!vhdr) return refuse(voice, " without a VHDR chunk (its voice header)" + notRead);

  // The rate is taken from its place whatever size VHDR declares (as the module reads it); the
  // compression code counts only where VHDR declares it.
  const bool declaresCompression = vhdr->size >= VhdrCompression + 1;
  ByteReader fields =
      file.at(vhdr->body, declaresCompression ? VhdrCompression + 1 : VhdrRate + 2, store);
  fields.skip(VhdrRate);
  const std::uint16_t rate = fields.be16();
  fields.u8();
  const std::uint8_t compression = declaresCompression ? fields.u8() : CompressionNone;
  if (!fields.ok()) return refuse(voice, " whose file ends inside its VHDR chunk" + notRead);
  const bool fibonacci = compression == CompressionFibonacci && voice.sampleBytes == 1;
  if (compression != CompressionNone && !fibonacci) {
    const std::string name = compression == CompressionExponential ? ", exponential"
                             : compression == CompressionFibonacci ? ", Fibonacci-delta"
                                                                   : "";
    const std::string read =
        voice.sampleBytes == 1 ? "uncompressed and Fibonacci-delta " : "uncompressed ";
    return refuse(voice, " with a compressed BODY (compression " + std::to_string(compression) +
                             name + ")" + notRead + " (only " + read + label(voice) + ")");
  }
  if (!body) return refuse(voice, " without a BODY chunk (its samples)" + notRead);

  std::uint16_t channels = 1;
  if (chan && chan->size >= ChanBodySize) {
    ByteReader word = file.at(chan->body, ChanBodySize, store);
    if (word.be32() == ChanStereo && word.ok()) channels = 2;
  }

  StreamLayout layout;
  layout.format = voice.format;
  layout.sampleRate = rate;
  layout.exactRate = rate;
  layout.dataOffset = body->body;
  layout.declaredBytes = body->size == SizeWordUnknown ? Unknown : body->size;
  checkRate(layout, label(voice) + "'s VHDR rate field (samplesPerSec)", rate);

  DataRegion region;
  region.what = label(voice) + "'s BODY chunk";
  region.format = label(voice);
  region.sizeWord = body->size;
  region.first = body->body;
  region.fileSize = file.size;
  region.samplesFollow = !onlyChunksFollow(file, body->end(), true);
  DataExtent extent = dataExtent(region);
  layout.dataBytes = extent.bytes;
  layout.damaged = !extent.warnings.empty();
  for (std::string& warning : extent.warnings) layout.warnings.push_back(std::move(warning));
  const std::unique_ptr<ChunkMetadataReader> metadata = svxMetadataReader(file, layout);
  const ChunkList list =
      voiceChunks(file, body->body - ChunkHeaderSize, region.samplesFollow, metadata.get());
  if (file.size != Unknown) sayChunkDamage(list, label(voice) + "'s FORM", layout);

  laySamples(voice, *body, channels, fibonacci, layout);
  voiceSizeFields(file, *vhdr, *body, layout);
  layout.moduleReadsExactly = voice.sampleBytes == 1 && channels == 1 && !fibonacci &&
                              !found.beyondHandlers && file.size != Unknown && !layout.damaged;
  metadata->finish();
  return layout;
}

std::unique_ptr<Decoder> voiceDecoder(const SampleLayout& layout) {
  if (layout.fibonacci) return svx::makeFibonacciDecoder(layout);
  if (layout.planar) return svx::makePlanarDecoder(layout);
  return nullptr;
}

std::unique_ptr<Encoder> voiceEncoder(const SampleLayout& layout) {
  if (layout.planar) return svx::makePlanarEncoder(layout);
  return nullptr;
}

Result<SampleLayout> voiceLayout(const Voice& voice, Encoding encoding, std::uint16_t channels) {
  if (encoding != voice.encoding)
    return Failure{ErrUnsupported, label(voice) + " holds " + encodingName(voice.encoding) +
                                       " samples only, not " + encodingName(encoding)};
  if (channels < 1 || channels > 2)
    return Failure{ErrUnsupported,
                   label(voice) + " holds one or two channels, not " + std::to_string(channels)};
  SampleLayout samples;
  samples.encoding = voice.encoding;
  samples.order = ByteOrder::Big;
  samples.containerBytes = voice.sampleBytes;
  samples.channels = channels;
  samples.planar = channels > 1;
  return samples;
}

std::size_t headerSize(std::uint16_t channels) {
  return WrittenAfterVhdr + (channels > 1 ? WrittenChanSize : 0) + ChunkHeaderSize;
}

void storeId(std::uint8_t* p, FourCC id) {
  std::copy_n(id.bytes, 4, p);
}

Result<std::vector<std::uint8_t>> voiceHeader(const Voice& voice, const WriteLayout& layout) {
  const std::uint16_t channels = layout.samples.channels;
  if (channels < 1 || channels > 2)
    return Failure{ErrArgument, label(voice) + " holds one or two channels"};
  if (layout.sampleRate < 1 || layout.sampleRate > LargestRate)
    return Failure{ErrUnsupported, label(voice) + " holds rates of 1 to " +
                                       std::to_string(LargestRate) + " Hz, not " +
                                       std::to_string(layout.sampleRate)};
  // The chunks of the metadata follow the samples (a file whose length is not known takes them
  // before BODY).
  const std::vector<std::uint8_t> before = svxMetadataChunks(layout, true);
  std::vector<std::uint8_t> bytes(headerSize(channels));
  const std::uint64_t formSize = bytes.size() - ChunkHeaderSize + layout.dataBytes +
                                 (layout.dataBytes & 1u) + before.size() +
                                 svxMetadataChunks(layout, false).size();
  if (formSize > 0xFFFFFFFFu)
    return Failure{ErrUnsupported, pastLargestSize(label(voice), layout.dataBytes,
                                                   layout.dataBytes - (formSize - 0xFFFFFFFFu))};
  storeId(&bytes[0], FormId);
  storeBE32(&bytes[4], static_cast<std::uint32_t>(formSize));
  storeId(&bytes[8], voice.type);
  storeId(&bytes[WrittenVhdr], VhdrId);
  storeBE32(&bytes[WrittenVhdr + 4], VhdrBodySize);
  std::uint8_t* vhdr = &bytes[WrittenVhdrBody];
  // Every sample is a one-shot sound, but for the part a forward loop to the end repeats; the
  // cycle and the volume are the voice's where the metadata has one.
  const std::uint32_t frames =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(layout.frames, 0xFFFFFFFFu));
  std::uint32_t repeat = 0;
  const Metadata* metadata = layout.metadata;
  if (metadata)
    for (const Loop& loop : metadata->loops)
      if (loop.kind == LoopKind::Sustain && loop.mode == LoopMode::Forward && loop.end == frames &&
          loop.start < loop.end) {
        repeat = static_cast<std::uint32_t>(loop.end - loop.start);
        break;
      }
  storeBE32(vhdr + VhdrOneShot, frames - repeat);
  storeBE32(vhdr + VhdrRepeat, repeat);
  storeBE32(vhdr + VhdrPerCycle,
            metadata && metadata->voice ? metadata->voice->samplesPerHiCycle : 0);
  storeBE16(vhdr + VhdrRate, static_cast<std::uint16_t>(layout.sampleRate));
  vhdr[VhdrOctaves] = WrittenOctaves;
  vhdr[VhdrCompression] = CompressionNone;
  storeBE32(vhdr + VhdrVolume, metadata && metadata->voice ? metadata->voice->volume : FullVolume);
  std::size_t at = WrittenAfterVhdr;
  if (channels > 1) {
    storeId(&bytes[at], ChanId);
    storeBE32(&bytes[at + 4], ChanBodySize);
    storeBE32(&bytes[at + 8], ChanStereo);
    at += WrittenChanSize;
  }
  storeId(&bytes[at], BodyId);
  storeBE32(&bytes[at + 4], static_cast<std::uint32_t>(layout.dataBytes));
  bytes.insert(bytes.end() - static_cast<std::ptrdiff_t>(ChunkHeaderSize), before.begin(),
               before.end());
  return bytes;
}

// IFF pads an odd-sized chunk to an even size; the pad byte is not in BODY's size.
std::vector<std::uint8_t> voiceTrailer(const WriteLayout& layout) {
  std::vector<std::uint8_t> out(layout.dataBytes & 1u, 0);
  const std::vector<std::uint8_t> after = svxMetadataChunks(layout, false);
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

// What 8SVX and 16SV hold of the metadata model: the text chunks, annotations, the voice and its
// repeat part (one forward loop to the end of the samples).
constexpr MetadataHolds VoiceHolds = {
    .textKeys = textKeyBit(TextKey::Title) | textKeyBit(TextKey::Artist) |
                textKeyBit(TextKey::Copyright) | textKeyBit(TextKey::Comment),
    .comments = true,
    .firstLoop = true,
    .voice = true,
    .chunks = true,
    .family = "8svx",
};
// The repair: BODY sized to the bytes there (whole samples), VHDR's rate where it is damaged,
// the FORM to the chunks. A stereo BODY cut short is left alone: its right channel starts at half
// the declared size, which a new size would move.
Result<RepairPlan> planVoice(const Voice& voice, const FileView& file,
                             const RepairOptions& options) {
  Result<StreamLayout> parsed = parseVoice(voice, file);
  if (!parsed) return parsed.takeFailure();
  const StreamLayout& layout = *parsed;
  if (file.size == Unknown) return refuse(voice, " streams are repaired only as files");
  Result<std::uint32_t> rate = repairedRate(layout, options);
  if (!rate) return rate.takeFailure();
  if (*rate > LargestRate)
    return refuse(voice, " holds rates of 1 to " + std::to_string(LargestRate) + " Hz, not " +
                             std::to_string(*rate));
  const std::uint64_t bodyChunk = layout.dataOffset - ChunkHeaderSize;
  std::vector<std::uint8_t> store;
  ByteReader sizeWord = file.at(bodyChunk + 4, 4, store);
  const std::uint32_t declared = sizeWord.be32();
  const bool samplesFollow =
      !onlyChunksFollow(file, layout.dataOffset + declared + (declared & 1u), true);
  if (layout.samples.channels > 1 && layout.dataBytes < declared)
    return refuse(voice,
                  " in stereo cut short is not repaired (its right channel begins half "
                  "way through the declared BODY, which a new size would move)");
  const ChunkList list = voiceChunks(file, bodyChunk, samplesFollow);
  // The voice header the samples were read by must be among the chunks a repair keeps.
  if (std::none_of(list.chunks.begin(), list.chunks.end(),
                   [](const ChunkEntry& chunk) { return chunk.id == VhdrId; }))
    return refuse(voice,
                  " whose VHDR chunk lies past what its chunks can be walked to is not "
                  "repaired");
  const std::uint64_t kept = layout.samples.fibonacci
                                 ? layout.dataBytes
                                 : layout.dataBytes / voice.sampleBytes * voice.sampleBytes;

  RepairPlan plan;
  ChunkRepair rules;
  rules.bigEndian = true;
  rules.container = FormId;
  rules.form = "FORM";
  rules.dataChunk = bodyChunk;
  rules.dataOffset = layout.dataOffset;
  rules.dataBytes = kept;
  rules.rewrite = [&](const ChunkEntry& chunk) {
    if (chunk.id != VhdrId || layout.rateDamage.empty()) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> bytes = chunkBytes(file, chunk);
    if (bytes.size() < ChunkHeaderSize + VhdrRate + 2) return std::vector<std::uint8_t>{};
    storeBE16(&bytes[ChunkHeaderSize + VhdrRate], static_cast<std::uint16_t>(*rate));
    plan.fix("sample rate", layout.sampleRate, *rate, "Hz");
    return bytes;
  };
  if (Result<void> planned = planChunks(file, list, rules, options, plan); !planned)
    return planned.takeFailure();
  return plan;
}

// A FORM of type 8SVX.
bool startsLike(std::span<const std::uint8_t> head) {
  auto text = [&](std::size_t at, FourCC word) {
    return head.size() >= at + 4 && FourCC::at(head.data() + at) == word;
  };
  return text(iff::OffsetFormId, FourCC(iff::IdForm)) && text(iff::OffsetFormType, Type8svx);
}

}  // namespace

const Codec SvxCodec = {
    .format = &audioprocs::svx::Format8svx,
    .probe = [](std::span<const std::uint8_t> head,
                std::string_view) { return probeVoice(Svx8, head); },
    .parse = [](const FileView& file) { return parseVoice(Svx8, file); },
    .startsLike = startsLike,
    .decoder = voiceDecoder,
    .layoutFor = [](Encoding encoding, std::uint16_t channels,
                    bool) { return voiceLayout(Svx8, encoding, channels); },
    .encoder = voiceEncoder,
    .header = [](const WriteLayout& layout) { return voiceHeader(Svx8, layout); },
    .trailer = voiceTrailer,
    .holds = VoiceHolds,
    .rewriteMetadata = svxRewrite,
    .plan = [](const FileView& file,
               const RepairOptions& options) { return planVoice(Svx8, file, options); },
};

const Codec Svx16Codec = {
    .format = &audioprocs::svx::Format16sv,
    .probe = [](std::span<const std::uint8_t> head,
                std::string_view) { return probeVoice(Svx16, head); },
    .parse = [](const FileView& file) { return parseVoice(Svx16, file); },
    .decoder = voiceDecoder,
    .layoutFor = [](Encoding encoding, std::uint16_t channels,
                    bool) { return voiceLayout(Svx16, encoding, channels); },
    .encoder = voiceEncoder,
    .header = [](const WriteLayout& layout) { return voiceHeader(Svx16, layout); },
    .trailer = voiceTrailer,
    .holds = VoiceHolds,
    .rewriteMetadata = svxRewrite,
    .plan = [](const FileView& file,
               const RepairOptions& options) { return planVoice(Svx16, file, options); },
};

}  // namespace audioprocs::codec

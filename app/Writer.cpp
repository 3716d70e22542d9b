// Writing a file of any writable format: the module's through their handler (which writes by
// path and goes back to complete its header), WAV and raw by the library itself. Frames are shaped
// in the stream's one buffer: mixed to mono, reduced to 8 bits or widened to 16, mu-law compressed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "app/ChannelMix.h"
#include "app/Failures.h"
#include "app/MuLaw.h"
#include "app/Replacement.h"
#include "app/Resampler.h"
#include "app/Samples.h"
#include "app/WriteSwitch.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"
#include "audioprocs/FormatTags.h"
#include "audioprocs/HostErrors.h"
#include "formats/Codecs.h"
#include "formats/SampleForms.h"
#include "formats/au/G72x.h"

namespace audioprocs::app {

namespace {

constexpr std::size_t WriteChunk = std::size_t{1} << 20;
// The encoder's step: this many frames of 8-byte samples of the widest frame, or fewer where a
// frame is wide, but always at least one frame.
constexpr std::size_t WorkFrames = std::size_t{1} << 14;
constexpr std::size_t WorkBytes = std::size_t{1} << 20;
// Positions in the files the module writes are signed 32-bit numbers; room for any header.
constexpr std::uint64_t MaxModuleData = std::numeric_limits<std::int32_t>::max() - 1024;
constexpr std::uint32_t MaxRate = std::numeric_limits<std::int32_t>::max();

std::string encodingList(std::uint32_t encodings) {
  std::string text;
  for (Encoding e : EncodingListOrder) {
    if (!(encodings & encodingBit(e))) continue;
    if (!text.empty()) text += ", ";
    text += encodingName(e);
  }
  return text;
}

// The module's formats by their labels: "8SVX, AU and AIFF".
std::string moduleLabelList() {
  std::string text;
  const auto formats = moduleFormats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) text += i + 1 == formats.size() ? " and " : ", ";
    text += formats[i].label;
  }
  return text;
}

struct Resolved {
  Encoding encoding = Encoding::Pcm8;
  std::uint16_t channels = 0;
};

// The library's own writer of the format, unless the module's is asked for.
const codec::Codec* writerCodec(const OutputPlan& plan) {
  if (!plan.format || (plan.viaModule && plan.format->moduleSees())) return nullptr;
  const codec::Codec* row = codec::codecFor(*plan.format);
  return row && row->layoutFor && row->header ? row : nullptr;
}

// The most sample bytes the header declares: 4 GiB less the header, but any number for raw
// samples (no header), for RF64 and for a WAV that keeps room to become one or can be gone back
// to to become one (growsWide).
std::uint64_t largestData(const FormatDescriptor& format, const codec::WriteLayout& layout,
                          std::uint64_t headerBytes, bool growsWide) {
  if (format.headerless || format.wideSizes || layout.roomForWide || growsWide)
    return UnknownLength;
  return 0xFFFFFFFFu - headerBytes - 64;
}

// The bytes of [from, end) of a file moved up by `by` bytes, last block first so that none is
// overwritten before it is read. They are read through a descriptor of their own: the writer's
// may be open for writing only.
Result<void> moveUp(int fd, std::uint64_t from, std::uint64_t end, std::uint64_t by) {
  constexpr std::size_t Block = std::size_t{8} << 20;
  const UniqueFd reader(
      ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader.valid())
    return Failure{ErrIo, "cannot read the samples back to make room for the ds64 chunk: " +
                              systemMessage(errno)};
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(Block);
  for (std::uint64_t at = end; at > from;) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(Block, at - from));
    at -= step;
    if (!preadAll(reader.get(), room.get(), step, at) || !pwriteAll(fd, room.get(), step, at + by))
      return Failure{ErrIo, "cannot make room for the ds64 chunk: " + systemMessage(errno)};
  }
  return {};
}

// The encoding the library writes when none is named: the input's own where the format stores
// it, else the narrowest linear one that keeps its precision; none where precision would be lost.
std::optional<Encoding> keepingPrecision(Encoding input, std::uint32_t stores) {
  if (stores & encodingBit(input)) return input;
  if (isFloat(input)) {
    for (Encoding e : {Encoding::Float32, Encoding::Float64})
      if ((stores & encodingBit(e)) && precisionBits(e) >= precisionBits(input)) return e;
    return std::nullopt;
  }
  for (Encoding e : {Encoding::Pcm16, Encoding::Pcm24, Encoding::Pcm32})
    if ((stores & encodingBit(e)) && precisionBits(e) >= precisionBits(input)) return e;
  return std::nullopt;
}

std::optional<Encoding> linearOfBits(unsigned bits) {
  switch (bits) {
    case 8:
      return Encoding::Pcm8;
    case 16:
      return Encoding::Pcm16;
    case 24:
      return Encoding::Pcm24;
    case 32:
      return Encoding::Pcm32;
    default:
      return std::nullopt;
  }
}

bool isRaw(const FormatDescriptor& format) {
  return format.headerless;
}

// The frames are resampled where they come at a rate other than the file's.
bool resamples(const OutputPlan& plan) {
  return plan.inputRate != 0 && plan.inputRate != plan.sampleRate;
}

// The matrix the frames go through before anything else, where their channels change by one (an
// explicit mix, or a count of channels); toMono alone keeps the writer's own mixes (in the host's
// forms those of the kernels, which round down, as encode has always written) unless the frames
// are resampled, which is cheaper on one channel than on all.
std::optional<ChannelMix> stageMix(const OutputPlan& plan, std::uint16_t outputs) {
  if (plan.mix) return plan.mix;
  if (outputs == plan.inputChannels) return std::nullopt;
  if (!plan.outputChannels && !resamples(plan)) return std::nullopt;
  Result<ChannelMix> rule = standardChannelMix(plan.inputChannels, outputs);
  if (!rule) return std::nullopt;
  return *rule;
}

// The channels of the file: the mix's outputs, the count asked for, mono, or the input's.
std::optional<LayoutProblem> outputChannels(const OutputPlan& plan, std::uint16_t& channels) {
  auto problem = [](std::string message) {
    return std::optional<LayoutProblem>(LayoutProblem{Refusal::Argument, std::move(message)});
  };
  if (plan.mix) {
    if (plan.mix->inputs != plan.inputChannels || plan.mix->outputs == 0 ||
        plan.mix->gains.size() != std::size_t{plan.mix->inputs} * plan.mix->outputs)
      return problem("the channel matrix takes " + std::to_string(plan.mix->inputs) +
                     " channels, the frames have " + std::to_string(plan.inputChannels) +
                     " (one gain per input channel in every row)");
    if (plan.outputChannels && plan.outputChannels != plan.mix->outputs)
      return problem("the channel matrix makes " + std::to_string(plan.mix->outputs) +
                     " channels, not " + std::to_string(plan.outputChannels));
    if (plan.toMono && plan.mix->outputs != 1)
      return problem("a mix to mono and a matrix of " + std::to_string(plan.mix->outputs) +
                     " channels contradict each other");
    channels = plan.mix->outputs;
    return std::nullopt;
  }
  if (plan.outputChannels) {
    if (plan.toMono && plan.outputChannels != 1)
      return problem("a mix to mono and " + std::to_string(plan.outputChannels) +
                     " channels contradict each other");
    if (Result<ChannelMix> rule = standardChannelMix(plan.inputChannels, plan.outputChannels);
        !rule)
      return problem(rule.failure().message);
    channels = plan.outputChannels;
    return std::nullopt;
  }
  channels = plan.toMono ? 1 : plan.inputChannels;
  return std::nullopt;
}

// The channels and the rate a writer can hold: most channels (0: any), a rate the header holds.
std::optional<LayoutProblem> channelsAndRate(const OutputPlan& plan, std::uint16_t channels,
                                             std::uint16_t most) {
  const FormatDescriptor& format = *plan.format;
  if (most != 0 && channels > most)
    return LayoutProblem{
        Refusal::Channels,
        std::to_string(channels) + " channels are not supported (" +
            (most == 1 ? std::string("only mono") : "at most " + std::to_string(most)) + ")"};
  // Raw samples store no rate: whatever the input's header said stands in no one's way.
  if (!isRaw(format) && (plan.sampleRate == 0 || plan.sampleRate > MaxRate))
    return LayoutProblem{Refusal::DamagedRate, "a sample rate of " +
                                                   std::to_string(plan.sampleRate) +
                                                   " Hz cannot be written (1 to 2147483647 Hz)"};
  if (format.maxSampleRate != 0 && plan.sampleRate > format.maxSampleRate)
    return LayoutProblem{Refusal::SampleRate, "a sample rate of " +
                                                  std::to_string(plan.sampleRate) +
                                                  " Hz does not fit its header (at most " +
                                                  std::to_string(format.maxSampleRate) + " Hz)"};
  return std::nullopt;
}

// The encoding the library's codec of the format stores, and what its layout refuses.
std::optional<LayoutProblem> resolveForCodec(const OutputPlan& plan, Resolved& out) {
  auto problem = [](Refusal refusal, std::string message) {
    return std::optional<LayoutProblem>(LayoutProblem{refusal, std::move(message)});
  };
  const FormatDescriptor& format = *plan.format;
  const std::uint32_t stores = format.encodings;
  if (plan.toBits && !linearOfBits(*plan.toBits))
    return problem(Refusal::Argument,
                   "samples are reduced to 8, 16 or 24 bits, not " + std::to_string(*plan.toBits));
  std::optional<Encoding> reduced;
  if (plan.toBits)
    reduced = linearOfBits(*plan.toBits);
  else if (plan.toEightBits)
    reduced = Encoding::Pcm8;
  const Encoding input =
      plan.inputEncoding.value_or(plan.inputBits == 8 ? Encoding::Pcm8 : Encoding::Pcm16);
  if (plan.encoding) {
    if (!(stores & encodingBit(*plan.encoding)))
      return problem(Refusal::Encoding, std::string(encodingName(*plan.encoding)) +
                                            " samples are not stored (only " +
                                            encodingList(stores) + ")");
    if (reduced && *plan.encoding != *reduced &&
        !(precisionBits(*plan.encoding) <= precisionBits(*reduced)))
      return problem(Refusal::Argument, std::string("a reduction to ") +
                                            std::to_string(precisionBits(*reduced)) + " bits and " +
                                            encodingName(*plan.encoding) +
                                            " samples contradict each other");
    out.encoding = *plan.encoding;
  } else if (reduced) {
    if (!(stores & encodingBit(*reduced)))
      return problem(Refusal::Encoding, std::string(encodingName(*reduced)) +
                                            " samples are not stored (only " +
                                            encodingList(stores) + ")");
    out.encoding = *reduced;
  } else if (std::optional<Encoding> kept = keepingPrecision(input, stores)) {
    out.encoding = *kept;
  } else {
    return problem(
        precisionBits(input) == 16 && (stores & EncodingPcm8) && !(stores & ~EncodingPcm8)
            ? Refusal::SixteenBit
            : Refusal::Precision,
        std::string(precisionBits(input) == 16 && input == Encoding::Pcm16 ? "16-bit"
                                                                           : encodingName(input)) +
            " samples are not stored (only " + encodingList(stores) + ")");
  }
  if (std::optional<LayoutProblem> limits = channelsAndRate(plan, out.channels, format.maxChannels))
    return limits;
  // What the codec's own layout refuses (G.72x in one channel only) is said here, before
  // anything is written; where one channel would be taken, mixing down is the remedy.
  const codec::Codec& row = *writerCodec(plan);
  const bool little = isRaw(format) ? !plan.bigEndian : plan.littleEndian;
  if (Result<codec::SampleLayout> laid = row.layoutFor(out.encoding, out.channels, little); !laid)
    return problem(out.channels > 1 && row.layoutFor(out.encoding, 1, little).ok()
                       ? Refusal::Channels
                   : little && !isRaw(format) && row.layoutFor(out.encoding, out.channels, false)
                       ? Refusal::ByteOrder
                       : Refusal::Encoding,
                   laid.failure().message);
  return std::nullopt;
}

// The encoding the module's writer stores (the host's forms only), its switch and its limits.
std::optional<LayoutProblem> resolveForModule(const OutputPlan& plan, Resolved& out) {
  auto problem = [](Refusal refusal, std::string message) {
    return std::optional<LayoutProblem>(LayoutProblem{refusal, std::move(message)});
  };
  const FormatDescriptor& format = *plan.format;
  if (format.inModule()) {
    Result<const Module*> module = loadedModule();
    if (!module) return problem(Refusal::NoModule, module.failure().message);
    if (!formatWritable(format)) return problem(Refusal::NotEnabled, writeSwitchRefusal(format));
  }
  // The module's writer stores the host's forms only.
  const std::uint32_t stored = (format.inModule() ? format.moduleWrites : format.encodings) &
                               (EncodingPcm8 | EncodingPcm16 | EncodingMuLaw);
  if (plan.encoding) {
    if (*plan.encoding == Encoding::Pcm16 && plan.toEightBits)
      return problem(Refusal::Argument,
                     "a reduction to 8 bits and 16-bit samples contradict each other");
    if (!(stored & encodingBit(*plan.encoding))) {
      if (*plan.encoding == Encoding::Pcm16)
        return problem(Refusal::SixteenBit, "16-bit samples are not supported (only 8-bit)");
      return problem(Refusal::Encoding, std::string(encodingName(*plan.encoding)) +
                                            " samples are not stored (only " +
                                            encodingList(stored) + ")");
    }
    out.encoding = *plan.encoding;
  } else if (plan.toEightBits || plan.inputBits == 8) {
    out.encoding = Encoding::Pcm8;
  } else if (stored & EncodingPcm16) {
    out.encoding = Encoding::Pcm16;
  } else {
    return problem(Refusal::SixteenBit, "16-bit samples are not supported (only 8-bit)");
  }
  return channelsAndRate(plan, out.channels,
                         format.inModule() ? format.moduleMaxChannels : format.maxChannels);
}

// The encoding and channels a plan writes, or why it cannot be written.
std::optional<LayoutProblem> resolve(const OutputPlan& plan, Resolved& out) {
  auto problem = [](Refusal refusal, std::string message) {
    return std::optional<LayoutProblem>(LayoutProblem{refusal, std::move(message)});
  };
  if (!plan.format) return problem(Refusal::Argument, "no format to write");
  const FormatDescriptor& format = *plan.format;
  if (plan.inputChannels == 0) return problem(Refusal::Argument, "no channels to write");
  // Through the module, a file is written by one of its handlers or not at all.
  if (plan.viaModule && !format.inModule())
    return problem(Refusal::NoHandler, std::string("the module writes no ") + format.label +
                                           " files (it writes " + moduleLabelList() + ")");
  if (plan.inputRate > MaxRate)
    return problem(Refusal::Argument, "frames at " + std::to_string(plan.inputRate) +
                                          " Hz are not resampled (1 to 2147483647 Hz)");
  if (resamples(plan) && plan.sampleRate == 0)
    return problem(Refusal::Argument, "no sample rate to resample to");
  if (resamples(plan))
    if (std::string limit = resampleLimitProblem(plan.inputRate, plan.sampleRate, plan.quality);
        !limit.empty())
      return problem(Refusal::SampleRate, std::move(limit));
  if (std::optional<LayoutProblem> channels = outputChannels(plan, out.channels)) return channels;
  if (plan.inputBits != 8 && plan.inputBits != 16)
    return problem(Refusal::Argument,
                   "samples of 8 or 16 bits are written, not " + std::to_string(plan.inputBits));
  return writerCodec(plan) ? resolveForCodec(plan, out) : resolveForModule(plan, out);
}

ErrorCode codeOf(Refusal refusal) {
  switch (refusal) {
    case Refusal::NotEnabled:
      return ErrWriteDisabled;
    case Refusal::NoModule:
      return ErrModule;
    case Refusal::DamagedRate:
      return ErrDamaged;
    case Refusal::Argument:
      return ErrArgument;
    default:
      return ErrUnsupported;
  }
}

// The bytes that frames of these samples take: whole packets of a packet codec (IMA ADPCM, WAV's
// blocks of all channels), the
// bytes G.72x's codes fill, or a sample's bytes for each sample.
std::uint64_t dataBytesOf(const codec::SampleLayout& samples, std::uint64_t frames) {
  if (samples.blockAlign && samples.blockFrames)
    return (frames + samples.blockFrames - 1) / samples.blockFrames * samples.blockAlign;
  if (samples.blockBytes && samples.blockFrames)
    return (frames + samples.blockFrames - 1) / samples.blockFrames * samples.blockBytes *
           samples.channels;
  if (codec::g72x::Rate rate{}; codec::g72x::rateOf(samples.encoding, rate))
    return (frames * samples.channels * codec::g72x::codeBits(rate) + 7) / 8;
  return frames * codec::sampleBytesOf(samples) * samples.channels;
}

// A short write has a cause in the host (a full disk, a file size limit) that says more than the
// handler's code for it.
std::string handlerFailure(const AudioFile& file, int systemError, std::string_view fallback) {
  const int cause = file.systemError() != 0 ? file.systemError() : systemError;
  return handlerReason(file.lastError(), cause, fallback);
}

// A pipe holds 64 KiB unless asked for more: a 1 MiB write to it is sixteen fills, each waiting
// for the reader, and the buffer has gone cold in the cache by its last pages. Grown to the size
// of a write, the pipe takes each in one go. A pipe already as large, or a system that refuses
// (its limit for a user, /proc/sys/fs/pipe-max-size, may be lower), is left as it is.
void growPipe(int fd) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now < 0) return;
  for (const std::size_t size : {WriteChunk, WriteChunk / 4}) {
    if (static_cast<std::size_t>(now) >= size) return;
    if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0) return;
  }
#else
  (void)fd;
#endif
}

}  // namespace

struct OutputStream::Impl {
  OutputTarget target;
  // A module format:
  std::unique_ptr<AudioFile> file;
  std::shared_ptr<MemoryFile> memoryFile;
  // WAV or raw:
  UniqueFd ownedFd;
  int fd = -1;
  off_t fdStart = 0;
  bool seekable = false;
  // A WAV of a length not declared at its start, which can be gone back to: past 4 GiB, its
  // header becomes RF64's at the end, the bytes after it moved up for the ds64 chunk.
  bool growsWide = false;
  std::vector<std::uint8_t> memory;
  std::vector<std::uint8_t> result;  // a memory target's bytes after finish()

  std::uint64_t promisedBytes = 0;  // of samples, as the header first said
  std::uint64_t bytesWritten = 0;
  std::uint64_t maxBytes = UnknownLength;
  // Where the buffer starts in its page: where the samples' first byte lands in its page of the
  // output file, unless that hurts the reads that fill it (see bufferPlaceInPage).
  std::size_t placeInPage = 0;
  std::uint8_t* bufferStart = nullptr;
  // A path target to be flushed: a descriptor of it, and how far write-back has been started.
  UniqueFd writeBackFd;
  std::uint64_t writeBackFrom = 0;
  std::uint64_t samplesStart = 0;  // in the output file
  std::uint64_t trailerBytes = 0;  // put after the samples at the end
  // The library's own codec of the format:
  const codec::Codec* codec = nullptr;
  codec::WriteLayout layout;
  std::unique_ptr<codec::Encoder> encoder;
  std::unique_ptr<codec::DataOut> sink;
  std::size_t headerBytes = 0;
  std::vector<std::uint8_t> headerWritten;  // as first put, to see whether metadata changes it
  unsigned storedBits = 16;                 // of a linear sample as stored (16 for G.711 and ADPCM)
  unsigned roundBits = 32;                  // the samples are rounded to this many bits first
  std::uint32_t ditherState = 0x2545F491u;
  std::unique_ptr<std::uint8_t[]> work;  // one step of frames in the encoder's type
  std::size_t workFrames = 0;            // of the widest frame, 8 bytes a sample
  // The change of channels and rate, on doubles before everything else:
  std::optional<ChannelMatrix> matrix;
  std::unique_ptr<Resampler> resampler;
  bool staged = false;             // frames go through stage()
  std::uint16_t feedChannels = 0;  // of the frames that reach feed() and writeHost()
  std::size_t stageFrames = 0;
  std::unique_ptr<double[]> stageIn;          // stageFrames of the input's channels
  std::unique_ptr<double[]> stageMixed;       // stageFrames of the file's channels
  std::unique_ptr<std::uint8_t[]> delivered;  // a block of output as the encoder or module takes it
  // The form of the stored samples where the generic encoder stores them and nothing is rounded:
  // frames in it are written as they come (storedForm()).
  std::optional<codec::Form> stored;
};

namespace {

// Encoded samples go out through the stream's one writer and are counted.
class StreamSink final : public codec::DataOut {
 public:
  explicit StreamSink(OutputStream::Impl& impl,
                      std::function<Result<void>(const std::uint8_t*, std::size_t)> put)
      : impl_(impl), put_(std::move(put)) {}
  Result<void> write(const std::uint8_t* bytes, std::size_t count) override {
    if (impl_.bytesWritten + count > impl_.maxBytes)
      return Failure{ErrUnsupported,
                     codec::pastLargestSize(impl_.layout.format->label, impl_.bytesWritten + count,
                                            impl_.maxBytes)};
    if (Result<void> ok = put_(bytes, count); !ok) return ok;
    impl_.bytesWritten += count;
    return {};
  }

 private:
  OutputStream::Impl& impl_;
  std::function<Result<void>(const std::uint8_t*, std::size_t)> put_;
};

// The header grown to headerBytes at the end: what follows it (the samples, the trailer) moved up
// to make room, in the file or in memory; a caller's descriptor is left at the new end.
Result<void> makeRoomForHeader(OutputStream::Impl& impl, std::size_t headerBytes) {
  if (headerBytes <= impl.headerBytes) return {};
  const std::size_t by = headerBytes - impl.headerBytes;
  if (impl.fd < 0) {
    impl.memory.insert(impl.memory.begin() + static_cast<std::ptrdiff_t>(impl.headerBytes), by, 0);
  } else {
    const std::uint64_t from = impl.samplesStart;
    const std::uint64_t end = from + impl.bytesWritten + impl.trailerBytes;
    if (Result<void> ok = moveUp(impl.fd, from, end, by); !ok) return ok;
    if (::lseek(impl.fd, static_cast<off_t>(end + by), SEEK_SET) < 0)
      return Failure{ErrIo, systemMessage(errno)};
  }
  impl.headerBytes = headerBytes;
  impl.samplesStart += by;
  return {};
}

// Room for one step of frames of widest channels at 8 bytes a sample: the input's converted, the
// file's mixed from them.
void sizeWork(OutputStream::Impl& impl, std::size_t widest) {
  impl.workFrames = std::clamp<std::size_t>(WorkBytes / (widest * 8), 1, WorkFrames);
  impl.work = std::make_unique_for_overwrite<std::uint8_t[]>(impl.workFrames * widest * 8);
}

// The bits a stored linear sample holds; 16 for the others, which are encoded from 16-bit words.
unsigned linearBitsOf(Encoding encoding) {
  const unsigned bytes = codec::linearContainerBytes(encoding);
  return bytes ? 8 * bytes : 16;
}

}  // namespace

std::optional<LayoutProblem> checkLayout(const OutputPlan& plan) {
  Resolved resolved;
  return resolve(plan, resolved);
}

OutputTarget OutputTarget::file(std::string path) {
  OutputTarget target;
  target.kind = Kind::Path;
  target.name = path;
  target.path = std::move(path);
  return target;
}

OutputTarget OutputTarget::descriptor(int fd, std::string name) {
  OutputTarget target;
  target.kind = Kind::Descriptor;
  target.fd = fd;
  target.name = std::move(name);
  return target;
}

OutputTarget OutputTarget::memory() {
  OutputTarget target;
  target.kind = Kind::Memory;
  target.name = "<memory>";
  return target;
}

OutputStream::~OutputStream() = default;

namespace {

// A file the library writes itself: opened by path, or a descriptor or memory as given.
Result<void> openDirect(OutputStream::Impl& impl, const OutputTarget& target) {
  switch (target.kind) {
    case OutputTarget::Kind::Path: {
      // Emptied only when it holds bytes: ext4 takes any truncation, even of the empty file a
      // caller made for the output, as a file being replaced, and writes all of it back inside
      // the close.
      impl.ownedFd.reset(::open(target.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
      if (!impl.ownedFd.valid()) return Failure{ErrOpen, systemMessage(errno)};
      struct stat held {};
      if (::fstat(impl.ownedFd.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_size > 0 &&
          ::ftruncate(impl.ownedFd.get(), 0) != 0)
        return Failure{ErrOpen, systemMessage(errno)};
      impl.fd = impl.ownedFd.get();
      break;
    }
    case OutputTarget::Kind::Descriptor:
      if (target.fd < 0) return Failure{ErrArgument, "no descriptor"};
      impl.fd = target.fd;
      break;
    case OutputTarget::Kind::Memory:
      break;
  }
  if (impl.fd >= 0) {
    struct stat st {};
    const bool known = ::fstat(impl.fd, &st) == 0;
    impl.fdStart = ::lseek(impl.fd, 0, SEEK_CUR);
    impl.seekable = impl.fdStart >= 0 && known && S_ISREG(st.st_mode);
    if (known && S_ISFIFO(st.st_mode)) growPipe(impl.fd);
  }
  return {};
}

}  // namespace

namespace {

constexpr std::size_t Page = 4096;

// The system copies each write from the buffer into the file's pages in the page cache. Such a
// copy runs several times slower when its destination lies a few bytes past its source modulo the
// page size (each load aliases a store just made), and the samples of a new file start 28 to 54
// bytes into it, after the header. A buffer that starts where the samples' first byte falls in
// its page copies page onto page: writes of whole buffers keep that for every later one.
std::uint64_t samplesOffset(const OutputTarget& target, bool inModule, off_t fdStart,
                            std::size_t headerBytes) {
  if (target.kind == OutputTarget::Kind::Memory) return 0;
  if (!inModule) return static_cast<std::uint64_t>(std::max<off_t>(fdStart, 0)) + headerBytes;
  // The handler has written its header by now: the file's length is the samples' offset (a
  // handler that writes it later leaves 0, the plain page start).
  struct stat st {};
  if (::stat(target.path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The reads that fill the buffer are copies too, from the input's pages to the buffer: where the
// place that suits the writes puts the buffer 1 to 63 bytes past the input's place in its page
// (an AIFF or 8SVX file written from a WAV file: 54 or 48 against 44), half a page on suits both.
std::size_t bufferPlaceInPage(std::size_t outputPlace, std::optional<std::uint64_t> inputOffset) {
  if (!inputOffset) return outputPlace;
  const std::size_t readGap =
      (outputPlace + Page - static_cast<std::size_t>(*inputOffset % Page)) % Page;
  if (readGap >= 1 && readGap <= 63) return (outputPlace + Page / 2) % Page;
  return outputPlace;
}

}  // namespace

void OutputStream::allocateBuffer(std::size_t widest) {
  Impl& impl = *impl_;
  bufferFrames_ = std::max<std::size_t>(1, WriteChunk / widest);
  bufferBytes_ = bufferFrames_ * widest;
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(bufferBytes_ + 2 * Page);
  const auto address = reinterpret_cast<std::uintptr_t>(buffer_.get());
  impl.bufferStart = buffer_.get() + (Page - address % Page) % Page + impl.placeInPage;
}

namespace {

AudioHeader moduleHeader(Encoding encoding, std::uint16_t channels, std::uint32_t rate,
                         std::uint64_t dataBytes) {
  AudioHeader header{};
  const std::uint32_t frameBytes = std::uint32_t{channels} * (hostBits(encoding) == 16 ? 2u : 1u);
  header.headerLength = static_cast<std::uint32_t>(AudioHeaderSize);
  header.mediaType = MediaTypeAudio;
  header.formatTag = encoding == Encoding::MuLaw ? FormatMuLaw : FormatPcm;
  header.channels = channels;
  header.samplesPerSec = rate;
  header.blockAlign = static_cast<std::uint16_t>(frameBytes);
  header.bitsPerSample = static_cast<std::uint16_t>(hostBits(encoding));
  header.avgBytesPerSec = rate * frameBytes;
  header.dataLength = static_cast<std::uint32_t>(dataBytes);
  return header;
}

}  // namespace

namespace {

// Puts bytes at the end of the output.
using PutBytes = std::function<Result<void>(const std::uint8_t*, std::size_t)>;

// The library's codec of the format as the writer: its layout, its encoder (the generic one of
// the stored form where the row has none), the target opened and the header put.
Result<void> startCodec(OutputStream::Impl& impl, const codec::Codec& row, const OutputPlan& plan,
                        const Resolved& resolved, std::optional<std::uint64_t> expectedFrames,
                        const Metadata* metadata, const PutBytes& put) {
  const OutputTarget& target = impl.target;
  const FormatDescriptor& format = *plan.format;
  const std::string label = format.label;
  Result<codec::SampleLayout> samples =
      row.layoutFor(resolved.encoding, resolved.channels,
                    format.defaultLittleEndian ? !plan.bigEndian : plan.littleEndian);
  if (!samples)
    return Failure{ErrUnsupported, "cannot write " + label + ": " + samples.failure().message};
  impl.codec = &row;
  impl.encoder = row.encoder ? row.encoder(*samples) : nullptr;
  if (!impl.encoder) {
    impl.encoder = codec::makeSampleEncoder(*samples);
    impl.stored = codec::formOf(*samples);
  }
  if (!impl.encoder)
    return Failure{ErrUnsupported, "cannot write " + label + ": " +
                                       encodingName(resolved.encoding) +
                                       " samples are not written"};
  if (Result<void> opened = openDirect(impl, target); !opened) return opened;
  const bool canGoBack = target.kind == OutputTarget::Kind::Memory || impl.seekable;
  codec::WriteLayout& layout = impl.layout;
  layout.format = &format;
  layout.samples = *samples;
  layout.sampleRate = plan.sampleRate;
  layout.frames = expectedFrames.value_or(0);
  // Written where the output cannot go back (a pipe), the header's promise is what stays.
  layout.dataBytes = dataBytesOf(*samples, layout.frames);
  layout.lengthUnknown = !expectedFrames && !canGoBack;
  // A file declared near 4 GiB or past it (a MiB kept for the header and metadata) keeps room
  // to become the format of wider sizes (WAV: RF64).
  constexpr std::uint64_t NearLargest = 0xFFFFFFFFu - (std::uint64_t{1} << 20);
  layout.roomForWide =
      impl.seekable && format.widensTo && expectedFrames && layout.dataBytes > NearLargest;
  // Any other such file that can be gone back to keeps the header it has today and, only if it
  // passes 4 GiB, moves its samples up by the ds64 chunk's size at the end: a small file's
  // bytes are those of every other WAV writer.
  impl.growsWide = canGoBack && format.widensTo && !layout.roomForWide;
  layout.metadata = metadata;
  Result<std::vector<std::uint8_t>> header = row.header(layout);
  if (!header)
    return Failure{ErrUnsupported, "cannot write " + label + ": " + header.failure().message};
  impl.headerBytes = header->size();
  impl.maxBytes = largestData(format, layout, impl.headerBytes, impl.growsWide);
  if (Result<void> ok = put(header->data(), header->size()); !ok) return ok;
  impl.headerWritten = std::move(*header);
  impl.sink = std::make_unique<StreamSink>(impl, put);
  impl.storedBits = linearBitsOf(resolved.encoding);
  const Encoding input =
      plan.inputEncoding.value_or(plan.inputBits == 8 ? Encoding::Pcm8 : Encoding::Pcm16);
  const unsigned wanted = plan.toBits ? *plan.toBits : plan.toEightBits ? 8u : 32u;
  impl.roundBits = std::min(wanted, isFloat(resolved.encoding) ? 32u : impl.storedBits);
  // Integers that fit are stored as they are; mixed or resampled, they carry more bits than
  // they came with and are rounded to the stored size.
  const bool reshaped = resamples(plan) || resolved.channels != plan.inputChannels;
  if (!isFloat(input) && precisionBits(input) <= impl.roundBits && !plan.dither && !reshaped)
    impl.roundBits = 32;
  if (impl.roundBits != 32 || plan.dither) impl.stored.reset();
  sizeWork(impl, std::max<std::size_t>(plan.inputChannels, resolved.channels));
  impl.samplesStart =
      static_cast<std::uint64_t>(std::max<off_t>(impl.fdStart, 0)) + impl.headerBytes;
  return {};
}

// The module's handler as the writer: the file created through it and the header it is given,
// which promises what it can hold of promised (kept to that).
Result<void> startModule(OutputStream::Impl& impl, const OutputPlan& plan, const Resolved& resolved,
                         std::uint64_t& promised) {
  const FormatDescriptor& format = *plan.format;
  const OutputTarget& target = impl.target;
  impl.maxBytes = MaxModuleData;
  // A promise the header cannot hold is kept to what it can say; the writes stop there.
  promised = std::min(promised, MaxModuleData);
  const Module& module = *loadedModule().value();
  const std::optional<std::size_t> handler = module.findHandlerByEntry(format.entryName);
  if (!handler)
    return Failure{ErrModule, std::string("the module has no ") + format.entryName + " entry"};
  FileSource source;
  switch (target.kind) {
    case OutputTarget::Kind::Path:
      source = FileSource::file(target.path);
      break;
    case OutputTarget::Kind::Memory:
      impl.memoryFile = std::make_shared<MemoryFile>();
      source = FileSource::inMemory(impl.memoryFile);
      break;
    case OutputTarget::Kind::Descriptor:
      return Failure{ErrArgument, std::string("a ") + format.label +
                                      " file is written by path or into memory (its handler goes "
                                      "back to complete the header)"};
  }
  Failure failure;
  impl.file = module.open(*handler, source, AccessMode::Create, failure);
  if (!impl.file)
    return Failure{moduleOpenCode(failure.code, ErrOpen),
                   failure.message.empty() ? "cannot create the file" : failure.message};
  const AudioHeader header =
      moduleHeader(resolved.encoding, resolved.channels, plan.sampleRate, promised);
  errno = 0;
  if (impl.file->setHeader(header) < 0)
    return Failure{ErrHandler,
                   std::string("cannot write ") + format.label + ": " +
                       handlerFailure(*impl.file, errno, "the handler refused the header")};
  return {};
}

// The change of channels (a matrix) and of rate (a resampler) the frames go through first, on
// doubles, into the file's channels.
Result<void> startStaging(OutputStream::Impl& impl, const OutputPlan& plan,
                          std::uint16_t channels) {
  impl.feedChannels = plan.inputChannels;
  if (std::optional<ChannelMix> mix = stageMix(plan, channels)) {
    impl.matrix.emplace(*mix);
    if (impl.matrix->isIdentity()) impl.matrix.reset();
  }
  if (resamples(plan)) {
    Result<std::unique_ptr<Resampler>> resampler = Resampler::create(
        plan.inputRate, plan.sampleRate, channels, plan.quality, plan.resampleThreads);
    if (!resampler) return resampler.takeFailure();
    impl.resampler = std::move(*resampler);
  }
  if (impl.matrix || impl.resampler) {
    impl.stored.reset();
    impl.staged = true;
    impl.feedChannels = channels;
    const std::size_t widest = std::max<std::size_t>(plan.inputChannels, channels);
    impl.stageFrames = std::max<std::size_t>(1, WriteChunk / (widest * sizeof(double)));
    impl.stageIn = std::make_unique_for_overwrite<double[]>(impl.stageFrames * widest);
    impl.stageMixed = std::make_unique_for_overwrite<double[]>(impl.stageFrames * channels);
    const std::size_t block =
        std::max(impl.stageFrames, impl.resampler ? impl.resampler->blockFrames() : 0);
    impl.delivered =
        std::make_unique_for_overwrite<std::uint8_t[]>(block * channels * sizeof(double));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<OutputStream>> OutputStream::create(const OutputTarget& target,
                                                           const OutputPlan& plan) {
  Resolved resolved;
  if (std::optional<LayoutProblem> problem = resolve(plan, resolved)) {
    if (problem->refusal == Refusal::NotEnabled || problem->refusal == Refusal::NoModule)
      return Failure{codeOf(problem->refusal), problem->message};
    const std::string label = plan.format ? plan.format->label : "a file";
    return Failure{codeOf(problem->refusal), "cannot write " + label + ": " + problem->message};
  }
  std::unique_ptr<OutputStream> stream(new OutputStream());
  stream->plan_ = plan;
  if (!stream->plan_.metadata.empty())
    (void)fitMetadata(stream->plan_.metadata, *plan.format,
                      stream->plan_.expectedFrames.value_or(UnknownLength));
  stream->encoding_ = resolved.encoding;
  stream->channels_ = resolved.channels;
  stream->impl_ = std::make_unique<Impl>();
  Impl& impl = *stream->impl_;
  impl.target = target;
  OutputStream* self = stream.get();
  const PutBytes put = [self](const std::uint8_t* bytes, std::size_t count) {
    return self->put(bytes, count);
  };
  const FormatDescriptor& format = *plan.format;
  const std::uint64_t frameBytes = stream->storedFrameBytes();

  // Resampled frames come in another number: the header promises what the resampler will make.
  if (plan.expectedFrames && resamples(plan))
    stream->plan_.expectedFrames =
        resampledLength(*plan.expectedFrames, plan.inputRate, plan.sampleRate);
  const std::optional<std::uint64_t> expectedFrames = stream->plan_.expectedFrames;
  std::uint64_t promised = expectedFrames ? *expectedFrames * frameBytes : 0;
  if (const codec::Codec* row = writerCodec(plan)) {
    if (Result<void> ok =
            startCodec(impl, *row, plan, resolved, expectedFrames, &stream->plan_.metadata, put);
        !ok)
      return ok.takeFailure();
  } else if (format.inModule()) {
    if (Result<void> ok = startModule(impl, plan, resolved, promised); !ok) return ok.takeFailure();
  } else {
    return Failure{ErrUnsupported, std::string("no writer of ") + format.label + " files"};
  }
  impl.promisedBytes = promised;

  if (plan.flushFollows && target.kind == OutputTarget::Kind::Path)
    impl.writeBackFd.reset(::open(target.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!impl.codec) impl.samplesStart = samplesOffset(target, format.inModule(), impl.fdStart, 0);
  impl.writeBackFrom = impl.samplesStart;
  impl.placeInPage =
      bufferPlaceInPage(static_cast<std::size_t>(impl.samplesStart % Page), plan.inputOffset);
  stream->allocateBuffer(std::max<std::size_t>(plan.inputChannels, stream->channels_) * 2);

  if (Result<void> ok = startStaging(impl, plan, stream->channels_); !ok) return ok.takeFailure();
  return stream;
}

std::uint32_t OutputStream::storedFrameBytes() const {
  return std::uint32_t{channels_} * (encoding_ == Encoding::Pcm16 ? 2u : 1u);
}

Result<void> OutputStream::put(const std::uint8_t* bytes, std::size_t count) {
  Impl& impl = *impl_;
  if (impl.fd >= 0) {
    if (!writeAll(impl.fd, bytes, count)) return Failure{ErrIo, systemMessage(errno)};
  } else {
    impl.memory.insert(impl.memory.end(), bytes, bytes + count);
  }
  return {};
}

Result<void> OutputStream::setInputChannels(std::uint16_t channels) {
  if (channels == 0) return Failure{ErrArgument, "no channels"};
  if (framesWritten_ > 0)
    return Failure{ErrArgument, "the input's channels are set before the first write"};
  if (channels == plan_.inputChannels) return {};
  if (impl_->staged)
    return Failure{ErrUnsupported,
                   "the input's channels are fixed where the frames are resampled or "
                   "mixed by a matrix"};
  if (channels != channels_ && channels_ != 1)
    return Failure{ErrUnsupported, "frames of " + std::to_string(channels) +
                                       " channels are mixed into a mono file only (the file has " +
                                       std::to_string(channels_) + ")"};
  plan_.inputChannels = channels;
  impl_->feedChannels = channels;
  plan_.toMono = channels != channels_;
  allocateBuffer(std::max<std::size_t>(channels, channels_) * 2);
  if (impl_->encoder) sizeWork(*impl_, std::max<std::size_t>(channels, channels_));
  return {};
}

std::span<std::uint8_t> OutputStream::buffer() {
  return {impl_->bufferStart, bufferBytes_};
}

Result<void> OutputStream::emit(std::uint8_t* bytes, std::size_t count, unsigned bits) {
  Impl& impl = *impl_;
  if (finished_) return Failure{ErrMode, "the file is finished"};
  if (bits != 8 && bits != 16) return Failure{ErrArgument, "samples of 8 or 16 bits are written"};
  if (impl.feedChannels != channels_) mixToMono(bytes, count, impl.feedChannels, bits);
  const std::size_t samples = count * channels_;
  switch (encoding_) {
    case Encoding::Pcm8:
      if (bits == 16) reduceTo8Bits(bytes, samples);
      break;
    case Encoding::Pcm16:
      if (bits == 8) widenTo16Bits(bytes, samples);
      break;
    case Encoding::MuLaw:
      // A reduction to 8 bits comes first: the codes are then those of the reduced samples.
      if (bits == 16 && !plan_.toEightBits) {
        compressToMuLaw16(bytes, samples);
      } else {
        if (bits == 16) reduceTo8Bits(bytes, samples);
        compressToMuLaw8(bytes, samples);
      }
      break;
    default:
      return Failure{ErrUnsupported, std::string(encodingName(encoding_)) + " is not written yet"};
  }
  const std::size_t stored = count * storedFrameBytes();
  if (impl.maxBytes != UnknownLength && impl.bytesWritten + stored > impl.maxBytes)
    return Failure{ErrUnsupported, "too long for the format (at most " +
                                       std::string(impl.maxBytes == MaxModuleData ? "2" : "4") +
                                       " GiB of samples)"};
  if (impl.file) {
    std::size_t done = 0;
    while (done < stored) {
      const auto step =
          static_cast<std::int32_t>(std::min<std::size_t>(stored - done, std::size_t{1} << 30));
      errno = 0;
      const std::int32_t written = impl.file->write(bytes + done, step);
      if (written != step)
        return Failure{
            ErrIo, handlerFailure(*impl.file, errno, "the handler could not write the samples")};
      done += static_cast<std::size_t>(step);
    }
  } else if (Result<void> ok = put(bytes, stored); !ok) {
    return ok;
  }
  impl.bytesWritten += stored;
  framesWritten_ += count;
  startWriteBack();
  return {};
}

void OutputStream::startWriteBack() {
#if defined(SYNC_FILE_RANGE_WRITE)
  Impl& impl = *impl_;
  if (!impl.writeBackFd.valid()) return;
  // Everything written so far, in one request: the disk works while the next chunk is converted.
  // Only a start: a failure here shows in the flush that follows.
  const std::uint64_t end = impl.samplesStart + impl.bytesWritten;
  (void)::sync_file_range(impl.writeBackFd.get(), static_cast<off64_t>(impl.writeBackFrom),
                          static_cast<off64_t>(end - impl.writeBackFrom), SYNC_FILE_RANGE_WRITE);
  impl.writeBackFrom = end;
#endif
}

std::size_t OutputStream::inputSampleBytes(InputType type) {
  switch (type) {
    case InputType::Host8:
      return 1;
    case InputType::Host16:
    case InputType::Short:
      return 2;
    case InputType::Double:
      return 8;
    default:
      return 4;
  }
}

Result<void> OutputStream::feed(const void* frames, std::size_t count, InputType type) {
  if (count == 0) return {};
  if (!frames) return Failure{ErrArgument, "no frames"};
  if (finished_) return Failure{ErrMode, "the file is finished"};
  Impl& impl = *impl_;
  const std::size_t inChannels = impl.feedChannels;
  const std::size_t inSize = inputSampleBytes(type);
  const codec::SampleType encoderType = impl.encoder->type();
  const auto* in = static_cast<const std::uint8_t*>(frames);
  while (count > 0) {
    const std::size_t step = std::min(count, impl.workFrames);
    const std::size_t samples = step * inChannels;
    if (encoderType == codec::SampleType::Int32) {
      auto* work = reinterpret_cast<std::int32_t*>(impl.work.get());
      switch (type) {
        case InputType::Host8:
          hostToInt(in, work, samples, 8);
          break;
        case InputType::Host16:
          hostToInt(in, work, samples, 16);
          break;
        case InputType::Short:
          shortToInt(reinterpret_cast<const std::int16_t*>(in), work, samples);
          break;
        case InputType::Int:
          std::memcpy(work, in, samples * 4);
          break;
        case InputType::Float: {
          auto* wide = reinterpret_cast<double*>(impl.work.get());
          std::memcpy(impl.work.get(), in, samples * 4);
          floatToDouble(reinterpret_cast<const float*>(impl.work.get()), wide, samples);
          floatToIntOfBits(wide, work, samples, impl.storedBits);
          break;
        }
        case InputType::Double: {
          std::memcpy(impl.work.get(), in, samples * 8);
          floatToIntOfBits(reinterpret_cast<const double*>(impl.work.get()), work, samples,
                           impl.storedBits);
          break;
        }
      }
      if (inChannels != channels_) mixIntToMono(work, step, static_cast<unsigned>(inChannels));
      if (impl.roundBits < 32)
        roundToBits(work, step * channels_, impl.roundBits, plan_.dither, impl.ditherState);
    } else {
      auto* wide = reinterpret_cast<double*>(impl.work.get());
      auto* asInt = reinterpret_cast<std::int32_t*>(impl.work.get());
      switch (type) {
        case InputType::Host8:
        case InputType::Host16: {
          // Staged past the integers they become.
          std::memcpy(impl.work.get() + samples * 4, in, samples * inSize);
          hostToInt(impl.work.get() + samples * 4, asInt, samples,
                    type == InputType::Host8 ? 8 : 16);
          intToDouble(asInt, wide, samples);
          break;
        }
        case InputType::Short:
          shortToInt(reinterpret_cast<const std::int16_t*>(in), asInt, samples);
          intToDouble(asInt, wide, samples);
          break;
        case InputType::Int:
          std::memcpy(asInt, in, samples * 4);
          intToDouble(asInt, wide, samples);
          break;
        case InputType::Float:
          std::memcpy(impl.work.get(), in, samples * 4);
          floatToDouble(reinterpret_cast<const float*>(impl.work.get()), wide, samples);
          break;
        case InputType::Double:
          std::memcpy(wide, in, samples * 8);
          break;
      }
      if (inChannels != channels_) mixDoubleToMono(wide, step, static_cast<unsigned>(inChannels));
      if (encoderType == codec::SampleType::Float32)
        doubleToFloat(wide, reinterpret_cast<float*>(impl.work.get()), step * channels_);
    }
    if (Result<void> ok = impl.encoder->encode(impl.work.get(), step, *impl.sink); !ok) return ok;
    framesWritten_ += step;
    in += samples * inSize;
    count -= step;
  }
  startWriteBack();
  return {};
}

Result<void> OutputStream::writeShort(const std::int16_t* frames, std::size_t count) {
  if (impl_->staged) return stage(frames, count, InputType::Short);
  if (impl_->encoder) return feed(frames, count, InputType::Short);
  return write(frames, count, 16);
}

namespace {

// Frames written in steps through a narrower type, converted into room that is written before it
// is read: the module's writer takes the host's form.
template <typename To, typename From, typename Convert, typename Write>
Result<void> inNarrowerSteps(const From* frames, std::size_t count, std::size_t channels,
                             Convert convert, Write write) {
  const std::size_t block =
      std::clamp<std::size_t>(WorkBytes / (channels * sizeof(To)), 1, WorkFrames);
  const auto room = std::make_unique_for_overwrite<To[]>(std::min(count, block) * channels);
  while (count > 0) {
    const std::size_t step = std::min(count, block);
    convert(frames, room.get(), step * channels);
    if (Result<void> ok = write(room.get(), step); !ok) return ok;
    frames += step * channels;
    count -= step;
  }
  return {};
}

}  // namespace

Result<void> OutputStream::writeInt(const std::int32_t* frames, std::size_t count) {
  if (impl_->staged) return stage(frames, count, InputType::Int);
  if (impl_->encoder) return feed(frames, count, InputType::Int);
  // The top 16 bits.
  return inNarrowerSteps<std::int16_t>(
      frames, count, plan_.inputChannels, intToShort,
      [this](const std::int16_t* shorts, std::size_t n) { return write(shorts, n, 16); });
}

Result<void> OutputStream::writeFloat(const float* frames, std::size_t count) {
  if (impl_->staged) return stage(frames, count, InputType::Float);
  if (impl_->encoder) return feed(frames, count, InputType::Float);
  return inNarrowerSteps<std::int16_t>(
      frames, count, plan_.inputChannels,
      [](const float* in, std::int16_t* out, std::size_t n) {
        floatToHost(in, reinterpret_cast<std::uint8_t*>(out), n, 16);
      },
      [this](const std::int16_t* shorts, std::size_t n) { return write(shorts, n, 16); });
}

Result<void> OutputStream::writeDouble(const double* frames, std::size_t count) {
  if (impl_->staged) return stage(frames, count, InputType::Double);
  if (impl_->encoder) return feed(frames, count, InputType::Double);
  return inNarrowerSteps<float>(
      frames, count, plan_.inputChannels, doubleToFloat,
      [this](const float* floats, std::size_t n) { return writeFloat(floats, n); });
}

Result<void> OutputStream::write(const void* frames, std::size_t count, unsigned bits) {
  if (impl_->staged) {
    if (bits != 8 && bits != 16) return Failure{ErrArgument, "samples of 8 or 16 bits are written"};
    return stage(frames, count, bits == 8 ? InputType::Host8 : InputType::Host16);
  }
  return writeHost(frames, count, bits);
}

Result<void> OutputStream::writeHost(const void* frames, std::size_t count, unsigned bits) {
  if (count == 0) return {};
  if (!frames) return Failure{ErrArgument, "no frames"};
  Impl& impl = *impl_;
  if (impl.encoder) return feed(frames, count, bits == 8 ? InputType::Host8 : InputType::Host16);
  const auto* in = static_cast<const std::uint8_t*>(frames);
  const std::size_t inFrame = std::size_t{impl.feedChannels} * (bits / 8u);
  while (count > 0) {
    const std::size_t step = std::min(count, bufferFrames_);
    std::memcpy(impl.bufferStart, in, step * inFrame);
    if (Result<void> ok = emit(impl.bufferStart, step, bits); !ok) return ok;
    in += step * inFrame;
    count -= step;
  }
  return {};
}

namespace {

// x rounded to a whole number with ties to even, as the default rounding mode rounds: adding and
// taking away 2^52 + 2^51 leaves no bits below the units (for |x| < 2^51), in two additions that
// vectorise where a call of nearbyint would not.
inline double roundedToEven(double x) {
  constexpr double Shift = 6755399441055744.0;
  return (x + Shift) - Shift;
}

// Doubles of full scale 1 to 32-bit integers holding bits (8 to 32) at their top, clipped and
// rounded to nearest with ties to even: what the encoder stores, with nothing left to round.
void doubleToIntOfBits(const double* in, std::int32_t* out, std::size_t count, unsigned bits) {
  const double scale = static_cast<double>(std::int64_t{1} << (bits - 1));
  const unsigned shift = 32 - bits;
  for (std::size_t i = 0; i < count; ++i) {
    const double x =
        in[i] != in[i] ? 0.0 : std::clamp(roundedToEven(in[i] * scale), -scale, scale - 1);
    out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(x))
                                       << shift);
  }
}

// Doubles of full scale 1 to the host's form of bits (8: unsigned, 16: signed little-endian),
// clipped, rounded to nearest with ties to even as lrint rounds. out may be in's bytes.
void doubleToHost(const double* in, std::uint8_t* out, std::size_t count, unsigned bits) {
  const double scale = bits == 16 ? 32768.0 : 128.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double x =
        in[i] != in[i] ? 0.0 : std::clamp(roundedToEven(in[i] * scale), -scale, scale - 1);
    const auto v = static_cast<int>(x);
    if (bits == 16) {
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      out[2 * i] = static_cast<std::uint8_t>(u);
      out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    } else {
      out[i] = static_cast<std::uint8_t>(v + 128);
    }
  }
}

}  // namespace

Result<void> OutputStream::stage(const void* frames, std::size_t count, InputType type) {
  if (count == 0) return {};
  if (!frames) return Failure{ErrArgument, "no frames"};
  if (finished_) return Failure{ErrMode, "the file is finished"};
  Impl& impl = *impl_;
  const std::size_t inChannels = plan_.inputChannels;
  const std::size_t inSize = inputSampleBytes(type);
  const auto* in = static_cast<const std::uint8_t*>(frames);
  double* wide = impl.stageIn.get();
  auto* asInt = reinterpret_cast<std::int32_t*>(wide);
  const ResampledSink sink = [this](const double* made, std::size_t n) { return deliver(made, n); };
  while (count > 0) {
    const std::size_t step = std::min(count, impl.stageFrames);
    const std::size_t samples = step * inChannels;
    switch (type) {
      case InputType::Host8:
      case InputType::Host16:
        hostToInt(in, asInt, samples, type == InputType::Host8 ? 8 : 16);
        intToDouble(asInt, wide, samples);
        break;
      case InputType::Short:
        shortToInt(reinterpret_cast<const std::int16_t*>(in), asInt, samples);
        intToDouble(asInt, wide, samples);
        break;
      case InputType::Int:
        intToDouble(reinterpret_cast<const std::int32_t*>(in), wide, samples);
        break;
      case InputType::Float:
        std::memcpy(wide, in, samples * 4);
        floatToDouble(reinterpret_cast<const float*>(wide), wide, samples);
        break;
      case InputType::Double:
        std::memcpy(wide, in, samples * 8);
        break;
    }
    const double* shaped = wide;
    if (impl.matrix) {
      impl.matrix->apply(wide, impl.stageMixed.get(), step);
      shaped = impl.stageMixed.get();
    }
    Result<void> ok =
        impl.resampler ? impl.resampler->push(shaped, step, sink) : deliver(shaped, step);
    if (!ok) return ok;
    in += samples * inSize;
    count -= step;
  }
  return {};
}

Result<void> OutputStream::deliver(const double* frames, std::size_t count) {
  Impl& impl = *impl_;
  const std::size_t samples = count * channels_;
  if (impl.encoder) {
    if (impl.encoder->type() != codec::SampleType::Int32)
      return feed(frames, count, InputType::Double);
    if (finished_) return Failure{ErrMode, "the file is finished"};
    // Rounded once, straight to the stored size; dither, where asked, is added at full scale and
    // rounded by the writer's own reduction.
    auto* ints = reinterpret_cast<std::int32_t*>(impl.delivered.get());
    const bool dither = plan_.dither && impl.roundBits < 32;
    doubleToIntOfBits(frames, ints, samples, dither ? 32 : impl.roundBits);
    if (dither) roundToBits(ints, samples, impl.roundBits, true, impl.ditherState);
    for (std::size_t done = 0; done < count;) {
      const std::size_t step = std::min(count - done, impl.workFrames);
      if (Result<void> ok = impl.encoder->encode(ints + done * channels_, step, *impl.sink); !ok)
        return ok;
      framesWritten_ += step;
      done += step;
    }
    startWriteBack();
    return {};
  }
  // The module's writer and the library's own take the host's form, rounded to nearest.
  const unsigned bits = encoding_ == Encoding::Pcm8 ? 8 : 16;
  doubleToHost(frames, impl.delivered.get(), samples, bits);
  return writeHost(impl.delivered.get(), count, bits);
}

Result<void> OutputStream::commit(std::size_t count, unsigned bits) {
  if (count > bufferFrames_) return Failure{ErrArgument, "more frames than the buffer holds"};
  if (impl_->staged)
    return stage(impl_->bufferStart, count, bits == 8 ? InputType::Host8 : InputType::Host16);
  if (impl_->encoder)
    return feed(impl_->bufferStart, count, bits == 8 ? InputType::Host8 : InputType::Host16);
  return emit(impl_->bufferStart, count, bits);
}

std::optional<codec::Form> OutputStream::storedForm() const {
  if (impl_->feedChannels != channels_) return std::nullopt;
  return impl_->stored;
}

std::uint64_t OutputStream::dataOffset() const {
  return impl_->samplesStart;
}

std::size_t OutputStream::storedBufferFrames() const {
  const std::optional<codec::Form> form = storedForm();
  if (!form || channels_ == 0) return 0;
  return bufferBytes_ / (codec::formBytes(*form) * channels_);
}

Result<void> OutputStream::commitStored(std::size_t count) {
  if (finished_) return Failure{ErrMode, "the file is finished"};
  if (count > storedBufferFrames())
    return Failure{ErrArgument, "more frames than the buffer holds"};
  if (count == 0) return {};
  Impl& impl = *impl_;
  const std::size_t bytes = count * codec::formBytes(*impl.stored) * channels_;
  if (Result<void> ok = impl.sink->write(impl.bufferStart, bytes); !ok) return ok;
  framesWritten_ += count;
  startWriteBack();
  return {};
}

Result<void> OutputStream::finish() {
  Impl& impl = *impl_;
  if (finished_) return {};
  // What the resampler's filter still holds comes out before the file is completed.
  if (impl.resampler) {
    if (Result<void> ok = impl.resampler->flush(
            [this](const double* made, std::size_t n) { return deliver(made, n); });
        !ok)
      return ok;
  }
  finished_ = true;
  const FormatDescriptor& format = *plan_.format;
  if (impl.encoder) {
    if (Result<void> ok = impl.encoder->finish(*impl.sink); !ok) return ok;
    codec::WriteLayout& layout = impl.layout;
    const bool promisedRight = layout.frames == framesWritten_;
    layout.frames = framesWritten_;
    layout.dataBytes = impl.bytesWritten;
    if (impl.codec->trailer) {
      const std::vector<std::uint8_t> trailer = impl.codec->trailer(layout);
      if (Result<void> ok = put(trailer.data(), trailer.size()); !ok) return ok;
      impl.trailerBytes = trailer.size();
    }
    // The header says what the file holds now; it was written with what was promised.
    Result<std::vector<std::uint8_t>> header = impl.codec->header(layout);
    // Its one refusal that the header first written did not meet is its size: a WAV that grew
    // past 4 GiB becomes RF64, its ds64 chunk in front of what follows.
    if (!header && impl.growsWide) {
      layout.roomForWide = true;
      header = impl.codec->header(layout);
      if (header)
        if (Result<void> ok = makeRoomForHeader(impl, header->size()); !ok) return ok;
    }
    if (!header) return Failure{ErrUnsupported, header.failure().message};
    if (header->size() != impl.headerBytes)
      return Failure{ErrHandler, "the header changed its size"};
    if (impl.fd < 0) {
      // A raw file has no header: nothing to copy (and no pointer to copy from).
      if (!header->empty()) std::memcpy(impl.memory.data(), header->data(), header->size());
    } else if (impl.seekable) {
      if (::pwrite(impl.fd, header->data(), header->size(), impl.fdStart) !=
          static_cast<ssize_t>(header->size()))
        return Failure{ErrIo, systemMessage(errno)};
    } else if (!promisedRight && !layout.lengthUnknown) {
      return Failure{ErrIo, std::string("the ") + format.label + " header said " +
                                std::to_string(plan_.expectedFrames.value_or(0)) + " frames but " +
                                std::to_string(framesWritten_) +
                                " came, and the output cannot go back to say so"};
    }
    if (Result<void> closed = impl.ownedFd.close(); !closed)
      return Failure{ErrIo, closed.failure().message};
    if (impl.target.kind == OutputTarget::Kind::Memory) impl.result = std::move(impl.memory);
    return {};
  }
  if (impl.file) {
    if (impl.bytesWritten != impl.promisedBytes) {
      // The header is written again with the length the file now holds.
      const AudioHeader header =
          moduleHeader(encoding_, channels_, plan_.sampleRate, impl.bytesWritten);
      errno = 0;
      if (impl.file->setHeader(header) < 0)
        return Failure{ErrHandler,
                       std::string("cannot write ") + format.label + ": " +
                           handlerFailure(*impl.file, errno, "the handler refused the header")};
    }
    // The last bytes may reach the file only now.
    errno = 0;
    if (impl.file->close() != 0)
      return Failure{ErrIo, "closing failed: " +
                                handlerFailure(*impl.file, errno, "the handler reported an error")};
    if (impl.memoryFile) impl.result = impl.memoryFile->bytes();
    impl.file.reset();
    return {};
  }
  return Failure{ErrHandler, "no writer of the file"};
}

const Metadata& OutputStream::metadata() const {
  return plan_.metadata;
}

Result<void> OutputStream::setMetadata(const Metadata& metadata) {
  Impl& impl = *impl_;
  if (finished_) return Failure{ErrMode, "the file is finished"};
  Metadata fitted = metadata;
  const std::string label = plan_.format->label;
  if (!impl.codec) {
    if (metadata.empty()) return {};
    return Failure{ErrUnsupported, "the module's " + label + " writer keeps no metadata"};
  }
  if (std::string left = fitMetadata(fitted, *plan_.format, UnknownLength); !left.empty())
    return Failure{ErrUnsupported, left};
  const Metadata before = std::move(plan_.metadata);
  plan_.metadata = std::move(fitted);
  // The header as it would be now: where it differs from what was put, it is put again, which a
  // file can take before its first sample byte and a stream that cannot go back never.
  Result<std::vector<std::uint8_t>> header = impl.codec->header(impl.layout);
  if (!header) {
    plan_.metadata = before;
    return Failure{ErrUnsupported, header.failure().message};
  }
  if (*header == impl.headerWritten) return {};
  const bool canGoBack = impl.target.kind == OutputTarget::Kind::Memory || impl.seekable;
  if (!canGoBack || (header->size() != impl.headerBytes && impl.bytesWritten > 0)) {
    plan_.metadata = before;
    return Failure{ErrMode, canGoBack ? label +
                                            " keeps this metadata before the samples: it is "
                                            "set before the first frame is written"
                                      : "the output cannot go back: metadata is set when it is "
                                        "created"};
  }
  if (header->size() != impl.headerBytes) {
    if (impl.fd < 0) {
      impl.memory.assign(header->begin(), header->end());
    } else if (::ftruncate(impl.fd, impl.fdStart) != 0 ||
               ::pwrite(impl.fd, header->data(), header->size(), impl.fdStart) !=
                   static_cast<ssize_t>(header->size()) ||
               ::lseek(impl.fd, impl.fdStart + static_cast<off_t>(header->size()), SEEK_SET) < 0) {
      return Failure{ErrIo, systemMessage(errno)};
    }
    impl.headerBytes = header->size();
    impl.maxBytes = largestData(*plan_.format, impl.layout, impl.headerBytes, impl.growsWide);
    impl.samplesStart =
        static_cast<std::uint64_t>(std::max<off_t>(impl.fdStart, 0)) + impl.headerBytes;
    impl.writeBackFrom = impl.samplesStart;
  }
  impl.headerWritten = std::move(*header);
  return {};
}

std::vector<std::uint8_t> OutputStream::takeBytes() {
  return std::move(impl_->result);
}

}  // namespace audioprocs::app

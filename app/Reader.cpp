// Opening a file by its content and reading its frames: the module's formats through the handlers
// that recognise them, WAV and raw samples by the library itself. A stream is first held whole (in
// memory when small, in an unnamed temporary file when not), since the handlers read a file more
// than once and seek in it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

#include "app/ByteSource.h"
#include "app/Diagnosis.h"
#include "app/Failures.h"
#include "app/Replacement.h"
#include "app/Samples.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"
#include "audioprocs/FormatTags.h"
#include "audioprocs/HostErrors.h"
#include "formats/Codecs.h"
#include "formats/SampleForms.h"
#include "formats/au/G72x.h"
#include "formats/raw/RawCodec.h"

namespace audioprocs::app {

namespace {

// A stream up to this size is held in memory; a longer one goes to a temporary file.
constexpr std::size_t SmallStream = std::size_t{4} << 20;
constexpr std::size_t StreamChunk = std::size_t{1} << 20;
// Positions in the handlers' files are signed 32-bit numbers.
constexpr std::uint64_t MaxHandlerFile = std::numeric_limits<std::int32_t>::max();
// A stream read to its end before it is decoded is held up to the largest file a header of these
// formats can declare: 4 GiB of samples (their 32-bit size fields) and a MiB of header. The
// Python package holds file-like objects to the same limit, in the same words.
constexpr std::uint64_t MaxHeldStream = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 20);
// The handler's seek origin that counts from the start of the underlying file; it clamps the
// target to the end of the sample data and answers from the first sample byte.
constexpr std::int32_t SeekFromFileStart = 3;
// One message to a handler moves at most this many bytes.
constexpr std::size_t MaxHandlerRead = std::size_t{1} << 30;
// The first bytes of a file read at once to identify and describe it: every header of a small
// file, and the header of a large one unless chunks before its samples' description fill them.
constexpr std::size_t HeadBytes = DiagnosisHeadSize;

// What a source turned into: a file that can be opened by path (a regular file, or a spooled
// stream through its descriptor's name), bytes in memory, or a stream read as it comes.
struct Material {
  std::string path;                 // a file to open by name
  UniqueFd fd;                      // the spool file or the opened stream, owned
  int streamFd = -1;                // a stream read as it comes (owned in fd, or borrowed)
  std::vector<std::uint8_t> bytes;  // held in memory
  bool inMemory = false;
  std::uint64_t size = 0;     // of a file or of the bytes
  std::string extensionName;  // whose extension may break a tie between handlers
};

Failure systemFailure(ErrorCode code, int error) {
  return Failure{code, systemMessage(error)};
}

// An unnamed file in the temporary directory, gone when its descriptor closes.
Result<UniqueFd> makeSpoolFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir && *dir ? dir : "/tmp";
#ifdef O_TMPFILE
  int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
#endif
  std::string name = base + "/audioprocs-spool-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return Failure{ErrMemory,
                   "cannot make a temporary file in " + base + ": " + systemMessage(errno)};
  ::unlink(name.c_str());
  return UniqueFd(fd);
}

// The refusal of a stream longer than the library holds.
Failure streamTooLong() {
  return Failure{ErrUnsupported,
                 "the stream is longer than the 4 GiB held of a stream (the most a header of these "
                 "formats declares): read it from a file"};
}

// Reads a stream to its end: into memory when small, else into a spool file. A stream that must
// be a file of some format, and whose first MiB no format recognises (name's extension breaking
// ties), is refused before it is read on: it cannot become audio further on. A stream that says
// how long it is (remaining) and is longer than is held is refused before it is read.
Result<Material> holdStream(const PullBytes& pull, bool mustBeKnown, std::string_view name,
                            std::optional<std::uint64_t> remaining = std::nullopt) {
  if (remaining && *remaining > MaxHeldStream) return streamTooLong();
  Material material;
  std::vector<std::uint8_t>& bytes = material.bytes;
  while (bytes.size() <= SmallStream) {
    const std::size_t at = bytes.size();
    bytes.resize(at + StreamChunk);
    const long got = pull(bytes.data() + at, StreamChunk);
    if (got < 0) return systemFailure(ErrIo, errno);
    bytes.resize(at + static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < StreamChunk) {
      material.inMemory = true;
      material.size = bytes.size();
      return material;
    }
    if (at == 0 && mustBeKnown &&
        !codec::codecByContent(std::span<const std::uint8_t>(bytes).first(HeadBytes), name, false))
      return Failure{ErrUnrecognised,
                     "no format recognises the stream's first bytes (it is not read to its end)"};
  }
  Result<UniqueFd> spool = makeSpoolFile();
  if (!spool) return spool.takeFailure();
  std::uint64_t total = 0;
  for (;;) {
    if (!bytes.empty()) {
      total += bytes.size();
      if (total > MaxHeldStream) return streamTooLong();
      if (!writeAll(spool->get(), bytes.data(), bytes.size()))
        return Failure{ErrMemory, "cannot spool the stream: " + systemMessage(errno)};
    }
    bytes.resize(StreamChunk);
    const long got = pull(bytes.data(), StreamChunk);
    if (got < 0) return systemFailure(ErrIo, errno);
    bytes.resize(static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  material.bytes = {};
  material.size = total;
  material.path = "/proc/self/fd/" + std::to_string(spool->get());
  material.fd = std::move(*spool);
  return material;
}

// A descriptor's bytes pulled as a stream's.
PullBytes pullFrom(int fd) {
  return [fd](std::uint8_t* buffer, std::size_t count) { return readUpTo(fd, buffer, count); };
}

// A FIFO opened without waiting in open() for a writer: waits for its first bytes (or its end)
// as a read of standard input would.
void awaitFirstBytes(int fd) {
  pollfd wait{fd, POLLIN, 0};
  while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
}

// Reads block again once the type is known.
Result<void> readsBlock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    return systemFailure(ErrOpen, errno);
  return {};
}

bool streamReadAsItComes(const OpenOptions& options) {
  return options.sequential && (options.kind == InputKind::Wav || options.kind == InputKind::Raw);
}

Result<Material> materialFor(InputSource& source, const OpenOptions& options) {
  Material material;
  switch (source.kind) {
    case InputSource::Kind::Memory:
      material.bytes = std::move(source.bytes);
      material.inMemory = true;
      material.size = material.bytes.size();
      return material;
    case InputSource::Kind::Descriptor: {
      if (source.fd < 0) return Failure{ErrArgument, "no descriptor"};
      struct stat st {};
      if (::fstat(source.fd, &st) != 0) return systemFailure(ErrOpen, errno);
      if (S_ISDIR(st.st_mode)) return Failure{ErrOpen, "is a directory"};
      if (S_ISREG(st.st_mode) && ::lseek(source.fd, 0, SEEK_CUR) == 0) {
        // A regular file at its start is opened whole by its name in /proc, as its path would
        // be; one read part-way is taken from where it stands, like a stream.
        material.path = "/proc/self/fd/" + std::to_string(source.fd);
        material.size = static_cast<std::uint64_t>(st.st_size);
        return material;
      }
      if (streamReadAsItComes(options)) {
        material.streamFd = source.fd;
        return material;
      }
      return holdStream(pullFrom(source.fd), options.kind == InputKind::Any, {});
    }
    case InputSource::Kind::Pulled:
      if (!source.pull) return Failure{ErrArgument, "no function to read the bytes from"};
      return holdStream(source.pull, options.kind == InputKind::Any, {}, source.remaining);
    case InputSource::Kind::Path:
      break;
  }
  // Opened without waiting (a FIFO with no writer yet must not block in open()) and looked at
  // through the descriptor: the path is looked up once, and a small file costs an open, a look,
  // one read and a close.
  UniqueFd fd(::open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid()) {
    const int why = errno;
    // A directory that may not be read is still said to be a directory.
    if (::stat(source.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Failure{ErrOpen, "is a directory"};
    return systemFailure(ErrOpen, why);
  }
  if (::fstat(fd.get(), &st) != 0) return systemFailure(ErrOpen, errno);
  if (S_ISDIR(st.st_mode)) return Failure{ErrOpen, "is a directory"};
  if (S_ISREG(st.st_mode)) {
    material.path = source.path;
    material.size = static_cast<std::uint64_t>(st.st_size);
    material.extensionName = source.path;
    material.fd = std::move(fd);
    return material;
  }
  if (S_ISFIFO(st.st_mode)) awaitFirstBytes(fd.get());
  if (Result<void> blocking = readsBlock(fd.get()); !blocking) return blocking.takeFailure();
  if (streamReadAsItComes(options)) {
    material.streamFd = fd.get();
    material.fd = std::move(fd);
    return material;
  }
  Result<Material> held =
      holdStream(pullFrom(fd.get()), options.kind == InputKind::Any, source.path);
  if (held) held->extensionName = source.path;
  return held;
}

// The first bytes of a file held by path or in memory.
std::vector<std::uint8_t> headOf(const Material& material, std::size_t count) {
  if (material.inMemory)
    return {material.bytes.begin(), material.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 count, material.bytes.size()))};
  // Read into room that is not cleared first; count is at most the file's size, so one read
  // that fills it is the end.
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(count);
  UniqueFd opened;
  int fd = material.fd.get();
  if (fd < 0) {
    opened.reset(::open(material.path.c_str(), O_RDONLY | O_CLOEXEC));
    fd = opened.get();
  }
  std::size_t got = 0;
  while (fd >= 0 && got < count) {
    const ssize_t n = ::pread(fd, room.get() + got, count - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {room.get(), room.get() + got};
}

// The module's format names in alphabetical order, as a person reads a list.
std::string moduleFormatList() {
  std::vector<std::string_view> names;
  for (const FormatDescriptor& format : moduleFormats()) names.emplace_back(format.name);
  std::sort(names.begin(), names.end());
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// Says which module format a file starts like, to tell a refused header from a file of no known
// kind. It describes only: whether a file is read is the handlers' decision.
const FormatDescriptor* lookalike(const std::vector<std::uint8_t>& head) {
  for (const FormatDescriptor& format : moduleFormats())
    if (format.codec && format.codec->startsLike && format.codec->startsLike(head)) return &format;
  return nullptr;
}

// The encoding a module file stores. Only 8-bit samples can be companded; the family's codec row
// says whether its header names mu-law.
Encoding storedEncoding(const FormatDescriptor& format, const AudioHeader& header,
                        const std::vector<std::uint8_t>& head) {
  if (header.bitsPerSample == 16) return Encoding::Pcm16;
  if (format.codec && format.codec->storesMuLaw && format.codec->storesMuLaw(head))
    return Encoding::MuLaw;
  return Encoding::Pcm8;
}

// The bytes of a stored block (a frame, a packet, or the frames that fill whole bytes) and the
// frames it holds.
struct StoredBlock {
  std::uint64_t bytes = 0;
  std::uint64_t frames = 1;
};

StoredBlock storedBlockOf(const codec::SampleLayout& samples) {
  const std::uint64_t channels = samples.channels;
  if (samples.blockAlign && samples.blockFrames) return {samples.blockAlign, samples.blockFrames};
  if (samples.blockBytes && samples.blockFrames && !samples.planar)
    return {samples.blockBytes * channels, samples.blockFrames};
  if (const std::uint32_t bytes = codec::sampleBytesOf(samples); bytes)
    return {bytes * channels, 1};
  // Codes smaller than a byte: the frames whose codes end on a byte boundary.
  unsigned bits = samples.fibonacci ? 4 : 0;
  if (codec::g72x::Rate rate{}; codec::g72x::rateOf(samples.encoding, rate))
    bits = codec::g72x::codeBits(rate);
  if (bits == 0 || channels == 0) return {};
  const std::uint64_t frameBits = bits * channels;
  const std::uint64_t frames = 8 / std::gcd<std::uint64_t>(frameBits, 8);
  return {frameBits * frames / 8, frames};
}

void setStoredRate(StreamInfo& info, StoredBlock block) {
  info.storedBlockAlign = block.bytes;
  info.storedBytesPerSecond =
      block.frames == 0
          ? 0
          : (std::uint64_t{info.sampleRate} * block.bytes + block.frames / 2) / block.frames;
}

AudioHeader recordFor(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      std::uint64_t declared) {
  AudioHeader header{};
  header.headerLength = static_cast<std::uint32_t>(AudioHeaderSize);
  header.mediaType = MediaTypeAudio;
  header.formatTag = FormatPcm;
  header.channels = channels;
  header.samplesPerSec = rate;
  header.blockAlign = static_cast<std::uint16_t>(channels * (bits / 8u));
  header.bitsPerSample = bits;
  header.avgBytesPerSec = rate * header.blockAlign;
  header.dataLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, 0xFFFFFFFFu));
  return header;
}

// The sample data of a file as a codec's decoder reads it: the bytes from the first sample byte
// to the end of the data, and no further.
class BoundedData final : public codec::DataIn {
 public:
  BoundedData(ByteSource& source, std::uint64_t start, std::uint64_t length)
      : source_(source), start_(start), length_(length) {}

  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, length_ == UnknownLength ? count : length_ - at_));
    Result<std::size_t> got = source_.read(into, want);
    if (!got) return got.takeFailure();
    at_ += *got;
    return *got;
  }
  bool seekTo(std::uint64_t byte) override {
    if (length_ != UnknownLength && byte > length_) return false;
    if (!source_.seekTo(start_ + byte)) return false;
    at_ = byte;
    return true;
  }

 private:
  ByteSource& source_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t at_ = 0;
};

// Bytes a frame takes in the host's form, in more bits than the header's 16-bit block align: a
// frame of 32768 or more 16-bit channels is longer than that field can say.
std::size_t hostFrameBytes(const StreamInfo& info) {
  return std::size_t{info.channels} * (info.bitsPerSample / 8u);
}

// How readFrames delivers a file's samples in the host's form: 8-bit unsigned for 8-bit linear
// samples, 16-bit for everything else.
unsigned hostFrameBits(Encoding encoding) {
  return encoding == Encoding::Pcm8 ? 8 : 16;
}

// The bits of a stored sample, for the audio header record of a file the library reads.
std::uint16_t storedBits(Encoding encoding) {
  switch (encoding) {
    case Encoding::Pcm8:
    case Encoding::MuLaw:
    case Encoding::ALaw:
      return 8;
    case Encoding::Pcm16:
      return 16;
    case Encoding::Pcm24:
      return 24;
    case Encoding::Pcm32:
    case Encoding::Float32:
      return 32;
    case Encoding::Float64:
      return 64;
    case Encoding::G723_24:
      return 3;
    case Encoding::G723_40:
      return 5;
    default:
      return 4;
  }
}

}  // namespace

struct InputStream::Impl {
  Material material;
  // Read by a codec of the library: its decoder over the sample data.
  std::unique_ptr<codec::Decoder> decoder;
  std::unique_ptr<BoundedData> data;
  codec::SampleType native = codec::SampleType::Int32;
  std::uint64_t frame = 0;
  // Room for one step of decoded samples where they cannot go straight into the caller's buffer.
  std::unique_ptr<std::uint8_t[]> scratch;
  std::size_t scratchFrames = 0;
  codec::SampleLayout storedSamples;  // a codec's, as its layout gave them
  std::shared_ptr<MemoryFile> memoryFile;
  std::unique_ptr<AudioFile> file;      // a module format
  std::optional<ByteSource> source;     // WAV or raw
  std::uint64_t dataStart = 0;          // the source's position of the first sample byte
  std::uint64_t limit = UnknownLength;  // sample bytes that reads deliver
  // The form the samples are read in by readStored(): as stored, or the module's host form.
  std::optional<codec::Form> stored;
  // Room for a block read as stored before its kernel widens or narrows it.
  std::unique_ptr<std::uint8_t[]> staging;
};

InputSource InputSource::file(std::string path) {
  InputSource source;
  source.kind = Kind::Path;
  source.name = path;
  source.path = std::move(path);
  return source;
}

InputSource InputSource::descriptor(int fd, std::string name) {
  InputSource source;
  source.kind = Kind::Descriptor;
  source.fd = fd;
  source.name = std::move(name);
  return source;
}

InputSource InputSource::memory(std::vector<std::uint8_t> bytes, std::string name) {
  InputSource source;
  source.kind = Kind::Memory;
  source.bytes = std::move(bytes);
  source.name = std::move(name);
  return source;
}

InputSource InputSource::pulled(PullBytes pull, std::optional<std::uint64_t> remaining,
                                std::string name) {
  InputSource source;
  source.kind = Kind::Pulled;
  source.pull = std::move(pull);
  source.remaining = remaining;
  source.name = std::move(name);
  return source;
}

std::string StreamInfo::sampleRateRefusal() const {
  std::string problem = sampleRateProblem();
  if (problem.empty()) return problem;
  return problem + "; " + toolRemedy(sampleRateRemedy());
}

Remedy StreamInfo::sampleRateRemedy() const {
  if (sampleRateProblem().empty()) return {};
  Remedy remedy;
  remedy.kind = Remedy::Kind::InputRate;
  remedy.rate = likelyRate;
  return remedy;
}

std::string StreamInfo::sampleRateProblem() const {
  if (!rateDamage.empty()) return rateDamage;
  if (sampleRate != 0 &&
      sampleRate <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    return {};
  const std::string where = format ? std::string(format->label) + " header's " : "";
  std::string problem = "the " + where + "sample rate field holds " + std::to_string(sampleRate) +
                        " Hz (a damaged header: no file is written with it)";
  if (const std::uint32_t likely = signExtendedRate(sampleRate))
    problem += "; its low 16 bits are " + std::to_string(likely) +
               " Hz sign-extended: the file's rate is most likely " + std::to_string(likely) +
               " Hz";
  return problem;
}

namespace {

// The forms the typed reads deliver: the caller's types in the machine's byte order.
constexpr bool NativeLittle = std::endian::native == std::endian::little;
constexpr codec::Form ShortForm = NativeLittle ? codec::Form::S16Little : codec::Form::S16Big;
constexpr codec::Form IntForm = NativeLittle ? codec::Form::S32Little : codec::Form::S32Big;
constexpr codec::Form FloatForm = NativeLittle ? codec::Form::F32Little : codec::Form::F32Big;
constexpr codec::Form DoubleForm = NativeLittle ? codec::Form::F64Little : codec::Form::F64Big;

// The parts of a stream that the steps of opening it fill in.
struct Opening {
  InputStream::Impl& impl;
  StreamInfo& info;
  std::uint64_t& dataOffset;
  const OpenOptions& options;
};

// A file read by the library's own codecs is read through a byte source; the module's formats
// through their handler.
Result<void> openByteSource(InputStream::Impl& impl) {
  Material& m = impl.material;
  if (m.streamFd >= 0) {
    impl.source = ByteSource::fromFd(m.streamFd);
  } else if (m.inMemory) {
    impl.source = ByteSource::fromMemory(m.bytes);
  } else {
    if (!m.fd.valid()) {
      m.fd.reset(::open(m.path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!m.fd.valid()) return systemFailure(ErrOpen, errno);
    } else if (::lseek(m.fd.get(), 0, SEEK_SET) < 0) {
      return systemFailure(ErrIo, errno);
    }
    impl.source = ByteSource::fromFd(m.fd.get());
  }
  return {};
}

// What the layout of a codec's parse says of the stream.
void describeLayout(StreamInfo& info, const codec::StreamLayout& layout) {
  info.format = layout.format;
  info.encoding = layout.samples.encoding;
  info.channels = layout.samples.channels;
  info.sampleRate = layout.sampleRate;
  info.exactRate = layout.exactRate;
  info.bigEndian = layout.samples.order == codec::ByteOrder::Big;
  info.bitsPerSample = static_cast<std::uint16_t>(hostFrameBits(info.encoding));
  info.declaredBytes =
      layout.declaredBytes == codec::Unknown ? layout.dataBytes : layout.declaredBytes;
  info.dataBytes = layout.dataBytes;
  info.frames = layout.frames;
  info.warnings.insert(info.warnings.end(), layout.warnings.begin(), layout.warnings.end());
  info.rateDamage = layout.rateDamage;
  if (layout.samples.fibonacci) info.compression = "Fibonacci-delta";
  info.reader = std::string("the library's ") + layout.format->label + " codec";
}

// The samples read by a codec's decoder from where the layout puts them; streamHead holds the
// first bytes of a stream read as it comes, handed back before the samples.
Result<void> startDecoder(Opening& at, const codec::Codec* row, const codec::StreamLayout& layout,
                          std::vector<std::uint8_t> streamHead) {
  InputStream::Impl& impl = at.impl;
  if (Result<void> ok = openByteSource(impl); !ok) return ok;
  if (!streamHead.empty()) impl.source->putBack(std::move(streamHead));
  std::unique_ptr<codec::Decoder> decoder =
      row && row->decoder ? row->decoder(layout.samples) : nullptr;
  if (!decoder) decoder = codec::makeSampleDecoder(layout.samples);
  if (!decoder)
    return Failure{ErrUnsupported, std::string(encodingName(layout.samples.encoding)) +
                                       " samples in this layout are not read"};
  if (layout.dataOffset > 0 && !impl.source->skip(layout.dataOffset))
    return Failure{ErrIo, "the file ends before its first sample byte"};
  impl.dataStart = layout.dataOffset;
  at.dataOffset = layout.dataOffset;
  impl.data = std::make_unique<BoundedData>(*impl.source, layout.dataOffset, layout.dataBytes);
  impl.decoder = std::move(decoder);
  impl.storedSamples = layout.samples;
  impl.native = impl.decoder->type();
  describeLayout(at.info, layout);
  return {};
}

// Raw samples in the layout the caller gives: all of the source is sample data.
Result<void> openRaw(Opening& at) {
  InputStream::Impl& impl = at.impl;
  if (Result<void> ok = openByteSource(impl); !ok) return ok;
  const RawLayout& raw = at.options.raw;
  codec::StreamLayout layout;
  layout.format = &headerlessFormat();
  Result<codec::SampleLayout> samples = codec::rawSampleLayout({.encoding = raw.encoding,
                                                                .channels = raw.channels,
                                                                .littleEndian = !raw.bigEndian,
                                                                .signedPcm8 = !raw.unsigned8});
  if (!samples) return Failure{ErrUnsupported, samples.failure().message};
  layout.samples = *samples;
  layout.sampleRate = raw.sampleRate;
  layout.exactRate = raw.sampleRate;
  const std::optional<std::uint64_t> held = impl.source->remaining();
  layout.dataBytes = held.value_or(UnknownLength);
  const std::uint64_t frameBytes = std::uint64_t{codec::sampleBytesOf(*samples)} * raw.channels;
  layout.frames = held && frameBytes ? *held / frameBytes : UnknownLength;
  if (held && frameBytes && *held % frameBytes != 0)
    layout.warnings.push_back("the last " + std::to_string(*held % frameBytes) +
                              " bytes are less than a whole frame of " +
                              std::to_string(frameBytes) + " bytes and are not read");
  impl.source.reset();
  if (Result<void> ok = startDecoder(at, codec::codecFor(*layout.format), layout, {}); !ok)
    return ok;
  at.info.reader = "the library (raw samples as given)";
  return {};
}

// What the first bytes of a file tell, and the codec's reading of its header where a codec of the
// library reads it.
struct Probed {
  std::vector<std::uint8_t> head;
  // A stream's first bytes are what one read brings; the parser asks for more as it needs them,
  // so that a header that comes slowly is read as it comes.
  std::vector<std::uint8_t> streamBytes;
  std::uint64_t fileSize = 0;
  const codec::Codec* row = nullptr;
  std::optional<codec::StreamLayout> parsed;
  // The codec's reading of a rate field that holds a rate, kept for the module's reader too: AIFF's
  // 80-bit rate, which the handler gives with its fraction cut off.
  struct Rate {
    double exact = 0;
    std::uint32_t rounded = 0;
  };
  std::optional<Rate> rate;
};

// The first bytes, read once: they tell WAV from the rest and are what the handlers'
// identification looks at. A WAV file asked for as such needs no look. A WAV file read as it
// comes is read by the codec's row when it has one; its first bytes are then taken from the
// stream and handed back before the samples.
Result<void> readHead(const Material& m, const OpenOptions& options, bool wavByCodec,
                      Probed& probed) {
  std::vector<std::uint8_t>& head = probed.head;
  if (m.streamFd >= 0) {
    if (wavByCodec) {
      head.resize(HeadBytes);
      ssize_t got = 0;
      do {
        got = ::read(m.streamFd, head.data(), head.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return systemFailure(ErrIo, errno);
      head.resize(static_cast<std::size_t>(got));
      probed.streamBytes = head;
    }
  } else if (options.kind != InputKind::Wav || wavByCodec) {
    head = headOf(m, m.inMemory
                         ? HeadBytes
                         : static_cast<std::size_t>(std::min<std::uint64_t>(m.size, HeadBytes)));
  }
  probed.fileSize = m.streamFd >= 0 ? codec::Unknown : m.inMemory ? m.bytes.size() : m.size;
  return {};
}

// The bytes a codec's parse reads past the head: from the stream as they come (up to 16 heads),
// from memory, or at an offset of the file.
bool readForParse(Material& m, std::vector<std::uint8_t>& streamBytes, std::uint64_t offset,
                  std::uint8_t* into, std::size_t count) {
  if (m.streamFd >= 0) {
    if (offset + count > HeadBytes * 16) return false;
    const auto end = static_cast<std::size_t>(offset + count);
    if (streamBytes.size() < end) {
      const std::size_t had = streamBytes.size();
      streamBytes.resize(end);
      const long got = readUpTo(m.streamFd, streamBytes.data() + had, end - had);
      streamBytes.resize(had + static_cast<std::size_t>(std::max<long>(got, 0)));
      if (streamBytes.size() < end) return false;
    }
    std::memcpy(into, streamBytes.data() + offset, count);
    return true;
  }
  if (m.inMemory) {
    if (offset > m.bytes.size() || count > m.bytes.size() - offset) return false;
    std::memcpy(into, m.bytes.data() + offset, count);
    return true;
  }
  if (!m.fd.valid()) m.fd.reset(::open(m.path.c_str(), O_RDONLY | O_CLOEXEC));
  return m.fd.valid() && preadAll(m.fd.get(), into, count, offset);
}

// Whether the file is read through the module's handlers alone (decode's, and --via module).
bool readsModuleOnly(const OpenOptions& options) {
  return options.kind == InputKind::Module || options.viaModule;
}

// The first bytes, the codec surest of them, and its parse of the header.
Result<Probed> probeAndParse(Material& m, const OpenOptions& options) {
  const codec::Codec* wavRow = interchangeFormat().codec;
  const bool wavByCodec = wavRow && wavRow->parse;
  Probed probed;
  if (Result<void> ok = readHead(m, options, wavByCodec, probed); !ok) return ok.takeFailure();
  const std::vector<std::uint8_t>& head = probed.head;
  // The library's codecs read every variant of the families; the module stays the first reader
  // of the files it reads exactly, and the only one when asked for.
  const bool moduleOnly = readsModuleOnly(options);
  const codec::Codec* row = options.kind == InputKind::Wav
                                ? (wavByCodec ? wavRow : nullptr)
                                : codec::codecByContent(head, m.extensionName, false);
  if (options.kind == InputKind::Wav && row && row->probe && row->probe(head, {}) == 0)
    return Failure{ErrUnrecognised, "not a WAV file (it does not begin with RIFF ... WAVE)"};
  probed.row = row;
  if (!row) return probed;
  codec::FileView view;
  view.head = head;
  view.size = probed.fileSize;
  view.path = m.extensionName;
  std::vector<std::uint8_t>& streamBytes = probed.streamBytes;
  view.readAt = [&m, &streamBytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    return readForParse(m, streamBytes, offset, into, count);
  };
  Result<codec::StreamLayout> layout = row->parse(view);
  if (layout)
    probed.parsed = std::move(*layout);
  else if (!moduleOnly)
    return Failure{headerRefusalCode(layout.failure()), layout.failure().message};
  if (probed.parsed && probed.parsed->rateDamage.empty() && probed.parsed->exactRate > 0)
    probed.rate = Probed::Rate{probed.parsed->exactRate, probed.parsed->sampleRate};
  // Only through the module, a file of a format that only the library reads is refused in the
  // module's terms: named, with the formats the module does read. A variant of a module family
  // that the family's describer knows (AIFF-C) is said in its words after the handler refuses
  // it; the rest is the handlers' to read, or to refuse.
  if (moduleOnly) {
    const FormatDescriptor* format = probed.parsed ? probed.parsed->format : nullptr;
    if (format && !format->inModule() &&
        !(format->moduleFamily && familyDescribes(head, probed.fileSize)))
      return Failure{ErrUnrecognised, std::string(format->label) +
                                          " is not a format the module reads (" +
                                          moduleFormatList() + ")"};
    probed.parsed.reset();
    probed.row = nullptr;
  }
  return probed;
}

// Why no handler took the file, in words: what the file is, what is read, and what to do where
// there is a way.
Failure unreadableByModule(const Probed& probed, const Material& m, const OpenOptions& options) {
  const std::vector<std::uint8_t>& head = probed.head;
  if (std::optional<Finding> finding = describeUnreadable(head, probed.fileSize, m.extensionName)) {
    if (finding->remedy.kind != Remedy::Kind::None)
      return failWith(ErrUnrecognised, finding->message, std::move(finding->remedy));
    return Failure{ErrUnrecognised, finding->text()};
  }
  if (const FormatDescriptor* like = lookalike(head))
    return Failure{ErrUnrecognised,
                   std::string("the ") + like->label + " handler refuses the file's header " +
                       "(an encoding or layout it does not read, or a damaged file)"};
  return Failure{ErrUnrecognised, "not a file in a format the module reads (" + moduleFormatList() +
                                      ")" +
                                      (readsModuleOnly(options) ? "" : ", nor a PCM WAV file")};
}

// The handler that takes the file, asked first through its first bytes as a memory file, which
// costs no system call; only where none takes them (a header that reaches past them) does each
// look at the file itself. A file that the first bytes hold whole is read from them, never
// opened again: fileSource then names them. None when no handler takes the file.
std::optional<std::size_t> identifyHandler(const Module& module, InputStream::Impl& impl,
                                           const Probed& probed, FileSource& fileSource) {
  Material& m = impl.material;
  std::shared_ptr<MemoryFile> headFile;
  bool wholeInHead = false;
  // A file past the handlers' 2 GiB is left to them whole: its first bytes alone would hide
  // its size from them.
  if (!m.inMemory && !probed.head.empty() && m.size <= MaxHandlerFile) {
    headFile = std::make_shared<MemoryFile>(probed.head);
    wholeInHead = probed.head.size() >= m.size;
  }
  std::vector<std::size_t> matches;
  // When several handlers take the file, the one its extension names wins: when it takes the
  // file, the others need not be asked.
  const FormatDescriptor* named = formatByExtension(m.extensionName);
  std::optional<std::size_t> namedHandler;
  for (std::size_t i = 0; named && i < module.handlerCount(); ++i)
    if (formatByEntry(module.handler(i).entryName) == named) namedHandler = i;
  auto identifyAll = [&](const FileSource& asked) {
    if (namedHandler && module.identifies(*namedHandler, asked)) {
      matches.push_back(*namedHandler);
      return;
    }
    for (std::size_t i = 0; i < module.handlerCount(); ++i)
      if (i != namedHandler && module.identifies(i, asked)) matches.push_back(i);
  };
  identifyAll(headFile ? FileSource::inMemory(headFile) : fileSource);
  if (matches.empty() && headFile && !wholeInHead) identifyAll(fileSource);
  if (wholeInHead) {
    impl.memoryFile = headFile;
    m.inMemory = true;
    fileSource = FileSource::inMemory(impl.memoryFile);
  }
  if (matches.empty()) return std::nullopt;
  return matches.front();
}

// The handler's record of the file's samples, as the library gives it.
void describeHandlerHeader(Opening& at, const Probed& probed) {
  StreamInfo& info = at.info;
  // The AIFF handler gives the channel count as the block align, whatever the sample size; the
  // library's record of a file it reads has the bytes of a frame there, as for every file its
  // codecs read. The module's view keeps the handler's record as it is.
  if (!at.options.viaModule)
    info.header.blockAlign =
        static_cast<std::uint16_t>(info.header.channels * (info.header.bitsPerSample / 8u));
  const AudioHeader& h = info.header;
  info.encoding = storedEncoding(*info.format, h, probed.head);
  info.channels = h.channels;
  info.sampleRate = h.samplesPerSec;
  // The handler cuts AIFF's 80-bit rate to its whole part; every reader gives the rate rounded
  // and the exact one with its fraction (StreamInfo::sampleRate), the codec's reading of the same
  // field. The module's view keeps the handler's record; the library's says the rounded rate.
  if (probed.rate && static_cast<double>(h.samplesPerSec) == std::floor(probed.rate->exact)) {
    info.sampleRate = probed.rate->rounded;
    info.exactRate = probed.rate->exact;
    if (!at.options.viaModule) {
      info.header.samplesPerSec = probed.rate->rounded;
      info.header.avgBytesPerSec = probed.rate->rounded * info.header.blockAlign;
    }
  }
  info.bitsPerSample = h.bitsPerSample;
  info.declaredBytes = h.dataLength;
  // The AU handler's length runs from the data's offset to the end of the file: what the size
  // word declares is the codec's reading of it.
  if (probed.parsed && probed.parsed->declaredBytes != codec::Unknown &&
      probed.parsed->declaredBytes > info.declaredBytes)
    info.declaredBytes = probed.parsed->declaredBytes;
}

Failure refusedSeek(const AudioFile& file) {
  return Failure{ErrHandler,
                 "cannot seek to the sample data: " +
                     handlerReason(file.lastError(), 0, "the handler refused the seek")};
}

// The bytes of sample data actually present (the declared length, or fewer when the file ends
// first) and where in the file they start, as far as the handler's positions tell.
Result<void> measureHandlerData(Opening& at, AudioFile& file) {
  InputStream::Impl& impl = at.impl;
  StreamInfo& info = at.info;
  const AudioHeader& h = info.header;
  const auto size = static_cast<std::int32_t>(std::min<std::uint64_t>(
      impl.material.inMemory ? impl.memoryFile->size() : impl.material.size, MaxHandlerFile));
  std::int32_t reachable = file.seek(size, SeekFromFileStart);
  // A file that ends before its first sample byte holds no samples at all.
  if (reachable < 0 && file.lastError() == ErrSeekRange) reachable = 0;
  if (file.seek(0, SeekFromStart) != 0) return refusedSeek(file);
  // A handler that does not take positions from the start of the file: the header's length is
  // taken at its word.
  info.dataBytes =
      reachable < 0 ? h.dataLength
                    : std::min<std::uint64_t>(h.dataLength, static_cast<std::uint32_t>(reachable));
  if (info.dataBytes < h.dataLength) {
    info.warnings.push_back("the file ends after " + std::to_string(info.dataBytes) + " of the " +
                            std::to_string(h.dataLength) + " bytes of samples its header declares");
    at.dataOffset = static_cast<std::uint64_t>(size) - info.dataBytes;
  } else if (h.dataLength >= 65536) {
    // A position in the data counted from the file's start comes back counted from the data.
    const auto probe =
        static_cast<std::int32_t>(std::min<std::uint64_t>(h.dataLength, MaxHandlerFile));
    const std::int32_t fromData = file.seek(probe, SeekFromFileStart);
    if (fromData >= 0 && fromData <= probe)
      at.dataOffset = static_cast<std::uint64_t>(probe - fromData);
    if (file.seek(0, SeekFromStart) != 0) return refusedSeek(file);
  }
  impl.limit = info.dataBytes;
  return {};
}

// The module's handler as the reader: the handler that takes the file opens it, and its header
// and positions describe the samples.
Result<void> openByModule(Opening& at, const Probed& probed) {
  InputStream::Impl& impl = at.impl;
  StreamInfo& info = at.info;
  Material& m = impl.material;
  Result<const Module*> loaded = loadedModule();
  if (!loaded) return loaded.takeFailure();
  const Module& module = **loaded;
  FileSource fileSource = FileSource::file(m.path);
  if (m.inMemory) {
    impl.memoryFile = std::make_shared<MemoryFile>(std::move(m.bytes));
    m.bytes = {};
    fileSource = FileSource::inMemory(impl.memoryFile);
  }
  const std::optional<std::size_t> handler = identifyHandler(module, impl, probed, fileSource);
  if (!handler) return unreadableByModule(probed, m, at.options);
  const std::string& entryName = module.handler(*handler).entryName;
  info.format = formatByEntry(entryName);
  if (!info.format)
    return Failure{ErrUnsupported,
                   "recognised by " + entryName + ", which this library does not know"};
  info.handler = entryName;
  Failure failure;
  impl.file = module.open(*handler, fileSource, AccessMode::Read, failure);
  if (!impl.file)
    return Failure{moduleOpenCode(failure.code, ErrHandler),
                   std::string("cannot open as ") + info.format->label + ": " + failure.message};
  AudioFile& file = *impl.file;
  if (file.getHeader(info.header) != AudioHeaderSize)
    return Failure{ErrHandler,
                   "cannot read the audio header: " +
                       handlerReason(file.lastError(), 0, "the handler gave no header")};
  describeHandlerHeader(at, probed);
  if (Result<void> ok = measureHandlerData(at, file); !ok) return ok;
  // The describer names the field or the size that is off, in the words of the file's format;
  // the reader's own findings stand where it has nothing to say.
  ReadableFile described = describeRead(probed.head, probed.fileSize);
  if (!described.warnings.empty()) {
    info.warnings.clear();
    for (const Finding& finding : described.warnings) info.warnings.push_back(finding.text());
  }
  if (described.unwritable) info.rateDamage = described.unwritable->text();
  if (described.unconvertible) info.channelDamage = described.unconvertible->text();
  return {};
}

// A file of one of the families: a codec of the library reads it unless the module reads it
// exactly (or is asked to); what the file says besides its samples is the codec's reading,
// whoever reads the samples.
Result<void> openFile(Opening& at) {
  Result<Probed> probed = probeAndParse(at.impl.material, at.options);
  if (!probed) return probed.takeFailure();
  std::optional<codec::StreamLayout>& parsed = probed->parsed;
  // The handlers name positions up to 2^31 - 1: a longer file is the codecs' to read whole.
  const bool moduleReads = parsed && parsed->moduleReadsExactly && parsed->format->inModule() &&
                           probed->fileSize <= MaxHandlerFile;
  if (parsed && !moduleReads) {
    if (Result<void> ok = startDecoder(at, probed->row, *parsed, std::move(probed->streamBytes));
        !ok)
      return ok;
  } else if (Result<void> ok = openByModule(at, *probed); !ok) {
    return ok;
  }
  if (parsed) {
    at.info.metadata = std::move(parsed->metadata);
    at.info.warnings.insert(at.info.warnings.end(), parsed->metadataWarnings.begin(),
                            parsed->metadataWarnings.end());
  }
  return {};
}

// The rate given by the caller in place of the header's: nothing about the header's is said then.
void giveRate(StreamInfo& info, StoredBlock block, std::uint32_t rate) {
  const std::string problem = info.sampleRateProblem();
  std::erase_if(info.warnings, [&](const std::string& warning) {
    return warning == problem || warning.starts_with("damaged sample rate:");
  });
  info.sampleRate = rate;
  info.exactRate = rate;
  setStoredRate(info, block);
  info.rateDamage.clear();
  info.likelyRate = 0;
  info.header.samplesPerSec = rate;
  info.header.avgBytesPerSec = rate * info.header.blockAlign;
}

// The description that every opened stream gives alike: the stored block and rate, the audio
// header record, frames, the rate's problem or the caller's rate, and the form read as stored.
void describeStream(Opening& at) {
  InputStream::Impl& impl = at.impl;
  StreamInfo& info = at.info;
  // A rate field that holds no rate may hold a common one sign-extended.
  if (info.sampleRate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      !info.rateDamage.empty())
    info.likelyRate = signExtendedRate(info.sampleRate);
  StoredBlock block{std::uint64_t{info.channels} * ((info.bitsPerSample + 7u) / 8u), 1};
  if (impl.decoder) block = storedBlockOf(impl.storedSamples);
  // The module's view keeps the handler's record as it is, wrapped fields and all.
  if (at.options.viaModule) block = {info.header.blockAlign, 1};
  setStoredRate(info, block);
  if (impl.decoder) {
    info.header =
        recordFor(info.channels, info.sampleRate, storedBits(info.encoding), info.declaredBytes);
    impl.limit = UnknownLength;
  } else {
    if (info.reader.empty())
      info.reader = info.handler.empty()
                        ? "the library's " + std::string(info.format->label) + " reader"
                        : "the module's " + info.handler;
    if (!info.format->inModule())
      info.header =
          recordFor(info.channels, info.sampleRate, info.bitsPerSample, info.declaredBytes);
  }
  info.blockAlign =
      static_cast<std::uint16_t>(std::uint32_t{info.channels} * (info.bitsPerSample / 8u));
  if (!impl.decoder) {
    if (info.dataBytes == UnknownLength)
      info.frames = UnknownLength;
    else
      info.frames = hostFrameBytes(info) == 0 ? 0 : info.dataBytes / hostFrameBytes(info);
    // Reads deliver whole frames only.
    if (info.frames != UnknownLength) impl.limit = info.frames * hostFrameBytes(info);
  }
  if (std::string problem = info.sampleRateProblem(); !problem.empty() && info.rateDamage.empty())
    info.warnings.push_back(problem);
  if (at.options.sampleRate) giveRate(info, block, at.options.sampleRate);
  if (impl.decoder)
    impl.stored = impl.decoder->storedForm();
  else if (impl.file && (info.bitsPerSample == 8 || info.bitsPerSample == 16))
    impl.stored = codec::hostFormOf(info.bitsPerSample);
}

}  // namespace

InputStream::~InputStream() = default;

// Opens in steps: the source (a path, a descriptor or bytes), the probe and parse of its first
// bytes, the decoder (a codec's, or the module's handler), and the description of the stream.
Result<std::unique_ptr<InputStream>> InputStream::open(InputSource source,
                                                       const OpenOptions& options) {
  if (options.kind == InputKind::Raw) {
    if (options.viaModule)
      return Failure{ErrUnsupported, "headerless samples are not read by the module (it reads " +
                                         moduleFormatList() + " files)"};
    if (options.raw.channels == 0) return Failure{ErrArgument, "raw samples need a channel count"};
    if (options.raw.sampleRate == 0) return Failure{ErrArgument, "raw samples need a sample rate"};
  }
  Result<Material> material = materialFor(source, options);
  if (!material) return material.takeFailure();
  std::unique_ptr<InputStream> stream(new InputStream());
  stream->name_ = source.name;
  stream->impl_ = std::make_unique<Impl>();
  stream->impl_->material = std::move(*material);
  Opening at{*stream->impl_, stream->info_, stream->dataOffset_, options};
  Result<void> opened = options.kind == InputKind::Raw ? openRaw(at) : openFile(at);
  if (!opened) return opened.takeFailure();
  describeStream(at);
  return stream;
}

Result<std::size_t> InputStream::readBytes(void* buffer, std::size_t count) {
  if (!buffer && count > 0) return Failure{ErrArgument, "no buffer"};
  Impl& impl = *impl_;
  if (impl.decoder) {
    // Whole frames in the host's form; a byte count short of a frame reads none.
    const std::size_t frameBytes = std::size_t{info_.channels} * (info_.bitsPerSample / 8u);
    Result<std::size_t> got = readFrames(buffer, frameBytes ? count / frameBytes : 0);
    if (!got) return got.takeFailure();
    return *got * frameBytes;
  }
  const std::uint64_t left =
      impl.limit == UnknownLength ? UnknownLength : impl.limit - bytePosition_;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  if (impl.file) {
    while (done < want) {
      const auto step = static_cast<std::int32_t>(std::min(want - done, MaxHandlerRead));
      const std::int32_t got = impl.file->read(bytes + done, step);
      if (got < 0)
        return Failure{ErrIo, "read failed: " + handlerReason(impl.file->lastError(), 0,
                                                              "the handler reported an error")};
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
  } else {
    return Failure{ErrMode, "the file is closed"};
  }
  bytePosition_ += done;
  return done;
}

Result<std::size_t> InputStream::readFrames(void* buffer, std::size_t frames) {
  if (impl_->decoder) {
    const unsigned bits = info_.bitsPerSample;
    auto* out = static_cast<std::uint8_t*>(buffer);
    return pull(
        frames, codec::SampleType::Int32, [&](const void* in, std::size_t samples, std::size_t at) {
          intToHost(static_cast<const std::int32_t*>(in), out + at * (bits / 8u), samples, bits);
        });
  }
  if (info_.bitsPerSample != 8 && info_.bitsPerSample != 16)
    return Failure{ErrUnsupported,
                   std::to_string(info_.bitsPerSample) +
                       "-bit samples have no PCM form in the host (only 8 and 16 bits)"};
  if (hostFrameBytes(info_) == 0 || frames == 0) return std::size_t{0};
  const std::size_t frameBytes = hostFrameBytes(info_);
  frames = std::min(frames, std::numeric_limits<std::size_t>::max() / 4 / frameBytes);
  Result<std::size_t> got = readBytes(buffer, frames * frameBytes);
  if (!got) return got.takeFailure();
  // A cut-off frame at the end of a stream is dropped.
  return *got / frameBytes;
}

Result<std::size_t> InputStream::readShort(std::int16_t* buffer, std::size_t frames) {
  if (!buffer && frames > 0) return Failure{ErrArgument, "no buffer"};
  // Samples of 16 bits or fewer reach 16 bits in one pass from the form they are stored in.
  if (readsForm(ShortForm)) return readForm(buffer, frames, ShortForm);
  if (impl_->decoder) {
    const codec::SampleType native = impl_->native;
    return pull(frames, native, [&](const void* in, std::size_t samples, std::size_t at) {
      if (native == codec::SampleType::Int32)
        intToShort(static_cast<const std::int32_t*>(in), buffer + at, samples);
      else if (native == codec::SampleType::Float32)
        floatToShort(static_cast<const float*>(in), buffer + at, samples);
      else
        doubleToShort(static_cast<const double*>(in), buffer + at, samples);
    });
  }
  if (info_.bitsPerSample == 16) return readFrames(buffer, frames);
  frames = std::min(frames, framesLeft());
  frames = std::min(frames, std::numeric_limits<std::size_t>::max() / 4 /
                                std::max<std::size_t>(1, info_.channels));
  const std::size_t samples = frames * info_.channels;
  auto* base = reinterpret_cast<std::uint8_t*>(buffer);
  Result<std::size_t> got = readFrames(base + samples, frames);
  if (!got) return got.takeFailure();
  unsignedToShort(buffer, base + samples, *got * info_.channels);
  return *got;
}

Result<std::size_t> InputStream::readFloat(float* buffer, std::size_t frames) {
  if (!buffer && frames > 0) return Failure{ErrArgument, "no buffer"};
  // Integers and doubles become floats in one pass from the form they are stored in. Stored floats
  // are decoded as they are, bit for bit (the kernel would quiet a signalling NaN).
  const bool storedFloats =
      impl_->stored == codec::Form::F32Little || impl_->stored == codec::Form::F32Big;
  if (!storedFloats && readsForm(FloatForm)) return readForm(buffer, frames, FloatForm);
  if (impl_->decoder) {
    // Integers and floats of the same size are decoded straight into the caller's buffer.
    if (impl_->native != codec::SampleType::Float64) {
      const bool isInt = impl_->native == codec::SampleType::Int32;
      Result<std::size_t> got = decodeInto(buffer, frames);
      if (got && isInt) {
        const std::size_t n = *got * info_.channels;
        intToFloat(reinterpret_cast<const std::int32_t*>(buffer), buffer, n);
      }
      return got;
    }
    return pull(frames, codec::SampleType::Float64,
                [&](const void* in, std::size_t samples, std::size_t at) {
                  doubleToFloat(static_cast<const double*>(in), buffer + at, samples);
                });
  }
  frames = std::min(frames, framesLeft());
  frames = std::min(frames, std::numeric_limits<std::size_t>::max() / 8 /
                                std::max<std::size_t>(1, info_.channels));
  const std::size_t samples = frames * info_.channels;
  const unsigned bits = info_.bitsPerSample;
  auto* base = reinterpret_cast<std::uint8_t*>(buffer);
  std::uint8_t* in = base + (bits == 16 ? 2 : 3) * samples;
  Result<std::size_t> got = readFrames(in, frames);
  if (!got) return got.takeFailure();
  hostToFloat(buffer, in, *got * info_.channels, bits);
  return *got;
}

Result<std::size_t> InputStream::readInt(std::int32_t* buffer, std::size_t frames) {
  if (!buffer && frames > 0) return Failure{ErrArgument, "no buffer"};
  // Integers are widened in one pass from the form they are stored in (none where it matches).
  if (readsForm(IntForm)) return readForm(buffer, frames, IntForm);
  Impl& impl = *impl_;
  if (!impl.decoder) {
    // The module's host form, widened.
    const unsigned bits = info_.bitsPerSample;
    frames = std::min(frames, framesLeft());
    frames = std::min(frames, std::numeric_limits<std::size_t>::max() / 8 /
                                  std::max<std::size_t>(1, info_.channels));
    const std::size_t samples = frames * info_.channels;
    auto* base = reinterpret_cast<std::uint8_t*>(buffer);
    std::uint8_t* in = base + (bits == 16 ? 2 : 3) * samples;
    Result<std::size_t> got = readFrames(in, frames);
    if (!got) return got.takeFailure();
    hostToInt(in, buffer, *got * info_.channels, bits);
    return *got;
  }
  if (impl.native == codec::SampleType::Int32) return decodeInto(buffer, frames);
  if (impl.native == codec::SampleType::Float32) {
    Result<std::size_t> got = decodeInto(buffer, frames);
    if (got) floatToInt(reinterpret_cast<const float*>(buffer), buffer, *got * info_.channels);
    return got;
  }
  return pull(frames, codec::SampleType::Float64,
              [&](const void* in, std::size_t samples, std::size_t at) {
                doubleToInt(static_cast<const double*>(in), buffer + at, samples);
              });
}

Result<std::size_t> InputStream::readDouble(double* buffer, std::size_t frames) {
  if (!buffer && frames > 0) return Failure{ErrArgument, "no buffer"};
  // Every stored form of its own bytes reaches doubles in one pass.
  if (readsForm(DoubleForm)) return readForm(buffer, frames, DoubleForm);
  Impl& impl = *impl_;
  if (impl.decoder && impl.native == codec::SampleType::Float64) return decodeInto(buffer, frames);
  // Four-byte samples first fill the buffer's front half, then widen from the end.
  frames = std::min(frames, framesLeft());
  frames = std::min(frames, std::numeric_limits<std::size_t>::max() / 16 /
                                std::max<std::size_t>(1, info_.channels));
  if (impl.decoder && impl.native == codec::SampleType::Float32) {
    Result<std::size_t> got = decodeInto(buffer, frames);
    if (got) floatToDouble(reinterpret_cast<const float*>(buffer), buffer, *got * info_.channels);
    return got;
  }
  auto* asInt = reinterpret_cast<std::int32_t*>(buffer);
  Result<std::size_t> got = readInt(asInt, frames);
  if (got) intToDouble(asInt, buffer, *got * info_.channels);
  return got;
}

bool InputStream::readsForm(codec::Form form) const {
  return impl_->stored && codec::formKernel(*impl_->stored, form) != nullptr;
}

Result<std::size_t> InputStream::readStored(std::uint8_t* buffer, std::size_t frames) {
  Impl& impl = *impl_;
  if (!impl.decoder) return readFrames(buffer, frames);
  Result<std::size_t> got = impl.decoder->readStored(*impl.data, buffer, frames);
  if (!got) return Failure{ErrIo, "read failed: " + got.failure().message};
  impl.frame += *got;
  return *got;
}

Result<std::size_t> InputStream::readForm(void* buffer, std::size_t frames, codec::Form form) {
  if (!buffer && frames > 0) return Failure{ErrArgument, "no buffer"};
  Impl& impl = *impl_;
  const codec::FormKernel kernel =
      impl.stored ? codec::formKernel(*impl.stored, form) : codec::FormKernel{nullptr};
  if (!kernel) return Failure{ErrUnsupported, "the samples do not reach that form in one pass"};
  const std::size_t channels = std::max<std::size_t>(1, info_.channels);
  const std::size_t inFrame = codec::formBytes(*impl.stored) * channels;
  const std::size_t outFrame = codec::formBytes(form) * channels;
  frames = std::min(frames, framesLeft());
  if (frames == 0) return std::size_t{0};
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (inFrame == outFrame) {
    // Read where they go and changed there.
    Result<std::size_t> got = readStored(out, frames);
    if (got) kernel(out, out, *got * channels);
    return got;
  }
  const std::size_t stagingFrames = std::max<std::size_t>(1, StreamChunk / inFrame);
  if (!impl.staging)
    impl.staging = std::make_unique_for_overwrite<std::uint8_t[]>(stagingFrames * inFrame);
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t step = std::min(frames - done, stagingFrames);
    Result<std::size_t> got = readStored(impl.staging.get(), step);
    if (!got) return got.takeFailure();
    kernel(impl.staging.get(), out + done * outFrame, *got * channels);
    done += *got;
    if (*got < step) break;
  }
  return done;
}

Result<std::size_t> InputStream::decodeInto(void* buffer, std::size_t frames) {
  Impl& impl = *impl_;
  frames = std::min(frames, framesLeft());
  if (frames == 0) return std::size_t{0};
  Result<std::size_t> got = impl.decoder->decode(*impl.data, buffer, frames);
  if (!got) return Failure{ErrIo, "read failed: " + got.failure().message};
  impl.frame += *got;
  return *got;
}

Result<std::size_t> InputStream::pull(
    std::size_t frames, codec::SampleType type,
    const std::function<void(const void*, std::size_t, std::size_t)>& convert) {
  Impl& impl = *impl_;
  const std::size_t channels = std::max<std::size_t>(1, info_.channels);
  const std::size_t frameBytes = codec::sampleSize(impl.native) * channels;
  if (!impl.scratch) {
    impl.scratchFrames = std::max<std::size_t>(1, (std::size_t{64} << 10) / frameBytes);
    impl.scratch = std::make_unique_for_overwrite<std::uint8_t[]>(impl.scratchFrames * frameBytes);
  }
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t step = std::min(frames - done, impl.scratchFrames);
    Result<std::size_t> got = decodeInto(impl.scratch.get(), step);
    if (!got) return got.takeFailure();
    if (*got == 0) break;
    if (type == codec::SampleType::Int32 && impl.native == codec::SampleType::Float32)
      floatToInt(reinterpret_cast<const float*>(impl.scratch.get()),
                 reinterpret_cast<std::int32_t*>(impl.scratch.get()), *got * channels);
    else if (type == codec::SampleType::Int32 && impl.native == codec::SampleType::Float64)
      doubleToInt(reinterpret_cast<const double*>(impl.scratch.get()),
                  reinterpret_cast<std::int32_t*>(impl.scratch.get()), *got * channels);
    convert(impl.scratch.get(), *got * channels, done * channels);
    done += *got;
    if (*got < step) break;
  }
  return done;
}

std::size_t InputStream::framesLeft() const {
  // The 8-bit samples of a widening read are staged in the caller's buffer at an offset that grows
  // with the count asked for: a count past the end must not move them past what the file fills.
  if (info_.frames == UnknownLength || hostFrameBytes(info_) == 0)
    return std::numeric_limits<std::size_t>::max();
  const std::uint64_t at = framePosition();
  return static_cast<std::size_t>(std::min<std::uint64_t>(info_.frames > at ? info_.frames - at : 0,
                                                          std::numeric_limits<std::size_t>::max()));
}

std::uint64_t InputStream::framePosition() const {
  if (impl_->decoder) return impl_->frame;
  return hostFrameBytes(info_) == 0 ? 0 : bytePosition_ / hostFrameBytes(info_);
}

Result<std::uint64_t> InputStream::seekFrame(std::int64_t frame, int whence) {
  Impl& impl = *impl_;
  if (info_.frames == UnknownLength || (impl.source && !impl.source->seekable()))
    return Failure{ErrSeek, "a stream read as it comes cannot seek"};
  const auto frames = static_cast<std::int64_t>(info_.frames);
  std::int64_t base = 0;
  if (whence == SEEK_CUR)
    base = static_cast<std::int64_t>(framePosition());
  else if (whence == SEEK_END)
    base = frames;
  else if (whence != SEEK_SET)
    return Failure{ErrArgument, "the origin of a seek is SEEK_SET, SEEK_CUR or SEEK_END"};
  if ((frame > 0 && base > frames - frame) || (frame < 0 && base + frame < 0) ||
      (frame >= 0 && base + frame > frames))
    return Failure{ErrSeek, "a position outside the file's " + std::to_string(frames) + " frames"};
  const std::int64_t target = base + frame;
  if (impl.decoder) {
    if (Result<void> ok = impl.decoder->seek(*impl.data, static_cast<std::uint64_t>(target)); !ok)
      return Failure{ErrSeek, "the seek failed: " + ok.failure().message};
    impl.frame = static_cast<std::uint64_t>(target);
    return static_cast<std::uint64_t>(target);
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(target) * hostFrameBytes(info_);
  if (impl.file) {
    const std::int32_t landed = impl.file->seek(static_cast<std::int32_t>(bytes), SeekFromStart);
    if (landed < 0 || static_cast<std::uint64_t>(landed) != bytes)
      return Failure{ErrSeek, "the handler refused the seek: " +
                                  handlerReason(impl.file->lastError(), 0, "no reason given")};
  } else if (!impl.source || !impl.source->seekTo(impl.dataStart + bytes)) {
    return Failure{ErrSeek, "the seek failed"};
  }
  bytePosition_ = bytes;
  return static_cast<std::uint64_t>(target);
}

Result<void> InputStream::close() {
  Impl& impl = *impl_;
  Result<void> result;
  if (impl.file && impl.file->isOpen() && impl.file->close() != 0)
    result =
        Failure{ErrHandler, "closing failed: " + handlerReason(impl.file->lastError(), 0,
                                                               "the handler reported an error")};
  impl.file.reset();
  impl.decoder.reset();
  impl.data.reset();
  impl.source.reset();
  if (Result<void> closed = impl.material.fd.close(); !closed && result)
    result = Failure{ErrIo, closed.failure().message};
  return result;
}

}  // namespace audioprocs::app

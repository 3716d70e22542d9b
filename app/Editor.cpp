// Files changed where they lie: samples overwritten, extended and cut at any frame, the header's
// counts written last, and a rebuild beside the file where chunks follow the samples.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "app/Failures.h"
#include "app/Replacement.h"
#include "app/Samples.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"
#include "formats/Codec.h"
#include "formats/Codecs.h"

namespace audioprocs::app {

namespace {

// Detection and the first parse get this much of the file; a codec that needs bytes beyond it
// reads them through view.readAt in openDescriptor().
constexpr std::size_t HeadBytes = std::size_t{64} * 1024;
// Frames converted and moved in one step.
constexpr std::size_t StepBytes = std::size_t{256} * 1024;
// The greatest value a 32-bit size field holds, 4294967295; fieldValue() gives nothing for a
// length above it.
constexpr std::uint64_t LargestField = 0xFFFFFFFFu;

// The default argument is evaluated at each call, so error is the errno that the failing call just
// left. Call this before anything else that may change errno.
Failure systemFailure(ErrorCode code, const std::string& what, int error = errno) {
  return Failure{code, what + ": " + systemMessage(error)};
}

// Up to count bytes from offset, fewer only where the file ends.
Result<std::size_t> readUpTo(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
  // pread may deliver less than asked before the end, so the loop goes on until count bytes are
  // there or a read gives 0. A signal (EINTR) only repeats the read. A file that ends early is no
  // failure: the smaller count tells it.
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return systemFailure(ErrIo, "read failed");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Why samples of a layout cannot be changed where they lie; empty when they can.
std::string notInPlace(const codec::StreamLayout& layout) {
  // In-place work needs frame n to lie at dataOffset + n * frameBytes and to be encoded without
  // its neighbours. The checks run from the most specific reason to the most general, and a reason
  // the codec put in the layout itself goes before them all.
  const codec::SampleLayout& samples = layout.samples;
  const std::string label = layout.format->label;
  if (!layout.notInPlace.empty()) return layout.notInPlace;
  if (!codec::isStateless(samples.encoding) || samples.fibonacci || samples.blockBytes != 0) {
    // Asked here as well as below, so that a layout that is both planar and dependent on earlier
    // samples is refused for its planes.
    if (samples.planar)
      return label +
             " stereo keeps each channel in its own half of BODY: it is not changed in "
             "place (read it, or write a new file)";
    return std::string(encodingName(samples.encoding)) +
           (samples.fibonacci ? " (Fibonacci-delta)" : "") + " samples in " + label +
           " depend on the ones before them: they are not changed in place (read the file, or "
           "write a new one)";
  }
  if (samples.planar)
    return label +
           " stereo keeps each channel in its own half of BODY: it is not changed in "
           "place (read it, or write a new file)";
  // A size of 0 would make frameBytes 0, and read() divides by frameBytes.
  if (codec::sampleBytesOf(samples) == 0)
    return label + " samples of this layout are not changed in place";
  return {};
}

// The encoded bytes of a write, collected before they go to the file at their place.
class Collect final : public codec::DataOut {
 public:
  // Holds a reference to the vector and appends to it: the vector must outlive this object, and
  // write() of the stream clears it before each step.
  explicit Collect(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  Result<void> write(const std::uint8_t* bytes, std::size_t count) override {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return {};
  }

 private:
  std::vector<std::uint8_t>& bytes_;
};

// The stored bytes of a read, handed to the decoder.
class Held final : public codec::DataIn {
 public:
  // The bytes are not copied, so they must stay in place while the decoder reads.
  Held(const std::uint8_t* bytes, std::size_t count) : bytes_(bytes), count_(count) {}
  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    // at_ stays at or below count_, so the subtraction cannot wrap; at the end n is 0, which the
    // decoder sees as the end of the data.
    const std::size_t n = std::min(count, count_ - at_);
    std::memcpy(into, bytes_ + at_, n);
    at_ += n;
    return n;
  }
  bool seekTo(std::uint64_t byte) override {
    // byte equal to count_ is allowed and stands at the end, where the next read gives 0 bytes.
    if (byte > count_) return false;
    at_ = static_cast<std::size_t>(byte);
    return true;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t count_;
  std::size_t at_ = 0;
};

}  // namespace

// The state of one open file. frames is the length as the caller sees it and headerFrames the
// length the header states; they drift apart with write() and truncate() and meet again in
// writeSizes(). Samples go through out, which equals file until a rebuild begins. The chunks after
// the samples are left where they are in file and are copied only by finishRebuild().
struct EditStream::Impl {
  const codec::Codec* codec = nullptr;
  codec::StreamLayout layout;
  std::unique_ptr<codec::Decoder> decoder;
  std::unique_ptr<codec::Encoder> encoder;
  std::string name;
  std::string target;  // the file a rebuild replaces (links followed); empty for a descriptor
  UniqueFd owned;      // the file, when opened by path
  int file = -1;       // the file as it was opened
  int out = -1;        // where samples are written: the file, or the rebuild
  std::optional<Replacement> rebuild;  // the new file beside it, once one is begun
  // Stored bytes of one frame over all channels: 3-byte stereo samples give 6.
  std::uint64_t frameBytes = 0;
  std::uint64_t frames = 0;        // now
  std::uint64_t headerFrames = 0;  // as the header says them now
  // Needed beside the two counts: with 100 frames in the header, a write up to 120 and a truncate
  // to 100 leave the counts equal, yet 20 frames of bytes still lie past the end for sync() to
  // cut.
  bool wrotePast = false;          // frames went past the header's end since it was written
  std::uint64_t tailStart = 0;     // the chunks that follow the samples in the file as opened
  std::uint64_t tailBytes = 0;
  // The width that floating-point input is fitted to when the encoder takes integers; 16 stands
  // where the encoding has no linear container.
  unsigned storedBits = 16;
  std::vector<std::uint8_t> bytes;  // one step of stored samples
  std::vector<std::uint8_t> work;   // one step of samples in the codec's type
  bool closed = false;

  // Follows frames, not the size of the file: with dataOffset 44 and 100 frames of 4 bytes it is
  // 444, even if older bytes still lie beyond.
  std::uint64_t dataEnd() const { return layout.dataOffset + frames * frameBytes; }
  // 1 when the layout pads and the data is odd: 5 frames of 3 bytes are 15 bytes and need one
  // more. The data size itself does not count it, the container size does.
  std::uint64_t padBytes() const { return layout.padsData ? (frames * frameBytes) & 1u : 0; }

  // The value a size field holds for the length now.
  std::optional<std::uint32_t> fieldValue(const codec::SizeField& field) const {
    // Computed from frames alone, so holds() can try a length by setting frames for a moment.
    const std::uint64_t data = frames * frameBytes;
    std::uint64_t value = 0;
    switch (field.counts) {
      case codec::SizeCounts::ContainerBytes: {
        const std::uint64_t end = dataEnd() + padBytes() + tailBytes;
        // Counts what follows the 4-byte field: a field at offset 4 in a file that ends at 444
        // holds 436. The pad byte and the chunks after the samples are part of it.
        value = end - (field.offset + 4);
        break;
      }
      case codec::SizeCounts::DataBytes:
        // extra is what the field counts besides the samples: 400 bytes of samples with an extra
        // of 8 give 408.
        value = data + field.extra;
        break;
      case codec::SizeCounts::Frames:
        value = frames;
        break;
      case codec::SizeCounts::OneShotFrames:
        // extra is the length of the repeated part here and in the next case, and the two values
        // add up to frames. With an extra of 200, 1000 frames are 800 and 200; 150 frames are too
        // few for the repeat, so they are 150 and 0.
        value = frames >= field.extra ? frames - field.extra : frames;
        break;
      case codec::SizeCounts::RepeatFrames:
        value = frames >= field.extra ? field.extra : 0;
        break;
    }
    // Nothing is returned rather than a value cut to 32 bits, so that callers refuse the length.
    if (value > LargestField) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  // Whether the header can say a length of frames.
  bool holds(std::uint64_t wanted) const {
    // Sets frames to the wanted length, asks every field, and puts the old length back. Though
    // const, it changes the object for that time, so no other thread may use the stream meanwhile.
    // A field value of 0 fits: only a missing value counts against the length.
    const std::uint64_t saved = frames;
    auto& self = const_cast<Impl&>(*this);
    self.frames = wanted;
    bool fits = true;
    for (const codec::SizeField& field : layout.sizeFields) fits = fits && fieldValue(field);
    self.frames = saved;
    return fits;
  }

  // The header's counts as the length is now, written in one write of the bytes they span.
  Result<void> writeSizes(int fd) {
    // Without size fields there is nothing in the header to bring up to date.
    if (layout.sizeFields.empty()) return {};
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t last = 0;
    for (const codec::SizeField& field : layout.sizeFields) {
      first = std::min(first, field.offset);
      last = std::max(last, field.offset + 4);
    }
    std::vector<std::uint8_t> span(static_cast<std::size_t>(last - first));
    // The bytes between the fields are read first because the write covers the whole span from the
    // first field to the last; they go back unchanged.
    if (!preadAll(fd, span.data(), span.size(), first))
      return systemFailure(ErrIo, "cannot read the header back");
    for (const codec::SizeField& field : layout.sizeFields) {
      // Each value is checked before anything reaches the file, so a length that does not fit
      // leaves the header as it was.
      const std::optional<std::uint32_t> value = fieldValue(field);
      if (!value)
        return Failure{ErrUnsupported, std::string(layout.format->label) +
                                           " holds up to 4 GiB: its sizes are 32-bit"};
      std::uint8_t* at = span.data() + (field.offset - first);
      if (field.order == codec::ByteOrder::Big)
        storeBE32(at, *value);
      else
        storeLE32(at, *value);
    }
    if (!pwriteAll(fd, span.data(), span.size(), first))
      return systemFailure(ErrIo, "cannot write the header");
    // Set only once the write succeeded, so that after a failure sync() still sees the difference
    // and tries again.
    headerFrames = frames;
    return {};
  }

  // Begins the new file that replaces this one at close(): the header and the samples so far,
  // copied by the system.
  Result<void> beginRebuild() {
    // One rebuild serves all later changes, so a second call does nothing. A stream opened by
    // descriptor has no target and cannot begin one.
    if (rebuild) return {};
    if (target.empty())
      return Failure{ErrUnsupported,
                     "chunks follow the samples, and a file given by its "
                     "descriptor cannot be rebuilt beside itself: its samples "
                     "keep their length"};
    Result<Replacement> made = Replacement::create(target);
    if (!made) return made.takeFailure();
    // Copies header and samples up to the current length, so callers run this before they change
    // frames. out still names the original here: if the copy fails, the stream goes on with the
    // file itself.
    if (!copyBytes(file, 0, made->fd(), 0, dataEnd()))
      return systemFailure(ErrIo, "cannot copy the file beside itself");
    // From here reads and writes both go to the new file, and the original keeps its contents
    // until the commit.
    rebuild = std::move(*made);
    out = rebuild->fd();
    return {};
  }

  // out holds the rebuild's descriptor, so it has to return to file together with the reset.
  void dropRebuild() {
    rebuild.reset();
    out = file;
  }

  // The rebuild completed (pad byte, the chunks that followed, the counts) and put in place.
  Result<void> finishRebuild() {
    // Runs from close() only. The commit is the last step, so a failure before it returns without
    // having replaced the target.
    const int fd = rebuild->fd();
    const std::uint64_t end = dataEnd();
    const std::uint8_t zero = 0;
    if (padBytes() && !pwriteAll(fd, &zero, 1, end))
      return systemFailure(ErrIo, "cannot write the new file");
    // Samples written and then cut off by truncate() may still lie past the end. They go before
    // the tail is copied, since a shorter tail would not cover them.
    if (::ftruncate(fd, static_cast<off_t>(end + padBytes())) != 0)
      return systemFailure(ErrIo, "cannot write the new file");
    // The tail is read from the original at its old place, where it is intact: with a tail
    // present, any write beyond the samples went to the rebuild.
    if (tailBytes && !copyBytes(file, tailStart, fd, end + padBytes(), tailBytes))
      return systemFailure(ErrIo, "cannot copy the chunks after the samples");
    // The header came over with the copy and still states the old counts; writeSizes() reads it
    // back from the same descriptor that it writes to.
    if (Result<void> ok = writeSizes(fd); !ok) return ok;
    if (Result<void> ok = rebuild->commit(file); !ok) return ok;
    dropRebuild();
    return {};
  }
};

// A failure here has nobody to go to and is dropped: a caller who must know whether the counts or
// the rebuild reached the disk calls close() first. impl_ may be null in a stream whose opening
// did not get that far.
EditStream::~EditStream() {
  if (impl_ && !impl_->closed) (void)close();
}

// Links are followed up front, so that a rebuild replaces the file they lead to and not the link.
Result<std::unique_ptr<EditStream>> EditStream::open(const std::string& path) {
  Result<std::string> target = resolveLinks(path);
  if (!target) return target.takeFailure();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return systemFailure(ErrOpen, "cannot open it for reading and writing");
  // The stream gets the bare descriptor first; ownership and target are added only when that
  // succeeded. On failure fd closes the file as it goes out of scope.
  Result<std::unique_ptr<EditStream>> stream = openDescriptor(fd.get(), path);
  if (!stream) return stream;
  (*stream)->impl_->owned = std::move(fd);
  (*stream)->impl_->target = std::move(*target);
  return stream;
}

// The descriptor stays the caller's: owned is left empty, so close() does not close it, and it
// must stay open as long as the stream. target is left empty too, which rules out a rebuild.
// Nothing is written during opening.
Result<std::unique_ptr<EditStream>> EditStream::openDescriptor(int fd, std::string name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemFailure(ErrOpen, "cannot look at it");
  // The stream relies on reads and writes at any offset and on cutting the file, which pipes and
  // devices do not offer.
  if (!S_ISREG(st.st_mode))
    return Failure{ErrOpen, "is not a regular file: only a file is changed in place"};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, HeadBytes)));
  if (!preadAll(fd, head.data(), head.size(), 0)) return systemFailure(ErrIo, "cannot read it");
  // The name goes along with the bytes to the codec choice. Headerless formats are refused even
  // when a row is found, as they have no header to state a new length.
  const codec::Codec* row = codec::codecByContent(head, name);
  if (!row || !row->format || row->format->headerless)
    return Failure{ErrUnrecognised,
                   "no format the library changes in place (AIFF, AIFF-C, AU, WAV, "
                   "8SVX, 16SV) begins so"};
  codec::FileView view;
  view.head = head;
  view.size = size;
  view.path = name;
  // Captures the descriptor by value, while view.head only refers to the local head vector; the
  // view is for the parse alone.
  view.readAt = [fd](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    return preadAll(fd, into, count, offset);
  };
  Result<codec::StreamLayout> parsed = row->parse(view);
  if (!parsed) {
    const Failure& why = parsed.failure();
    return Failure{claimedRefusalCode(why), why.message};
  }
  // Asked before the stream exists, so a refused layout leaves nothing to undo.
  if (std::string why = notInPlace(*parsed); !why.empty()) return Failure{ErrUnsupported, why};

  auto stream = std::unique_ptr<EditStream>(new EditStream);
  stream->impl_ = std::make_unique<Impl>();
  Impl& impl = *stream->impl_;
  impl.codec = row;
  impl.layout = std::move(*parsed);
  impl.name = std::move(name);
  // The same descriptor for both until beginRebuild() sets out apart.
  impl.file = impl.out = fd;
  const codec::SampleLayout& samples = impl.layout.samples;
  impl.frameBytes = std::uint64_t{codec::sampleBytesOf(samples)} * samples.channels;
  impl.frames = impl.headerFrames = impl.layout.frames;
  const std::uint64_t dataEnd = impl.layout.dataOffset + impl.layout.dataBytes;
  const std::uint64_t padded = dataEnd + (impl.layout.padsData ? impl.layout.dataBytes & 1u : 0);
  // Bounded by size because the pad byte may be missing: data ending at 59 pads to 60, but in a
  // file of 59 bytes the tail starts at 59 and is empty.
  impl.tailStart = std::min(padded, size);
  // A tail of any length decides how the file grows or shrinks: with one, a change of length needs
  // a rebuild; without, it happens in the file itself. For example, with 4-byte frames, 2 bytes
  // left right after unpadded data are dropped as a tail by the test below.
  impl.tailBytes = size - impl.tailStart;
  // Bytes of a partial frame at the end of the samples, or an odd data chunk's missing pad byte,
  // are no chunks: they go with the samples.
  if (impl.tailBytes < impl.frameBytes && impl.tailStart == dataEnd) impl.tailBytes = 0;
  // A codec may bring its own decoder and encoder; where it has none, or gives none for this
  // layout, the general ones for the sample layout are tried.
  impl.decoder = row->decoder ? row->decoder(samples) : nullptr;
  if (!impl.decoder) impl.decoder = codec::makeSampleDecoder(samples);
  impl.encoder = row->encoder ? row->encoder(samples) : nullptr;
  if (!impl.encoder) impl.encoder = codec::makeSampleEncoder(samples);
  if (!impl.decoder || !impl.encoder)
    return Failure{ErrUnsupported, std::string(impl.layout.format->label) +
                                       " samples of this layout are not changed in place"};
  // 3-byte containers give 24 bits. Encodings without a linear container give 0 and take 16.
  const unsigned container = codec::linearContainerBytes(samples.encoding);
  impl.storedBits = container ? 8 * container : 16;

  StreamInfo& info = stream->info_;
  info.format = impl.layout.format;
  info.encoding = samples.encoding;
  info.channels = samples.channels;
  info.sampleRate = impl.layout.sampleRate;
  info.exactRate = impl.layout.exactRate;
  // The width of samples in host form, which may differ from the stored width. read() and write()
  // size the caller's buffer by it for Kind::Host.
  info.bitsPerSample = static_cast<std::uint16_t>(hostBits(samples.encoding));
  info.blockAlign = static_cast<std::uint16_t>(info.bitsPerSample / 8 * samples.channels);
  info.bigEndian = samples.order == codec::ByteOrder::Big;
  info.declaredBytes =
      impl.layout.declaredBytes == codec::Unknown ? UnknownLength : impl.layout.declaredBytes;
  info.dataBytes = impl.layout.dataBytes;
  info.frames = impl.frames;
  info.reader = std::string("the library's ") + impl.layout.format->label + " codec";
  info.warnings = impl.layout.warnings;
  info.rateDamage = impl.layout.rateDamage;
  info.metadata = impl.layout.metadata;
  return stream;
}

Result<std::uint64_t> EditStream::seekFrame(std::int64_t frame, int whence) {
  // SEEK_END counts from the length now, including frames not yet in the header. The limits are
  // tested before adding: from 100, a step of -100 reaches frame 0 and -101 is refused, and a
  // forward step is held to half the 64-bit range so that the sum cannot overflow. A refusal
  // leaves the position alone.
  const auto frames = static_cast<std::int64_t>(impl_->frames);
  std::int64_t base = 0;
  if (whence == SEEK_CUR)
    base = static_cast<std::int64_t>(position_);
  else if (whence == SEEK_END)
    base = frames;
  else if (whence != SEEK_SET)
    return Failure{ErrArgument, "whence is SEEK_SET, SEEK_CUR or SEEK_END"};
  // Past the end is allowed, as a file being written allows it: a write there leaves the frames
  // between silent (bytes of 0) and makes the file longer.
  if ((frame > 0 && frame > std::numeric_limits<std::int64_t>::max() / 2 - base) ||
      (frame < 0 && frame < -base))
    return Failure{ErrSeek, "the position is before the first frame (the samples are 0 to " +
                                std::to_string(frames) + ")"};
  position_ = static_cast<std::uint64_t>(base + frame);
  return position_;
}

// Stored bytes are read at the position, decoded to the codec's own sample type, then converted to
// the kind asked for, one step at a time. Reading and writing share position_. The result counts
// frames, and fewer than asked is no failure.
Result<std::size_t> EditStream::read(void* buffer, std::size_t frames, Kind kind) {
  Impl& impl = *impl_;
  if (impl.closed) return Failure{ErrMode, "the file is closed"};
  if (frames > 0 && !buffer) return Failure{ErrArgument, "no buffer"};
  // Clipped to what is left, which is 0 when a seek went past the end; the test keeps the unsigned
  // subtraction from wrapping.
  frames = static_cast<std::size_t>(
      std::min<std::uint64_t>(frames, impl.frames > position_ ? impl.frames - position_ : 0));
  const codec::SampleType type = impl.decoder->type();
  const std::size_t channels = info_.channels;
  const std::size_t wide = codec::sampleSize(type) * channels;
  // The larger of the stored and decoded frame sets the step, so neither buffer passes StepBytes:
  // stereo decoded to 32-bit integers takes 8 bytes a frame, thus 32768 frames. At least 1, or a
  // very wide frame would never advance.
  const std::size_t step =
      std::max<std::size_t>(1, StepBytes / std::max<std::size_t>(wide, impl.frameBytes));
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min(step, frames - done);
    impl.bytes.resize(n * impl.frameBytes);
    // A file that another process cut short meanwhile gives the whole frames it still holds.
    Result<std::size_t> present = readUpTo(impl.out, impl.bytes.data(), impl.bytes.size(),
                                           impl.layout.dataOffset + position_ * impl.frameBytes);
    if (!present) return present.takeFailure();
    // Rounds down, so a torn last frame is left out: 10 bytes of 4-byte frames give 2.
    const std::size_t whole = *present / impl.frameBytes;
    if (whole == 0) break;
    impl.work.resize(whole * wide);
    Held held(impl.bytes.data(), whole * impl.frameBytes);
    Result<std::size_t> got = impl.decoder->decode(held, impl.work.data(), whole);
    if (!got) return Failure{ErrIo, "read failed: " + got.failure().message};
    const std::size_t samples = *got * channels;
    void* work = impl.work.data();
    // Three views of the same bytes, of which only the one that matches type holds samples. asInt
    // is turned to the converted copy below when the codec gives floating point and integers are
    // wanted.
    const auto* asInt = static_cast<const std::int32_t*>(work);
    const auto* asFloat = static_cast<const float*>(work);
    const auto* asDouble = static_cast<const double*>(work);
    // Floats go to other types as the reader takes them: through the float forms, clipped.
    std::vector<std::int32_t> ints;
    if (type != codec::SampleType::Int32 && (kind == Kind::Host || kind == Kind::Int)) {
      ints.resize(samples);
      if (type == codec::SampleType::Float32)
        floatToInt(asFloat, ints.data(), samples);
      else
        doubleToInt(asDouble, ints.data(), samples);
      asInt = ints.data();
    }
    switch (kind) {
      case Kind::Host: {
        // Host samples are packed at bits / 8 bytes each, so the place in the buffer is counted in
        // bytes here and in whole elements for the other kinds.
        const unsigned bits = info_.bitsPerSample;
        intToHost(asInt, out + done * channels * (bits / 8), samples, bits);
        break;
      }
      case Kind::Short: {
        auto* to = reinterpret_cast<std::int16_t*>(out) + done * channels;
        if (type == codec::SampleType::Int32)
          intToShort(asInt, to, samples);
        else if (type == codec::SampleType::Float32)
          floatToShort(asFloat, to, samples);
        else
          doubleToShort(asDouble, to, samples);
        break;
      }
      case Kind::Int:
        std::memcpy(out + done * channels * 4, asInt, samples * 4);
        break;
      case Kind::Float: {
        auto* to = reinterpret_cast<float*>(out) + done * channels;
        if (type == codec::SampleType::Int32) {
          intToFloat(asInt, to, samples);
        } else if (type == codec::SampleType::Float32) {
          std::memcpy(to, asFloat, samples * 4);
        } else {
          doubleToFloat(asDouble, to, samples);
        }
        break;
      }
      case Kind::Double: {
        auto* to = reinterpret_cast<double*>(out) + done * channels;
        if (type == codec::SampleType::Int32)
          intToDouble(asInt, to, samples);
        else if (type == codec::SampleType::Float32)
          floatToDouble(asFloat, to, samples);
        else
          std::memcpy(to, asDouble, samples * 8);
        break;
      }
    }
    // Moves with each step, so after a failure in a later step the position stands behind the
    // frames already converted.
    position_ += *got;
    done += *got;
    if (*got < n) break;
  }
  return done;
}

// Samples of any kind are converted to the encoder's type in work, encoded into bytes, and written
// at the position. Overwriting within the length leaves the header alone; growth changes only the
// counts in memory until sync() or close().
Result<void> EditStream::write(const void* buffer, std::size_t frames, Kind kind) {
  Impl& impl = *impl_;
  if (impl.closed) return Failure{ErrMode, "the file is closed"};
  if (frames == 0) return {};
  if (!buffer) return Failure{ErrArgument, "no frames"};
  const std::uint64_t end = position_ + frames;
  if (end > impl.frames) {
    // The whole length is tested before the first step, so a write too long for the header puts no
    // part of itself in the file.
    if (!impl.holds(end))
      return Failure{ErrUnsupported, std::string(impl.layout.format->label) +
                                         " holds up to 4 GiB: its sizes are 32-bit"};
    // Growing in place would run over the chunks behind the samples, so the file is rebuilt first.
    // Writes that stay within the length need no rebuild.
    if (impl.tailBytes)
      if (Result<void> ok = impl.beginRebuild(); !ok) return ok;
  }
  const codec::SampleType type = impl.encoder->type();
  const std::size_t channels = info_.channels;
  const std::size_t inBytes = kind == Kind::Host     ? info_.bitsPerSample / 8
                              : kind == Kind::Short  ? 2
                              : kind == Kind::Double ? 8
                                                     : 4;
  // At least 8 bytes a sample, because doubles may stand in work on the way even when input and
  // encoder use 4. Stereo gives 16 bytes a frame and steps of 16384 frames.
  const std::size_t wide = std::max<std::size_t>(8, inBytes) * channels;
  const std::size_t step = std::max<std::size_t>(1, StepBytes / wide);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min(step, frames - done);
    const std::size_t samples = n * channels;
    impl.work.resize(samples * 8);
    const std::uint8_t* from = in + done * channels * inBytes;
    // Both pointers name the same buffer, and conversions run in place in it, so the functions
    // called must cope with source and target that start at the same address.
    auto* asInt = reinterpret_cast<std::int32_t*>(impl.work.data());
    auto* asDouble = reinterpret_cast<double*>(impl.work.data());
    if (type == codec::SampleType::Int32) {
      switch (kind) {
        case Kind::Host:
          hostToInt(from, asInt, samples, info_.bitsPerSample);
          break;
        case Kind::Short:
          shortToInt(reinterpret_cast<const std::int16_t*>(from), asInt, samples);
          break;
        case Kind::Int:
          std::memcpy(asInt, from, samples * 4);
          break;
        case Kind::Float:
          std::memcpy(impl.work.data(), from, samples * 4);
          // Floats pass through double, so that both floating-point kinds reach integers by the
          // same function, fitted to storedBits.
          floatToDouble(reinterpret_cast<const float*>(impl.work.data()), asDouble, samples);
          floatToIntOfBits(asDouble, asInt, samples, impl.storedBits);
          break;
        case Kind::Double:
          std::memcpy(asDouble, from, samples * 8);
          floatToIntOfBits(asDouble, asInt, samples, impl.storedBits);
          break;
      }
    } else {
      // For floating-point encoders every kind is brought to double first; an encoder that takes
      // Float32 then has the doubles narrowed in place after the switch.
      switch (kind) {
        case Kind::Host:
          hostToInt(from, asInt, samples, info_.bitsPerSample);
          intToDouble(asInt, asDouble, samples);
          break;
        case Kind::Short:
          shortToInt(reinterpret_cast<const std::int16_t*>(from), asInt, samples);
          intToDouble(asInt, asDouble, samples);
          break;
        case Kind::Int:
          std::memcpy(asInt, from, samples * 4);
          intToDouble(asInt, asDouble, samples);
          break;
        case Kind::Float:
          std::memcpy(impl.work.data(), from, samples * 4);
          floatToDouble(reinterpret_cast<const float*>(impl.work.data()), asDouble, samples);
          break;
        case Kind::Double:
          std::memcpy(asDouble, from, samples * 8);
          break;
      }
      if (type == codec::SampleType::Float32)
        doubleToFloat(asDouble, reinterpret_cast<float*>(impl.work.data()), samples);
    }
    // Collect appends, so the last step's bytes have to go first.
    impl.bytes.clear();
    Collect collect(impl.bytes);
    if (Result<void> ok = impl.encoder->encode(impl.work.data(), n, collect); !ok) return ok;
    if (!pwriteAll(impl.out, impl.bytes.data(), impl.bytes.size(),
                   impl.layout.dataOffset + position_ * impl.frameBytes))
      return systemFailure(ErrIo, "write failed");
    position_ += n;
    done += n;
    // Grows with each step, after its bytes are in the file; writing inside the old length leaves
    // it as it is.
    impl.frames = std::max(impl.frames, position_);
  }
  if (position_ > impl.headerFrames) impl.wrotePast = true;
  info_.frames = impl.frames;
  info_.dataBytes = impl.frames * impl.frameBytes;
  return {};
}

// Cuts but does not lengthen, and moves the position to the resulting end. With 100 frames,
// truncate(40) leaves length and position at 40, while truncate(150) keeps the length and puts the
// position at 100. The bytes themselves are cut later, by sync() or finishRebuild().
Result<void> EditStream::truncate(std::uint64_t frames) {
  Impl& impl = *impl_;
  if (impl.closed) return Failure{ErrMode, "the file is closed"};
  if (frames < impl.frames) {
    // Done before the counts change, so that a rebuild that cannot begin leaves the length as it
    // was.
    if (impl.tailBytes)
      if (Result<void> ok = impl.beginRebuild(); !ok) return ok;
    impl.frames = frames;
    info_.frames = frames;
    info_.dataBytes = frames * impl.frameBytes;
  }
  position_ = std::min<std::uint64_t>(frames, impl.frames);
  return {};
}

Result<void> EditStream::sync() {
  Impl& impl = *impl_;
  if (impl.closed) return Failure{ErrMode, "the file is closed"};
  // A rebuild gets its counts at close(), so there is nothing to do for it here. This return also
  // protects a tail: without a rebuild, a file with chunks after its samples has equal counts and
  // wrotePast unset, and so does not reach the cut below.
  if (impl.rebuild.has_value() || (impl.frames == impl.headerFrames && !impl.wrotePast)) return {};
  // Grown: the samples are there, the pad byte and then the counts follow. Cut: the counts say so
  // first, then the pad byte, then the file is cut, so that a header never promises bytes that
  // are gone. Nothing follows the samples here (else the file is being rebuilt): whatever lies past
  // them was written past the end and then cut off again.
  const std::uint64_t end = impl.dataEnd();
  // Must be taken before writeSizes(), which makes the two counts equal. It is false when a write
  // past the end was cut back to the old length.
  const bool grown = impl.frames > impl.headerFrames;
  const std::uint8_t zero = 0;
  if (grown && impl.padBytes() && !pwriteAll(impl.file, &zero, 1, end))
    return systemFailure(ErrIo, "write failed");
  if (Result<void> ok = impl.writeSizes(impl.file); !ok) return ok;
  if (!grown && impl.padBytes() && !pwriteAll(impl.file, &zero, 1, end))
    return systemFailure(ErrIo, "write failed");
  struct stat st {};
  if (::fstat(impl.file, &st) != 0) return systemFailure(ErrIo, "cannot look at the file");
  // Compared with the size on disk after the pad byte is written, so the file is only ever
  // shortened here.
  if (static_cast<std::uint64_t>(st.st_size) > end + impl.padBytes() &&
      ::ftruncate(impl.file, static_cast<off_t>(end + impl.padBytes())) != 0)
    return systemFailure(ErrIo, "cannot cut the file short");
  // Cleared last, so that a cut that failed after a write past the end is tried again by the next
  // sync().
  impl.wrotePast = false;
  return {};
}

// A second call succeeds without doing anything. The stream counts as closed even when finishing
// failed, so the destructor does not try again, and an unfinished rebuild is given up. A
// descriptor lent by the caller stays open.
Result<void> EditStream::close() {
  Impl& impl = *impl_;
  if (impl.closed) return {};
  Result<void> done = impl.rebuild ? impl.finishRebuild() : sync();
  impl.closed = true;
  impl.dropRebuild();
  if (impl.owned.valid()) {
    Result<void> closed = impl.owned.close();
    // The first failure is the one reported; an error from closing counts only when all went well
    // before.
    if (done && !closed) done = Failure{ErrIo, closed.failure().message};
  }
  return done;
}

// The buffer needs frames * channels samples of bitsPerSample / 8 bytes, as info_ states them.
Result<std::size_t> EditStream::readFrames(void* buffer, std::size_t frames) {
  return read(buffer, frames, Kind::Host);
}
// Lengths here and in the calls below are in frames, not samples: 100 stereo frames fill 200
// values.
Result<std::size_t> EditStream::readShort(std::int16_t* buffer, std::size_t frames) {
  return read(buffer, frames, Kind::Short);
}
Result<std::size_t> EditStream::readInt(std::int32_t* buffer, std::size_t frames) {
  return read(buffer, frames, Kind::Int);
}
Result<std::size_t> EditStream::readFloat(float* buffer, std::size_t frames) {
  return read(buffer, frames, Kind::Float);
}
Result<std::size_t> EditStream::readDouble(double* buffer, std::size_t frames) {
  return read(buffer, frames, Kind::Double);
}
// Takes the same packed host form that readFrames() delivers, so what was read can be written back
// unchanged in layout.
Result<void> EditStream::writeFrames(const void* buffer, std::size_t frames) {
  return write(buffer, frames, Kind::Host);
}
Result<void> EditStream::writeShort(const std::int16_t* buffer, std::size_t frames) {
  return write(buffer, frames, Kind::Short);
}
Result<void> EditStream::writeInt(const std::int32_t* buffer, std::size_t frames) {
  return write(buffer, frames, Kind::Int);
}
Result<void> EditStream::writeFloat(const float* buffer, std::size_t frames) {
  return write(buffer, frames, Kind::Float);
}
Result<void> EditStream::writeDouble(const double* buffer, std::size_t frames) {
  return write(buffer, frames, Kind::Double);
}

}  // namespace audioprocs::app

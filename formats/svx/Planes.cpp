// Channel-after-channel sample data: cursors per part over one input, and the writer that keeps
// the later channels aside until the first is all out.
#include "formats/svx/Planes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace audioprocs::codec::svx {

namespace {

// Bytes of each part held at once: a refill seeks (or reads the spill file) once per this many.
constexpr std::size_t PartBufferBytes = std::size_t{64} * 1024;
// Frames converted per step.
constexpr std::size_t StepFrames = std::size_t{16} * 1024;

// An empty TMPDIR counts as unset, since it would otherwise turn the paths built from it into ones
// at the root.
std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && dir[0] != '\0' ? dir : "/tmp";
}

// write may take only part of the bytes, so this goes on from where it stopped. A call interrupted
// by a signal is tried again, and a return of 0 counts as a failure, so the loop cannot spin
// without progress.
Result<void> writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0)
      return Failure{ErrIo, Failure::fromErrno("cannot write the temporary file").message};
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return {};
}

// Up to count bytes at offset; fewer only at the file's end.
Result<std::size_t> readAt(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    // pread takes its own offset, so a file can be read from byte 0 although writeAll left the
    // descriptor's position at its end.
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return Failure{ErrIo, Failure::fromErrno("cannot read the temporary file").message};
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

Result<UniqueFd> makeUnnamedTempFile() {
  const std::string dir = tempDirectory();
#ifdef O_TMPFILE
  // With O_TMPFILE, O_EXCL keeps the file from being given a name later. A failure here is not
  // reported: it falls through to the named file below.
  if (int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
      fd >= 0)
    return UniqueFd(fd);
#endif
  // The file system cannot make a file without a name: one made with a name, at once unlinked.
  std::string pattern = dir + "/audioprocs-channel-XXXXXX";
  // mkostemp puts the chosen name into pattern itself, which is why unlink can use it afterwards.
  // The open descriptor keeps the unlinked file alive.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return Failure{ErrIo, Failure::fromErrno("cannot make a temporary file in " + dir).message};
  ::unlink(pattern.c_str());
  return UniqueFd(fd);
}

PlaneReader::PlaneReader(std::uint16_t parts, std::uint64_t partBytes)
    : partBytes_(partBytes), cursors_(parts) {}

// Only the cursors move, and what they had buffered is dropped. The input stays where it is until
// the next fill, so a move the input cannot make fails there and not here. A position past the
// part becomes its end, where reads give 0 bytes.
void PlaneReader::seek(std::uint64_t at) {
  for (Cursor& cursor : cursors_) {
    cursor.at = std::min(at, partBytes_);
    cursor.begin = cursor.end = 0;
  }
}

// Input is read through here so that inputAt_ stays in step with it; reach and fill decide by that
// count whether a move is needed.
Result<std::size_t> PlaneReader::readInput(DataIn& in, std::uint8_t* into, std::size_t count) {
  Result<std::size_t> got = in.read(into, count);
  if (got) inputAt_ += *got;
  return got;
}

Result<void> PlaneReader::reach(DataIn& in, std::uint64_t to) {
  if (to == inputAt_) return {};
  if (in.seekTo(to)) {
    inputAt_ = to;
    return {};
  }
  if (to < inputAt_)
    return Failure{ErrIo, "the input cannot seek back to a channel's samples it has passed"};
  // Forwards on an input that cannot seek: what lies before `to` of the first part is set aside
  // (the first part is the only one that is ever behind another), the rest skipped.
  std::vector<std::uint8_t> step(PartBufferBytes);
  // Set aside once only, and only while the input still stands inside the first part. With parts
  // of 100000 bytes and 65536 read of the first, wanting part 1 saves bytes 65536 to 99999, and
  // spillFrom_ is 65536.
  const bool keep = cursors_.size() > 1 && !spill_.valid() && inputAt_ < partBytes_;
  if (keep) {
    Result<UniqueFd> file = makeUnnamedTempFile();
    if (!file) return file.takeFailure();
    spill_ = std::move(*file);
    spillFrom_ = spillTo_ = inputAt_;
  }
  while (inputAt_ < to) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(step.size(), to - inputAt_));
    const std::uint64_t from = inputAt_;
    Result<std::size_t> got = readInput(in, step.data(), want);
    if (!got) return got.takeFailure();
    if (*got == 0) return {};  // the data ends first: the reads after this one find nothing
    if (keep && from < partBytes_) {
      // After a seek, `to` can lie inside a later part, so a step may straddle the first part's
      // end; only the bytes before that end are kept.
      const std::size_t kept =
          static_cast<std::size_t>(std::min<std::uint64_t>(*got, partBytes_ - from));
      if (Result<void> ok = writeAll(spill_.get(), step.data(), kept); !ok) return ok;
      // Moved only after the write succeeded, so the range never claims bytes the file lacks.
      spillTo_ = from + kept;
    }
  }
  return {};
}

// Replaces the part's used-up buffer with its next bytes. Success with an empty buffer is how read
// learns that the part or the data has ended.
Result<void> PlaneReader::fill(DataIn& in, std::size_t part) {
  Cursor& cursor = cursors_[part];
  cursor.begin = cursor.end = 0;
  // Cannot wrap below zero: seek clamps the cursor to partBytes_, and no refill asks for more than
  // what is left.
  const std::uint64_t left = partBytes_ - cursor.at;
  if (left == 0) return {};
  if (cursor.buffer.empty()) cursor.buffer.resize(PartBufferBytes);
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, cursor.buffer.size()));
  const std::uint64_t from = part * partBytes_ + cursor.at;

  // Bytes set aside come from the spill file, as the input has already passed them. The read stops
  // at spillTo_, and the input's own position is left untouched for the later parts.
  if (spill_.valid() && from >= spillFrom_ && from < spillTo_) {
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, spillTo_ - from));
    Result<std::size_t> got = readAt(spill_.get(), cursor.buffer.data(), take, from - spillFrom_);
    if (!got) return got.takeFailure();
    cursor.end = *got;
    cursor.at += *got;
    return {};
  }
  if (Result<void> ok = reach(in, from); !ok) return ok;
  if (inputAt_ != from) return {};  // the data ended before this part's bytes
  Result<std::size_t> got = readInput(in, cursor.buffer.data(), want);
  if (!got) return got.takeFailure();
  cursor.end = *got;
  cursor.at += *got;
  return {};
}

Result<std::size_t> PlaneReader::read(DataIn& in, std::size_t part, std::uint8_t* into,
                                      std::size_t count) {
  Cursor& cursor = cursors_[part];
  std::size_t done = 0;
  while (done < count) {
    if (cursor.begin == cursor.end) {
      if (Result<void> ok = fill(in, part); !ok) return ok.takeFailure();
      // Short refills are followed by another; only an empty one ends the loop, so a short count
      // means the end.
      if (cursor.end == 0) break;
    }
    const std::size_t take = std::min(count - done, cursor.end - cursor.begin);
    std::copy_n(cursor.buffer.data() + cursor.begin, take, into + done);
    cursor.begin += take;
    done += take;
  }
  return done;
}

namespace {

// Takes one step of each channel in turn and spreads it over the interleaved output, each sample
// in the top bits of 32. at_ and the reader's cursors have to move together, or the channels would
// drift apart.
class PlanarDecoder final : public Decoder {
 public:
  explicit PlanarDecoder(const SampleLayout& layout)
      : channels_(layout.channels),
        sampleBytes_(layout.containerBytes),
        total_(layout.blockFrames),
        frames_(layout.blockFrames),
        reader_(layout.channels, layout.blockBytes),
        bytes_(StepFrames * layout.containerBytes) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<std::size_t> decode(DataIn& in, void* out, std::size_t frames) override {
    auto* to = static_cast<std::int32_t*>(out);
    std::size_t done = 0;
    while (done < frames && at_ < frames_) {
      const std::size_t step = static_cast<std::size_t>(
          std::min<std::uint64_t>({frames - done, StepFrames, frames_ - at_}));
      std::size_t whole = step;
      for (std::size_t c = 0; c < channels_; ++c) {
        Result<std::size_t> got = reader_.read(in, c, bytes_.data(), step * sampleBytes_);
        if (!got) return got.takeFailure();
        // The frame count is that of the shortest channel so far. If the left gives 16384 frames
        // and the right 10000, whole ends at 10000; the left's extra samples are already in out
        // but are not counted.
        whole = std::min(whole, *got / sampleBytes_);
        std::int32_t* sample = to + done * channels_ + c;
        const std::uint8_t* from = bytes_.data();
        // The byte becomes the top one, shifted as unsigned to keep the sign bit well defined:
        // 0x80 gives 0x80000000, which is -2147483648.
        if (sampleBytes_ == 1) {
          for (std::size_t i = 0; i < whole; ++i, sample += channels_)
            *sample = static_cast<std::int32_t>(std::uint32_t{from[i]} << 24);
        } else {
          // Multiplying by 65536 moves the 16 bits to the top: 0x0100 gives 0x01000000, or
          // 16777216.
          for (std::size_t i = 0; i < whole; ++i, sample += channels_, from += 2)
            *sample = static_cast<std::int32_t>(loadBE16(from) * 65536u);
        }
      }
      done += whole;
      at_ += whole;
      if (whole < step) {
        // The channels' cursors may now stand at different frames, so decoding stops here until a
        // seek lines them up again.
        frames_ = at_;  // the data ended early: nothing more comes
        break;
      }
    }
    return done;
  }

  // Restores the full frame count, as an early end met before need not hold from the new place.
  // The cursors are set in bytes: frame 1000 of 16-bit samples is byte 2000 of each part.
  Result<void> seek(DataIn&, std::uint64_t frame) override {
    frames_ = total_;
    at_ = std::min(frame, frames_);
    reader_.seek(at_ * sampleBytes_);
    return {};
  }

 private:
  std::size_t channels_;
  std::size_t sampleBytes_;
  std::uint64_t total_;   // frames the layout says the file holds
  std::uint64_t frames_;  // frames there are: fewer where the data ended early
  std::uint64_t at_ = 0;
  PlaneReader reader_;
  std::vector<std::uint8_t> bytes_;
};

// Channel c goes to later_[c - 1], except channel 0, which goes straight to the output. The data
// is complete only once finish has run after the last encode.
class PlanarEncoder final : public Encoder {
 public:
  explicit PlanarEncoder(const SampleLayout& layout)
      : channels_(layout.channels), sampleBytes_(layout.containerBytes) {}

  SampleType type() const override { return SampleType::Int32; }

  Result<void> encode(void* in, std::size_t frames, DataOut& out) override {
    // The files are made at the first encode; with one channel the loop makes none.
    if (later_.empty()) {
      for (std::size_t c = 1; c < channels_; ++c) {
        Result<UniqueFd> file = makeUnnamedTempFile();
        if (!file) return file.takeFailure();
        later_.push_back(std::move(*file));
      }
    }
    const auto* samples = static_cast<const std::int32_t*>(in);
    bytes_.resize(StepFrames * sampleBytes_);
    for (std::size_t at = 0; at < frames; at += StepFrames) {
      const std::size_t step = std::min(StepFrames, frames - at);
      for (std::size_t c = 0; c < channels_; ++c) {
        const std::int32_t* sample = samples + at * channels_ + c;
        std::uint8_t* to = bytes_.data();
        // Keeps the top byte and drops the rest without rounding: 0x12FFFFFF is written as 0x12.
        if (sampleBytes_ == 1) {
          for (std::size_t i = 0; i < step; ++i, sample += channels_)
            to[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*sample) >> 24);
        } else {
          for (std::size_t i = 0; i < step; ++i, sample += channels_, to += 2)
            storeBE16(to, static_cast<std::uint16_t>(static_cast<std::uint32_t>(*sample) >> 16));
        }
        const std::size_t count = step * sampleBytes_;
        Result<void> ok = c == 0 ? out.write(bytes_.data(), count)
                                 : writeAll(later_[c - 1].get(), bytes_.data(), count);
        if (!ok) return ok;
      }
    }
    return {};
  }

  // Appends the later channels in order, each read from its first byte. No pad byte is added here.
  Result<void> finish(DataOut& out) override {
    bytes_.resize(PartBufferBytes);
    for (UniqueFd& file : later_) {
      for (std::uint64_t offset = 0;;) {
        Result<std::size_t> got = readAt(file.get(), bytes_.data(), bytes_.size(), offset);
        if (!got) return got.takeFailure();
        if (*got == 0) break;
        if (Result<void> ok = out.write(bytes_.data(), *got); !ok) return ok;
        offset += *got;
      }
      // Closing the file frees its disk space before the next channel is copied.
      file = UniqueFd();
    }
    later_.clear();
    return {};
  }

 private:
  std::size_t channels_;
  std::size_t sampleBytes_;
  std::vector<UniqueFd> later_;  // the channels after the first, in order
  std::vector<std::uint8_t> bytes_;
};

// The zero-channel and sample-size checks come before the division, and a part must hold whole
// samples: 5 bytes of 16-bit data are refused, as the next part would start in mid-sample.
bool planarPcm(const SampleLayout& layout) {
  return layout.planar && !layout.fibonacci && layout.channels > 0 &&
         (layout.containerBytes == 1 || layout.containerBytes == 2) &&
         layout.blockBytes % layout.containerBytes == 0;
}

}  // namespace

// A layout that planarPcm refuses gives null rather than a Failure, so the caller has to check for
// it.
std::unique_ptr<Decoder> makePlanarDecoder(const SampleLayout& layout) {
  if (!planarPcm(layout)) return nullptr;
  return std::make_unique<PlanarDecoder>(layout);
}

std::unique_ptr<Encoder> makePlanarEncoder(const SampleLayout& layout) {
  if (!planarPcm(layout)) return nullptr;
  return std::make_unique<PlanarEncoder>(layout);
}

}  // namespace audioprocs::codec::svx

// Sequential reads from a descriptor or memory, with seeks where the descriptor has them.
#include "app/ByteSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"

namespace audioprocs::app {

ByteSource ByteSource::fromFd(int fd) {
  ByteSource source;
  source.fd_ = fd;
  struct stat st {};
  // A seek of 0 from the current place only reports the offset, and fails on a pipe. The
  // regular-file test is needed too, since remaining() takes the end from st_size.
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  source.seekable_ = here >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (source.seekable_) source.start_ = static_cast<std::uint64_t>(here);
  return source;
}

ByteSource ByteSource::fromMemory(std::span<const std::uint8_t> bytes) {
  ByteSource source;
  source.memory_ = bytes;
  source.seekable_ = true;
  return source;
}

void ByteSource::putBack(std::vector<std::uint8_t> head) {
  head_ = std::move(head);
  headAt_ = 0;
  position_ = 0;
}

// Serves the put-back bytes first, then fills the rest from memory or the descriptor in the same
// call, so one request may straddle both.
Result<std::size_t> ByteSource::read(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  if (headAt_ < head_.size()) {
    done = std::min(count, head_.size() - headAt_);
    std::memcpy(buffer, head_.data() + headAt_, done);
    headAt_ += done;
    if (headAt_ == head_.size()) {
      head_ = {};
      headAt_ = 0;
    }
  }
  if (done < count) {
    if (fd_ < 0) {
      // Clamping the place to the size keeps the unsigned subtraction from wrapping: with 10
      // bytes, position 8 and count 5, left is 2 and 2 bytes are copied.
      const std::uint64_t left =
          memory_.size() - std::min<std::uint64_t>(position_ + done, memory_.size());
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, left));
      if (take > 0) std::memcpy(buffer + done, memory_.data() + position_ + done, take);
      done += take;
    } else {
      const long got = readUpTo(fd_, buffer + done, count - done);
      if (got < 0) return Failure{ErrIo, systemMessage(errno)};
      done += static_cast<std::size_t>(got);
    }
  }
  position_ += done;
  return done;
}

bool ByteSource::skip(std::uint64_t count) {
  if (count == 0) return true;
  // While put-back bytes wait, the skip reads through them instead of seeking. The check against
  // remaining() comes first because lseek accepts a place past the end of a file.
  if (seekable_ && head_.empty()) {
    const std::optional<std::uint64_t> left = remaining();
    if (!left || *left < count) return false;
    return seekTo(position_ + count);
  }
  std::array<std::uint8_t, 4096> scratch;
  while (count > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
    Result<std::size_t> got = read(scratch.data(), step);
    if (!got || *got != step) return false;
    count -= step;
  }
  return true;
}

std::optional<std::uint64_t> ByteSource::remaining() const {
  if (!seekable_) return std::nullopt;
  if (fd_ < 0) return memory_.size() - std::min<std::uint64_t>(position_, memory_.size());
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A source begun at offset 44 of a 100-byte file and read for 6 bytes stands at 50, so 50
  // remain. A file now shorter than that place gives 0.
  const std::uint64_t at = start_ + position_;
  return size > at ? size - at : 0;
}

bool ByteSource::seekTo(std::uint64_t position) {
  if (!seekable_) return false;
  head_ = {};
  headAt_ = 0;
  if (fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(start_ + position), SEEK_SET) < 0) return false;
  position_ = position;
  return true;
}

}  // namespace audioprocs::app

// File, buffer, environment and run-time services over real files and in-memory files.
#include "audioprocs/HostServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "FaultPoint.h"
#include "audioprocs/testing/FrameworkStats.h"

namespace audioprocs {
namespace {

// Positions are signed 32-bit: the last reachable byte position is 2^31-1.
constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();

std::int32_t shortCount(std::int32_t count) {
  return count / 2;
}

std::atomic<std::size_t> liveBuffers{0};
std::atomic<std::uint64_t> storageReads{0};

}  // namespace

// One open underlying file. Reads and writes go to the tracked position, so a seek costs no
// system call; a real file is read with pread and written with pwrite.
class HostFile {
 public:
  virtual ~HostFile() = default;
  virtual std::int64_t readAt(std::int64_t position, void* buffer, std::int32_t count) = 0;
  virtual std::int64_t writeAt(std::int64_t position, const void* buffer, std::int32_t count) = 0;
  virtual std::int64_t length() = 0;  // -1 on failure
  virtual void closeStorage() = 0;
  // The position has moved to target by a seek.
  virtual void moved(std::int64_t /*target*/) {}

  std::int64_t position = 0;
  bool closed = false;
  int lastError = 0;
};

class PathStorage final : public HostFile {
 public:
  explicit PathStorage(int fd) : fd_(fd) {}
  ~PathStorage() override { closeStorage(); }

  // Small reads (the words and headers of a chunk walk) are served from a read-ahead window, so
  // a walk over many small chunks costs memory copies, not a system call per word. Large reads,
  // the sample data, go straight to the file: copying them through the window would only cost.
  std::int64_t readAt(std::int64_t at, void* buffer, std::int32_t count) override {
    if (count >= SmallReadLimit) return readDirect(at, buffer, count);
    if (!holds(at, count)) {
      if (!window_) window_.reset(new (std::nothrow) std::uint8_t[WindowSize]);
      if (!window_) return readDirect(at, buffer, count);
      windowLength_ = 0;
      // One system read fills it: whatever comes back (less at the end of the file) is the
      // window, and a read that it does not cover fills it again from there.
      ssize_t n = 0;
      do {
        storageReads.fetch_add(1, std::memory_order_relaxed);
        n = ::pread(fd_, window_.get(), WindowSize, static_cast<off_t>(at));
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        lastError = errno;
        return -1;
      }
      windowStart_ = at;
      windowLength_ = n;
      windowAtEnd_ = n < WindowSize;
    }
    const std::int64_t n = std::min<std::int64_t>(count, windowStart_ + windowLength_ - at);
    std::memcpy(buffer, window_.get() + (at - windowStart_), static_cast<std::size_t>(n));
    return n;
  }

  std::int64_t writeAt(std::int64_t at, const void* buffer, std::int32_t count) override {
    windowLength_ = 0;  // the window may hold the bytes being replaced
    std::size_t done = 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (done < static_cast<std::size_t>(count)) {
      ssize_t n = ::pwrite(fd_, bytes + done, static_cast<std::size_t>(count) - done,
                           static_cast<off_t>(at + static_cast<std::int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        lastError = n < 0 ? errno : ENOSPC;
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      }
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t length() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      lastError = errno;
      return -1;
    }
    return st.st_size;
  }

  void closeStorage() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    windowLength_ = 0;
    window_.reset();
  }

  // A seek within the window only moves the position in it; a seek elsewhere lets it go.
  void moved(std::int64_t target) override {
    if (target < windowStart_ || target > windowStart_ + windowLength_) windowLength_ = 0;
  }

 private:
  static constexpr std::int32_t WindowSize = 64 * 1024;
  static constexpr std::int32_t SmallReadLimit = 4 * 1024;

  // A window that came back short ends at the end of the file: nothing lies beyond it.
  bool holds(std::int64_t at, std::int32_t count) const {
    const std::int64_t end = windowStart_ + windowLength_;
    return windowLength_ > 0 && at >= windowStart_ &&
           (at + count <= end || (windowAtEnd_ && at <= end));
  }

  std::int64_t readDirect(std::int64_t at, void* buffer, std::int32_t count) {
    std::size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < static_cast<std::size_t>(count)) {
      storageReads.fetch_add(1, std::memory_order_relaxed);
      ssize_t n = ::pread(fd_, bytes + done, static_cast<std::size_t>(count) - done,
                          static_cast<off_t>(at + static_cast<std::int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        lastError = errno;
        return done > 0 ? static_cast<std::int64_t>(done) : -1;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  int fd_;
  std::unique_ptr<std::uint8_t[]> window_;  // made on the first small read
  std::int64_t windowStart_ = 0;            // file position of the window's first byte
  std::int64_t windowLength_ = 0;           // bytes it holds; 0: no window
  bool windowAtEnd_ = false;                // the file ended inside the window
};

class MemoryStorage final : public HostFile {
 public:
  MemoryStorage(std::shared_ptr<MemoryFile> memory, bool writable)
      : memory_(std::move(memory)), writable_(writable) {}

  std::int64_t readAt(std::int64_t at, void* buffer, std::int32_t count) override {
    std::lock_guard lock(memory_->mutex_);
    auto& bytes = memory_->bytes_;
    if (at >= static_cast<std::int64_t>(bytes.size())) return 0;
    auto n = std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes.size()) - at);
    std::memcpy(buffer, bytes.data() + at, static_cast<std::size_t>(n));
    return n;
  }

  std::int64_t writeAt(std::int64_t at, const void* buffer, std::int32_t count) override {
    // Opened for reading, as a path opened read-only refuses pwrite.
    if (!writable_) {
      lastError = EBADF;
      return -1;
    }
    std::lock_guard lock(memory_->mutex_);
    auto& bytes = memory_->bytes_;
    auto end = static_cast<std::size_t>(at) + static_cast<std::size_t>(count);
    if (end > bytes.size()) bytes.resize(end);  // a gap reads as zeros, as in a sparse file
    std::memcpy(bytes.data() + at, buffer, static_cast<std::size_t>(count));
    return count;
  }

  std::int64_t length() override {
    std::lock_guard lock(memory_->mutex_);
    return static_cast<std::int64_t>(memory_->bytes_.size());
  }

  void closeStorage() override {}

 private:
  std::shared_ptr<MemoryFile> memory_;
  bool writable_;
};

HostFile* hostOpenPath(const std::string& path, StorageMode mode, int* error) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case StorageMode::Read:
      flags |= O_RDONLY;
      break;
    case StorageMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case StorageMode::Create:
      // Emptied below only when it holds bytes: ext4 takes a truncation, even of an empty file,
      // as a file being replaced, and starts writing all of it back when it is closed, inside
      // the close and at the writer's cost.
      flags |= O_RDWR | O_CREAT;
      break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (error) *error = EISDIR;
    return nullptr;
  }
  if (mode == StorageMode::Create && (!known || st.st_size != 0) && ::ftruncate(fd, 0) != 0) {
    const int cause = errno;
    ::close(fd);
    if (error) *error = cause;
    return nullptr;
  }
  return new PathStorage(fd);
}

HostFile* hostOpenMemory(std::shared_ptr<MemoryFile> memory, StorageMode mode) {
  if (!memory) return nullptr;
  if (mode == StorageMode::Create) memory->assign({});
  return new MemoryStorage(std::move(memory), mode != StorageMode::Read);
}

void hostReleaseFile(HostFile* file) {
  if (!file) return;
  if (!file->closed) file->closeStorage();
  delete file;
}

bool hostIsClosed(const HostFile* file) {
  return file == nullptr || file->closed;
}

std::int32_t hostRead(HostFile* file, void* buffer, std::int32_t count) {
  auto outcome = faults::outcomeOf(faults::Target::Read);
  if (!file || file->closed || count < 0 || (count > 0 && !buffer)) return -1;
  if (outcome == faults::Outcome::Fail) {
    file->lastError = EIO;
    return -1;
  }
  if (outcome == faults::Outcome::Short) count = shortCount(count);
  // Nothing past the last 32-bit position is reachable.
  auto room = MaxPosition - file->position;
  if (room <= 0 || count == 0) return 0;
  count = static_cast<std::int32_t>(std::min<std::int64_t>(count, room));
  auto n = file->readAt(file->position, buffer, count);
  if (n < 0) return -1;
  file->position += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t hostWrite(HostFile* file, const void* buffer, std::int32_t count) {
  auto outcome = faults::outcomeOf(faults::Target::Write);
  if (!file || file->closed || count < 0 || (count > 0 && !buffer)) return -1;
  if (outcome == faults::Outcome::Fail) {
    file->lastError = EIO;
    return -1;
  }
  if (outcome == faults::Outcome::Short) count = shortCount(count);
  auto room = MaxPosition - file->position;
  if (count == 0) return 0;
  if (room <= 0) {
    file->lastError = EFBIG;
    return -1;
  }
  count = static_cast<std::int32_t>(std::min<std::int64_t>(count, room));
  auto n = file->writeAt(file->position, buffer, count);
  if (n < 0) return -1;
  file->position += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t hostSeek(HostFile* file, std::int32_t offset, std::int32_t origin) {
  auto outcome = faults::outcomeOf(faults::Target::Seek);
  if (!file || file->closed) return -1;
  if (outcome == faults::Outcome::Stray) {
    file->position = 0;
    file->moved(0);
    return 0;
  }
  if (outcome != faults::Outcome::Normal) {
    file->lastError = EIO;
    return -1;
  }
  std::int64_t base = 0;
  switch (origin) {
    case SeekFromStart:
      base = 0;
      break;
    case SeekFromCurrent:
      base = file->position;
      break;
    case SeekFromEnd:
      base = file->length();
      break;
    default:
      return -1;
  }
  if (base < 0) return -1;
  std::int64_t target = base + offset;
  if (target < 0 || target > MaxPosition) {
    file->lastError = target < 0 ? EINVAL : EOVERFLOW;
    return -1;
  }
  file->position = target;
  file->moved(target);
  return static_cast<std::int32_t>(target);
}

std::int32_t hostClose(HostFile* file, std::uint32_t /*flags*/) {
  auto outcome = faults::outcomeOf(faults::Target::AnyCall);
  if (!file || file->closed) return -1;
  file->closeStorage();
  file->closed = true;
  return outcome == faults::Outcome::Normal ? 0 : -1;
}

std::int32_t hostGetLastError(HostFile* file) {
  return file ? file->lastError : 0;
}

std::uint32_t hostStringToFourCC(const char* text, std::uint32_t /*flags*/) {
  std::uint32_t code = 0;
  bool ended = text == nullptr;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = ' ';  // a shorter text is padded with blanks
    if (!ended && text[i] == '\0') ended = true;
    if (!ended) c = static_cast<unsigned char>(text[i]);
    code |= static_cast<std::uint32_t>(c) << (8 * i);
  }
  return code;
}

void* hostAllocBuffer(std::uint32_t size, std::uint32_t /*flags*/) {
  if (faults::outcomeOf(faults::Target::Alloc) != faults::Outcome::Normal) return nullptr;
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block) liveBuffers.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void hostFreeBuffer(void* block) {
  if (!block) return;
  liveBuffers.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

std::uint64_t hostStorageReadCount() {
  return storageReads.load(std::memory_order_relaxed);
}

std::size_t hostLiveBufferCount() {
  return liveBuffers.load(std::memory_order_relaxed);
}

std::int32_t hostScanEnv(const char* name, const char** value) {
  if (!name || !value) return -1;
  const char* text = std::getenv(name);
  if (!text) return -1;
  *value = text;
  return 0;
}

namespace {
std::atomic<std::uint32_t> runtimeStarts{0};
std::atomic<std::uint32_t> runtimeStops{0};
}  // namespace

bool hostRuntimeStart() {
  if (faults::runtimeStartFails()) return false;
  runtimeStarts.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void hostRuntimeStop() {
  runtimeStops.fetch_add(1, std::memory_order_relaxed);
}

RuntimeStats hostRuntimeStats() {
  return {runtimeStarts.load(), runtimeStops.load()};
}

}  // namespace audioprocs

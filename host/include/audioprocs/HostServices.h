// File, buffer, environment and run-time services that the host offers to handler modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audioprocs {

// An open underlying file: a real file or an in-memory one. Positions are signed 32-bit; a file or
// a position beyond 2^31-1 bytes cannot be reached, and nothing wraps.
class HostFile;

// Seek origins of hostSeek.
inline constexpr std::int32_t SeekFromStart = 0;
inline constexpr std::int32_t SeekFromCurrent = 1;
inline constexpr std::int32_t SeekFromEnd = 2;

// Bytes read (at most count), or a negative value on failure.
std::int32_t hostRead(HostFile* file, void* buffer, std::int32_t count);
// Bytes written, or a negative value on failure.
std::int32_t hostWrite(HostFile* file, const void* buffer, std::int32_t count);
// New position from the start of the file, or -1 on failure.
std::int32_t hostSeek(HostFile* file, std::int32_t offset, std::int32_t origin);
// Closes the underlying file; flags are the close message's parameter. 0 on success.
std::int32_t hostClose(HostFile* file, std::uint32_t flags);
// The system error (errno) of the last failed read, write or seek on the file, 0 if none.
std::int32_t hostGetLastError(HostFile* file);

// Four characters packed into 32 bits, the first in the lowest byte, case unchanged.
std::uint32_t hostStringToFourCC(const char* text, std::uint32_t flags);

// A zero-filled block of size bytes, or null.
void* hostAllocBuffer(std::uint32_t size, std::uint32_t flags);
void hostFreeBuffer(void* block);

// 0 when the variable is set, with value pointing at its text (read in place); non-zero otherwise.
std::int32_t hostScanEnv(const char* name, const char** value);

// The language run-time support of a module: started at attach, stopped at detach.
// hostRuntimeStart returns false when it cannot start.
bool hostRuntimeStart();
void hostRuntimeStop();

// In-memory storage for a file. The bytes outlive the open file, so a test can look at what a
// handler wrote after it closed the file.
class MemoryFile {
 public:
  MemoryFile() = default;
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::vector<std::uint8_t> bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  void assign(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    bytes_ = std::move(bytes);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
  }

 private:
  friend class MemoryStorage;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
};

// Opening underlying files; used by the framework and by tests that call handlers directly.
enum class StorageMode : std::uint32_t { Read, ReadWrite, Create };
// Opens a real file, positioned at 0. Null on failure, with errno in *error when given.
HostFile* hostOpenPath(const std::string& path, StorageMode mode, int* error = nullptr);
// Opens an in-memory file, positioned at 0. Create empties it; Read refuses writes (-1, EBADF).
HostFile* hostOpenMemory(std::shared_ptr<MemoryFile> memory, StorageMode mode);
// Releases a file from hostOpenPath or hostOpenMemory (closing it first if still open).
void hostReleaseFile(HostFile* file);
bool hostIsClosed(const HostFile* file);

}  // namespace audioprocs

// Bytes read in order from a descriptor or from memory, with what a stream's first look took
// served again first. The WAV reader and the raw reader take their samples through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audioprocs/Result.h"

namespace audioprocs::app {

class ByteSource {
 public:
  // A descriptor, not owned. Seekable when lseek works on it.
  static ByteSource fromFd(int fd);
  // Bytes that outlive the source.
  static ByteSource fromMemory(std::span<const std::uint8_t> bytes);

  // Bytes already taken from a descriptor that cannot seek, to be read again before it.
  void putBack(std::vector<std::uint8_t> head);

  // Up to count bytes, fewer only at the end; a failure says the system's words.
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t count);
  // Moves past count bytes; false when the input ends first or fails.
  bool skip(std::uint64_t count);
  // Bytes from the position to the end, when it can be told (a regular file, memory).
  std::optional<std::uint64_t> remaining() const;
  // The position counted from where the source began.
  std::uint64_t position() const { return position_; }
  bool seekable() const { return seekable_; }
  // To a position counted from where the source began; seekable sources only.
  bool seekTo(std::uint64_t position);

 private:
  ByteSource() = default;

  int fd_ = -1;
  std::span<const std::uint8_t> memory_;
  std::vector<std::uint8_t> head_;
  std::size_t headAt_ = 0;
  std::uint64_t start_ = 0;  // the descriptor's offset where the source began
  std::uint64_t position_ = 0;
  bool seekable_ = false;
};

}  // namespace audioprocs::app

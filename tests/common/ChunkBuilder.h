// A tiny builder of IFF-structured bytes for tests: chunks with true or false sizes, pad bytes,
// FORM containers, raw fields, and the offsets at which each piece landed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteOrder.h"

namespace audioprocs::chunktest {

using Bytes = std::vector<std::uint8_t>;

// Bytes first, first+1, ... (mod 256): easy to tell apart by position.
inline Bytes ramp(std::size_t n, std::uint8_t first = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// The bytes as two hex digits each, space-separated: a mismatch shows where it is.
inline std::string hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

class ChunkBuilder {
 public:
  // Four ID characters as they stand in a file.
  ChunkBuilder& id(const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(text[i]));
    return *this;
  }
  ChunkBuilder& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  ChunkBuilder& be16(std::uint16_t v) {
    std::uint8_t b[2];
    storeBE16(b, v);
    for (std::uint8_t byte : b) bytes_.push_back(byte);
    return *this;
  }
  ChunkBuilder& be32(std::uint32_t v) {
    std::uint8_t b[4];
    storeBE32(b, v);
    for (std::uint8_t byte : b) bytes_.push_back(byte);
    return *this;
  }
  ChunkBuilder& raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  // "FORM", its size, the form type. The size is patched to the final length minus 8 by
  // bytes() unless one is given here.
  ChunkBuilder& form(const char (&type)[5], std::optional<std::uint32_t> size = std::nullopt) {
    id("FORM");
    formSizeAt_ = bytes_.size();
    formSize_ = size;
    be32(size.value_or(0));
    return id(type);
  }

  // A well-formed chunk: ID, the body's true size, the body, a pad byte after an odd size.
  ChunkBuilder& chunk(const char (&chunkId)[5], const Bytes& body) {
    return chunk(chunkId, static_cast<std::uint32_t>(body.size()), body, body.size() % 2 != 0);
  }
  // A chunk with a declared size that may differ from its body, and a pad byte only when asked.
  ChunkBuilder& chunk(const char (&chunkId)[5], std::uint32_t declaredSize, const Bytes& body,
                      bool pad = false) {
    id(chunkId).be32(declaredSize);
    bodyStarts_.push_back(bytes_.size());
    raw(body);
    if (pad) u8(0);
    return *this;
  }

  // The position of the n-th chunk body added (0-based), counting from the first byte.
  std::int32_t bodyStart(std::size_t n) const {
    return static_cast<std::int32_t>(bodyStarts_.at(n));
  }
  std::int32_t size() const { return static_cast<std::int32_t>(bytes_.size()); }

  Bytes bytes() const {
    Bytes out = bytes_;
    if (formSizeAt_ && !formSize_)
      storeBE32(&out[*formSizeAt_], static_cast<std::uint32_t>(out.size() - *formSizeAt_ - 4));
    return out;
  }

 private:
  Bytes bytes_;
  std::vector<std::size_t> bodyStarts_;
  std::optional<std::size_t> formSizeAt_;
  std::optional<std::uint32_t> formSize_;
};

}  // namespace audioprocs::chunktest

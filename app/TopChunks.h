// The top-level chunks of an IFF (FORM) or RIFF file, walked from their headers alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audioprocs/Result.h"
#include "formats/ByteReader.h"

namespace audioprocs::app {

inline constexpr std::uint64_t PrefixBytes = 12;  // "FORM" or "RIFF", the size, the form type
inline constexpr std::uint64_t HeaderBytes = 8;   // a chunk's ID and size

struct TopChunk {
  codec::FourCC id;
  std::array<std::uint8_t, 4> kind{};  // the first four bytes of the body (zeros where shorter)
  std::uint64_t offset = 0;            // of its header
  std::uint64_t end = 0;               // past its pad byte
  std::uint32_t size = 0;              // of its body, as its header says
  std::uint64_t body() const { return offset + HeaderBytes; }
};

// Whether a chunk has a key: its four-character ID ("NAME"), or its ID and the kind its body
// begins with ("LISTINFO", "APPLm3ga").
bool matches(const TopChunk& chunk, const std::string& key);
// A chunk's key as matches() takes it: with its kind for LIST and APPL, else its ID.
std::string keyOf(const TopChunk& chunk);

struct TopChunks {
  bool bigEndian = true;
  codec::FourCC formType;
  std::vector<TopChunk> chunks;
};

// Every top-level chunk of the file open at fd, of size bytes, which must run exactly to its end
// (an odd last chunk may lack its pad byte). Each step passes a chunk header at least, so the
// walk ends.
Result<TopChunks> walkTopChunks(int fd, std::uint64_t size);

}  // namespace audioprocs::app

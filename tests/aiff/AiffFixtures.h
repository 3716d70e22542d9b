// AIFF fixtures on top of the shared chunk builder: the COMM and SSND bodies field by field, the
// 54-byte header as the writer lays it out, and byte strings shown as hex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ChunkBuilder.h"
#include "formats/aiff/Extended80.h"

namespace audioprocs::aifftest {

using chunktest::Bytes;
using chunktest::ChunkBuilder;

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// "FORM", its true size (patched when the bytes are taken) and the form type; chunks follow.
inline ChunkBuilder aiffForm(const char (&type)[5] = "AIFF") {
  ChunkBuilder builder;
  builder.form(type);
  return builder;
}

// The 18 bytes of a COMM body.
inline Bytes commBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t sampleSize,
                      const Extended80& rate) {
  return ChunkBuilder().be16(channels).be32(frames).be16(sampleSize).raw(Bytes(rate.begin(), rate.end())).bytes();
}
inline Bytes commBody(std::uint16_t channels, std::uint16_t sampleSize, std::uint32_t rate) {
  return commBody(channels, 0, sampleSize, rateToExtended80(rate));
}

// An SSND body: offset, blockSize, then the bytes (padding and samples).
inline Bytes ssndBody(std::uint32_t offset, std::uint32_t blockSize, const Bytes& data) {
  return ChunkBuilder().be32(offset).be32(blockSize).raw(data).bytes();
}

// Bytes that differ from their neighbours by 7, so that a shifted or swapped read shows.
inline Bytes sequence(std::size_t count, std::uint8_t first = 0) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i * 7);
  return out;
}

// The 54 bytes of a written header, field by field.
inline Bytes writtenHeader(std::uint32_t formSize, std::uint16_t channels, std::uint32_t frames,
                           const Extended80& rate, std::uint32_t ssndSize, std::uint32_t blockSize) {
  return ChunkBuilder()
      .id("FORM").be32(formSize).id("AIFF")
      .id("COMM").be32(18)
      .be16(channels).be32(frames).be16(8).raw(Bytes(rate.begin(), rate.end()))
      .id("SSND").be32(ssndSize)
      .be32(0)  // offset
      .be32(blockSize)
      .bytes();
}

using chunktest::hex;

}  // namespace audioprocs::aifftest

// Big- and little-endian loads and stores over bytes, built from shifts.
#pragma once

#include <cstdint>

namespace audioprocs {

// Assembles and splits fixed-width integers one byte at a time with shifts, so results do not
// depend on the machine's byte order and p needs no alignment; the caller must provide the full
// width at p, since no length is checked.
constexpr std::uint16_t loadBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
constexpr std::uint32_t loadBE32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
constexpr std::uint64_t loadBE64(const std::uint8_t* p) {
  return (std::uint64_t{loadBE32(p)} << 32) | loadBE32(p + 4);
}
// The top byte stays zero with no sign extension: FF FF FE loads as 0x00FFFFFE, not -2.
constexpr std::uint32_t loadBE24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}
constexpr std::uint16_t loadLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t loadLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

constexpr void storeBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
constexpr void storeBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
constexpr void storeLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void storeLE32(std::uint8_t* p, std::uint32_t v) {
  // The low half goes first, so 0x11223344 is stored as 44 33 22 11.
  storeLE16(p, static_cast<std::uint16_t>(v));
  storeLE16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
constexpr void storeLE64(std::uint8_t* p, std::uint64_t v) {
  storeLE32(p, static_cast<std::uint32_t>(v));
  storeLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
constexpr void storeBE64(std::uint8_t* p, std::uint64_t v) {
  // High word first, the reverse of storeLE64, so loadBE64 gets the same value back.
  storeBE32(p, static_cast<std::uint32_t>(v >> 32));
  storeBE32(p + 4, static_cast<std::uint32_t>(v));
}

}  // namespace audioprocs

// In-place conversions of sample bytes between a file's encoding and the host's form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audioprocs {

// Inverts bit 7 of every byte: signed and unsigned 8-bit samples into each other.
void flipSign8(std::uint8_t* bytes, std::size_t count);
// Swaps the bytes of each complete 16-bit pair; an odd last byte stays as it is.
void swapBytes16(std::uint8_t* bytes, std::size_t count);
// Replaces every byte by its entry in table.
void mapThroughTable(std::uint8_t* bytes, std::size_t count,
                     const std::array<std::uint8_t, 256>& table);

// What read applies for convFlags: one of sign flip and byte swap, then one table lookup.
void convertForRead(std::uint8_t* bytes, std::size_t count, std::uint32_t convFlags);
// What write applies: one of sign flip and byte swap; the table flags have no effect.
void convertForWrite(std::uint8_t* bytes, std::size_t count, std::uint32_t convFlags);

}  // namespace audioprocs

// The conversion kernels. Plain loops over bytes that the compiler turns into vector code.
#include "Conversions.h"

#include <cstring>

#include "ConversionFlags.h"
#include "G711Tables.h"

namespace audioprocs {

void flipSign8(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] ^= 0x80;
}

void swapBytes16(std::uint8_t* bytes, std::size_t count) {
  std::size_t pairs = count / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    std::uint16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    v = static_cast<std::uint16_t>((v << 8) | (v >> 8));
    std::memcpy(bytes + 2 * i, &v, 2);
  }
}

void mapThroughTable(std::uint8_t* bytes, std::size_t count,
                     const std::array<std::uint8_t, 256>& table) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

void convertForRead(std::uint8_t* bytes, std::size_t count, std::uint32_t convFlags) {
  if (convFlags & ConvSignFlip) {
    flipSign8(bytes, count);
  } else if (convFlags & ConvByteSwap) {
    swapBytes16(bytes, count);
  }
  if (convFlags & ConvMuLaw) {
    mapThroughTable(bytes, count, MuLawTable);
  } else if (convFlags & ConvALaw) {
    mapThroughTable(bytes, count, ALawTable);
  }
}

void convertForWrite(std::uint8_t* bytes, std::size_t count, std::uint32_t convFlags) {
  if (convFlags & ConvSignFlip) {
    flipSign8(bytes, count);
  } else if (convFlags & ConvByteSwap) {
    swapBytes16(bytes, count);
  }
}

}  // namespace audioprocs

// The encoder works on the 16-bit scale on which the module's expansion table is defined.
#include "app/MuLaw.h"

#include <array>
#include <bit>

#include "core/ConversionKernels.h"
#include "core/G711Tables.h"

namespace audioprocs::app {

namespace {
constexpr bool HostOrderIsNative = std::endian::native == std::endian::little;

constexpr std::uint8_t muLawCode(std::int16_t sample) {
  return g711::linearToMuLaw(sample);
}

// An 8-bit sample stands for the 256 16-bit values that the expansion rounds down to it; its code
// is that of their middle, so that a sample the module expanded compresses to a code that expands
// to it again.
constexpr std::array<std::uint8_t, 256> EightBitToMuLaw = [] {
  std::array<std::uint8_t, 256> table{};
  for (int u = 0; u < 256; ++u)
    table[static_cast<std::size_t>(u)] =
        muLawCode(static_cast<std::int16_t>((u - 128) * 256 + 128));
  return table;
}();

}  // namespace

std::uint8_t encodeMuLaw(std::int16_t sample) {
  return muLawCode(sample);
}

void compressToMuLaw16(std::uint8_t* bytes, std::size_t count) {
  if constexpr (HostOrderIsNative) {
    kernels::compressMuLaw(reinterpret_cast<const std::int16_t*>(bytes), bytes, count);
    return;
  }
  // Code i lands at byte i, never ahead of sample i's bytes 2i and 2i+1.
  for (std::size_t i = 0; i < count; ++i) {
    auto sample = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    bytes[i] = encodeMuLaw(sample);
  }
}

void compressToMuLaw8(std::uint8_t* bytes, std::size_t count) {
  kernels::activeKernels().mapThroughTable(bytes, count, EightBitToMuLaw, kernels::PreStep::None);
}

}  // namespace audioprocs::app

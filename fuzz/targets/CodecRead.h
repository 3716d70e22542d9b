// Reading any bytes through one codec row of the library: the parse answers or refuses, the layout
// it gives stays inside the file, and its decoder reads all of the data, from a file and from a
// pipe, and seeks, without reading past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/Codec.h"

namespace audioprocs::robust {

int fuzzCodecRead(const codec::Codec& row, const std::uint8_t* data, std::size_t size);

}  // namespace audioprocs::robust

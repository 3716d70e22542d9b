// The forms a block of samples lies in, stored or in memory, and the one kernel that takes a block
// from each form to each other where that is exact (a copy where they match).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/Codec.h"

namespace audioprocs::codec {

// Every sample with bytes of its own: linear PCM (8-bit offset binary or signed; 16, 24 and 32
// bits in either byte order), IEEE floats in either byte order, and G.711 codes.
enum class Form : std::uint8_t {
  U8,
  S8,
  S16Little,
  S16Big,
  S24Little,
  S24Big,
  S32Little,
  S32Big,
  F32Little,
  F32Big,
  F64Little,
  F64Big,
  MuLaw,
  ALaw,
};
inline constexpr std::size_t FormCount = 14;

// The bytes a sample takes in the form.
std::size_t formBytes(Form form);
// The form of a layout's samples; none for packets, planar data, Fibonacci-delta and unsigned
// samples wider than a byte.
std::optional<Form> formOf(const SampleLayout& layout);
// The host's PCM form of bits: 8-bit offset binary, or 16-bit little-endian.
Form hostFormOf(unsigned bits);

// count samples from one form to another. out either lies wholly apart from in, or is in itself
// when the target form is no wider.
using FormKernel = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// The one pass from a form to another where no sample needs rounding: a copy or a byte swap
// where they differ in order only, a flip of the sign bit, integers widened (left-justified: a
// 16-bit s becomes s << 16 in 32 bits), integers to floats over their full scale, floats to
// floats of the other size, and G.711 expanded to 16 bits or more. A float passes through a
// double on its way, as the writer's path takes it: a signalling NaN comes out quiet. Null for
// every pair that needs rounding, clipping or compression (those go through the working forms).
FormKernel formKernel(Form from, Form to);

}  // namespace audioprocs::codec

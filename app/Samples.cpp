// Each loop writes sample i no further on than it has read, so one buffer serves both ways.
#include "app/Samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/ConversionKernels.h"

namespace audioprocs::app {

namespace {
// The host's 16-bit form is little-endian: the kernels, which take samples in the machine's order,
// serve it where the two agree.
constexpr bool HostOrderIsNative = std::endian::native == std::endian::little;
}  // namespace

void mixToMono(std::uint8_t* bytes, std::size_t frames, unsigned channels, unsigned bitsPerSample) {
  if (channels <= 1) return;
  if (channels == 2 && bitsPerSample == 8) {
    kernels::mixStereoToMono8(bytes, bytes, frames);
    return;
  }
  if (channels == 2 && HostOrderIsNative) {
    kernels::mixStereoToMono16(reinterpret_cast<const std::int16_t*>(bytes),
                               reinterpret_cast<std::int16_t*>(bytes), frames);
    return;
  }
  if (bitsPerSample == 8) {
    for (std::size_t f = 0; f < frames; ++f) {
      unsigned sum = 0;
      for (unsigned c = 0; c < channels; ++c) sum += bytes[f * channels + c];
      bytes[f] = static_cast<std::uint8_t>(sum / channels);
    }
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    long sum = 0;
    for (unsigned c = 0; c < channels; ++c) {
      std::size_t at = 2 * (f * channels + c);
      sum += static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    // Floor division keeps the rounding the same on both sides of zero.
    long mean = sum >= 0
                    ? sum / static_cast<long>(channels)
                    : -((-sum + static_cast<long>(channels) - 1) / static_cast<long>(channels));
    auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(mean));
    bytes[2 * f] = static_cast<std::uint8_t>(value);
    bytes[2 * f + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}

void reduceTo8Bits(std::uint8_t* bytes, std::size_t count) {
  if constexpr (HostOrderIsNative) {
    kernels::reduceTo8Bits(reinterpret_cast<const std::int16_t*>(bytes), bytes, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(bytes[2 * i + 1] ^ 0x80);
}

void widenTo16Bits(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) {
    std::uint8_t high = static_cast<std::uint8_t>(bytes[i] ^ 0x80);
    bytes[2 * i] = 0;
    bytes[2 * i + 1] = high;
  }
}

void unsignedToShort(std::int16_t* out, const std::uint8_t* in, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int u = in[i];
    const auto value = static_cast<std::int16_t>((u - 128) * 256);
    std::memcpy(out + i, &value, sizeof value);
  }
}

void hostToFloat(float* out, const std::uint8_t* in, std::size_t count, unsigned bits) {
  if (bits == 16) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto s = static_cast<std::int16_t>(in[2 * i] | (in[2 * i + 1] << 8));
      const float value = static_cast<float>(s) / 32768.0f;
      std::memcpy(out + i, &value, sizeof value);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int u = in[i];
    const float value = static_cast<float>(u - 128) / 128.0f;
    std::memcpy(out + i, &value, sizeof value);
  }
}

void shortToHost(const std::int16_t* in, std::uint8_t* out, std::size_t count, unsigned bits) {
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s = 0;
    std::memcpy(&s, in + i, sizeof s);
    const auto u = static_cast<std::uint16_t>(s);
    if (bits == 16) {
      out[2 * i] = static_cast<std::uint8_t>(u);
      out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    } else {
      out[i] = static_cast<std::uint8_t>((u >> 8) ^ 0x80);
    }
  }
}

void floatToHost(const float* in, std::uint8_t* out, std::size_t count, unsigned bits) {
  const float scale = bits == 16 ? 32768.0f : 128.0f;
  const long top = bits == 16 ? 32767 : 127;
  for (std::size_t i = 0; i < count; ++i) {
    float x = in[i];
    if (x != x) x = 0.0f;  // NaN: silence
    x = std::clamp(x, -1.0f, 1.0f);
    const long v = std::clamp(std::lround(x * scale), -top - 1, top);
    if (bits == 16) {
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      out[2 * i] = static_cast<std::uint8_t>(u);
      out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    } else {
      out[i] = static_cast<std::uint8_t>(v + 128);
    }
  }
}

}  // namespace audioprocs::app

// Encodings and headerless layouts given as text: the names of the encodings and the
// "RATE,CHANNELS,ENCODING" of the tool's --raw-in, apart from the reader so that a fuzz target
// links them alone.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "audioprocs/AudioStream.h"

namespace audioprocs::app {

namespace {

// The host's rates are signed 32-bit numbers; a channel count is a 16-bit field of the header.
constexpr std::uint64_t LargestRate =
    static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::uint64_t LargestChannels = 0xFFFF;

}  // namespace

std::optional<Encoding> encodingByName(std::string_view name) {
  for (std::size_t e = 0; e < EncodingCount; ++e)
    if (detail::equalsIgnoringCase(name, EncodingNames[e])) return static_cast<Encoding>(e);
  return std::nullopt;
}

Result<RawLayout> parseRawLayout(std::string_view text) {
  auto fail = [](std::string why) -> Result<RawLayout> {
    return failWith(ErrArgument, std::move(why));
  };
  const std::size_t first = text.find(',');
  const std::size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
  if (second == std::string_view::npos || text.find(',', second + 1) != std::string_view::npos)
    return fail("--raw-in takes RATE,CHANNELS,ENCODING, for example 8000,1,mulaw");
  auto number = [](std::string_view digits, std::uint64_t max) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > max)
      return std::nullopt;
    return value;
  };
  RawLayout layout;
  const auto rate = number(text.substr(0, first), LargestRate);
  if (!rate) return fail("--raw-in: the rate is a whole number of Hz from 1 to 2147483647");
  const auto channels = number(text.substr(first + 1, second - first - 1), LargestChannels);
  if (!channels) return fail("--raw-in: the channels are a whole number from 1 to 65535");
  const auto encoding = encodingByName(text.substr(second + 1));
  if (!encoding)
    return fail(
        "--raw-in: the encoding is pcm8, pcm16, pcm24, pcm32, float32, float64, mulaw or alaw");
  layout.sampleRate = static_cast<std::uint32_t>(*rate);
  layout.channels = static_cast<std::uint16_t>(*channels);
  layout.encoding = *encoding;
  return layout;
}

}  // namespace audioprocs::app

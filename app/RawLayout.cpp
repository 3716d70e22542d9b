// Encodings and headerless layouts given as text: the names of the encodings and the
// "RATE,CHANNELS,ENCODING[,big|little][,signed|unsigned]" of the tool's --raw-in, apart from the
// reader so that a fuzz target links them alone.
#include <array>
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

// Bytes a sample of the encoding takes in headerless data: 2 or more where a byte order applies.
unsigned sampleBytesOf(Encoding encoding) {
  switch (encoding) {
    case Encoding::Pcm16:
      return 2;
    case Encoding::Pcm24:
      return 3;
    case Encoding::Pcm32:
    case Encoding::Float32:
      return 4;
    case Encoding::Float64:
      return 8;
    default:
      return 1;
  }
}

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
  std::array<std::string_view, 5> fields;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    if (count == fields.size()) {
      count = 0;  // too many
      break;
    }
    fields[count++] =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < 3)
    return fail(
        "--raw-in takes RATE,CHANNELS,ENCODING[,big|little][,signed|unsigned], for example "
        "8000,1,mulaw or 44100,2,pcm16,big");
  auto number = [](std::string_view digits, std::uint64_t max) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > max)
      return std::nullopt;
    return value;
  };
  // A value named back in the one line of a refusal: a control character (a line break, a tab) in
  // it shows as '?'.
  auto shown = [](std::string_view value) {
    std::string copy(value);
    for (char& c : copy)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return copy;
  };
  RawLayout layout;
  const auto rate = number(fields[0], LargestRate);
  if (!rate)
    return fail("--raw-in: the rate is a whole number of Hz from 1 to 2147483647, not '" +
                shown(fields[0]) + "'");
  const auto channels = number(fields[1], LargestChannels);
  if (!channels)
    return fail("--raw-in: the channels are a whole number from 1 to 65535, not '" +
                shown(fields[1]) + "'");
  const auto encoding = encodingByName(fields[2]);
  if (!encoding)
    return fail(
        "--raw-in: the encoding is pcm8, pcm16, pcm24, pcm32, float32, float64, mulaw or alaw");
  layout.sampleRate = static_cast<std::uint32_t>(*rate);
  layout.channels = static_cast<std::uint16_t>(*channels);
  layout.encoding = *encoding;
  // Then the byte order of samples wider than a byte and the signedness of 8-bit ones, each once.
  bool order = false;
  bool sign = false;
  const std::string name = encodingName(*encoding);
  for (std::size_t i = 3; i < count; ++i) {
    const std::string_view word = fields[i];
    const bool big = detail::equalsIgnoringCase(word, "big");
    const bool little = detail::equalsIgnoringCase(word, "little");
    const bool isSigned = detail::equalsIgnoringCase(word, "signed");
    const bool isUnsigned = detail::equalsIgnoringCase(word, "unsigned");
    if (big || little) {
      if (order) return fail("--raw-in: the byte order is given twice");
      order = true;
      if (sampleBytesOf(*encoding) < 2)
        return fail("--raw-in: " + std::string(word) +
                    " is the byte order of samples wider than a byte, not of " + name);
      layout.bigEndian = big;
    } else if (isSigned || isUnsigned) {
      if (sign) return fail("--raw-in: the signedness is given twice");
      sign = true;
      if (*encoding != Encoding::Pcm8)
        return fail("--raw-in: " + std::string(word) + " is the signedness of pcm8, not of " +
                    name);
      layout.unsigned8 = isUnsigned;
    } else {
      return fail(
          "--raw-in: after the encoding come big or little (the byte order) and signed or "
          "unsigned (8-bit samples)");
    }
  }
  return layout;
}

}  // namespace audioprocs::app

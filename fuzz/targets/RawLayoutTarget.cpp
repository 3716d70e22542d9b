// The --raw-in layout text over any bytes: it is read exactly when a plain reading of the three
// fields and the byte order and signedness after them accepts it, a layout read holds a usable rate, channel count and encoding and reads back
// the same from its own words, and a refusal names the part that is wrong.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzTargets.h"
#include "audioprocs/AudioStream.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

constexpr std::uint64_t LargestRate = 2147483647;  // the host's rates are signed 32-bit
constexpr std::uint64_t LargestChannels = 0xFFFF;  // the header's 16-bit channel count

// A whole number of decimal digits only, from 1 to max; none for anything else.
std::optional<std::uint64_t> plainNumber(std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// Which part a plain reading stops at: the fields are split at every comma, then read in order.
enum class Wrong { Nothing, Form, Rate, Channels, Encoding, Word, OrderTwice, SignTwice, Order, Sign };

struct Plain {
  Wrong wrong = Wrong::Nothing;
  std::uint64_t rate = 0;
  std::uint64_t channels = 0;
  std::optional<app::Encoding> encoding;
  bool bigEndian = false;
  bool unsigned8 = true;
};

bool wide(app::Encoding e) {
  return e == app::Encoding::Pcm16 || e == app::Encoding::Pcm24 || e == app::Encoding::Pcm32 ||
         e == app::Encoding::Float32 || e == app::Encoding::Float64;
}

Plain stoppedAt(Wrong wrong) {
  Plain plain;
  plain.wrong = wrong;
  return plain;
}

Plain plainReading(std::string_view text) {
  std::array<std::string_view, 5> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    if (count == fields.size()) return stoppedAt(Wrong::Form);
    fields[count++] =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < 3) return stoppedAt(Wrong::Form);
  Plain plain;
  const auto rate = plainNumber(fields[0], LargestRate);
  if (!rate) return stoppedAt(Wrong::Rate);
  const auto channels = plainNumber(fields[1], LargestChannels);
  if (!channels) return stoppedAt(Wrong::Channels);
  for (std::size_t e = 0; e < EncodingCount; ++e)
    if (detail::equalsIgnoringCase(fields[2], EncodingNames[e]))
      plain.encoding = static_cast<app::Encoding>(e);
  if (!plain.encoding) return stoppedAt(Wrong::Encoding);
  bool order = false, sign = false;
  for (std::size_t i = 3; i < count; ++i) {
    const std::string_view w = fields[i];
    const bool big = detail::equalsIgnoringCase(w, "big"), little = detail::equalsIgnoringCase(w, "little");
    const bool s = detail::equalsIgnoringCase(w, "signed"), u = detail::equalsIgnoringCase(w, "unsigned");
    if (big || little) {
      if (order) return stoppedAt(Wrong::OrderTwice);
      order = true;
      if (!wide(*plain.encoding)) return stoppedAt(Wrong::Order);
      plain.bigEndian = big;
    } else if (s || u) {
      if (sign) return stoppedAt(Wrong::SignTwice);
      sign = true;
      if (*plain.encoding != app::Encoding::Pcm8) return stoppedAt(Wrong::Sign);
      plain.unsigned8 = u;
    } else {
      return stoppedAt(Wrong::Word);
    }
  }
  plain.rate = *rate;
  plain.channels = *channels;
  return plain;
}

// What the message of a refusal of each part speaks of.
const char* wordsFor(Wrong wrong) {
  switch (wrong) {
    case Wrong::Form:
      return "--raw-in takes RATE,CHANNELS,ENCODING";
    case Wrong::Rate:
      return "--raw-in: the rate";
    case Wrong::Channels:
      return "--raw-in: the channels";
    case Wrong::Encoding:
      return "--raw-in: the encoding";
    case Wrong::Word:
      return "--raw-in: after the encoding";
    case Wrong::OrderTwice:
      return "--raw-in: the byte order is given twice";
    case Wrong::SignTwice:
      return "--raw-in: the signedness is given twice";
    case Wrong::Order:
    case Wrong::Sign:
      return "--raw-in: ";
    case Wrong::Nothing:
      break;
  }
  return "";
}

}  // namespace

int fuzzRawLayout(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Result<app::RawLayout> layout = app::parseRawLayout(text);
  const Plain plain = plainReading(text);
  if (!layout) {
    const Failure& failure = layout.failure();
    FUZZ_CHECK(plain.wrong != Wrong::Nothing);
    FUZZ_CHECK(failure.code == ErrArgument);
    FUZZ_CHECK(failure.message.find('\n') == std::string::npos);
    FUZZ_CHECK(failure.message.starts_with(wordsFor(plain.wrong)));
    return 0;
  }
  FUZZ_CHECK(plain.wrong == Wrong::Nothing);
  FUZZ_CHECK(layout->sampleRate == plain.rate);
  FUZZ_CHECK(layout->channels == plain.channels);
  FUZZ_CHECK(layout->encoding == *plain.encoding);
  FUZZ_CHECK(layout->sampleRate >= 1 && layout->sampleRate <= LargestRate);
  FUZZ_CHECK(layout->channels >= 1);
  FUZZ_CHECK(static_cast<std::size_t>(layout->encoding) < EncodingCount);
  // The byte order and signedness as said; what the text does not say as RawLayout has it.
  FUZZ_CHECK(layout->bigEndian == plain.bigEndian);
  FUZZ_CHECK(layout->unsigned8 == plain.unsigned8);

  // The layout in its own words reads back the same.
  std::string words = std::to_string(layout->sampleRate) + "," +
                      std::to_string(layout->channels) + "," + app::encodingName(layout->encoding);
  if (wide(layout->encoding)) words += layout->bigEndian ? ",big" : ",little";
  if (layout->encoding == app::Encoding::Pcm8) words += layout->unsigned8 ? ",unsigned" : ",signed";
  const Result<app::RawLayout> again = app::parseRawLayout(words);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->sampleRate == layout->sampleRate);
  FUZZ_CHECK(again->channels == layout->channels);
  FUZZ_CHECK(again->encoding == layout->encoding);
  FUZZ_CHECK(again->bigEndian == layout->bigEndian);
  FUZZ_CHECK(again->unsigned8 == layout->unsigned8);
  return 0;
}

}  // namespace audioprocs::robust

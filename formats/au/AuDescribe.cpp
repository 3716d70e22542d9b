// What is said of SND/AU files: why the handler refuses one (an encoding, little-endian, data past
// its positions, no header at all), and what is off in one it reads (the rate and channel words,
// the data size against the file).
#include <string>

#include "audioprocs/Formats.h"
#include "formats/Codecs.h"
#include "formats/Describe.h"
#include "formats/au/AuFormat.h"
#include "formats/au/AuLayout.h"

namespace audioprocs::describe {
namespace {

constexpr std::uint64_t AuHeaderSize = au::HeaderSize;
constexpr std::uint64_t AuDataOffset = au::OffsetDataOffset;
constexpr std::uint64_t AuDataSize = au::OffsetDataSize;
constexpr std::uint64_t AuEncoding = au::OffsetEncoding;
constexpr std::uint64_t AuSampleRate = au::OffsetSampleRate;
constexpr std::uint64_t AuChannels = au::OffsetChannels;
constexpr std::uint32_t AuSmallestDataOffset = au::HeaderWordsSize;

const FormatDescriptor* auFormat() {
  return codec::AuCodec.format;
}

std::string labelAu() {
  const FormatDescriptor* format = auFormat();
  return format ? format->label : "";
}

bool isAu(const View& view) {
  return view.idAtIgnoringCase(au::OffsetMagic, au::Magic);
}
bool isLittleEndianAu(const View& view) {
  return view.idAtIgnoringCase(au::OffsetMagic, au::MagicLittle);
}

std::string auEncodingName(std::uint32_t encoding) {
  switch (encoding) {
    case 0:
      return "an unspecified encoding (encoding 0)";
    case 4:
      return "24-bit linear samples (encoding 4)";
    case 5:
      return "32-bit linear samples (encoding 5)";
    case 6:
      return "32-bit float samples (encoding 6)";
    case 7:
      return "64-bit float samples (encoding 7)";
    case 23:
      return "4-bit G.721 ADPCM samples (encoding 23)";
    case 24:
      return "G.722 ADPCM samples (encoding 24)";
    case 25:
      return "3-bit G.723 ADPCM samples (encoding 25)";
    case 26:
      return "5-bit G.723 ADPCM samples (encoding 26)";
    case 27:
      return "8-bit A-law samples (encoding 27)";
    default:
      return "encoding " + std::to_string(encoding);
  }
}

bool auEncodingRead(std::uint32_t encoding) {
  return encoding >= 1 && encoding <= 3;
}

// Where the handler takes the first sample byte to be: the data-offset word where it names a
// place inside the file, else right after the 28-byte header.
std::uint64_t auFirstSample(const View& view) {
  const std::uint32_t offsetWord = view.be32(AuDataOffset).value_or(0);
  if (offsetWord >= AuSmallestDataOffset && offsetWord <= view.fileSize()) return offsetWord;
  return AuHeaderSize;
}

std::optional<Finding> describeAu(const View& view) {
  const std::string au = labelAu();
  if (!view.fileHas(0, AuHeaderSize))
    return refused(au + " whose header is cut short (the file holds " +
                   std::to_string(view.fileSize()) + " of its " + std::to_string(AuHeaderSize) +
                   " bytes)");
  const auto encoding = view.be32(AuEncoding);
  if (encoding && !auEncodingRead(*encoding))
    return refused(au + " with " + auEncodingName(*encoding) +
                   " is not read by these handlers (only 8-bit mu-law, 8- and 16-bit linear)");
  if (view.fileSize() > LargestPosition) {
    const std::uint32_t sizeWord = view.be32(AuDataSize).value_or(0);
    const std::uint64_t declared =
        sizeWord == 0 || sizeWord == SizeUnknown ? view.fileSize() - auFirstSample(view) : sizeWord;
    return refused(au + " with " + std::to_string(declared) + " bytes of samples is beyond " +
                   limitText());
  }
  return std::nullopt;
}

std::optional<DamagedRate> auRate(const View& view, const ChunkList*) {
  if (!isAu(view)) return std::nullopt;
  return integerRate(labelAu() + "'s sample-rate word (bytes 16 to 19)", view.be32(AuSampleRate));
}

// A channel word that no file holds, in the words of the library's codec, which refuses such a
// file; the handler reads it, and its count is what a host is given.
std::optional<std::string> auChannels(const View& view, const ChunkList*) {
  if (!isAu(view)) return std::nullopt;
  const auto channels = view.be32(AuChannels);
  return channels ? codec::auChannelDamage(*channels) : std::nullopt;
}

void auWarnings(const View& view, std::vector<Finding>& out) {
  DataRegion data;
  data.what = labelAu() + "'s header";
  data.format = labelAu();
  data.sizeWord = view.be32(AuDataSize).value_or(0);
  data.declared = data.sizeWord;
  data.first = auFirstSample(view);
  data.zero = ZeroSize::ReadsToEnd;
  data.samplesFollow = true;
  sizeWarnings(view, data, out);
}

void auAllWarnings(const View& view, const ChunkList* chunks, std::vector<Finding>& out) {
  if (!isAu(view)) return;
  if (std::optional<std::string> damage = auChannels(view, chunks))
    out.push_back(warning(*damage + "; the count is shown as the module gives it"));
  if (view.fileHas(0, AuHeaderSize)) auWarnings(view, out);
}

std::optional<Finding> auUnreadable(const View& view, const ChunkList*) {
  if (isAu(view)) return describeAu(view);
  return refused("little-endian " + labelAu() + " (magic '" + view.text4(0) +
                 "') is not read by these handlers (only big-endian '.snd')");
}

// Old systems wrote .au and .snd files as bare 8 kHz mono mu-law samples, with no header.
std::optional<Finding> auByName(std::string_view path) {
  if (!auFormat() || formatByExtension(path) != auFormat()) return std::nullopt;
  return refused(
      "no " + labelAu() + " header (the file does not begin with '.snd'); old " +
          "systems stored 8 kHz mono mu-law samples so",
      Remedy{.kind = Remedy::Kind::RawLayout, .rate = 8000, .channels = 1, .encoding = "mulaw"});
}

}  // namespace

const Describer AuDescriber = {
    .claims = [](const View& view) { return isAu(view) || isLittleEndianAu(view); },
    .unreadable = auUnreadable,
    .unreadableByName = auByName,
    .damagedRate = auRate,
    .damagedChannels = auChannels,
    .warnings = auAllWarnings,
};

}  // namespace audioprocs::describe

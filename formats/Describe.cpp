// The wording and the chunk walk that every family's describer shares, and the list of their rows.
#include "formats/Describe.h"

#include <array>
#include <cstdio>

#include "formats/IffLayout.h"
#include "formats/Registry.h"

namespace audioprocs::describe {

namespace {
constexpr std::uint64_t IffChunkHeaderSize = iff::ChunkHeaderSize;
// A rate the host can carry: 1 to the largest signed 32-bit value.
constexpr std::uint64_t LargestRate = 0x7FFFFFFF;

// The describers of the rows of the format list that have one, in the list's order. Gathered at
// the first call: whether a row has one is a test of an address that is not a constant everywhere.
struct DescriberList {
  std::array<const Describer*, registry::Rows.size()> rows{};
  std::size_t count = 0;
};
const DescriberList& describerList() {
  static const DescriberList list = [] {
    DescriberList gathered;
    for (const FormatDescriptor* format : registry::Rows)
      if (format->describer) gathered.rows[gathered.count++] = format->describer;
    return gathered;
  }();
  return list;
}
}  // namespace

std::span<const Describer* const> describers() {
  const DescriberList& list = describerList();
  return {list.rows.data(), list.count};
}

// Walks from `start` to the end of the file or of the bytes handed over. Sizes are read
// big-endian (IFF) or little-endian (RIFF). Every step moves on by at least one header.
ChunkList walkChunks(const View& view, std::uint64_t start, bool bigEndian) {
  ChunkList list;
  std::uint64_t position = start;
  for (;;) {
    if (!view.fileHas(position, IffChunkHeaderSize)) {
      list.complete = true;
      return list;
    }
    const auto size = bigEndian ? view.be32(position + 4) : view.le32(position + 4);
    if (!size) return list;
    Chunk chunk{position, *size, position + IffChunkHeaderSize};
    list.chunks.push_back(chunk);
    position = chunk.end();
  }
}

// From `position` to the end of the file stand only well-formed chunks (printable IDs, sizes that
// land on the file's end): what follows is no sample data.
bool onlyChunksFollow(const View& view, std::uint64_t position) {
  while (position < view.fileSize()) {
    if (!view.fileHas(position, IffChunkHeaderSize) || !view.has(position, IffChunkHeaderSize))
      return false;
    for (std::uint64_t i = 0; i < 4; ++i) {
      const std::uint8_t c = *view.u8(position + i);
      if (c < 0x20 || c >= 0x7F) return false;
    }
    const std::uint32_t size = *view.be32(position + 4);
    position += IffChunkHeaderSize + size + (size & 1u);
  }
  return position == view.fileSize() || position == view.fileSize() + 1;  // a missing pad byte
}

std::string hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}
std::string hex32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string toolRemedy(const Remedy& remedy) {
  switch (remedy.kind) {
    case Remedy::Kind::None:
      return {};
    case Remedy::Kind::RawLayout:
      if (remedy.rate == 0 || remedy.channels == 0 || remedy.encoding.empty())
        return "headerless samples are read with --raw-in RATE,CHANNELS,ENCODING";
      return "--raw-in " + std::to_string(remedy.rate) + "," + std::to_string(remedy.channels) +
             "," + remedy.encoding + " reads it";
    case Remedy::Kind::InputRate:
      if (remedy.rate == 0) return "--input-rate RATE reads it at the rate it should have";
      return "--input-rate " + std::to_string(remedy.rate) + " reads it at that rate";
    case Remedy::Kind::TallerPicture:
      return std::string("add --height, draw one with --channel") +
             (remedy.spectrogram ? ", or one spectrogram with --mix" : "");
    case Remedy::Kind::EarlierStart:
      return "--start";
    case Remedy::Kind::ModulePath:
      return "name it with --module PATH or AUDIOPROCS_MODULE";
  }
  return {};
}

std::string remedyJoint(const Remedy& remedy) {
  return remedy.kind == Remedy::Kind::TallerPicture ? ": " : "; ";
}

bool remedyLeads(const Remedy& remedy) {
  return remedy.kind == Remedy::Kind::EarlierStart;
}

Finding refused(std::string message, std::string hint) {
  return {Finding::Kind::Refused, std::move(message), std::move(hint)};
}
Finding refused(std::string message, Remedy remedy) {
  return {Finding::Kind::Refused, std::move(message), {}, std::move(remedy)};
}
Finding warning(std::string message, std::string hint) {
  return {Finding::Kind::Warning, std::move(message), std::move(hint)};
}

std::string limitText() {
  return "the 2 GiB limit of the handlers (positions up to " + std::to_string(LargestPosition) +
         ")";
}

std::string rateRange() {
  return "a rate is 1 to " + std::to_string(LargestRate) + " Hz";
}

// What the field most likely meant, after the sentence that says what it holds.
std::string likelyRateClause(const DamagedRate& rate) {
  if (!rate.likely) return {};
  char low[16];
  std::snprintf(low, sizeof low, "0x%04X", static_cast<unsigned>(rate.likely));
  return "; its low 16 bits, " + std::string(low) + ", are " + std::to_string(rate.likely) +
         " Hz sign-extended: the file's rate is most likely " + std::to_string(rate.likely) + " Hz";
}

std::optional<DamagedRate> integerRate(std::string field, std::optional<std::uint64_t> rate) {
  if (!rate || (*rate != 0 && *rate <= LargestRate)) return std::nullopt;
  const std::uint32_t likely =
      *rate <= 0xFFFFFFFFu ? signExtendedRate(static_cast<std::uint32_t>(*rate)) : 0;
  return DamagedRate{std::move(field), std::to_string(*rate), likely};
}

void sizeWarnings(const View& view, const DataRegion& data, std::vector<Finding>& out) {
  const std::uint64_t present = view.fileSize() > data.first ? view.fileSize() - data.first : 0;
  const std::uint64_t reachable = data.first < LargestPosition ? LargestPosition - data.first : 0;

  if (data.sizeWord == SizeUnknown) {
    const std::uint64_t delivered = present < reachable ? present : reachable;
    std::string message = data.what + " declares an unknown size (" + hex32(SizeUnknown) +
                          ", as written to a pipe); ";
    message +=
        delivered == present
            ? "the " + std::to_string(present) + " bytes to the end of the file are read"
            : "the first " + std::to_string(delivered) + " bytes are read, up to " + limitText();
    out.push_back(warning(std::move(message)));
    return;
  }
  if (data.sizeWord == 0) {
    if (present == 0 || !data.samplesFollow || data.zero == ZeroSize::NotTold) return;
    std::string message = data.what + " declares a size of 0 although " + std::to_string(present) +
                          " bytes follow (as written to a pipe); ";
    message += data.zero == ZeroSize::ReadsToEnd ? "all " + std::to_string(present) + " are read"
                                                 : "none of them are delivered";
    out.push_back(warning(std::move(message)));
    return;
  }
  if (present > reachable && data.declared > reachable) {
    out.push_back(warning(data.format + " declares " + std::to_string(data.declared) +
                          " bytes of samples, beyond " + limitText() + "; the first " +
                          std::to_string(reachable) + " bytes are delivered"));
    return;
  }
  if (data.declared > present) {
    std::string message = "the file ends before the declared data: " + data.format + " declares " +
                          std::to_string(data.declared) + " bytes of samples, the file holds " +
                          std::to_string(present);
    if (data.sizeWord >= PlaceholderSize) message += " (a size written on a pipe, not known then)";
    message += "; the " + std::to_string(present) + " bytes there are delivered";
    out.push_back(warning(std::move(message)));
  }
}

std::uint32_t signExtendedRate(std::uint32_t field) {
  // Rates people record at whose 16-bit form has its top bit set.
  constexpr std::uint32_t CommonRates[] = {37800, 44056, 44100, 47250, 48000, 50000, 50400, 64000};
  constexpr std::uint32_t SignBits = 0xFFFF0000u;
  if ((field & SignBits) != SignBits) return 0;
  const std::uint32_t low = field & 0xFFFFu;
  for (std::uint32_t rate : CommonRates)
    if (rate == low) return rate;
  return 0;
}

}  // namespace audioprocs::describe

// What is said of AIFF and AIFF-C files: why the handler refuses one (a compression, a sample
// size, a missing or far chunk), and what is off in one it reads (the COMM rate and channel
// count, the SSND size against the file).
#include <string>

#include "formats/Codecs.h"
#include "formats/Describe.h"
#include "formats/IffLayout.h"
#include "formats/aiff/AiffFormat.h"
#include "formats/aiff/AiffLayout.h"

namespace audioprocs::describe {
namespace {

// Explains AIFF and AIFF-C files from a list of their chunks. Each of the two describers claims a
// FORM by its type ID, and its callbacks then look up COMM and SSND in that list. The refusal path
// tests COMM before SSND and returns the first reason it meets, or nothing. The rate, channel and
// warning callbacks report values that do not stop the file from being read. A null list yields no
// finding, and field offsets count from the chunk's body.
constexpr std::uint64_t CommFieldsSize = aiff::CommFieldsSize;
constexpr std::uint64_t CommChannels = aiff::CommNumChannels;
constexpr std::uint64_t CommSampleSize = aiff::CommSampleSize;
constexpr std::uint64_t CommSampleRate = aiff::CommSampleRate;
constexpr std::uint64_t CommCompressionType = aiff::CommCompressionType;
constexpr std::uint64_t SsndFieldsSize = aiff::SsndFieldsSize;
// A rate the host can carry: 1 to the largest signed 32-bit value.
constexpr std::uint64_t LargestRate = 0x7FFFFFFF;

std::string labelAiff() {
  return codec::AiffCodec.format->label;
}

bool isForm(const View& view, const char (&type)[5]) {
  return view.idAt(iff::OffsetFormId, iff::IdForm) && view.idAt(iff::OffsetFormType, type);
}

std::optional<Finding> describeAiffC(const View& view, const ChunkList& list) {
  const std::string tail = " is not read by these handlers (only uncompressed " + labelAiff() + ")";
  const Chunk* comm = list.find(view, aiff::IdComm);
  // The declared size must cover the four-byte type as well; otherwise bytes of the next chunk
  // would be quoted as a compression. A shorter COMM gets the general wording below.
  if (comm && comm->size >= CommCompressionType + 4 &&
      view.has(comm->body + CommCompressionType, 4))
    return refused("AIFF-C with compression '" + view.text4(comm->body + CommCompressionType) +
                   "'" + tail);
  return refused("AIFF-C (FORM type 'AIFC')" + tail);
}

std::optional<Finding> describeAiff(const View& view, const ChunkList& list) {
  const std::string aiff = labelAiff();
  const std::string notRead = " is not read by these handlers";
  const Chunk* comm = list.find(view, aiff::IdComm);
  if (!comm) {
    // A chunk absent from the list has three outcomes: a chunk too far to step over is named, a
    // complete list proves the absence, and anything else proves nothing and gives no reason.
    if (const Chunk* far = list.beyondLimit())
      return refused(aiff + " whose COMM chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    if (list.complete)
      return refused(aiff + " without a COMM chunk (what its samples are)" + notRead);
    return std::nullopt;
  }
  // This asks whether the file holds the fields, not whether COMM's declared size covers them,
  // just as readFormatHeader reads them whatever the size says.
  if (!view.fileHas(comm->body, CommFieldsSize))
    return refused(aiff + " whose file ends inside its COMM chunk" + notRead);
  // The accepted sizes must match conversionForSampleSize in the handler. A field that cannot be
  // fetched is passed over.
  if (const auto sampleSize = view.be16(comm->body + CommSampleSize);
      sampleSize && *sampleSize != 8 && *sampleSize != 16)
    return refused(aiff + " with " + std::to_string(*sampleSize) + "-bit samples" + notRead +
                   " (only 8- and 16-bit)");

  const Chunk* ssnd = list.find(view, aiff::IdSsnd);
  if (!ssnd) {
    if (const Chunk* far = list.beyondLimit())
      return refused(aiff + " whose SSND chunk lies after a chunk of " + std::to_string(far->size) +
                     " bytes, beyond " + limitText());
    if (list.complete) return refused(aiff + " without an SSND chunk (its samples)" + notRead);
    return std::nullopt;
  }
  if (!view.fileHas(ssnd->body, SsndFieldsSize))
    return refused(aiff + " whose file ends inside its SSND chunk's offset and block size" +
                   notRead);
  // Clamped so that an SSND of, say, 4 bytes gives 0 and does not wrap to 4294967292.
  const std::uint32_t dataBytes =
      ssnd->size < SsndFieldsSize ? 0 : ssnd->size - static_cast<std::uint32_t>(SsndFieldsSize);
  // Below 4 bytes the offset word belongs to whatever follows, so it is ignored, as the handler
  // does. With a size of 108 there are 100 data bytes: an offset of 100 passes and leaves no
  // samples, 101 is refused.
  if (const auto padding = view.be32(ssnd->body);
      padding && ssnd->size >= 4 && *padding > dataBytes)
    return refused(aiff + " whose SSND offset (" + std::to_string(*padding) +
                   " bytes) lies beyond its " + std::to_string(dataBytes) + " bytes of samples" +
                   notRead);
  return std::nullopt;
}

// The 80-bit extended number of an AIFF COMM chunk, told as a person would read it where it is no
// rate: 0, below 1, negative, too large, infinite or not a number. Integer operations only.
std::optional<DamagedRate> extendedRate(const View& view, std::uint64_t offset) {
  const auto signAndExponent = view.be16(offset);
  const auto high = view.be32(offset + 2);
  const auto low = view.be32(offset + 6);
  // All ten bytes are needed; an empty result means either that they are not at hand or that the
  // rate is usable.
  if (!signAndExponent || !high || !low) return std::nullopt;
  std::string field = labelAiff() + "'s COMM rate field (80-bit extended)";
  const std::uint64_t mantissa = (std::uint64_t{*high} << 32) | *low;
  const std::uint32_t exponent = *signAndExponent & 0x7FFFu;
  const bool negative = (*signAndExponent & 0x8000u) != 0;
  constexpr std::uint32_t Bias = 16383;
  constexpr std::uint32_t MantissaBits = 63;
  constexpr std::uint64_t IntegerBit = std::uint64_t{1} << MantissaBits;
  // The lambda moves field out, so each path may call it only once.
  auto damaged = [&field](std::string found) {
    return std::optional<DamagedRate>(DamagedRate{std::move(field), std::move(found)});
  };

  // The shift drops the explicit integer bit, so only fraction bits separate a NaN from an
  // infinity.
  if (exponent == 0x7FFF)
    return damaged((mantissa << 1) != 0 ? "not a number"
                   : negative           ? "minus infinity"
                                        : "infinity");
  // Tested before the denormals, which share exponent 0; a negative zero is told as 0 too.
  if (mantissa == 0) return damaged("0");
  if (exponent == 0) return damaged("a denormal number (below 1)");
  // Past this test the top bit is set, so the value lies from 2^power up to 2^(power+1), which the
  // tests below rely on.
  if ((mantissa & IntegerBit) == 0) return damaged("an unnormalised number");
  const std::string sign = negative ? "-" : "";
  if (exponent < Bias) return damaged(negative ? "a negative number above -1" : "a number below 1");
  const std::uint32_t power = exponent - Bias;
  // Must come before the shift: a power above 63 would make the shift count wrap.
  if (power > MantissaBits) return damaged(sign + "2^" + std::to_string(power) + " or more");
  // The fraction is shifted out. For 44100 the exponent is 16398, so power is 15, and
  // 0xAC44000000000000 >> 48 gives 0xAC44.
  const std::uint64_t whole = mantissa >> (MantissaBits - power);
  if (negative) {
    std::string minus = std::to_string(whole);
    minus.insert(minus.begin(), '-');
    // 44100 taken as a signed 16-bit number is -21436; whole is then 21436, and the subtraction
    // gives 0xFFFFAC44. Since whole is at least 1 here, the result fits 32 bits.
    std::optional<DamagedRate> rate = damaged(std::move(minus));
    // The two's complement of a 16-bit rate, written as a signed number.
    if (whole <= 0x8000u)
      rate->likely = signExtendedRate(static_cast<std::uint32_t>(0x100000000ull - whole));
    return rate;
  }
  if (whole <= LargestRate) return std::nullopt;  // fractions of a hertz are the host's to round
  return damaged(std::to_string(whole));
}

std::optional<DamagedRate> aiffRate(const View& view, const ChunkList* list) {
  if (!list) return std::nullopt;
  const Chunk* comm = list->find(view, aiff::IdComm);
  // A COMM declared shorter than its fields is not judged, since the rate bytes could belong to
  // the next chunk.
  if (!comm || comm->size < CommFieldsSize) return std::nullopt;
  return extendedRate(view, comm->body + CommSampleRate);
}

// A channel count that no file holds, in the words of the library's codec, which refuses such a
// file; the handler reads it, and its count is what a host is given.
std::optional<std::string> aiffChannels(const View& view, const ChunkList* list) {
  if (!list) return std::nullopt;
  const Chunk* comm = list->find(view, aiff::IdComm);
  if (!comm || comm->size < CommFieldsSize) return std::nullopt;
  const auto channels = view.be16(comm->body + CommChannels);
  if (!channels) return std::nullopt;
  const std::optional<std::string> damage = codec::aiffChannelDamage(labelAiff(), *channels);
  return damage ? std::optional<std::string>(*damage + " is damaged") : std::nullopt;
}

void aiffWarnings(const View& view, const ChunkList& list, std::vector<Finding>& out) {
  const Chunk* ssnd = list.find(view, aiff::IdSsnd);
  if (!ssnd) return;
  // The same rule as in describeAiff: no padding when the chunk is too short for the offset field.
  const std::uint32_t padding = ssnd->size >= 4 ? view.be32(ssnd->body).value_or(0) : 0;
  const std::uint64_t dataBytes = ssnd->size < SsndFieldsSize ? 0 : ssnd->size - SsndFieldsSize;
  DataRegion data;
  data.what = labelAiff() + "'s SSND chunk";
  data.format = labelAiff();
  data.sizeWord = ssnd->size;
  // For a size of 108 and an offset of 10, declared is 90 and first is 18 bytes into the body. An
  // offset beyond the data gives 0, not a wrapped length.
  data.declared = dataBytes > padding ? dataBytes - padding : 0;
  data.first = ssnd->body + SsndFieldsSize + padding;
  data.samplesFollow = !onlyChunksFollow(view, ssnd->end());
  sizeWarnings(view, data, out);
}

void aiffAllWarnings(const View& view, const ChunkList* list, std::vector<Finding>& out) {
  if (!list) return;
  // The channel warning goes out before the size warnings, and does not depend on an SSND being
  // present.
  if (std::optional<std::string> damage = aiffChannels(view, list))
    out.push_back(warning(*damage + "; the count is shown as the module gives it"));
  aiffWarnings(view, *list, out);
}

}  // namespace

// Only a refusal is offered: describeAiffC returns a finding for any list it is given, so no rate,
// channel or warning callback is set.
const Describer AifcDescriber = {
    .claims = [](const View& view) { return isForm(view, aiff::TypeAifc); },
    .unreadable = [](const View& view, const ChunkList* chunks) -> std::optional<Finding> {
      if (!chunks) return std::nullopt;
      return describeAiffC(view, *chunks);
    },
};

const Describer AiffDescriber = {
    .claims = [](const View& view) { return isForm(view, aiff::TypeAiff); },
    .unreadable = [](const View& view, const ChunkList* chunks) -> std::optional<Finding> {
      if (!chunks) return std::nullopt;
      return describeAiff(view, *chunks);
    },
    .damagedRate = aiffRate,
    .damagedChannels = aiffChannels,
    .warnings = aiffAllWarnings,
};

}  // namespace audioprocs::describe

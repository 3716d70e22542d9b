// The library's codec of headerless samples: no header to find or write, the layout as given.
#include "formats/raw/RawCodec.h"

#include <string>

#include "formats/Codecs.h"
#include "formats/raw/RawFormat.h"

namespace audioprocs::codec {

Result<SampleLayout> rawSampleLayout(const RawLayout& raw) {
  if (raw.channels == 0) return Failure{ErrArgument, "raw samples need one channel or more"};
  SampleLayout samples;
  samples.encoding = raw.encoding;
  samples.order = raw.littleEndian ? ByteOrder::Little : ByteOrder::Big;
  samples.channels = raw.channels;
  // An ADPCM stream carries its predictor from sample to sample and its packets' framing:
  // without a header there is nothing to start it from.
  if (!isStateless(raw.encoding))
    return Failure{ErrUnsupported, std::string("raw samples are not read or written as ") +
                                       encodingName(raw.encoding) +
                                       " (only linear PCM, float, mu-law and A-law)"};
  samples.containerBytes = linearContainerBytes(raw.encoding);
  samples.unsignedPcm = raw.encoding == Encoding::Pcm8 && !raw.signedPcm8;
  return samples;
}

namespace {

int probeRaw(std::span<const std::uint8_t>, std::string_view) {
  return 0;
}

Result<StreamLayout> parseRaw(const FileView&) {
  return Failure{ErrUnrecognised, "raw samples have no header: they are read with a layout given"};
}

Result<SampleLayout> rawLayoutFor(Encoding encoding, std::uint16_t channels, bool littleEndian) {
  return rawSampleLayout(
      {.encoding = encoding, .channels = channels, .littleEndian = littleEndian});
}

Result<std::vector<std::uint8_t>> rawHeader(const WriteLayout&) {
  return std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> rawTrailer(const WriteLayout&) {
  return {};
}

}  // namespace

const Codec RawCodec = {
    .format = &raw::Format,
    .probe = probeRaw,
    .parse = parseRaw,
    .decoder = nullptr,
    .layoutFor = rawLayoutFor,
    .encoder = nullptr,
    .header = rawHeader,
    .trailer = rawTrailer,
};

}  // namespace audioprocs::codec

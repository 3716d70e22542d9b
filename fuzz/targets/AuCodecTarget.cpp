// The library's AU codec over any bytes: the parse keeps the data inside the file, the decoder
// gives exactly the frames the layout counts, a seek lands where a run from the start does, and
// linear samples written back give the bytes they came from.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "FuzzTargets.h"
#include "formats/Codecs.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

using namespace audioprocs::codec;

// Odd piece sizes, so that frames and packed codes straddle the pieces.
constexpr std::size_t Pieces[] = {1, 3, 7, 64, 257};
// The bytes the head holds: the rest of a long header comes through readAt.
constexpr std::size_t HeadBytes = 16;
// Enough frames to cross pieces and code groups, few enough to keep the fuzzer fast.
constexpr std::uint64_t MaxFrames = 1 << 16;

class BytesIn final : public DataIn {
 public:
  BytesIn(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    const std::size_t n = std::min(count, size_ - at_);
    if (n > 0) std::memcpy(into, data_ + at_, n);
    at_ += n;
    return n;
  }
  bool seekTo(std::uint64_t byte) override {
    if (byte > size_) return false;
    at_ = static_cast<std::size_t>(byte);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class BytesOut final : public DataOut {
 public:
  Result<void> write(const std::uint8_t* bytes, std::size_t count) override {
    data.insert(data.end(), bytes, bytes + count);
    return {};
  }
  std::vector<std::uint8_t> data;
};

}  // namespace

int fuzzAuCodec(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t Empty = 0;
  if (!data) data = &Empty;
  const std::span<const std::uint8_t> all(data, size);
  // The first byte's low bit chooses the name, so that headerless files are read as well.
  const std::string_view path = size > 0 && (data[0] & 1) ? "x.au" : "x.snd.bin";

  FileView view;
  view.head = all.first(std::min(size, HeadBytes));
  view.size = size;
  view.path = path;
  view.readAt = [all](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > all.size() || count > all.size() - offset) return false;
    std::memcpy(into, all.data() + offset, count);
    return true;
  };

  const int score = AuCodec.probe(view.head, path);
  FUZZ_CHECK(score >= 0 && score <= 100);
  Result<StreamLayout> parsed = AuCodec.parse(view);
  if (!parsed) {
    FUZZ_CHECK(!parsed.failure().message.empty());
    return 0;
  }
  FUZZ_CHECK(score > 0);
  const StreamLayout& layout = *parsed;
  FUZZ_CHECK(layout.format != nullptr);
  FUZZ_CHECK(layout.samples.channels > 0);
  FUZZ_CHECK(layout.dataOffset <= size && layout.dataBytes <= size - layout.dataOffset);
  FUZZ_CHECK(layout.dataBytes <= MaxDataBytes);

  std::unique_ptr<Decoder> decoder = AuCodec.decoder(layout.samples);
  if (!decoder) decoder = makeSampleDecoder(layout.samples);
  FUZZ_CHECK(decoder != nullptr);
  const std::size_t channels = layout.samples.channels;
  const std::size_t sample = sampleSize(decoder->type());
  const std::uint64_t wanted = std::min(layout.frames, MaxFrames);
  BytesIn in(data + layout.dataOffset, static_cast<std::size_t>(layout.dataBytes));

  std::vector<std::uint8_t> decoded;
  std::vector<std::uint8_t> buffer;
  const std::size_t frameBytes = channels * sample;
  for (std::size_t step = 0; decoded.size() < wanted * frameBytes; ++step) {
    const std::uint64_t left = wanted - decoded.size() / frameBytes;
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(Pieces[step % std::size(Pieces)], left));
    buffer.assign(frames * channels * sample, 0);
    Result<std::size_t> got = decoder->decode(in, buffer.data(), frames);
    FUZZ_CHECK(got.ok());
    FUZZ_CHECK(*got <= frames);
    if (*got == 0) break;
    decoded.insert(decoded.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(*got * frameBytes));
  }
  const std::uint64_t frames = decoded.size() / frameBytes;
  FUZZ_CHECK(frames == wanted);
  if (layout.frames <= MaxFrames) {
    // Nothing follows the counted frames.
    buffer.assign(frameBytes, 0);
    Result<std::size_t> after = decoder->decode(in, buffer.data(), 1);
    FUZZ_CHECK(after.ok() && *after == 0);
  }

  if (frames > 0) {
    const std::uint64_t middle = frames / 2;
    FUZZ_CHECK(decoder->seek(in, middle).ok());
    buffer.assign(frameBytes, 0);
    Result<std::size_t> got = decoder->decode(in, buffer.data(), 1);
    FUZZ_CHECK(got.ok() && *got == 1);
    FUZZ_CHECK(std::memcmp(buffer.data(), decoded.data() + middle * frameBytes, frameBytes) == 0);
  }

  // Big-endian linear and float samples, written back, are the bytes they came from.
  const Encoding encoding = layout.samples.encoding;
  const bool exact = (encodingBit(encoding) & (EncodingsLinear | EncodingsFloat)) != 0 &&
                     layout.samples.order == ByteOrder::Big;
  if (!exact || frames == 0) return 0;
  Result<SampleLayout> out = AuCodec.layoutFor(encoding, layout.samples.channels, false);
  FUZZ_CHECK(out.ok());
  std::unique_ptr<Encoder> encoder = AuCodec.encoder(*out);
  if (!encoder) encoder = makeSampleEncoder(*out);
  FUZZ_CHECK(encoder != nullptr && encoder->type() == decoder->type());
  BytesOut written;
  FUZZ_CHECK(encoder->encode(decoded.data(), static_cast<std::size_t>(frames), written).ok());
  FUZZ_CHECK(encoder->finish(written).ok());
  FUZZ_CHECK(written.data.size() <= layout.dataBytes);
  FUZZ_CHECK(std::memcmp(written.data.data(), data + layout.dataOffset, written.data.size()) == 0);
  return 0;
}

}  // namespace audioprocs::robust

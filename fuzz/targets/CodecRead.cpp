// The codec read that the codec fuzz targets share.
#include "CodecRead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

using namespace audioprocs::codec;

// The head the library hands a parser.
constexpr std::size_t HeadBytes = 64 * 1024;
// Frames a decode call asks for: odd, so that calls end inside the buffers of the decoders.
constexpr std::size_t CallFrames = 333;
// The most frames decoded of one input: the fuzzer's time goes to the parsers.
constexpr std::uint64_t MostFrames = 1 << 20;

class BytesIn final : public DataIn {
 public:
  BytesIn(std::span<const std::uint8_t> data, bool seekable) : data_(data), seekable_(seekable) {}
  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    const std::size_t take = std::min(count, data_.size() - at_);
    std::memcpy(into, data_.data() + at_, take);
    at_ += take;
    return take;
  }
  bool seekTo(std::uint64_t byte) override {
    if (!seekable_ || byte > data_.size()) return false;
    at_ = static_cast<std::size_t>(byte);
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
  bool seekable_;
};

std::unique_ptr<Decoder> decoderOf(const Codec& row, const SampleLayout& layout) {
  if (row.decoder)
    if (std::unique_ptr<Decoder> own = row.decoder(layout)) return own;
  return makeSampleDecoder(layout);
}

// Decodes to the end; the frames decoded.
std::uint64_t decodeAll(Decoder& decoder, DataIn& in, std::size_t channels, std::vector<std::uint8_t>& out) {
  // As many frames a call as the room holds: a file of many channels gets fewer.
  const std::size_t call = std::max<std::size_t>(1, out.size() / (channels * sampleSize(decoder.type())));
  std::uint64_t frames = 0;
  while (frames < MostFrames) {
    Result<std::size_t> got = decoder.decode(in, out.data(), std::min(call, CallFrames));
    if (!got || *got == 0) break;
    FUZZ_CHECK(*got <= CallFrames);
    frames += *got;
  }
  return frames;
}

}  // namespace

int fuzzCodecRead(const Codec& row, const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  FileView file;
  file.head = bytes.first(std::min(size, HeadBytes));
  file.size = size;
  file.readAt = [bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  static_cast<void>(row.probe(file.head, "fuzz"));
  Result<StreamLayout> parsed = row.parse(file);
  if (!parsed) {
    FUZZ_CHECK(!parsed.failure().message.empty());
    return 0;
  }
  const StreamLayout& layout = *parsed;
  FUZZ_CHECK(layout.format == row.format);
  FUZZ_CHECK(layout.samples.channels > 0);
  FUZZ_CHECK(layout.dataOffset <= size);
  FUZZ_CHECK(layout.dataBytes <= size - layout.dataOffset);
  std::unique_ptr<Decoder> decoder = decoderOf(row, layout.samples);
  FUZZ_CHECK(decoder != nullptr);
  const std::size_t channels = layout.samples.channels;
  // Room for a call of CallFrames, or of one frame where that would pass the fuzzer's limit of
  // one allocation.
  const std::size_t frameBytes = channels * sampleSize(decoder->type());
  std::vector<std::uint8_t> out(frameBytes * std::max<std::size_t>(1, std::min(CallFrames, (std::size_t{16} << 20) / frameBytes)));
  const auto samples = bytes.subspan(static_cast<std::size_t>(layout.dataOffset),
                                     static_cast<std::size_t>(layout.dataBytes));
  BytesIn fromFile(samples, true);
  const std::uint64_t frames = decodeAll(*decoder, fromFile, channels, out);
  if (frames < MostFrames) FUZZ_CHECK(frames == layout.frames);
  // The same from a pipe, with a fresh decoder.
  std::unique_ptr<Decoder> again = decoderOf(row, layout.samples);
  BytesIn fromPipe(samples, false);
  if (frames < MostFrames) FUZZ_CHECK(decodeAll(*again, fromPipe, channels, out) == frames);
  // A seek to the middle leaves the second half.
  if (frames < MostFrames && decoder->seek(fromFile, frames / 2))
    FUZZ_CHECK(decodeAll(*decoder, fromFile, channels, out) == frames - frames / 2);
  return 0;
}

}  // namespace audioprocs::robust

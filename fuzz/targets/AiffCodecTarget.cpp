// The library's AIFF and AIFF-C codec over any bytes: the parse ends with a layout or a sentence,
// the layout stays inside the file, the decoder hands out no more frames than the layout counts,
// and a seek into the middle followed by a read stays within the data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "FuzzTargets.h"
#include "formats/Codecs.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

using codec::DataIn;

// The bytes of the data region of the input, as the library hands them to a decoder.
class MemoryIn final : public DataIn {
 public:
  explicit MemoryIn(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    // Odd-sized pieces, so that decoders meet frames and packets cut in two.
    const std::size_t n = std::min({count, data_.size() - at_, std::size_t{4093}});
    if (n > 0) std::memcpy(into, data_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool seekTo(std::uint64_t byte) override {
    if (byte > data_.size()) return false;
    at_ = static_cast<std::size_t>(byte);
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// The head the library hands a parser: at most the first 64 KiB; the rest through readAt.
constexpr std::size_t HeadBytes = 64 * 1024;

std::uint64_t decodeAll(codec::Decoder& decoder, DataIn& in, std::size_t channels) {
  // 301 frames a call, fewer where a frame of many channels would pass the fuzzer's limit of one
  // allocation.
  const std::size_t frameBytes = channels * codec::sampleSize(decoder.type());
  const std::size_t Frames = std::max<std::size_t>(1, std::min<std::size_t>(301, (std::size_t{16} << 20) / frameBytes));
  std::vector<std::uint8_t> out(Frames * frameBytes);
  std::uint64_t total = 0;
  for (;;) {
    Result<std::size_t> got = decoder.decode(in, out.data(), Frames);
    FUZZ_CHECK(got.ok());
    if (!got.ok() || *got == 0) break;
    FUZZ_CHECK(*got <= Frames);
    total += *got;
  }
  return total;
}

void runCodec(const codec::Codec& row, std::span<const std::uint8_t> bytes) {
  codec::FileView file;
  file.head = bytes.first(std::min(bytes.size(), HeadBytes));
  file.size = bytes.size();
  file.readAt = [bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  if (row.probe(file.head, "fuzz.aiff") == 0) return;
  Result<codec::StreamLayout> parsed = row.parse(file);
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.failure().message.empty());
    return;
  }
  const codec::StreamLayout& layout = *parsed;
  FUZZ_CHECK(layout.samples.channels > 0);
  // The data lies in the file (a file that ends before its first sample byte has none).
  FUZZ_CHECK(layout.dataBytes == 0 || (layout.dataOffset <= bytes.size() &&
                                       layout.dataBytes <= bytes.size() - layout.dataOffset));
  FUZZ_CHECK(layout.dataBytes <= codec::MaxDataBytes);

  std::unique_ptr<codec::Decoder> decoder = row.decoder ? row.decoder(layout.samples) : nullptr;
  if (!decoder) decoder = codec::makeSampleDecoder(layout.samples);
  FUZZ_CHECK(decoder != nullptr);
  if (!decoder) return;
  MemoryIn in(layout.dataBytes == 0 ? std::span<const std::uint8_t>{}
                                    : bytes.subspan(static_cast<std::size_t>(layout.dataOffset),
                                                    static_cast<std::size_t>(layout.dataBytes)));
  const std::uint64_t frames = decodeAll(*decoder, in, layout.samples.channels);
  FUZZ_CHECK(frames == layout.frames);

  // Back to the middle: what follows is the rest of the frames, no more.
  const std::uint64_t middle = layout.frames / 2;
  FUZZ_CHECK(decoder->seek(in, middle).ok());
  const std::uint64_t rest = decodeAll(*decoder, in, layout.samples.channels);
  FUZZ_CHECK(rest == layout.frames - middle);
}

}  // namespace

int fuzzAiffCodec(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  runCodec(codec::AiffCodec, bytes);
  runCodec(codec::AifcCodec, bytes);
  return 0;
}

}  // namespace audioprocs::robust

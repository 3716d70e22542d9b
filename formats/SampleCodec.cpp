// The stateless encodings every family stores: linear PCM of one to four bytes in either byte
// order, IEEE floats and G.711, decoded to and encoded from the library's 32-bit and float forms.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "formats/Codec.h"
#include "formats/G711.h"
#include "formats/SampleForms.h"

namespace audioprocs::codec {

namespace {

// Frames converted per step: the byte buffer stays in the cache.
constexpr std::size_t StepBytes = std::size_t{64} * 1024;

// Float and G.711 widths follow from the encoding, whatever containerBytes says; the rest take
// containerBytes as it is. decodeFnFor and encodeFnFor choose by the same cases, so this width is
// the stride their functions move by. The two must be changed together.
std::size_t storedSampleBytes(const SampleLayout& layout) {
  switch (layout.encoding) {
    case Encoding::Float32:
      return 4;
    case Encoding::Float64:
      return 8;
    case Encoding::MuLaw:
    case Encoding::ALaw:
      return 1;
    default:
      return layout.containerBytes;
  }
}

// G.711 counts as Int32, since its codes are expanded to left-justified integers. The functions
// behind DecodeFn and EncodeFn cast their void pointer to the type named here, so a new encoding
// needs the same choice in both places.
SampleType typeFor(Encoding encoding) {
  if (encoding == Encoding::Float32) return SampleType::Float32;
  if (encoding == Encoding::Float64) return SampleType::Float64;
  return SampleType::Int32;
}

constexpr bool NativeLittle = std::endian::native == std::endian::little;

// Two overloads, so that the float templates pick the width by their Bits type alone.
constexpr std::uint32_t swapBytes(std::uint32_t v) {
  return __builtin_bswap32(v);
}
constexpr std::uint64_t swapBytes(std::uint64_t v) {
  return __builtin_bswap64(v);
}

// Linear samples of width bytes, left-justified into 32 bits.
template <std::size_t Width, bool Little, bool Unsigned>
void linearToInt(const std::uint8_t* in, std::int32_t* out, std::size_t count) {
  // The last sample is left to the loop below: a four-byte load there would read one byte past the
  // input.
  if constexpr (Width == 3 && NativeLittle) {
    // Each sample but the last is read as four bytes, the next sample's first byte dropped: one
    // load and a shift or a swap instead of three loads.
    for (; count > 1; --count, in += Width, ++out) {
      std::uint32_t word = 0;
      std::memcpy(&word, in, sizeof word);
      // On little-endian hosts the bytes 01 02 03 and a following 04 load as 0x04030201; the shift
      // pushes the 04 out and gives 0x03020100. For big-endian samples 03 02 01 04 swaps to
      // 0x03020104, and the mask clears the 04.
      std::uint32_t v = Little ? word << 8 : swapBytes(word) & 0xFFFFFF00u;
      // Offset binary to two's complement: the middle value 0x80000000 becomes 0, and 0 becomes
      // the most negative integer.
      if constexpr (Unsigned) v ^= 0x80000000u;
      *out = static_cast<std::int32_t>(v);
    }
  }
  // After the fast path count is 0 or 1, and in and out have moved along with it, so indexing
  // starts from 0 again.
  for (std::size_t i = 0; i < count; ++i, in += Width) {
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < Width; ++b) {
      // b counts from the most significant byte. With Width 2 and little-endian bytes 34 12, b = 0
      // takes the 12 to bits 24 to 31 and b = 1 the 34 below it: 0x12340000.
      const std::size_t from = Little ? Width - 1 - b : b;
      v |= std::uint32_t{in[from]} << (24 - 8 * b);
    }
    if constexpr (Unsigned) v ^= 0x80000000u;
    out[i] = static_cast<std::int32_t>(v);
  }
}

// The inverse of linearToInt. The low bits a narrower width cannot hold are cut off, not rounded:
// 0x1234FFFF stored in two bytes is 0x1234.
template <std::size_t Width, bool Little, bool Unsigned>
void intToLinear(const std::int32_t* in, std::uint8_t* out, std::size_t count) {
  // Shared by both loops: the fast one stops before the last sample, whose four-byte store would
  // run past the end of out, and the second loop takes over from there.
  std::size_t i = 0;
  if constexpr (Width == 3 && NativeLittle) {
    // Four bytes a store, the fourth overwritten by the next sample; in place too, since a
    // sample's bytes never reach past the input sample they come from.
    for (; i + 1 < count; ++i, out += Width) {
      std::uint32_t v = static_cast<std::uint32_t>(in[i]);
      if constexpr (Unsigned) v ^= 0x80000000u;
      // The unwanted byte must land fourth in memory. From 0x030201FF the little-endian case
      // stores 01 02 03 00, the big-endian case 03 02 01 FF; the next sample then overwrites that
      // fourth byte.
      const std::uint32_t word = Little ? v >> 8 : swapBytes(v);
      std::memcpy(out, &word, sizeof word);
    }
  }
  for (; i < count; ++i, out += Width) {
    // The whole sample is taken into v before its bytes are written, so out may be the same memory
    // as in.
    std::uint32_t v = static_cast<std::uint32_t>(in[i]);
    if constexpr (Unsigned) v ^= 0x80000000u;
    for (std::size_t b = 0; b < Width; ++b) {
      const std::size_t to = Little ? Width - 1 - b : b;
      out[to] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
    }
  }
}

// The bytes are swapped as an integer and only then seen as a float, so each bit pattern, NaNs
// included, arrives as it was stored. The memcpy lets in have any alignment.
template <typename Float, bool Little>
void bytesToFloat(const std::uint8_t* in, Float* out, std::size_t count) {
  using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
  for (std::size_t i = 0; i < count; ++i, in += sizeof(Float)) {
    Bits bits;
    std::memcpy(&bits, in, sizeof bits);
    if constexpr (Little != NativeLittle) bits = swapBytes(bits);
    out[i] = std::bit_cast<Float>(bits);
  }
}

// Each value is copied into bits before its bytes are stored, and both sides have the same width,
// which is what lets the encoder run this in place.
template <typename Float, bool Little>
void floatToBytes(const Float* in, std::uint8_t* out, std::size_t count) {
  using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
  for (std::size_t i = 0; i < count; ++i, out += sizeof(Float)) {
    Bits bits = std::bit_cast<Bits>(in[i]);
    if constexpr (Little != NativeLittle) bits = swapBytes(bits);
    std::memcpy(out, &bits, sizeof bits);
  }
}

// The G.711 compressors take the top 16 bits of a sample: a table of the code of every 16-bit
// value (64 KiB, held in the core's L2 cache), made from the segment search once, gives each code
// in one load.
template <std::uint8_t (*Compress)(std::int16_t)>
struct CompressTable {
  // Indexed by the top half of the sample as an unsigned number: 0 to 32767 are the positive
  // values, 32768 to 65535 the negative ones, with -1 at 65535.
  std::array<std::uint8_t, std::size_t{1} << 16> codes{};
  CompressTable() {
    for (std::size_t top = 0; top < codes.size(); ++top)
      codes[top] = Compress(static_cast<std::int16_t>(static_cast<std::uint16_t>(top)));
  }
  // The low 16 bits are dropped before the lookup. The cast to unsigned comes before the shift so
  // that a negative sample gives an index up to 65535 and not a negative one: -65536 gives 0xFFFF.
  std::uint8_t operator()(std::int32_t sample) const {
    return codes[static_cast<std::uint32_t>(sample) >> 16];
  }
};

// Built on the first call and kept for the rest of the run; the language makes that first
// construction happen once even when threads meet here. A program that only decodes never pays for
// it.
const CompressTable<g711::linearToMuLaw>& muLawCompressor() {
  static const CompressTable<g711::linearToMuLaw> table;
  return table;
}
const CompressTable<g711::linearToALaw>& aLawCompressor() {
  static const CompressTable<g711::linearToALaw> table;
  return table;
}

using DecodeFn = void (*)(const std::uint8_t*, void*, std::size_t);
using EncodeFn = void (*)(const void*, std::uint8_t*, std::size_t);

// A lambda without captures turns into a plain function pointer, and the void pointer gives
// integer, float and double converters one signature.
template <std::size_t Width, bool Little, bool Unsigned>
constexpr DecodeFn linearDecode() {
  return [](const std::uint8_t* in, void* out, std::size_t n) {
    linearToInt<Width, Little, Unsigned>(in, static_cast<std::int32_t*>(out), n);
  };
}
template <std::size_t Width, bool Little, bool Unsigned>
constexpr EncodeFn linearEncode() {
  return [](const void* in, std::uint8_t* out, std::size_t n) {
    intToLinear<Width, Little, Unsigned>(static_cast<const std::int32_t*>(in), out, n);
  };
}

// Turns the two run-time flags into template arguments, so the choice is made once per codec and
// the sample loops carry no test of order or sign.
template <std::size_t Width>
DecodeFn linearDecodeOf(bool little, bool isUnsigned) {
  if (isUnsigned)
    return little ? linearDecode<Width, true, true>() : linearDecode<Width, false, true>();
  return little ? linearDecode<Width, true, false>() : linearDecode<Width, false, false>();
}
template <std::size_t Width>
EncodeFn linearEncodeOf(bool little, bool isUnsigned) {
  if (isUnsigned)
    return little ? linearEncode<Width, true, true>() : linearEncode<Width, false, true>();
  return little ? linearEncode<Width, true, false>() : linearEncode<Width, false, false>();
}

// Null when no function fits. Encodings not named in the first switch are taken as linear PCM by
// their container width, 1 to 4 bytes, so layouts in packets have to be turned away before this is
// called. unsignedPcm counts for linear samples only.
DecodeFn decodeFnFor(const SampleLayout& layout) {
  const bool little = layout.order == ByteOrder::Little;
  switch (layout.encoding) {
    case Encoding::Float32:
      return little ? DecodeFn([](const std::uint8_t* in, void* out, std::size_t n) {
        bytesToFloat<float, true>(in, static_cast<float*>(out), n);
      })
                    : DecodeFn([](const std::uint8_t* in, void* out, std::size_t n) {
                        bytesToFloat<float, false>(in, static_cast<float*>(out), n);
                      });
    case Encoding::Float64:
      return little ? DecodeFn([](const std::uint8_t* in, void* out, std::size_t n) {
        bytesToFloat<double, true>(in, static_cast<double*>(out), n);
      })
                    : DecodeFn([](const std::uint8_t* in, void* out, std::size_t n) {
                        bytesToFloat<double, false>(in, static_cast<double*>(out), n);
                      });
    case Encoding::MuLaw:
      return [](const std::uint8_t* in, void* out, std::size_t n) {
        auto* o = static_cast<std::int32_t*>(out);
        // The table's 16-bit value is moved to the top half by a multiplication, which is defined
        // for negative values too; even -32768 * 65536 still fits in 32 bits.
        for (std::size_t i = 0; i < n; ++i) o[i] = std::int32_t{g711::MuLawToLinear[in[i]]} * 65536;
      };
    case Encoding::ALaw:
      return [](const std::uint8_t* in, void* out, std::size_t n) {
        auto* o = static_cast<std::int32_t*>(out);
        for (std::size_t i = 0; i < n; ++i) o[i] = std::int32_t{g711::ALawToLinear[in[i]]} * 65536;
      };
    default:
      break;
  }
  switch (layout.containerBytes) {
    case 1:
      return linearDecodeOf<1>(little, layout.unsignedPcm);
    case 2:
      return linearDecodeOf<2>(little, layout.unsignedPcm);
    case 3:
      return linearDecodeOf<3>(little, layout.unsignedPcm);
    case 4:
      return linearDecodeOf<4>(little, layout.unsignedPcm);
    default:
      return nullptr;
  }
}

// Takes the same layouts as decodeFnFor and returns null for the same ones.
EncodeFn encodeFnFor(const SampleLayout& layout) {
  const bool little = layout.order == ByteOrder::Little;
  switch (layout.encoding) {
    case Encoding::Float32:
      return little ? EncodeFn([](const void* in, std::uint8_t* out, std::size_t n) {
        floatToBytes<float, true>(static_cast<const float*>(in), out, n);
      })
                    : EncodeFn([](const void* in, std::uint8_t* out, std::size_t n) {
                        floatToBytes<float, false>(static_cast<const float*>(in), out, n);
                      });
    case Encoding::Float64:
      return little ? EncodeFn([](const void* in, std::uint8_t* out, std::size_t n) {
        floatToBytes<double, true>(static_cast<const double*>(in), out, n);
      })
                    : EncodeFn([](const void* in, std::uint8_t* out, std::size_t n) {
                        floatToBytes<double, false>(static_cast<const double*>(in), out, n);
                      });
    case Encoding::MuLaw:
      return [](const void* in, std::uint8_t* out, std::size_t n) {
        const auto* s = static_cast<const std::int32_t*>(in);
        // Fetched once per block, outside the loop, so the check whether the static table exists
        // is not repeated for each sample.
        const auto& compress = muLawCompressor();
        for (std::size_t i = 0; i < n; ++i) out[i] = compress(s[i]);
      };
    case Encoding::ALaw:
      return [](const void* in, std::uint8_t* out, std::size_t n) {
        const auto* s = static_cast<const std::int32_t*>(in);
        const auto& compress = aLawCompressor();
        for (std::size_t i = 0; i < n; ++i) out[i] = compress(s[i]);
      };
    default:
      break;
  }
  switch (layout.containerBytes) {
    case 1:
      return linearEncodeOf<1>(little, layout.unsignedPcm);
    case 2:
      return linearEncodeOf<2>(little, layout.unsignedPcm);
    case 3:
      return linearEncodeOf<3>(little, layout.unsignedPcm);
    case 4:
      return linearEncodeOf<4>(little, layout.unsignedPcm);
    default:
      return nullptr;
  }
}

// Turns a byte source that may stop anywhere into whole frames. What is left of a cut frame waits
// at the start of buffer_, and decode() and readStored() both take it up first, so calls to the
// two can be mixed without losing position.
class SampleDecoder final : public Decoder {
 public:
  // The buffer holds at least one frame, however many channels there are, so decode() can always
  // ask for one. Its size uses frameBytes_, which must therefore stay declared before buffer_. The
  // factory guarantees at least one channel.
  SampleDecoder(const SampleLayout& layout, DecodeFn fn)
      : form_(formOf(layout)),
        type_(typeFor(layout.encoding)),
        frameBytes_(storedSampleBytes(layout) * layout.channels),
        channels_(layout.channels),
        fn_(fn),
        buffer_(std::max(StepBytes, frameBytes_)) {}

  SampleType type() const override { return type_; }

  // Fewer frames than asked, 0 included, mean that the source gave less than was wanted; the bytes
  // of an unfinished frame stay for the next call.
  Result<std::size_t> decode(DataIn& in, void* out, std::size_t frames) override {
    auto* to = static_cast<std::uint8_t*>(out);
    const std::size_t outFrame = sampleSize(type_) * channels_;
    std::size_t done = 0;
    while (done < frames) {
      // A frame cut in two by an earlier short read is completed first.
      const std::size_t want = std::min(frames - done, buffer_.size() / frameBytes_) * frameBytes_;
      // New bytes go behind the held ones. With frames of 6 bytes, 4 held and 600 wanted, 596 are
      // read. held_ is less than a frame and want at least one, so the difference is never 0.
      Result<std::size_t> got = in.read(buffer_.data() + held_, want - held_);
      if (!got) return got.takeFailure();
      const std::size_t bytes = held_ + *got;
      const std::size_t whole = bytes / frameBytes_;
      // fn_ counts samples, not frames. whole may be 0 after a very short read; nothing is
      // converted then, and all the bytes are held.
      fn_(buffer_.data(), to + done * outFrame, whole * channels_);
      done += whole;
      held_ = bytes - whole * frameBytes_;
      // When whole is 0, source and target are the same bytes, which memmove allows and memcpy
      // does not.
      if (held_ > 0) std::memmove(buffer_.data(), buffer_.data() + whole * frameBytes_, held_);
      // Without this stop the loop would spin at the end of the data, where each read gives
      // nothing and done no longer grows.
      if (*got == 0 || bytes < want) break;
    }
    return done;
  }

  // The held bytes belong to the old position and would shift every later frame if they stayed.
  Result<void> seek(DataIn& in, std::uint64_t frame) override {
    held_ = 0;
    if (!in.seekTo(frame * frameBytes_)) return Failure{ErrIo, "the seek failed"};
    return {};
  }

  // None for unsigned samples wider than a byte: decode() handles them, but formOf() has no form
  // for them.
  std::optional<Form> storedForm() const override { return form_; }

  // As decode() reads: the part of a frame an earlier short read left comes first, and a short
  // read ends the call.
  Result<std::size_t> readStored(DataIn& in, std::uint8_t* out, std::size_t frames) override {
    // Must come before held_ is used: with want at 0, want - have would wrap around as soon as
    // bytes are held.
    if (frames == 0) return std::size_t{0};
    // Reads straight into the caller's memory, so out needs room for all the frames asked for,
    // even if fewer come back.
    const std::size_t want = frames * frameBytes_;
    std::size_t have = held_;
    if (held_ > 0) std::memcpy(out, buffer_.data(), held_);
    held_ = 0;
    Result<std::size_t> got = in.read(out + have, want - have);
    if (!got) return got.takeFailure();
    have += *got;
    const std::size_t whole = have / frameBytes_;
    held_ = have - whole * frameBytes_;
    // Saves the cut frame for the next call. Of 10 frames of 4 bytes with 30 bytes read, 7 are
    // returned and 2 bytes held; the caller must ignore those 2 bytes in out.
    if (held_ > 0) std::memcpy(buffer_.data(), out + whole * frameBytes_, held_);
    return whole;
  }

 private:
  std::optional<Form> form_;
  SampleType type_;
  std::size_t frameBytes_;
  std::size_t channels_;
  DecodeFn fn_;
  // Its first held_ bytes carry over between calls; the rest is scratch space.
  std::vector<std::uint8_t> buffer_;
  // Less than frameBytes_ between calls.
  std::size_t held_ = 0;
};

// Keeps no state from one block to the next: buffer_ is only scratch space, filled and written out
// within one call.
class SampleEncoder final : public Encoder {
 public:
  SampleEncoder(const SampleLayout& layout, EncodeFn fn)
      : type_(typeFor(layout.encoding)),
        sampleBytes_(storedSampleBytes(layout)),
        channels_(layout.channels),
        fn_(fn) {}

  SampleType type() const override { return type_; }

  // The caller's block is working space: after the call it may hold stored bytes in place of the
  // samples.
  Result<void> encode(void* in, std::size_t frames, DataOut& out) override {
    const std::size_t samples = frames * channels_;
    const std::size_t inSize = sampleSize(type_);
    // A wider stored sample would overwrite input not yet read, so that case goes through a
    // separate buffer.
    if (sampleBytes_ <= inSize) {
      // In place: each stored sample is no wider than the one it comes from.
      auto* bytes = static_cast<std::uint8_t*>(in);
      fn_(in, bytes, samples);
      return out.write(bytes, samples * sampleBytes_);
    }
    // Counted in samples, so a step may end in the middle of a frame. That does no harm, since
    // each sample is converted on its own and the writes follow one another.
    const std::size_t step = StepBytes / sampleBytes_;
    buffer_.resize(step * sampleBytes_);
    const auto* from = static_cast<const std::uint8_t*>(in);
    for (std::size_t at = 0; at < samples; at += step) {
      const std::size_t n = std::min(step, samples - at);
      fn_(from + at * inSize, buffer_.data(), n);
      if (Result<void> ok = out.write(buffer_.data(), n * sampleBytes_); !ok) return ok;
    }
    return {};
  }

  // Nothing is held back by encode(), so there is nothing to flush.
  Result<void> finish(DataOut&) override { return {}; }

 private:
  SampleType type_;
  std::size_t sampleBytes_;
  std::size_t channels_;
  // Must come from the same layout as type_ and sampleBytes_: it casts the input and moves the
  // output by that encoding's widths.
  EncodeFn fn_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

// Null for a layout that these converters cannot serve. Zero channels are refused here because
// decode() and readStored() divide by the frame size.
std::unique_ptr<Decoder> makeSampleDecoder(const SampleLayout& layout) {
  if (layout.channels == 0 || layout.planar || layout.fibonacci || layout.blockBytes != 0)
    return nullptr;
  const DecodeFn fn = decodeFnFor(layout);
  if (!fn) return nullptr;
  return std::make_unique<SampleDecoder>(layout, fn);
}

// Refuses the same layouts as makeSampleDecoder.
std::unique_ptr<Encoder> makeSampleEncoder(const SampleLayout& layout) {
  if (layout.channels == 0 || layout.planar || layout.fibonacci || layout.blockBytes != 0)
    return nullptr;
  const EncodeFn fn = encodeFnFor(layout);
  if (!fn) return nullptr;
  return std::make_unique<SampleEncoder>(layout, fn);
}

// Loads the window from offset on and returns its start, or null where the window cannot serve the
// request. The pointer holds until the next fill. Although const, this changes window and
// windowAt, so threads sharing one view must take turns.
const std::uint8_t* FileView::fillWindow(std::uint64_t offset, std::size_t count) const {
  // offset > size is tested before the subtraction, which could otherwise wrap. With a size of
  // 100, an offset of 96 and a count of 8 are refused, as only 4 bytes remain.
  if (!readAt || size == Unknown || count > ReadWindow || offset > size || count > size - offset)
    return nullptr;
  // size - offset >= count here: the window reaches no further than the file.
  const std::uint64_t wanted = std::min<std::uint64_t>(ReadWindow, size - offset);
  window.resize(static_cast<std::size_t>(wanted));
  windowAt = offset;
  // A failed read empties the window, so that no half-read bytes stay behind under the new
  // windowAt.
  if (!readAt(offset, window.data(), window.size())) window.clear();
  if (window.empty()) return nullptr;
  return window.data();
}

// Tries the cheapest source first: the head already in memory, then the window, then a read of its
// own. The reader may look into store, so the caller keeps store alive and unchanged while using
// it.
ByteReader FileView::at(std::uint64_t offset, std::size_t count,
                        std::vector<std::uint8_t>& store) const {
  // No copy is made here and store is left untouched. Subtracting on the right avoids the overflow
  // that offset + count could have.
  if (offset <= head.size() && count <= head.size() - offset)
    return ByteReader(head.subspan(static_cast<std::size_t>(offset), count), offset);
  if (size != Unknown && (offset > size || count > size - offset)) {
    ByteReader failed(std::span<const std::uint8_t>{}, offset);
    // One byte is asked of an empty reader, so the caller receives it already past its end.
    failed.skip(1);
    return failed;
  }
  store.resize(count);
  if (readAt && size != Unknown && count <= ReadWindow) {
    if (count == 0) return ByteReader(store, offset);
    // Copied out of the window, because a later call may refill it while this reader is still in
    // use. If the window cannot be filled, the exact read below is still tried.
    if (const std::uint8_t* held = bytesAt(offset, count)) {
      std::memcpy(store.data(), held, count);
      return ByteReader(store, offset);
    }
  }
  if (!readAt || !readAt(offset, store.data(), count)) {
    ByteReader failed(std::span<const std::uint8_t>{}, offset);
    failed.skip(1);
    return failed;
  }
  return ByteReader(store, offset);
}

}  // namespace audioprocs::codec

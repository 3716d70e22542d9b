// What the application library's codecs share: the layout a header parser finds, the sample
// decoders and encoders, and one row of functions per format. The module never links these: its
// handlers read and write the host's view of the same files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audioprocs/Formats.h"
#include "audioprocs/Metadata.h"
#include "audioprocs/Result.h"
#include "formats/ByteReader.h"

namespace audioprocs::codec {

enum class Form : std::uint8_t;  // SampleForms.h

inline constexpr std::uint64_t Unknown = ~std::uint64_t{0};

enum class ByteOrder : std::uint8_t { Big, Little };

// The most coefficient pairs a Microsoft ADPCM header may list that are read.
inline constexpr std::size_t MaxCoefficientPairs = 32;

// How the samples lie in the data: everything a decoder or encoder needs.
struct SampleLayout {
  Encoding encoding = Encoding::Pcm16;
  ByteOrder order = ByteOrder::Big;  // of linear and float samples wider than a byte
  bool unsignedPcm = false;          // 8-bit offset binary: WAV, AIFF-C 'raw '
  // Bytes a sample takes in the file for linear PCM (1 to 4; AIFF stores odd sizes such as 12
  // bits in whole bytes, left-justified); 0 for the others.
  std::uint16_t containerBytes = 0;
  std::uint16_t significantBits = 0;  // as the header says (AIFF's sampleSize); 0: all of them
  std::uint16_t channels = 0;
  // IFF 8SVX stereo: the data holds all of the left channel, then all of the right; each half
  // is compressed on its own where the file is. The whole data is then one packet: blockBytes
  // the size of each channel's part (where the right one starts), blockFrames the frames there.
  bool planar = false;
  bool fibonacci = false;         // 8SVX sCmpr 1: Fibonacci-delta, two samples a byte after a pad
                                  // byte and a first value
  std::uint32_t blockBytes = 0;   // of one packet of a packet codec (ima4: 34 a channel)
  std::uint32_t blockFrames = 0;  // frames one packet holds (ima4: 64)
  // WAV's blocks of all channels together (nBlockAlign: IMA and Microsoft ADPCM, GSM 6.10),
  // holding blockFrames frames; 0 for the others.
  std::uint32_t blockAlign = 0;
  // Microsoft ADPCM: the coefficient pairs the header lists (coefficient 1, then 2, each pair).
  std::uint16_t coefficientPairs = 0;
  std::array<std::int16_t, 2 * MaxCoefficientPairs> coefficients{};
  // Where the samples end before the data does (a WAV fact chunk's count, the last block's fill
  // after it): the decoder gives no more. Unknown: at the end of the data.
  std::uint64_t lastFrame = ~std::uint64_t{0};
};

// The bytes of a linear PCM sample of the encoding as the codecs store it (1 to 4); 0 for the
// encodings that are no linear PCM.
inline std::uint16_t linearContainerBytes(Encoding encoding) {
  switch (encoding) {
    case Encoding::Pcm8:
      return 1;
    case Encoding::Pcm16:
      return 2;
    case Encoding::Pcm24:
      return 3;
    case Encoding::Pcm32:
      return 4;
    default:
      return 0;
  }
}

// The encodings whose samples each stand alone (no predictor from sample to sample): linear PCM,
// floats and G.711.
inline bool isStateless(Encoding encoding) {
  return (encodingBit(encoding) & (EncodingsLinear | EncodingsFloat | EncodingsG711)) != 0;
}

// The bytes one sample takes where each sample has bytes of its own: the container of linear PCM,
// 4 or 8 for floats, 1 for G.711; 0 for ADPCM, whose codes are smaller than a byte.
inline std::uint32_t sampleBytesOf(const SampleLayout& samples) {
  if (samples.containerBytes) return samples.containerBytes;
  switch (samples.encoding) {
    case Encoding::Float64:
      return 8;
    case Encoding::Float32:
      return 4;
    case Encoding::MuLaw:
    case Encoding::ALaw:
      return 1;
    default:
      return 0;
  }
}

// Why samples past the 32-bit sizes of a header are not written (said before anything is): how
// many bytes, the most the header says, and the formats that hold more (raw has no size, RF64's
// are 64-bit).
inline std::string pastLargestSize(std::string_view label, std::uint64_t bytes,
                                   std::uint64_t largest) {
  return std::to_string(bytes) + " bytes of samples are more than " + std::string(label) +
         "'s 32-bit sizes hold (" + std::to_string(largest) + " at most); RF64 and raw hold them";
}

// What a header field counts, for a file whose samples change length in place.
enum class SizeCounts : std::uint8_t {
  ContainerBytes,  // the bytes from just past the field to the end of the container (FORM, RIFF)
  DataBytes,       // the sample bytes, plus extra (AIFF's SSND: its offset and block size fields)
  Frames,          // the frames (AIFF's COMM, WAV's fact)
  OneShotFrames,   // 8SVX's oneShotHiSamples: the frames less a repeat part of extra
  RepeatFrames,    // 8SVX's repeatHiSamples: extra while the frames hold it, else 0
};

// A 32-bit field of the header that says how long the samples are.
struct SizeField {
  std::uint64_t offset = 0;  // of its first byte in the file
  SizeCounts counts = SizeCounts::DataBytes;
  ByteOrder order = ByteOrder::Big;
  std::uint32_t extra = 0;
};

// What a header parser learns from a file.
struct StreamLayout {
  const FormatDescriptor* format = nullptr;  // the row of the variant read (aiff or aifc, ...)
  SampleLayout samples;
  std::uint32_t sampleRate = 0;  // rounded to nearest; the header's word where it is an integer
  double exactRate = 0;          // the rate as the header states it (AIFF's 80-bit float)
  std::uint64_t dataOffset = 0;  // of the first sample byte in the file
  std::uint64_t dataBytes = 0;   // of sample data present in the file (not past its end)
  std::uint64_t declaredBytes = Unknown;   // as the header declares; Unknown: not said
  std::uint64_t declaredFrames = Unknown;  // where the header counts frames (AIFF, packets)
  std::uint64_t frames = 0;                // that can be read from what is present
  std::vector<std::string> warnings;       // found off, not in the way of reading; lower-case
  // Why no file may be written with this rate (a damaged header field, named); empty: none.
  std::string rateDamage;
  // The handler module reads these samples exactly as the library would (8- and 16-bit linear
  // PCM in AIFF and AU, mono 8SVX): the module is then their first reader.
  bool moduleReadsExactly = false;
  // What the file says besides its samples, and what was found off in it (damaged metadata
  // never stops the samples from being read).
  Metadata metadata;
  std::vector<std::string> metadataWarnings;
  // Every header field that counts the samples, so that a file whose samples grow or shrink in
  // place can say so; and whether odd-sized data is followed by a pad byte (IFF, RIFF).
  std::vector<SizeField> sizeFields;
  bool padsData = false;
  // Why the samples cannot change length in place, where the header says it (RF64); empty: they
  // can.
  std::string notInPlace;
  // A header field or the chunk structure is off in a way the warnings name (what a repair
  // fixes): the module's reading of the file is not exact (moduleReadsExactly is false).
  bool damaged = false;
};

// A file to parse: its first bytes, its size, and a way to read bytes that lie beyond them (a
// chunk that follows a long one). readAt fills count bytes at a file offset, or fails.
struct FileView {
  std::span<const std::uint8_t> head;
  std::uint64_t size = 0;  // Unknown for a stream read as it comes
  std::function<bool(std::uint64_t offset, std::uint8_t* into, std::size_t count)> readAt;
  std::string_view path;  // the name, whose extension may decide a headerless file

  // A reader over count bytes at offset: from the head where it holds them, else read into
  // store. A failed reader when they are not there. Bytes of a file of known size beyond the head
  // come through a window read ReadWindow bytes at a time, so that a walk over many small chunks
  // makes one read a window, not one a chunk.
  ByteReader at(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& store) const;
  // The count bytes at offset, in place in the head or the window (no copy): valid until the next
  // call of at or bytesAt. Null where neither holds them nor a window read brings them (a
  // stream, a read that failed, bytes past the end): at then says what is there.
  const std::uint8_t* bytesAt(std::uint64_t offset, std::size_t count) const {
    if (offset <= head.size() && count <= head.size() - offset) return head.data() + offset;
    if (offset >= windowAt && count <= window.size() && offset - windowAt <= window.size() - count)
      return window.data() + (offset - windowAt);
    return fillWindow(offset, count);
  }

  static constexpr std::size_t ReadWindow = std::size_t{64} * 1024;
  // The window read anew from offset, where the file holds count bytes there; bytesAt's result.
  const std::uint8_t* fillWindow(std::uint64_t offset, std::size_t count) const;
  mutable std::vector<std::uint8_t> window{};
  mutable std::uint64_t windowAt = 0;
};

// Samples travel in the widest form they need: 32-bit integers with a sample's top bit at bit 31
// (16-bit s is s << 16), or floats of one of two sizes.
enum class SampleType : std::uint8_t { Int32, Float32, Float64 };
constexpr std::size_t sampleSize(SampleType type) {
  return type == SampleType::Float64 ? 8 : 4;
}

// The sample data of a file, read in order: at most the data's bytes.
class DataIn {
 public:
  virtual ~DataIn() = default;
  // Up to count bytes; fewer only at the end of the data.
  virtual Result<std::size_t> read(std::uint8_t* into, std::size_t count) = 0;
  // To a byte counted from the first sample byte; false where the input cannot seek.
  virtual bool seekTo(std::uint64_t byte) = 0;
};

// Where encoded sample data goes, in order.
class DataOut {
 public:
  virtual ~DataOut() = default;
  virtual Result<void> write(const std::uint8_t* bytes, std::size_t count) = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual SampleType type() const = 0;
  // Up to frames frames into out (interleaved, of type()); 0 at the end of the data.
  virtual Result<std::size_t> decode(DataIn& in, void* out, std::size_t frames) = 0;
  // To a frame counted from the start; a packet codec decodes from its packet's start.
  virtual Result<void> seek(DataIn& in, std::uint64_t frame) = 0;
  // Where each sample is stored with bytes of its own: their form, and up to frames whole frames
  // of the stored bytes as they are into out (0 at the end of the data). None for the others.
  virtual std::optional<Form> storedForm() const { return std::nullopt; }
  virtual Result<std::size_t> readStored(DataIn& in, std::uint8_t* out, std::size_t frames) {
    (void)in;
    (void)out;
    (void)frames;
    return Failure{ErrUnsupported, "the samples are not stored each in bytes of its own"};
  }
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual SampleType type() const = 0;
  // frames interleaved frames of type() at in; in may be changed (the encoder works in place).
  virtual Result<void> encode(void* in, std::size_t frames, DataOut& out) = 0;
  // What is left of a packet at the end, completed; nothing for a stateless encoding.
  virtual Result<void> finish(DataOut& out) = 0;
};

// The generic decoder and encoder of linear PCM, floats and G.711, for any of the layouts above
// that are not planar, compressed or packed in packets.
std::unique_ptr<Decoder> makeSampleDecoder(const SampleLayout& layout);
std::unique_ptr<Encoder> makeSampleEncoder(const SampleLayout& layout);

// What a writer asks a codec for.
struct WriteLayout {
  const FormatDescriptor* format = nullptr;
  SampleLayout samples;
  std::uint32_t sampleRate = 0;
  std::uint64_t frames = 0;     // that the header says (the final count once known)
  std::uint64_t dataBytes = 0;  // of sample data, without a pad byte
  bool lengthUnknown = false;   // the header cannot be gone back to: say unknown where it can
  // A WAV header that keeps room (a JUNK chunk) for the ds64 chunk it becomes, with 'RF64' for
  // 'RIFF', once the file passes 4 GiB: where the samples are declared near 4 GiB or past it.
  bool roomForWide = false;
  // What the file says besides its samples (null: nothing), in what the format holds of it
  // (Codec::holds); positions in frames of sampleRate. The header and the trailer both see it,
  // so that the container's size counts the chunks that follow the samples.
  const Metadata* metadata = nullptr;
};

struct RepairPlan;
struct RepairOptions;

// One row of functions a format's codec gives the library.
// What a change of a file's metadata writes again, in a family that keeps it in chunks of its
// own: the chunks taken out (by key: the ID, and for LIST and APPL their form type too), the chunks
// that take their place after the samples, whole as the family's writer gives them, and fields
// patched where they lie.
struct MetadataRewrite {
  struct Patch {
    std::string chunk;     // the ID of the chunk patched
    std::uint64_t at = 0;  // from the start of its body
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::string> remove;
  std::vector<std::uint8_t> chunks;
  bool bigEndian = true;  // the chunks' sizes (IFF); RIFF's are little-endian
  std::vector<Patch> patches;
  bool keepsListEntries = false;  // a LIST written again keeps the entries nobody here reads
  bool inHeader = false;          // the metadata lies in the header (AU's annotation), not chunks
  bool headerChanged = false;     // and the header is written again
};

struct Codec {
  const FormatDescriptor* format = nullptr;
  // How surely the first bytes are a file of the family: 0 not at all, 100 its magic. A codec of
  // headerless files answers low, and only for the names it is meant for.
  int (*probe)(std::span<const std::uint8_t> head, std::string_view path) = nullptr;
  // The header read: the layout, or a failure whose message says in a person's words what the
  // file is and why it is not read ("AIFF-C with compression 'ACE2' (...) is not read").
  Result<StreamLayout> (*parse)(const FileView& file) = nullptr;
  // The first bytes begin as the family's files do (its magic or form type, whatever follows):
  // for a family the module reads, to tell a header its handler refused from a file of no known
  // kind. Null for the others.
  bool (*startsLike)(std::span<const std::uint8_t> head) = nullptr;
  // Where the module's handler delivers 8-bit samples of the family: whether the file stores them
  // as G.711 mu-law, by what its header says. Null where the family stores no mu-law.
  bool (*storesMuLaw)(std::span<const std::uint8_t> head) = nullptr;
  // A decoder for a layout the generic one does not read (packets, planar, compressed); null
  // where the generic one reads it.
  std::unique_ptr<Decoder> (*decoder)(const SampleLayout& layout) = nullptr;
  // The samples of a new file as the format stores them for an encoding: the byte order, sizes
  // and packets; a failure for an encoding the format does not store.
  Result<SampleLayout> (*layoutFor)(Encoding encoding, std::uint16_t channels,
                                    bool littleEndian) = nullptr;
  std::unique_ptr<Encoder> (*encoder)(const SampleLayout& layout) = nullptr;
  // The header of a file of that layout, as many bytes as precede the first sample byte; the
  // same size however many frames it says, so that it can be written again at the end.
  Result<std::vector<std::uint8_t>> (*header)(const WriteLayout& layout) = nullptr;
  // What follows the samples (IFF's pad byte after odd-sized data, trailing chunks).
  std::vector<std::uint8_t> (*trailer)(const WriteLayout& layout) = nullptr;
  // What of the metadata model the format's header and trailer write.
  MetadataHolds holds{};
  // What a change of the metadata from old to next writes again in a file of target's layout;
  // null where the format keeps no metadata.
  MetadataRewrite (*rewriteMetadata)(const Metadata& old, const Metadata& next,
                                     const WriteLayout& target) = nullptr;
  // The repair of a file of the family (formats/Repair.h): the fixes its header needs and the new
  // file's pieces, or why it cannot be repaired. Null for a family without headers to repair.
  Result<RepairPlan> (*plan)(const FileView& file, const RepairOptions& options) = nullptr;
};

// The codec of a row of the format list (its codec field); null for a row without one.
const Codec* codecFor(const FormatDescriptor& format);

}  // namespace audioprocs::codec

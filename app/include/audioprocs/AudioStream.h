// The application library: audio files opened by their content and read as frames, files of any
// writable format written with an encoding and reductions, and the handler module found once for
// the whole process. The C API (audioprocs.h) and the tool are built on these classes.
//
// Threads: distinct streams may be used on distinct threads at the same time; one stream must not
// be used by two threads at once. The module is loaded once, under a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/AudioHeader.h"
#include "audioprocs/Formats.h"
#include "audioprocs/Metadata.h"
#include "audioprocs/Result.h"

namespace audioprocs::codec {
enum class SampleType : std::uint8_t;
enum class Form : std::uint8_t;
}  // namespace audioprocs::codec

namespace audioprocs::app {

// A Failure with one of the library's codes (audioprocs/Result.h).
inline Failure failWith(ErrorCode code, std::string message) {
  return Failure{code, std::move(message)};
}

// The tool's words for a remedy, in its options: "--raw-in 8000,1,mulaw reads it", "headerless
// samples are read with --raw-in RATE,CHANNELS,ENCODING", "--input-rate 44100 reads it at that
// rate". Empty for no remedy.
std::string toolRemedy(const Remedy& remedy);
// What stands between a sentence and its remedy's words: "; ", or ": " before a list of choices.
std::string remedyJoint(const Remedy& remedy);
// The remedy's words lead the sentence, as its subject ("--start 9.000 s is past the end").
bool remedyLeads(const Remedy& remedy);
// A failure whose sentence ends with the tool's words of its remedy ("problem; words").
Failure failWith(ErrorCode code, const std::string& problem, Remedy remedy);
// The failure's sentence without the tool's words of its remedy, for a face that words the remedy
// its own way; the whole sentence where it carries none.
std::string withoutRemedy(const Failure& failure);

// ---- The module
// ----------------------------------------------------------------------------------

// Where the module is looked for, in order, when no path is named: AUDIOPROCS_MODULE, beside the
// executable (symbolic links resolved), beside this library, the module directory of the prefix
// the library was built for.
std::vector<std::string> moduleCandidates();
// Names the module to load instead of searching. Only before the module is loaded: then the same
// path is accepted and another refused.
Result<void> useModulePath(const std::string& path);
// The module, loaded at the first call (thread-safe; it stays loaded until the process ends).
// When none is found, the failure lists where the search looked.
Result<const Module*> loadedModule();
// The path the module was loaded from; empty while none is loaded.
std::string loadedModulePath();
// The same as text that stays valid until the process ends; null while none is loaded.
const char* loadedModulePathText();

// Whether files of a format can be written now: the library's own formats always, the module's
// when the module is loaded and its handler has the write capability.
bool formatWritable(const FormatDescriptor& format);

// ---- Samples
// --------------------------------------------------------------------------------------

using audioprocs::Encoding;
using audioprocs::encodingBit;
using audioprocs::encodingName;
std::optional<Encoding> encodingByName(std::string_view name);  // letters in any case
// Bits a sample takes in the host's form: 16 for pcm16, 8 for the others (mu-law is expanded).
constexpr unsigned hostBits(Encoding encoding) {
  return encoding == Encoding::Pcm16 ? 16 : 8;
}

// The frames of headerless samples.
struct RawLayout {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  Encoding encoding = Encoding::Pcm16;
  bool bigEndian = false;  // of samples wider than a byte (little-endian unless said)
  bool unsigned8 = true;   // pcm8 as offset binary (the host's form), else signed
};
// The layout of the tool's --raw-in, "RATE,CHANNELS,ENCODING[,big|little][,signed|unsigned]"
// ("8000,1,mulaw", "44100,2,pcm16,big"): a rate of 1 to 2^31 - 1 Hz, 1 to 65535 channels, an
// encoding by its name, then at most once each the byte order of samples wider than a byte and
// the signedness of pcm8 (words in any case); what is not said as RawLayout has it. A failure
// (ErrArgument) says which part is wrong, also a byte order for one-byte samples or a signedness
// for other than pcm8.
Result<RawLayout> parseRawLayout(std::string_view text);

// ---- Rates and channels ------------------------------------------------------------------------

// How a change of sample rate is filtered: soxr's recipes, as sox's rate effect names them (-q -l
// -m -h -v). High, what sox uses when told nothing, keeps 20 bits (aliases below -100 dB).
enum class ResampleQuality {
  Quick,     // cubic interpolation, no anti-aliasing filter (a tone above the new Nyquist
             // frequency comes through weakened, not removed)
  Low,       // 16 bits, a larger roll-off
  Medium,    // 16 bits, a medium roll-off
  High,      // 20 bits
  VeryHigh,  // 28 bits
};
inline constexpr ResampleQuality DefaultResampleQuality = ResampleQuality::High;
// "quick", "low", "medium", "high", "very-high" (letters in any case); none for anything else.
std::optional<ResampleQuality> resampleQualityByName(std::string_view name);
const char* resampleQualityName(ResampleQuality quality);
// Frames a stream of inputFrames becomes at another rate once all of it is through: the input's
// length at the output's rate, rounded to nearest (halves up), as the resampler counts them.
std::uint64_t resampledLength(std::uint64_t inputFrames, double inputRate, double outputRate);

// Gains from input channels to output channels: gains holds one row of inputs gains for each of
// the outputs channels (row-major), output channel o = sum over i of gains[o * inputs + i] * input
// channel i.
struct ChannelMix {
  std::uint16_t inputs = 0;
  std::uint16_t outputs = 0;
  std::vector<double> gains;
};
// The matrix of the tool's --mix: rows separated by ':', a row's gains by ',' ("0.5,0.5" takes
// two channels to one, "1,0,0.7071:0,1,0.7071" three to two). A failure (ErrArgument) says what is
// wrong and where.
Result<ChannelMix> parseChannelMix(std::string_view text);
// The matrix used when only the count of output channels is given (OutputPlan::outputChannels),
// channels in the order WAV keeps them (front left, front right, centre, low-frequency, back
// left, back right): mono copied to every channel; any count to mono by the mean; stereo to the
// first two of more, the others silent; 5.1 to stereo as ITU-R BS.775 folds it (left + 0.7071
// centre + 0.7071 back left, and so for right, the low-frequency channel dropped, scaled by
// 1 / (1 + 2 * 0.7071) so that nothing clips); other counts to stereo by pairs, the first of each
// to the left and the second to the right, an unpaired last one to both at 0.7071, each side's
// gains summing to 1. A failure (ErrArgument) for the pairs of counts with no rule (3 to 4).
Result<ChannelMix> standardChannelMix(unsigned inputs, unsigned outputs);

// ---- Reading
// ---------------------------------------------------------------------------------------

// Up to count bytes into buffer, fewer only at the end (0 there); -1 with errno set on a failure.
using PullBytes = std::function<long(std::uint8_t* buffer, std::size_t count)>;

// What to open: a path, a descriptor (not owned: read from its current position, never closed),
// bytes in memory, or bytes pulled from the caller (read to their end as a stream is, in memory or
// a spool file; remaining, when the caller knows it, says how many there are). name is what
// messages call it.
struct InputSource {
  enum class Kind { Path, Descriptor, Memory, Pulled };
  Kind kind = Kind::Path;
  std::string path;
  int fd = -1;
  std::vector<std::uint8_t> bytes;
  PullBytes pull;
  std::optional<std::uint64_t> remaining;
  std::string name;

  static InputSource file(std::string path);
  static InputSource descriptor(int fd, std::string name);
  static InputSource memory(std::vector<std::uint8_t> bytes, std::string name = "<memory>");
  static InputSource pulled(PullBytes pull, std::optional<std::uint64_t> remaining,
                            std::string name);
};

enum class InputKind {
  Any,     // a module format, else PCM WAV, found by the content
  Module,  // the module's formats only
  Wav,     // PCM WAV only
  Raw,     // headerless samples of OpenOptions::raw
};

struct OpenOptions {
  InputKind kind = InputKind::Any;
  RawLayout raw{};
  // A stream (pipe, FIFO, terminal) holding WAV or raw samples is read as it comes, not spooled
  // first: its frames are then unknown (UnknownLength) until the end, and it cannot seek.
  bool sequential = false;
  // Only through the module, as a host sees the file: its 8-bit mu-law, its refusals.
  bool viaModule = false;
  // Read the file as this many Hz whatever its header says (0: as it says), without resampling:
  // info() and everything written from it carry this rate, and a damaged rate field stands in
  // nobody's way.
  std::uint32_t sampleRate = 0;
};

inline constexpr std::uint64_t UnknownLength = ~std::uint64_t{0};

// What an opened file holds.
struct StreamInfo {
  const FormatDescriptor* format = nullptr;
  Encoding encoding = Encoding::Pcm8;  // as stored
  std::uint16_t channels = 0;
  // Frames a second as the header states it; a rate that is not a whole number (AIFF's 80-bit
  // float) rounded to the nearest, a half up (44099.5 is 44100), with its fraction in exactRate,
  // whoever reads the samples (the module's handler or the library's codec).
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;  // of the samples as delivered: 8 or 16
  std::uint16_t blockAlign = 0;     // bytes a frame as delivered
  // Of the samples as stored, in full (the header record's 16- and 32-bit fields wrap): the bytes
  // of a frame, or of a packet of frames where samples are coded in packets (IMA and MS ADPCM,
  // GSM), or of the fewest frames that fill whole bytes (4-bit codes); and the bytes a second at
  // the header's rate.
  std::uint64_t storedBlockAlign = 0;
  std::uint64_t storedBytesPerSecond = 0;
  std::uint64_t declaredBytes = 0;  // of samples the header declares (UnknownLength: none)
  std::uint64_t dataBytes = 0;      // of samples that can be read (UnknownLength: a stream)
  std::uint64_t frames = 0;         // dataBytes / blockAlign (UnknownLength: a stream)
  std::string handler;              // the module entry point that read it; empty otherwise
  // Who reads the samples: "the module's AIFFIOProc" or "the library's AIFF-C codec".
  std::string reader;
  // How the stored samples are compressed where the encoding does not say it ("Fibonacci-delta"
  // for 8SVX's sCmpr 1, whose samples decode to pcm8); empty for none.
  std::string compression;
  bool bigEndian = false;  // of the stored samples wider than a byte
  double exactRate = 0;    // the rate as the header states it, fraction and all (AIFF's float)
  AudioHeader header{};    // the audio header record as the host exchanges it
  std::vector<std::string> warnings;  // things found off that did not stop the reading
  // Why no file may be written from these samples: a header's rate field that holds no rate (0,
  // above 2^31 - 1, an AIFF rate that is negative, below 1, infinite or not a number), named as
  // the field; empty when nothing stands in the way.
  std::string rateDamage;
  // Where the rate field holds no rate but its low 16 bits are a common rate sign-extended
  // (0xFFFFAC44 for 44100, as QuickTime 5 wrote it): that rate, which OpenOptions::sampleRate can
  // give back. 0 otherwise.
  std::uint32_t likelyRate = 0;
  // Why no file may be converted from these samples: a channel field that no file holds (an AU
  // word of 0 or above 65535, an AIFF numChannels of 0 or below), which the module reads and
  // reports as its header says; empty when nothing stands in the way. (The library's own codecs
  // refuse such files when they are opened.)
  std::string channelDamage;
  // What the file says besides its samples (names, comments, markers, loops, an instrument, the
  // chunks kept as bytes); positions in frames of the header's rate. Damaged metadata is said in
  // warnings.
  Metadata metadata;

  // The sentence saying why the sample rate cannot be written (rateDamage, or a rate of 0 or above
  // 2^31 - 1), naming the header field it came from; empty when the rate is fine.
  std::string sampleRateProblem() const;
  // sampleRateProblem() with what to do about it: the --input-rate that reads the file at its
  // likely rate, or at the rate it should have; empty when the rate is fine.
  std::string sampleRateRefusal() const;
  // What to do about a rate that cannot be written: read the file at its likely rate (0 when none
  // is known). Kind None when the rate is fine.
  Remedy sampleRateRemedy() const;
};

// A file open for reading. Reads deliver the samples of the header's declared data, or as many as
// the file holds when it ends first; whatever follows them (a trailing chunk) never comes out.
class InputStream {
 public:
  static Result<std::unique_ptr<InputStream>> open(InputSource source,
                                                   const OpenOptions& options = {});
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  const StreamInfo& info() const { return info_; }
  const std::string& name() const { return name_; }

  // Up to count bytes of samples in the host's form; 0 at the end. Partial frames included.
  Result<std::size_t> readBytes(void* buffer, std::size_t count);
  // Up to frames whole frames in the host's form (u8, or s16 little-endian).
  Result<std::size_t> readFrames(void* buffer, std::size_t frames);
  // As 16-bit: 8-bit samples u become (u - 128) * 256.
  Result<std::size_t> readShort(std::int16_t* buffer, std::size_t frames);
  // As float in [-1, 1): 16-bit s / 32768, 8-bit (u - 128) / 128.
  Result<std::size_t> readFloat(float* buffer, std::size_t frames);
  // As 32-bit integers, a sample's top bit at bit 31 (16-bit s becomes s << 16); floats clipped.
  Result<std::size_t> readInt(std::int32_t* buffer, std::size_t frames);
  // As double: integers over their full scale (s / 2^31 of readInt), floats as stored.
  Result<std::size_t> readDouble(double* buffer, std::size_t frames);
  // Whether readForm() delivers the form: samples stored each in bytes of their own (or the
  // module's host form) that reach it in one exact pass.
  bool readsForm(codec::Form form) const;
  // Up to frames whole frames in the form: read as stored, then one kernel from the stored form
  // to it (none where they match); 0 at the end.
  Result<std::size_t> readForm(void* buffer, std::size_t frames, codec::Form form);
  // To a frame counted from the start (SEEK_SET), the position (SEEK_CUR) or the end (SEEK_END);
  // the new position, or a failure outside [0, frames].
  Result<std::uint64_t> seekFrame(std::int64_t frame, int whence);
  std::uint64_t framePosition() const;
  // Frames between the position and the end of the samples (the largest size_t for a stream).
  std::size_t framesLeft() const;
  // The offset in the underlying file of the first sample byte (0 when unknown).
  std::uint64_t dataOffset() const { return dataOffset_; }

  Result<void> close();

  struct Impl;

 private:
  InputStream() = default;
  // A codec's frames decoded straight into buffer, in its own type.
  Result<std::size_t> decodeInto(void* buffer, std::size_t frames);
  // Whole frames as they are stored (or in the module's host form).
  Result<std::size_t> readStored(std::uint8_t* buffer, std::size_t frames);
  // A codec's frames decoded in steps into the stream's scratch room (converted to type where the
  // decoder's is float and type is Int32), each step handed to convert(samples, count, at).
  Result<std::size_t> pull(
      std::size_t frames, codec::SampleType type,
      const std::function<void(const void*, std::size_t, std::size_t)>& convert);
  StreamInfo info_;
  std::string name_;
  std::uint64_t dataOffset_ = 0;
  std::uint64_t bytePosition_ = 0;
  std::unique_ptr<Impl> impl_;
};

// ---- Metadata
// --------------------------------------------------------------------------------------

// What a format holds of the metadata model when the library writes it (nothing where the
// module's handler writes it).
MetadataHolds metadataHolds(const FormatDescriptor& format);
// The metadata with its positions moved from one rate to another, each rounded to the nearest
// frame.
Metadata metadataAtRate(Metadata metadata, double fromRate, double toRate);
// Cuts the metadata to what a format holds (frames: of the samples written, for the 8SVX repeat
// part that must run to their end) and says what was left out in one line ("8SVX keeps no
// markers: 2 left out; no instrument"); empty when all of it fits. Chunks kept as bytes go only
// into a file of their own family.
std::string fitMetadata(Metadata& metadata, const FormatDescriptor& format, std::uint64_t frames);

// ---- Writing
// ---------------------------------------------------------------------------------------

// What a file is written from and as.
struct OutputPlan {
  const FormatDescriptor* format = nullptr;
  // The stored encoding; none: pcm8 for 8-bit input or with toEightBits, else pcm16 where the
  // format holds it (else a refusal that names the reduction).
  std::optional<Encoding> encoding;
  std::uint16_t inputChannels = 0;  // of the frames given to write()
  std::uint16_t inputBits = 16;     // 8 or 16: what write() mostly takes (decides the default)
  std::uint32_t sampleRate = 0;     // of the file written
  // The rate of the frames given to write(), where it differs from sampleRate: they are then
  // resampled (0: the same).
  std::uint32_t inputRate = 0;
  ResampleQuality quality = DefaultResampleQuality;
  unsigned resampleThreads = 1;  // the channels may be filtered on up to this many threads
  // The channels of the file written, by standardChannelMix() from inputChannels (0: as mix
  // says, else inputChannels, or 1 with toMono).
  std::uint16_t outputChannels = 0;
  // An explicit matrix from inputChannels to its outputs channels (none: the rule above).
  std::optional<ChannelMix> mix;
  bool toMono = false;       // mix the channels to one (their mean, rounded to nearest)
  bool toEightBits = false;  // reduce to 8 bits (before mu-law, too), rounded to nearest
  // The precision of the input, in bits of a sample (8, 16, 24, 32; 24 or 53 for float32 and
  // float64 input): the default encoding keeps it where the format holds it.
  std::optional<Encoding> inputEncoding;
  std::optional<unsigned> toBits;  // reduce to 8, 16 or 24 bits, rounded to nearest
  bool dither = false;             // triangular dither before a reduction
  bool littleEndian = false;       // AIFF-C 'sowt'; raw is little-endian unless bigEndian
  bool bigEndian = false;          // big-endian raw
  bool viaModule = false;          // write through the module's handler, as a host does
  // Frames that will be written, when known: the header says so at once (a pipe cannot go back).
  // At inputRate: the header promises their resampledLength().
  std::optional<std::uint64_t> expectedFrames;
  // Where in their file the frames read straight into buffer() begin, when they come from one:
  // the buffer is then placed to suit that read as well as the write.
  std::optional<std::uint64_t> inputOffset;
  // The file will be flushed to the disk once written (a path target): the system is asked to
  // start writing each chunk back as it goes, so that the flush finds little left to do.
  bool flushFollows = false;
  // What the file says besides its samples: written as far as the format holds it
  // (metadataHolds()), positions in frames of sampleRate. fitMetadata() leaves out the rest.
  Metadata metadata;
};

// Why a layout cannot be written, for callers that name their own remedy.
enum class Refusal {
  None,
  Encoding,     // the format does not store the encoding asked for
  SixteenBit,   // 16-bit samples into a format that stores 8-bit only: reduce them
  Precision,    // samples more precise than anything the format stores: reduce them
  Channels,     // more channels than the format holds: mix them down
  SampleRate,   // the rate does not fit the format's header
  DamagedRate,  // 0, or above 2^31 - 1
  NotEnabled,   // the module's write switch is off
  NoModule,     // the module that writes the format cannot be loaded
  Argument,     // no format, no channels, contradicting options
  TooLong,      // more data than the header can declare (4 GiB; the module's writers: 2 GiB)
  NoHandler,    // through the module: a format that none of its handlers writes
  ByteOrder,    // little-endian samples into a format that holds big-endian ones only
};
struct LayoutProblem {
  Refusal refusal = Refusal::None;
  std::string message;  // lower-case, without the file's name
};
// Checks a plan against its format (the table's encodings, channels and rates); none when fine.
std::optional<LayoutProblem> checkLayout(const OutputPlan& plan);

// Where a file goes: a path (created or replaced), a descriptor (written in one pass, not owned;
// WAV and raw only), or memory.
struct OutputTarget {
  enum class Kind { Path, Descriptor, Memory };
  Kind kind = Kind::Path;
  std::string path;
  int fd = -1;
  std::string name;

  static OutputTarget file(std::string path);
  static OutputTarget descriptor(int fd, std::string name);
  static OutputTarget memory();
};

class OutputStream {
 public:
  static Result<std::unique_ptr<OutputStream>> create(const OutputTarget& target,
                                                      const OutputPlan& plan);
  ~OutputStream();  // a stream not finished is abandoned: what it wrote stays as it is
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  const FormatDescriptor& format() const { return *plan_.format; }
  Encoding encoding() const { return encoding_; }
  std::uint16_t channels() const { return channels_; }
  std::uint16_t inputChannels() const { return plan_.inputChannels; }
  std::uint32_t sampleRate() const { return plan_.sampleRate; }
  // Changes the input's channels before the first write (mixed to mono when the file is mono).
  Result<void> setInputChannels(std::uint16_t channels);

  // Frames in the host's form of bits (8: u8, 16: s16 LE) with inputChannels() channels.
  Result<void> write(const void* frames, std::size_t count, unsigned bits);
  // Frames of one type, interleaved with inputChannels() channels: 16-bit, 32-bit (top bit at
  // bit 31), float and double in [-1, 1] (PCM targets clip what lies outside; float targets keep
  // it).
  Result<void> writeShort(const std::int16_t* frames, std::size_t count);
  Result<void> writeInt(const std::int32_t* frames, std::size_t count);
  Result<void> writeFloat(const float* frames, std::size_t count);
  Result<void> writeDouble(const double* frames, std::size_t count);
  // The stream's own buffer, for frames read straight into it: room for bufferFrames() input
  // frames of 16 bits; commit() shapes and writes the first count of them in place.
  std::span<std::uint8_t> buffer();
  std::size_t bufferFrames() const { return bufferFrames_; }
  Result<void> commit(std::size_t count, unsigned bits);
  // The form the file stores its samples in, where frames in it go out as they are: samples each
  // in bytes of their own, with nothing to mix, resample, round or dither on the way. None else.
  std::optional<codec::Form> storedForm() const;
  // Frames of storedForm() that buffer() holds.
  std::size_t storedBufferFrames() const;
  // The first count frames of buffer(), in storedForm(), written as they are.
  Result<void> commitStored(std::size_t count);

  std::uint64_t framesWritten() const { return framesWritten_; }
  // Where the first sample byte goes in the output file: past the header the writer put.
  std::uint64_t dataOffset() const;
  // The metadata the file gets, as the plan gave it or as set since.
  const Metadata& metadata() const;
  // Replaces the metadata the file gets at finish(): what the format does not hold is a failure
  // (ErrUnsupported) naming it. A format that keeps it before the samples (AU's annotation), or a
  // stream that cannot go back, takes a change only before the first frame.
  Result<void> setMetadata(const Metadata& metadata);
  // Completes the header with the frames written and closes the file.
  Result<void> finish();
  // The bytes of a memory target, after finish().
  std::vector<std::uint8_t> takeBytes();

  struct Impl;

 private:
  OutputStream() = default;
  std::uint32_t storedFrameBytes() const;
  // Room for frames of widest bytes in, or out, placed in its page where the samples' first byte
  // lands in the output's.
  void allocateBuffer(std::size_t widest);
  void startWriteBack();
  Result<void> emit(std::uint8_t* bytes, std::size_t count, unsigned bits);
  enum class InputType : std::uint8_t { Host8, Host16, Short, Int, Float, Double };
  static std::size_t inputSampleBytes(InputType type);
  // Frames of a type through the library's codec: converted, mixed, rounded and encoded.
  Result<void> feed(const void* frames, std::size_t count, InputType type);
  // Frames of the caller through the change of channels and rate, on doubles, then to feed() or
  // the module's writer (deliver).
  Result<void> stage(const void* frames, std::size_t count, InputType type);
  Result<void> deliver(const double* frames, std::size_t count);
  // Frames in the host's form of bits, as they come from the caller or from deliver().
  Result<void> writeHost(const void* frames, std::size_t count, unsigned bits);
  Result<void> put(const std::uint8_t* bytes, std::size_t count);

  OutputPlan plan_;
  Encoding encoding_ = Encoding::Pcm8;
  std::uint16_t channels_ = 0;
  std::size_t bufferFrames_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t bufferBytes_ = 0;
  std::uint64_t framesWritten_ = 0;
  bool finished_ = false;
  std::unique_ptr<Impl> impl_;
};

// ---- Changing a chunked file's chunks
// -----------------------------------------------------------------

// A change of the top-level chunks of an IFF (FORM) or RIFF file that leaves the bytes of its
// samples as they are: some chunks taken out, new ones added after the last chunk kept.
struct ChunkSplice {
  // The chunks taken out, each by its key: the four-character ID ("NAME"), or for a chunk that
  // names its kind in its first four bytes, the ID and those ("LISTINFO", "APPLm3ga") to take out
  // only those of that kind.
  std::vector<std::string> remove;
  // Whole chunks added in this order: ID, size (in the container's byte order), body, pad byte.
  std::vector<std::vector<std::uint8_t>> append;
};

// Bytes overwritten in the body of a chunk kept (the first of its ID), at an offset in it: a
// header field such as an 8SVX voice's repeat part.
struct ChunkPatch {
  std::string id;
  std::uint64_t at = 0;
  std::vector<std::uint8_t> bytes;
};

// How spliceChunks() changed the file.
enum class SpliceWay : std::uint8_t {
  Unchanged,  // nothing to take out or add
  InPlace,    // chunks written past the old end, then the container's size (or the size first,
              // then the file cut): hard links see the change
  Rebuilt,    // a new file beside it renamed over it (owner and mode kept, symbolic links
              // followed); the samples copied by the system
};

// Changes the chunks of path. In place where that cannot leave a file that is neither the old one
// nor the new one: only chunks added at the end, only chunks at the end taken out, or only a patch
// of a few bytes within one disk sector; else rebuilt.
// A failure (a full disk, a folder that cannot be written, the file size limit) leaves the file as
// it was. Chunks are taken out only from the container's top level, never the sample data chunk
// (SSND, BODY, data) or the format chunks (COMM, VHDR, fmt).
Result<SpliceWay> spliceChunks(const std::string& path, const ChunkSplice& change,
                               std::span<const ChunkPatch> patches = {});

// ---- Changing what a file says besides its samples
// ------------------------------------------------------------------

// A change of a file's metadata: what is not named stays as it is.
struct TagChange {
  // Every text field, comment, marker and loop and the instrument taken out first, and the ID3
  // chunks that hold text fields (the other chunks kept as bytes, and an 8SVX voice, stay).
  bool clear = false;
  std::vector<std::pair<TextKey, std::string>> sets;    // a field set; an empty value takes it out
  std::optional<std::vector<Marker>> markers;           // the markers (an ID of 0: one is given)
  std::optional<std::vector<Loop>> loops;               // the loops, sustain and release
  std::optional<std::optional<Instrument>> instrument;  // the instrument, or none
};

// What a change did: how the file was changed and what it says now.
struct TagOutcome {
  SpliceWay way = SpliceWay::Unchanged;
  Metadata metadata;
};

// Why a change cannot be made to a file of a format with frames frames whose metadata is now
// (a field, markers, loops or an instrument it does not hold, named with the formats that hold
// them; a position past the samples); empty when it can.
std::string tagRefusal(const FormatDescriptor& format, std::uint64_t frames, const Metadata& now,
                       const TagChange& change);

// Changes the metadata of the file at path (AIFF, AIFF-C, WAV, 8SVX, 16SV, AU): the chunks of the
// fields that change are taken out and written again after the samples by the family's writer;
// every other chunk stays in its order, the samples' bytes are not touched. As spliceChunks()
// does, in place where a failure can only leave the old file, else rebuilt beside it; an AU file,
// whose annotation lies before its samples, is rebuilt. A failure leaves the file as it was.
// ErrUnsupported with tagRefusal()'s words for a change the format cannot hold.
Result<TagOutcome> tagFile(const std::string& path, const TagChange& change);

// ---- Changing a file in place
// ------------------------------------------------------------------------

// An existing file opened for reading and writing where it lies: its frames read, overwritten and
// extended at any position, and cut short, for the layouts whose samples each stand alone (linear
// PCM, floats, G.711) in AIFF, AIFF-C, AU, WAV and mono 8SVX and 16SV. Frames are written through
// to the file as they come; close() makes the header say the new length. What is not written
// stays as it was: the other chunks and the header's other fields. Where chunks follow the
// samples and the samples change length, the file is rebuilt in a temporary file beside it (the
// samples copied by the system, not read) that replaces it at close(), its owner and mode kept, a
// symbolic link left leading to it. A failure, or the end of the process at any moment, leaves the
// file as it was or as it is after close().
class EditStream {
 public:
  // path is opened for reading and writing; a descriptor is used as it is (not closed; a file
  // whose samples are followed by chunks then cannot change length).
  static Result<std::unique_ptr<EditStream>> open(const std::string& path);
  static Result<std::unique_ptr<EditStream>> openDescriptor(int fd, std::string name);
  ~EditStream();  // a stream not closed is closed, its failure lost
  EditStream(const EditStream&) = delete;
  EditStream& operator=(const EditStream&) = delete;

  // What the file holds now: frames counts what was written past the old end, and what a
  // truncate() cut off.
  const StreamInfo& info() const { return info_; }

  // Up to frames frames from the position on, as InputStream's calls of the same names deliver
  // them; 0 at the end.
  Result<std::size_t> readFrames(void* buffer, std::size_t frames);  // the host's form
  Result<std::size_t> readShort(std::int16_t* buffer, std::size_t frames);
  Result<std::size_t> readInt(std::int32_t* buffer, std::size_t frames);
  Result<std::size_t> readFloat(float* buffer, std::size_t frames);
  Result<std::size_t> readDouble(double* buffer, std::size_t frames);
  // frames frames at the position, as OutputStream's calls of the same names take them; the file
  // grows when they run past its end.
  Result<void> writeFrames(const void* buffer, std::size_t frames);  // the host's form
  Result<void> writeShort(const std::int16_t* buffer, std::size_t frames);
  Result<void> writeInt(const std::int32_t* buffer, std::size_t frames);
  Result<void> writeFloat(const float* buffer, std::size_t frames);
  Result<void> writeDouble(const double* buffer, std::size_t frames);
  // As InputStream::seekFrame: within [0, frames].
  Result<std::uint64_t> seekFrame(std::int64_t frame, int whence);
  std::uint64_t framePosition() const { return position_; }
  // Cuts the samples to frames (no more than there are); the position moves to the new end.
  Result<void> truncate(std::uint64_t frames);
  // Makes the header say the length now (a file being rebuilt waits for close()).
  Result<void> sync();
  Result<void> close();

  struct Impl;

 private:
  EditStream() = default;
  enum class Kind : std::uint8_t { Host, Short, Int, Float, Double };
  Result<std::size_t> read(void* buffer, std::size_t frames, Kind kind);
  Result<void> write(const void* buffer, std::size_t frames, Kind kind);
  StreamInfo info_;
  std::uint64_t position_ = 0;
  std::unique_ptr<Impl> impl_;
};

// --- repair -------------------------------------------------------------------------------------

struct RepairSettings {
  std::uint32_t inputRate = 0;  // what a damaged rate field gets; 0: the rate it holds
                                // sign-extended, where it holds one
  bool keepTrailing = false;    // bytes after the FORM (RIFF) stay after it
};

// The repair of a file's header: the fixes its family's codec plans from the header and the
// chunks as they lie (every size field, the frame count, a damaged rate, an AU data offset, pad
// bytes, a partial last frame or packet cut, duplicate chunks dropped, trailing bytes), each said
// with its old and new value ("'data' size 4294967295 → 88200 bytes"). The samples are never
// decoded: the new file is new header bytes around the old file's samples, copied as they are.
class RepairJob {
 public:
  // Plans the repair of the file at path; a failure says why it cannot be repaired (a file no
  // codec reads, a damaged rate with no rate to give it, a channel count no file holds).
  static Result<RepairJob> plan(const std::string& path, const RepairSettings& settings);
  // What is fixed; empty where the file is sound.
  const std::vector<std::string>& fixes() const;
  // The bytes of the repaired file (of the file as it is, where it is sound).
  std::uint64_t bytes() const;
  // The repaired file written to fd from its first byte (copy_file_range for the samples).
  Result<void> writeTo(int fd) const;
  // The repaired file written beside out and renamed over it (a link's file is replaced and the
  // link stays): out is the old file or the new one, never a part of either. A file replaced
  // keeps its owner and mode; the new file is flushed to the disk before its rename.
  Result<void> writeFile(const std::string& out) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace audioprocs::app

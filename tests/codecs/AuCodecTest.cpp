// The library's AU codec: header fixtures for the edge cases and refusals, every variant that sox,
// ffmpeg and python-soundfile write decoded as the writer itself decodes it, every variant the
// codec writes read back by all three, G.721/G.723 against libsndfile's coder, and the Toisto AU
// suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/ChunkBuilder.h"
#include "common/PeerTools.h"
#include "common/TempFiles.h"
#include "formats/Codecs.h"
#include "formats/G711.h"
#include "formats/au/G72x.h"

namespace audioprocs::codec {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using chunktest::ChunkBuilder;
using peers::runCapture;
using peers::shellQuoted;
using testfiles::readWholeFile;
using testfiles::TempDir;
using testfiles::writeWholeFile;

// An absolute path, so the interpreter doesn't depend on what PATH finds first. havePeers asks for
// this same path and the script commands below start with it; the scripts import soundfile, and
// some numpy, from it.
constexpr const char* Python = "/usr/bin/python3";

// --- the codec driven as the library drives it ------------------------------------------------

// A whole file in memory; head holds at most headBytes of it, the rest comes through readAt.
FileView viewOf(const Bytes& bytes, std::string_view path, std::size_t headBytes = 4096) {
  FileView view;
  // The span points into the caller's vector and copies nothing. A file shorter than headBytes
  // gives a head of its whole length, since first() must not be asked for more than there is.
  view.head = std::span<const std::uint8_t>(bytes).first(std::min(headBytes, bytes.size()));
  view.size = bytes.size();
  view.path = path;
  // Captures the vector by reference, so the file's bytes must outlive the view and must not be
  // resized while a parse uses it.
  view.readAt = [&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    // A read is whole or refused, with nothing copied when refused. The second test subtracts
    // instead of adding offset and count, so a huge offset or count from a damaged header can't
    // wrap round: with 100 bytes, offset 90 and count 20, 20 > 10 refuses.
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  return view;
}

// The bytes [first, first + count) of a file, as the library feeds a decoder.
class MemoryIn final : public DataIn {
 public:
  // The range isn't checked here: first + count must lie within the file, and count must be a real
  // length, not Unknown. The callers pass the dataOffset and dataBytes that parse worked out
  // against the file's size.
  MemoryIn(const Bytes& file, std::uint64_t first, std::uint64_t count)
      : data_(file.data() + first), size_(count) {}
  // Gives fewer bytes than asked near the end of the range and 0 at the end, without a failure.
  // Bytes after the range, such as those trailing the declared data, are out of the decoder's
  // reach.
  Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
    // The subtraction can't go below zero, because read and seekTo both keep at_ at or under
    // size_.
    const std::size_t n = std::min<std::size_t>(count, size_ - at_);
    std::memcpy(into, data_ + at_, n);
    at_ += n;
    return n;
  }
  // Positions count from the start of the sample data, not of the file. Seeking to exactly size_
  // is accepted and makes the next read return 0; beyond it the position stays as it was.
  bool seekTo(std::uint64_t byte) override {
    if (byte > size_) return false;
    at_ = byte;
    return true;
  }

 private:
  // Borrowed from the file's vector, which must stay alive and unchanged as long as this reader.
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Gathers what an encoder writes, piece after piece, so that writeAu can take the final data size
// from the vector and put the header in front afterwards.
class VectorOut final : public DataOut {
 public:
  // Appends in call order and reports success each time, so an encoder under test never meets a
  // failing output here.
  Result<void> write(const std::uint8_t* bytes, std::size_t count) override {
    data.insert(data.end(), bytes, bytes + count);
    return {};
  }
  Bytes data;
};

// The codec is asked first; a null answer means it has no decoder of its own for this layout, and
// the shared sample decoder takes over. That one may be null too, which decodeAll checks before
// use.
std::unique_ptr<Decoder> decoderFor(const SampleLayout& samples) {
  std::unique_ptr<Decoder> decoder = AuCodec.decoder(samples);
  return decoder ? std::move(decoder) : makeSampleDecoder(samples);
}

// The same choice for writing: the codec's own encoder where it gives one, the shared one
// otherwise. Its type() decides what form the input bytes must have.
std::unique_ptr<Encoder> encoderFor(const SampleLayout& samples) {
  std::unique_ptr<Encoder> encoder = AuCodec.encoder(samples);
  return encoder ? std::move(encoder) : makeSampleEncoder(samples);
}

// Decoded samples: integers (top bit at 31) or floats widened to double, interleaved.
struct Samples {
  // Decides which vector counts: Int32 uses ints, both float types use reals. Code that fills or
  // compares a Samples must go by this and leave the other vector out of it.
  SampleType type = SampleType::Int32;
  std::vector<std::int32_t> ints;
  std::vector<double> reals;
  // Counts single samples across the channels, not frames: 100 stereo frames give 200.
  std::size_t count() const { return type == SampleType::Int32 ? ints.size() : reals.size(); }
};

// Every frame of the layout's data, asked for in pieces of step frames.
Samples decodeAll(const StreamLayout& layout, const Bytes& file, std::size_t step = 1000) {
  Samples out;
  std::unique_ptr<Decoder> decoder = decoderFor(layout.samples);
  // EXPECT with an explicit return, because gtest's ASSERT macros return nothing and so can't
  // stand in a function that returns a value. writeAu does the same.
  EXPECT_TRUE(decoder) << "no decoder";
  if (!decoder) return out;
  out.type = decoder->type();
  // The reader covers just the sample data that parse found, so a wrong offset or length shows up
  // as wrong or missing samples.
  MemoryIn in(file, layout.dataOffset, layout.dataBytes);
  const std::size_t channels = layout.samples.channels;
  // Room for one full piece: 1000 stereo frames of 32-bit integers take 1000 * 2 * 4 = 8000 bytes.
  std::vector<std::uint8_t> buffer(step * channels * sampleSize(out.type));
  for (;;) {
    // The decoder answers in frames, at most step of them. A count below step isn't taken as the
    // end; the loop goes on until it gets 0 or a failure.
    Result<std::size_t> got = decoder->decode(in, buffer.data(), step);
    EXPECT_TRUE(got) << got.failure().message;
    // A failure has already been recorded by the line above and must end the loop too, otherwise a
    // decoder that keeps failing would run for ever.
    if (!got || *got == 0) break;
    const std::size_t n = *got * channels;
    for (std::size_t i = 0; i < n; ++i) {
      if (out.type == SampleType::Int32) {
        std::int32_t v;
        // Copied out by memcpy because the buffer is an array of bytes; reading it through a
        // pointer to another type would break the aliasing rules.
        std::memcpy(&v, &buffer[i * 4], 4);
        out.ints.push_back(v);
      } else if (out.type == SampleType::Float32) {
        float v;
        std::memcpy(&v, &buffer[i * 4], 4);
        // Widening a float to double is exact, so 32-bit float files can still be compared bit for
        // bit with a peer's 64-bit output.
        out.reals.push_back(v);
      } else {
        double v;
        std::memcpy(&v, &buffer[i * 8], 8);
        out.reals.push_back(v);
      }
    }
  }
  return out;
}

// A whole file written as the library writes one: header, samples in pieces, trailer, and the
// header again with the final size. input holds frames of the encoder's sample type.
Bytes writeAu(Encoding encoding, std::uint16_t channels, std::uint32_t rate, Bytes input,
              std::size_t frames, bool lengthUnknown = false, std::size_t piece = 333) {
  // The last argument asks for little-endian data, which the codec refuses to write; false gives
  // the big-endian layout.
  Result<SampleLayout> samples = AuCodec.layoutFor(encoding, channels, false);
  EXPECT_TRUE(samples) << samples.failure().message;
  if (!samples) return {};
  WriteLayout write;
  write.format = formatByName("au");
  write.samples = *samples;
  write.sampleRate = rate;
  write.lengthUnknown = lengthUnknown;
  // The first header is made before a single sample is encoded, when neither the frame count nor
  // the data size is known, just as when writing to a stream.
  Result<std::vector<std::uint8_t>> first = AuCodec.header(write);
  EXPECT_TRUE(first) << first.failure().message;
  if (!first) return {};
  std::unique_ptr<Encoder> encoder = encoderFor(*samples);
  EXPECT_TRUE(encoder);
  if (!encoder) return {};
  // Bytes of one frame in the encoder's input form, not in the file: mono G.721 takes 4 bytes a
  // frame here and stores half a byte.
  const std::size_t frameBytes = sampleSize(encoder->type()) * channels;
  VectorOut out;
  // Feeds the samples in pieces to show that the encoder carries its state from call to call. With
  // the default of 333, 1501 frames go in as four pieces of 333 and one of 169; 333 codes of 4
  // bits also end in the middle of a byte.
  for (std::size_t at = 0; at < frames; at += piece) {
    const std::size_t n = std::min(piece, frames - at);
    EXPECT_TRUE(encoder->encode(input.data() + at * frameBytes, n, out));
  }
  // Must come before the data size is taken: codes that don't yet fill whole bytes are still held
  // by the encoder. For 1001 G.721 samples the data ends at 501 bytes, not 500.
  EXPECT_TRUE(encoder->finish(out));
  write.frames = frames;
  write.dataBytes = out.data.size();
  Result<std::vector<std::uint8_t>> last = AuCodec.header(write);
  EXPECT_TRUE(last);
  if (!last) return {};
  // The final header replaces the first in front of samples already written, so a different size
  // would shift or overwrite them.
  EXPECT_EQ(last->size(), first->size()) << "the header changes size with its counts";
  // With an unknown length the first header stays, as it does on a pipe, where nothing can go back
  // to fill in the size.
  Bytes file = lengthUnknown ? *first : *last;
  file.insert(file.end(), out.data.begin(), out.data.end());
  // Asked for after the counts are set and placed behind the samples.
  const std::vector<std::uint8_t> tail = AuCodec.trailer(write);
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

// --- fixtures ----------------------------------------------------------------------------------

struct Header {
  // The defaults describe a big-endian file of 16-bit mono at 8000 Hz, so each fixture names just
  // the fields it changes. 28 is the 24 bytes of magic and five words plus four bytes of
  // annotation.
  std::uint32_t offset = 28;
  // The size the header claims, which auFile writes as it stands, whatever amount of data follows.
  // Left at 0 with data present, it is the case of a size never filled in.
  std::uint32_t size = 0;
  std::uint32_t encoding = 3;
  std::uint32_t rate = 8000;
  std::uint32_t channels = 1;
};

// The six words in either byte order, zeros up to the data offset (where it lies ahead), data.
Bytes auFile(const Header& h, const Bytes& data, bool little = false) {
  Bytes bytes;
  // Writes one 32-bit word, high byte first unless little is set: 28 becomes 00 00 00 1C, or 1C 00
  // 00 00 in a little-endian file.
  auto word = [&bytes, little](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<std::uint8_t>(little ? v >> (8 * i) : v >> (24 - 8 * i)));
  };
  // The little-endian magic is the same four characters reversed, as if '.snd' were one 32-bit
  // word stored low byte first.
  for (const char c : std::string_view(little ? "dns." : ".snd")) bytes.push_back(static_cast<std::uint8_t>(c));
  word(h.offset);
  word(h.size);
  word(h.encoding);
  word(h.rate);
  word(h.channels);
  while (bytes.size() < h.offset && bytes.size() < 64) bytes.push_back(0);
  // The zeros stop at the data offset or at byte 64, whichever comes first. An offset of 8191 with
  // 4 data bytes thus gives a file of 68 bytes whose offset lies past its end, and an offset of 0
  // or 23 gets no zeros, so the data begins at byte 24.
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// --- peers -------------------------------------------------------------------------------------

bool havePeers() {
  // One tool missing makes the whole answer false, so the tests that compare with peers skip
  // together instead of running against a part of them.
  return peers::firstMissingTool({"sox", "ffmpeg", "ffprobe", "sndfile-convert", Python}).empty();
}

// What a command prints on its standard error (its standard output discarded).
std::string stderrOf(const std::string& command) {
  Bytes out;
  // The order of the redirections matters: 2>&1 first points standard error at the captured pipe,
  // then standard output alone goes to /dev/null. The other way round both would be discarded. The
  // braces keep the redirections on the whole command.
  runCapture("{ " + command + " 2>&1 >/dev/null; }", out);
  return std::string(out.begin(), out.end());
}

// A soundfile read of a whole file: the samples as the dtype asks, interleaved.
bool soundfileRead(const std::string& path, const char* dtype, Bytes& raw) {
  // always_2d gives mono files the same frames-by-channels shape as stereo ones, and tobytes
  // writes it row by row, which is the interleaved order decodeAll produces. For int32 the samples
  // come scaled to the full 32 bits, top bit at 31, like the decoder's.
  return runCapture(std::string(Python) +
                        " -c 'import sys, soundfile as sf; d, _ = sf.read(sys.argv[1], "
                        "dtype=sys.argv[2], always_2d=True); sys.stdout.buffer.write(d.tobytes())' " +
                        shellQuoted(path) + " " + dtype,
                    raw);
}

template <typename T>
std::vector<T> valuesOf(const Bytes& raw) {
  // Takes the bytes in the machine's own order, which fits the little-endian output asked of sox
  // and ffmpeg on a little-endian machine. Bytes short of a whole value at the end are dropped: 10
  // bytes give two 32-bit integers.
  std::vector<T> values(raw.size() / sizeof(T));
  // An empty vector's data() may be null, which memcpy must not be given even for a length of 0.
  if (!values.empty()) std::memcpy(values.data(), raw.data(), values.size() * sizeof(T));
  return values;
}

// The reference decode of a file in the form of the codec's samples.
enum class Reference { Sox, Ffmpeg, Soundfile };

// real selects 64-bit floats for files of either float width and 32-bit integers for the rest, so
// it must agree with the type our decoder gives. The result in out is worth comparing only when
// the function returns true; its callers assert that.
bool referenceDecode(Reference ref, const std::string& path, bool real, Samples& out) {
  Bytes raw;
  bool ok = false;
  switch (ref) {
    case Reference::Sox:
      // -L fixes the byte order of the raw output, since a raw stream carries no header to tell
      // it, and '-' sends it to the pipe that runCapture reads.
      ok = runCapture("sox " + shellQuoted(path) + (real ? " -t f64 -L -" : " -t s32 -L -"), raw);
      break;
    case Reference::Ffmpeg:
      ok = runCapture("ffmpeg -v error -i " + shellQuoted(path) +
                          (real ? " -f f64le -" : " -f s32le -"),
                      raw);
      break;
    case Reference::Soundfile:
      ok = soundfileRead(path, real ? "float64" : "int32", raw);
      break;
  }
  // One vector is replaced and the other keeps what it held before, so a Samples can be used for
  // several references as long as real stays the same.
  out.type = real ? SampleType::Float64 : SampleType::Int32;
  if (real) {
    out.reals = valuesOf<double>(raw);
  } else {
    out.ints = valuesOf<std::int32_t>(raw);
  }
  return ok;
}

// The first sample that differs, or -1.
std::ptrdiff_t firstDifference(const Samples& ours, const Samples& theirs) {
  // The type of ours alone picks the vectors for both sides; a reference decoded with the other
  // value of real would be compared by an empty vector.
  const bool real = ours.type != SampleType::Int32;
  const std::size_t n = std::min(ours.count(), theirs.count());
  for (std::size_t i = 0; i < n; ++i) {
    if (real) {
      const double a = ours.reals[i];
      const double b = theirs.reals[i];
      // Comparing the bits tells 0.0 from -0.0, which == would not, while two NaNs pass as equal
      // whatever their bits.
      if (std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b) &&
          !(std::isnan(a) && std::isnan(b)))
        return static_cast<std::ptrdiff_t>(i);
    } else if (ours.ints[i] != theirs.ints[i]) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  // Where one side is only the beginning of the other, the difference is placed at the shorter
  // length: 5 samples against 7 that start alike give 5.
  return ours.count() == theirs.count() ? -1 : static_cast<std::ptrdiff_t>(n);
}

// The largest difference of two float decodes of the same length (infinite where the lengths
// differ).
double largestDifference(const Samples& ours, const Samples& theirs) {
  // An infinite result fails each EXPECT_LE against a finite step, so a wrong length can't pass as
  // a small difference.
  if (ours.reals.size() != theirs.reals.size()) return INFINITY;
  double largest = 0;
  for (std::size_t i = 0; i < ours.reals.size(); ++i)
    largest = std::max(largest, std::fabs(ours.reals[i] - theirs.reals[i]));
  return largest;
}

// sox carries samples as 32-bit integers: its decode of floats is theirs to one step of those.
constexpr double SoxFloatStep = 1.0 / 1073741824.0;

// Called from messages streamed into gtest assertions, which are built only when the assertion
// fails, so at is a real position here and not -1.
std::string describeAt(const Samples& ours, const Samples& theirs, std::ptrdiff_t at) {
  std::ostringstream text;
  const auto i = static_cast<std::size_t>(at);
  text << "first difference at sample " << at << " of " << ours.count() << " (theirs "
       << theirs.count() << ")";
  // When the lengths differ and the common part is equal, at lies past the end of one side; then
  // the two lengths are the whole report and no sample is read.
  if (i < ours.count() && i < theirs.count()) {
    if (ours.type == SampleType::Int32)
      text << ": ours " << ours.ints[i] << ", theirs " << theirs.ints[i];
    else
      text << ": ours " << ours.reals[i] << ", theirs " << theirs.reals[i];
  }
  return text.str();
}

// The peers' common sources: full-scale 32-bit noise with a tone, stereo and mono.
class Sources : public ::testing::Test {
 protected:
  // gtest runs this once for each suite built on the fixture, so Sources, PeerWrites and OurWrites
  // each make their sources anew in a directory of their own, then share them among their tests.
  static void SetUpTestSuite() {
    dir_ = new TempDir("codec-au");
    if (!havePeers()) return;
    // The fixed seed gives the same noise at each run. Tone and noise reach at most 0.95, and two
    // stretches of 40 samples are held near +1 and at -1 to exercise the ends of the range. The
    // mono file is the left channel at 8000 Hz. Its 2400 samples are exactly 20 of libsndfile's
    // 120-sample G.72x blocks, so such a file gets no padding and the lengths can be compared
    // exactly.
    const std::string script =
        "import numpy as np, soundfile as sf, sys\n"
        "rng = np.random.default_rng(18)\n"
        "t = np.arange(2400)\n"
        "tone = 0.7 * np.sin(2 * np.pi * 441 * t / 44100)\n"
        "left = tone + rng.uniform(-0.25, 0.25, t.size)\n"
        "right = -tone + rng.uniform(-0.25, 0.25, t.size)\n"
        "left[100:140] = 0.999; left[140:180] = -1.0\n"
        "sf.write(sys.argv[1], np.stack([left, right], 1), 44100, subtype='PCM_32')\n"
        "sf.write(sys.argv[2], left, 8000, subtype='PCM_32')\n";
    // Only noted here; SetUp turns a false into a failure of each test, which names the cause
    // better than the missing files would.
    ready_ = peers::runQuiet(std::string(Python) + " -c " + shellQuoted(script) + " " +
                             shellQuoted(dir_->file("stereo.wav")) + " " +
                             shellQuoted(dir_->file("mono.wav")));
  }
  // Ends the life of the directory made in SetUpTestSuite. Clearing the pointer matters because
  // the next suite on this fixture uses the same static member.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A missing tool skips the test, while tools that are present but can't make the source files
    // fail it on the next line.
    if (!havePeers()) GTEST_SKIP() << "sox, ffmpeg, ffprobe, sndfile-convert or " << Python << " missing";
    ASSERT_TRUE(ready_) << "the peers' source files could not be made";
  }
  static std::string file(const std::string& name) { return dir_->file(name); }

  // One pointer for the three suites built on this class, as static members are shared with
  // derived fixtures. gtest runs the suites one after another, so each has it to itself from
  // set-up to tear-down.
  static inline TempDir* dir_ = nullptr;
  static inline bool ready_ = false;
};

// --- probe and the headerless convention -------------------------------------------------------

TEST(AuCodecProbe, MagicWinsAndAHeaderlessNameAnswersLow) {
  // A bare 28-byte header without samples, enough for the probe, which looks at the magic. The
  // score of 100 holds whatever the name says, even with x.wav.
  const Bytes big = auFile({}, {});
  const Bytes little = auFile({}, {}, true);
  // The magic in capitals counts as AU as well.
  const Bytes upper = {'.', 'S', 'N', 'D', 0, 0, 0, 28};
  const Bytes other = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  EXPECT_EQ(AuCodec.probe(big, "x.wav"), 100);
  EXPECT_EQ(AuCodec.probe(little, "x"), 100);
  EXPECT_EQ(AuCodec.probe(upper, "x"), 100);
  // Without the magic the name alone gives a 1, low enough that a codec which knows the bytes can
  // win, yet above 0 so that a headerless file finds its way here.
  EXPECT_EQ(AuCodec.probe(other, "x.au"), 1);
  // The extension is taken from the last part of the path and in either case; a following
  // extension, as in x.au.wav below, takes the claim away.
  EXPECT_EQ(AuCodec.probe(other, "dir.au/X.SND"), 1);
  EXPECT_EQ(AuCodec.probe(other, "x.wav"), 0);
  EXPECT_EQ(AuCodec.probe(other, "x.au.wav"), 0);
  EXPECT_EQ(AuCodec.probe({}, "x"), 0);
}

// With no magic, the name is all that makes the bytes AU, in small or capital letters. Each byte
// is then a sample: the data starts at offset 0 and 1001 bytes are 1001 frames.
TEST(AuCodecHeaderless, ReadAsEightKilohertzMonoMuLawWithAWarning) {
  const Bytes bytes = chunktest::ramp(1001, 7);
  for (const char* path : {"old.au", "OLD.SND"}) {
    Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, path));
    ASSERT_TRUE(layout) << layout.failure().message;
    EXPECT_EQ(layout->samples.encoding, Encoding::MuLaw);
    EXPECT_EQ(layout->samples.channels, 1);
    EXPECT_EQ(layout->sampleRate, 8000u);
    EXPECT_EQ(layout->dataOffset, 0u);
    EXPECT_EQ(layout->dataBytes, 1001u);
    EXPECT_EQ(layout->frames, 1001u);
    EXPECT_FALSE(layout->moduleReadsExactly);
    ASSERT_EQ(layout->warnings.size(), 1u);
    EXPECT_EQ(layout->warnings[0],
              "no AU header: read as 8000 Hz mono mu-law, as old systems stored .au samples");
    const Samples ours = decodeAll(*layout, bytes);
    ASSERT_EQ(ours.ints.size(), 1001u);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ(ours.ints[i], std::int32_t{g711::MuLawToLinear[bytes[i]]} * 65536) << i;
  }
  // The same bytes under another name are refused as unrecognised, so the headerless reading can't
  // swallow arbitrary files.
  Result<StreamLayout> other = AuCodec.parse(viewOf(bytes, "x.raw"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.failure().code, ErrUnrecognised);
}

TEST_F(Sources, HeaderlessAuAsSoundfileReadsIt) {
  // The name must end in .au, since both our parser and libsndfile have nothing but the extension
  // to recognise the file by.
  const std::string path = file("headerless.au");
  Bytes bytes = chunktest::ramp(777, 200);
  ASSERT_TRUE(writeWholeFile(path, bytes));
  Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, path));
  ASSERT_TRUE(layout) << layout.failure().message;
  Samples theirs;
  ASSERT_TRUE(referenceDecode(Reference::Soundfile, path, false, theirs));
  const Samples ours = decodeAll(*layout, bytes);
  const std::ptrdiff_t at = firstDifference(ours, theirs);
  EXPECT_EQ(at, -1) << describeAt(ours, theirs, at);
}

// --- header fields -----------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  Bytes file;
  std::int32_t code;
  // Compared whole, not in part, so a change of wording in the codec has to be made here too.
  std::string message;
};

// gtest finds this overload through the type's namespace and prints a parameter with it. Without
// it a failing case would be shown as a dump of the struct's bytes. The other case types have
// theirs for the same reason.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class AuCodecRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The path ends in .au, but a file that carries the magic doesn't fall back to the headerless
// reading: a damaged or unsupported header has to be reported as such.
TEST_P(AuCodecRefusal, SaysWhatTheFileIsInOneSentence) {
  const RefusalCase& c = GetParam();
  Result<StreamLayout> layout = AuCodec.parse(viewOf(c.file, "x.au"));
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.failure().code, c.code);
  EXPECT_EQ(layout.failure().message, c.message);
}

// The common end of the four messages about encoding words the codec doesn't read; the sentence
// before it names the encoding.
const std::string OnlyRead =
    " is not read (only mu-law, A-law, 8- to 32-bit linear, 32- and 64-bit float, G.721 and "
    "G.723 ADPCM)";

// An encoding that is valid but not read answers ErrUnsupported, a header that can't be true
// ErrDamaged. The Unknown row is little-endian, which shows that 99 is read in the file's own byte
// order. CutShort holds the magic, one whole word and two bytes of the next: 10 bytes in all.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, AuCodecRefusal,
    ::testing::Values(
        RefusalCase{"G722", auFile({.encoding = 24}, Bytes(40)), ErrUnsupported,
                    "AU with G.722 ADPCM samples (encoding 24)" + OnlyRead},
        RefusalCase{"Unspecified", auFile({.encoding = 0}, Bytes(40)), ErrUnsupported,
                    "AU with an unspecified encoding (encoding 0)" + OnlyRead},
        RefusalCase{"Emphasis", auFile({.encoding = 18}, Bytes(40)), ErrUnsupported,
                    "AU with 16-bit linear samples with emphasis (encoding 18)" + OnlyRead},
        RefusalCase{"Unknown", auFile({.encoding = 99}, Bytes(40), true), ErrUnsupported,
                    "AU with encoding 99" + OnlyRead},
        RefusalCase{"G721Stereo", auFile({.encoding = 23, .channels = 2}, Bytes(40)),
                    ErrUnsupported,
                    "AU with 4-bit G.721 ADPCM samples (encoding 23) in 2 channels is not read "
                    "(G.721 and G.723 in mono only, as their coders run on one channel)"},
        RefusalCase{"NoChannels", auFile({.channels = 0}, Bytes(40)), ErrDamaged,
                    "AU declaring 0 channels (bytes 20 to 23) is damaged"},
        RefusalCase{"HugeChannels", auFile({.channels = 0x80000000u}, Bytes(40)), ErrDamaged,
                    "AU declaring 2147483648 channels (bytes 20 to 23) is damaged"},
        RefusalCase{"CutShort", Bytes{'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0}, ErrDamaged,
                    "AU whose header is cut short (the file holds 10 of its 24 bytes)"}),
    [](const auto& row) { return std::string(row.param.name); });

struct FieldCase {
  const char* name;
  Header header;
  // What really follows the header, set apart from header.size so that a row can have the two
  // disagree.
  std::size_t dataBytesInFile;
  bool little;
  std::uint64_t dataOffset;
  std::uint64_t dataBytes;
  std::uint64_t frames;
  std::vector<std::string> warnings;
  // The text kept for a caller that would write a file with this rate; empty where the rate is
  // usable. The same damage also appears among the warnings, with another ending.
  std::string rateDamage;
  // In the rows below it is false for little-endian, G.72x and double samples, and where the size
  // or offset had to be corrected or bytes trail the data.
  bool moduleReadsExactly;
};

void PrintTo(const FieldCase& c, std::ostream* out) {
  *out << c.name;
}

class AuCodecFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(AuCodecFields, SizesRatesAndTheModulesShare) {
  const FieldCase& c = GetParam();
  const Bytes bytes = auFile(c.header, chunktest::ramp(c.dataBytesInFile), c.little);
  // Also with a head shorter than the header: the rest comes through readAt.
  for (std::size_t head : {std::size_t{4096}, std::size_t{4}}) {
    // A head of 4 bytes holds the magic and nothing more, so each header word has to come through
    // readAt. Both runs must give the same layout, warnings included.
    Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, "x.snd", head));
    ASSERT_TRUE(layout) << layout.failure().message;
    EXPECT_EQ(layout->format, formatByName("au"));
    // The rate is handed on as the header has it even when damaged; warnings and rateDamage carry
    // the judgement.
    EXPECT_EQ(layout->sampleRate, c.header.rate);
    EXPECT_EQ(layout->dataOffset, c.dataOffset);
    EXPECT_EQ(layout->dataBytes, c.dataBytes);
    EXPECT_EQ(layout->frames, c.frames);
    // The whole list in order: a file with two faults, such as OffsetTwentyThree, names the offset
    // first and the size second.
    EXPECT_EQ(layout->warnings, c.warnings);
    EXPECT_EQ(layout->rateDamage, c.rateDamage);
    EXPECT_EQ(layout->moduleReadsExactly, c.moduleReadsExactly);
    EXPECT_EQ(layout->samples.order, c.little ? ByteOrder::Little : ByteOrder::Big);
  }
}

// Both texts about the damaged rate start with this; the row adds one ending for the warning and
// another for rateDamage. 4294945860 is above the limit of 2147483647.
const std::string DamagedRateText =
    "damaged sample rate: AU's sample-rate word (bytes 16 to 19) holds 4294945860 (a rate is 1 to "
    "2147483647 Hz)";

// Frames are whole frames of the data: 100 bytes of 16-bit stereo give 25, and 31 bytes of 24-bit
// mono give 10 with a byte left over. Eleven bytes are 88 bits, so G.72x gives 22 codes of 4 bits,
// 29 of 3 bits and 17 of 5 bits. Where the header declares less than the file holds, as in
// TrailingBytes, the declared 10 bytes win; where it declares more, the bytes present do.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, AuCodecFields,
    ::testing::Values(
        FieldCase{"Declared", {.size = 100, .channels = 2}, 100, false, 28, 100, 25, {}, {}, true},
        FieldCase{"EightBit", {.size = 9, .encoding = 2}, 9, false, 28, 9, 9, {}, {}, true},
        FieldCase{"SixWordHeader", {.offset = 24, .size = 6}, 6, false, 24, 6, 3, {}, {}, true},
        FieldCase{"Annotation", {.offset = 40, .size = 6}, 6, false, 40, 6, 3, {}, {}, true},
        FieldCase{"TrailingBytes", {.size = 10}, 30, false, 28, 10, 5, {}, {}, false},
        FieldCase{"Unknown",
                  {.size = 0xFFFFFFFF, .encoding = 4},
                  31,
                  false,
                  28,
                  31,
                  10,
                  {"AU's header declares an unknown size (0xFFFFFFFF, as written to a pipe); the "
                   "31 bytes to the end of the file are read"},
                  {},
                  false},
        FieldCase{"ZeroSize",
                  {.size = 0},
                  12,
                  false,
                  28,
                  12,
                  6,
                  {"AU's header declares a size of 0 although 12 bytes follow (as written to a "
                   "pipe); all 12 are read"},
                  {},
                  false},
        FieldCase{"OffsetZero",
                  {.offset = 0, .size = 40},
                  40,
                  false,
                  24,
                  40,
                  20,
                  {"AU's data offset of 0 (bytes 4 to 7) lies inside the 24-byte header; the "
                   "samples are read from byte 24"},
                  {},
                  false},
        FieldCase{"OffsetTwentyThree",
                  {.offset = 23, .size = 0xFFFFFFFF},
                  40,
                  false,
                  24,
                  40,
                  20,
                  {"AU's data offset of 23 (bytes 4 to 7) lies inside the 24-byte header; the "
                   "samples are read from byte 24",
                   "AU's header declares an unknown size (0xFFFFFFFF, as written to a pipe); the "
                   "40 bytes to the end of the file are read"},
                  {},
                  false},
        FieldCase{"OffsetPastTheFile",
                  {.offset = 8191, .size = 4},
                  4,
                  false,
                  68,
                  0,
                  0,
                  {"AU's data offset of 8191 (bytes 4 to 7) lies past the end of the file (68 "
                   "bytes); it holds no samples"},
                  {},
                  false},
        FieldCase{"ZeroSizeNothingFollows", {.size = 0}, 0, false, 28, 0, 0, {}, {}, true},
        FieldCase{"CutShort",
                  {.size = 4000, .encoding = 5},
                  1000,
                  false,
                  28,
                  1000,
                  250,
                  {"the file ends before the declared data: AU declares 4000 bytes of samples, the "
                   "file holds 1000; the 1000 bytes there are delivered"},
                  {},
                  false},
        FieldCase{"DamagedRate",
                  {.size = 8, .rate = 4294945860u},
                  8,
                  false,
                  28,
                  8,
                  4,
                  {DamagedRateText + "; shown as the header says"},
                  DamagedRateText + "; no file is written with it",
                  true},
        FieldCase{"ZeroRate",
                  {.size = 8, .rate = 0},
                  8,
                  false,
                  28,
                  8,
                  4,
                  {"damaged sample rate: AU's sample-rate word (bytes 16 to 19) holds 0 (a rate is "
                   "1 to 2147483647 Hz); shown as the header says"},
                  "damaged sample rate: AU's sample-rate word (bytes 16 to 19) holds 0 (a rate is "
                  "1 to 2147483647 Hz); no file is written with it",
                  true},
        FieldCase{"LittleEndian", {.size = 12, .encoding = 3}, 12, true, 28, 12, 6, {}, {}, false},
        FieldCase{"G721", {.size = 11, .encoding = 23}, 11, false, 28, 11, 22, {}, {}, false},
        FieldCase{"G723Of3Bits", {.size = 11, .encoding = 25}, 11, false, 28, 11, 29, {}, {}, false},
        FieldCase{"G723Of5Bits", {.size = 11, .encoding = 26}, 11, false, 28, 11, 17, {}, {}, false},
        FieldCase{"Double", {.size = 32, .encoding = 7, .channels = 2}, 32, false, 28, 32, 2, {}, {},
                  false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AuCodecLittleEndian, SamplesAreLittleEndianToo) {
  // Two 24-bit samples and a stray byte. 01 80 FF read low byte first is 0xFF8001, shifted to the
  // top of 32 bits 0xFF800100; 7F 00 00 becomes 0x00007F00. The declared size of 6 keeps the
  // seventh byte out, which the count of two samples checks.
  const Bytes data = {0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x80};
  const Bytes bytes = auFile({.size = 6, .encoding = 4}, data, true);
  Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, "x"));
  ASSERT_TRUE(layout);
  const Samples ours = decodeAll(*layout, bytes);
  ASSERT_EQ(ours.ints.size(), 2u);
  EXPECT_EQ(ours.ints[0], static_cast<std::int32_t>(0xFF800100u));
  EXPECT_EQ(ours.ints[1], static_cast<std::int32_t>(0x00007F00u));
}

TEST(AuCodecStream, AnUnknownFileSizeLeavesTheDataOpenEnded) {
  for (std::uint32_t sizeWord : {0u, 0xFFFFFFFFu, 64u}) {
    const Bytes bytes = auFile({.size = sizeWord, .channels = 2}, Bytes(16));
    FileView view = viewOf(bytes, "-");
    // Overrides the size viewOf filled in, as for a stream whose end isn't known. The parser then
    // has nothing to hold the declared size against.
    view.size = Unknown;
    Result<StreamLayout> layout = AuCodec.parse(view);
    ASSERT_TRUE(layout) << layout.failure().message;
    // No warning even for 0 or 0xFFFFFFFF: on a stream these are the ordinary way to say that the
    // length isn't known.
    EXPECT_TRUE(layout->warnings.empty()) << layout->warnings[0];
    EXPECT_FALSE(layout->moduleReadsExactly);
    if (sizeWord == 64) {
      // A real size is taken at its word, although just 16 bytes are there: 64 bytes of 16-bit
      // stereo are 16 frames. The other two size words leave both counts open.
      EXPECT_EQ(layout->dataBytes, 64u);
      EXPECT_EQ(layout->frames, 16u);
    } else {
      EXPECT_EQ(layout->dataBytes, Unknown);
      EXPECT_EQ(layout->frames, Unknown);
    }
  }
}

// --- G.721 and G.723 ---------------------------------------------------------------------------

struct G72xCase {
  Encoding encoding;
  const char* subtype;  // soundfile's name
  std::uint32_t number;
};

void PrintTo(const G72xCase& c, std::ostream* out) {
  *out << c.subtype;
}

class AuCodecG72x : public ::testing::TestWithParam<G72xCase> {};

// A reproducible signal: the standard fixes the output of mt19937 for a given seed. The tone of up
// to 26000 and noise from -4000 to 4000 stay within 16 bits. From a third to half of the length a
// square wave takes their place, three samples low and three high.
std::vector<std::int16_t> loudSignal(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::int16_t> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double tone = 26000 * std::sin(static_cast<double>(i) * 0.31);
    const int noise = static_cast<int>(random() % 8001) - 4000;
    x[i] = static_cast<std::int16_t>(std::clamp(static_cast<int>(tone) + noise, -32768, 32767));
  }
  // Full-scale square waves: the coder's 16-bit sums overflow and wrap.
  for (std::size_t i = n / 3; i < n / 2; ++i) x[i] = (i / 3) % 2 ? 32767 : -32768;
  return x;
}

// Puts each 16-bit value in the top half of an int32, the form in which writeAu hands samples to
// the G.72x encoders. The product always fits: -32768 * 65536 is exactly the lowest int32.
Bytes int32Input(const std::vector<std::int16_t>& x) {
  Bytes input(x.size() * 4);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::int32_t v = std::int32_t{x[i]} * 65536;
    std::memcpy(&input[i * 4], &v, 4);
  }
  return input;
}

TEST_P(AuCodecG72x, SeekingDecodesFromTheStart) {
  const G72xCase& c = GetParam();
  const std::vector<std::int16_t> x = loudSignal(1000, 3);
  const Bytes file = writeAu(c.encoding, 1, 8000, int32Input(x), x.size());
  Result<StreamLayout> layout = AuCodec.parse(viewOf(file, "x.au"));
  ASSERT_TRUE(layout);
  const Samples all = decodeAll(*layout, file, 1000);
  EXPECT_EQ(all.ints.size(), layout->frames);
  // Codes straddle the bytes: pieces of any size give the same samples.
  for (std::size_t step : {1, 2, 3, 7})
    EXPECT_EQ(decodeAll(*layout, file, step).ints, all.ints) << "in pieces of " << step;
  ASSERT_GE(all.ints.size(), x.size());
  std::unique_ptr<Decoder> decoder = decoderFor(layout->samples);
  MemoryIn in(file, layout->dataOffset, layout->dataBytes);
  // Forward into the middle, then back twice. G.72x adapts with each code, so a sample depends on
  // the codes before it and a decoder that jumped with stale state would give other values. Frame
  // 517 also starts inside a byte: at 4 bits a code, 2068 bits lie before it, or 258 and a half
  // bytes.
  for (std::uint64_t frame : {std::uint64_t{517}, std::uint64_t{3}, std::uint64_t{0}}) {
    ASSERT_TRUE(decoder->seek(in, frame));
    std::int32_t got[5] = {};
    Result<std::size_t> n = decoder->decode(in, got, 5);
    ASSERT_TRUE(n);
    // Five frames are asked for and available at each of the three positions, so a short answer is
    // an error and not the end of the data.
    ASSERT_EQ(*n, 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], all.ints[frame + i]) << frame + i;
  }
}

TEST_P(AuCodecG72x, PiecesEncodeAsOneRun) {
  const G72xCase& c = GetParam();
  const std::vector<std::int16_t> x = loudSignal(1001, 5);
  // One sample a call against a single call for everything: the encoder has to keep both its
  // adaptive state and the bits of an unfinished byte between calls.
  EXPECT_EQ(writeAu(c.encoding, 1, 8000, int32Input(x), x.size(), false, 1),
            writeAu(c.encoding, 1, 8000, int32Input(x), x.size(), false, 1001));
  // The data ends in a whole group of codes that fills whole bytes: two codes of 4 bits, eight
  // of 3 or 5.
  const Bytes file = writeAu(c.encoding, 1, 8000, int32Input(x), x.size());
  g72x::Rate rate{};
  ASSERT_TRUE(g72x::rateOf(c.encoding, rate));
  const std::size_t group = g72x::codeBits(rate) == 4 ? 2 : 8;
  // 28 is the header written by the codec. For 1001 samples the codes are rounded up to 1002 at 4
  // bits and to 1008 at 3 or 5 bits, giving 501, 378 and 630 bytes.
  EXPECT_EQ(file.size() - 28, (x.size() + group - 1) / group * group * g72x::codeBits(rate) / 8);
}

// The write side refuses two channels when the layout is chosen, before a header or encoder
// exists, as parse refuses the G721Stereo fixture on the read side.
TEST_P(AuCodecG72x, RefusedInMoreThanOneChannel) {
  Result<SampleLayout> layout = AuCodec.layoutFor(GetParam().encoding, 2, false);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.failure().code, ErrUnsupported);
}

// libsndfile's coder: its decode of its own files, its decode of ours, and its encoding of the
// same samples as ours, byte for byte.
TEST_P(AuCodecG72x, SampleForSampleWithLibsndfile) {
  // Asked here because this fixture doesn't derive from Sources, whose SetUp does it for the other
  // peer tests. The other tests of this suite need no tools and still run.
  if (!havePeers()) GTEST_SKIP() << "sox, ffmpeg, ffprobe, sndfile-convert or " << Python << " missing";
  const G72xCase& c = GetParam();
  TempDir dir("codec-au-g72x");
  // 2401 is one more than 20 blocks of 120, so the last block that libsndfile writes is nearly all
  // padding, and the last code of ours doesn't end on a byte.
  const std::vector<std::int16_t> x = loudSignal(2401, 11);
  const std::string raw = dir.file("x.s16");
  Bytes rawBytes(x.size() * 2);
  // Written in the machine's byte order, which is also how numpy's int16 reads it back; both
  // coders therefore start from the same samples.
  std::memcpy(rawBytes.data(), x.data(), rawBytes.size());
  ASSERT_TRUE(writeWholeFile(raw, rawBytes));
  const std::string theirsPath = dir.file("theirs.au");
  ASSERT_TRUE(peers::runQuiet(std::string(Python) +
                              " -c 'import sys, numpy as np, soundfile as sf; "
                              "sf.write(sys.argv[2], np.fromfile(sys.argv[1], np.int16), 8000, "
                              "subtype=sys.argv[3])' " +
                              shellQuoted(raw) + " " + shellQuoted(theirsPath) + " " + c.subtype));
  const Bytes theirsFile = readWholeFile(theirsPath);

  // Their file decoded by us and by them.
  Result<StreamLayout> theirs = AuCodec.parse(viewOf(theirsFile, theirsPath));
  ASSERT_TRUE(theirs) << theirs.failure().message;
  EXPECT_EQ(theirs->samples.encoding, c.encoding);
  Samples reference;
  ASSERT_TRUE(referenceDecode(Reference::Soundfile, theirsPath, false, reference));
  const Samples decoded = decodeAll(*theirs, theirsFile);
  // Their padded file is compared at its full length here, padding included; the cutting to our
  // samples starts only when our own file is involved.
  EXPECT_EQ(decoded.count(), theirs->frames);
  std::ptrdiff_t at = firstDifference(decoded, reference);
  EXPECT_EQ(at, -1) << describeAt(decoded, reference, at);

  // Our file: the same codes as theirs as far as our data goes (theirs is padded to a block of
  // 120 samples).
  const std::string oursPath = dir.file("ours.au");
  const Bytes oursFile = writeAu(c.encoding, 1, 8000, int32Input(x), x.size());
  ASSERT_TRUE(writeWholeFile(oursPath, oursFile));
  g72x::Rate rate{};
  ASSERT_TRUE(g72x::rateOf(c.encoding, rate));
  // Rounds down on purpose: 2401 codes of 4 bits are 1200 and a half bytes, so 1200 are compared.
  // The last byte mixes our final code with filling, which needn't match theirs.
  const std::size_t wholeBytes = x.size() * g72x::codeBits(rate) / 8;
  // The std::equal below has no end for the second range, so their file has to be known to be long
  // enough first.
  ASSERT_GE(theirsFile.size(), theirs->dataOffset + wholeBytes);
  EXPECT_TRUE(std::equal(oursFile.begin() + 28, oursFile.begin() + 28 + static_cast<std::ptrdiff_t>(wholeBytes),
                         theirsFile.begin() + static_cast<std::ptrdiff_t>(theirs->dataOffset)))
      << "our codes differ from libsndfile's";

  // Our file read back by libsndfile: the samples our decoder gives, for every sample we wrote.
  Result<StreamLayout> ours = AuCodec.parse(viewOf(oursFile, oursPath));
  ASSERT_TRUE(ours);
  Samples ourDecode = decodeAll(*ours, oursFile);
  Samples back;
  ASSERT_TRUE(referenceDecode(Reference::Soundfile, oursPath, false, back));
  ASSERT_GE(back.ints.size(), x.size());
  ASSERT_GE(ourDecode.ints.size(), x.size());
  // Both decodes run past the input: ours to a whole group, 2402 or 2408 samples, libsndfile's
  // possibly to a whole block. Only the 2401 samples written are compared.
  ourDecode.ints.resize(x.size());
  back.ints.resize(x.size());
  at = firstDifference(ourDecode, back);
  EXPECT_EQ(at, -1) << describeAt(ourDecode, back, at);
  // Silence is the test: ffprobe at the warning level, and sox reading the file through to its
  // null output, must have nothing to say about our header or data length.
  EXPECT_EQ(stderrOf("ffprobe -v warning " + shellQuoted(oursPath)), "");
  EXPECT_EQ(stderrOf("sox " + shellQuoted(oursPath) + " -n"), "");
}

INSTANTIATE_TEST_SUITE_P(Rates, AuCodecG72x,
                         ::testing::Values(G72xCase{Encoding::G721, "G721_32", 23},
                                           G72xCase{Encoding::G723_24, "G723_24", 25},
                                           G72xCase{Encoding::G723_40, "G723_40", 26}),
                         [](const auto& row) { return std::string(row.param.subtype); });

// --- every variant the peers write -------------------------------------------------------------

enum class Writer { Sox, Ffmpeg, Soundfile, SndfileConvert };

struct PeerVariant {
  // Serves as the test's name and as the name of the file made in the suite's shared directory, so
  // two rows must not have the same one.
  const char* name;
  Writer writer;
  const char* args;  // sox's output options, ffmpeg's codec, or soundfile's subtype
  Encoding encoding;
  // Selects the 8000 Hz mono source, needed for the G.72x subtypes, which are coded in one
  // channel.
  bool mono = false;
  bool little = false;  // soundfile: endian='LITTLE', a 'dns.' file
};

void PrintTo(const PeerVariant& v, std::ostream* out) {
  *out << v.name;
}

// Takes the parameter through WithParamInterface because Sources already is a Test; TestWithParam
// would bring in a second Test base.
class PeerWrites : public Sources, public ::testing::WithParamInterface<PeerVariant> {};

TEST_P(PeerWrites, DecodedAsTheWriterDecodesIt) {
  const PeerVariant& v = GetParam();
  const std::string path = file(std::string(v.name) + ".au");
  const std::string source = file(v.mono ? "mono.wav" : "stereo.wav");
  std::string command;
  switch (v.writer) {
    case Writer::Sox:
      // The arguments go in unquoted so that the shell splits them into several options; they are
      // fixed words from the table. The paths are quoted.
      command = "sox " + shellQuoted(source) + " " + v.args + " " + shellQuoted(path);
      break;
    case Writer::Ffmpeg:
      command = "ffmpeg -v error -y -i " + shellQuoted(source) + " -c:a " + v.args + " " +
                shellQuoted(path);
      break;
    case Writer::SndfileConvert:
      command = std::string("sndfile-convert ") + v.args + " " + shellQuoted(source) + " " +
                shellQuoted(path);
      break;
    case Writer::Soundfile:
      // The script sits in single quotes for the shell, so the string inside it needs double ones.
      // The format is named outright, and the byte order comes as the last argument, where
      // 'LITTLE' makes the 'dns.' variant.
      command = std::string(Python) +
                " -c 'import sys, soundfile as sf; d, r = sf.read(sys.argv[1]); sf.write(sys.argv[2], "
                "d, r, subtype=sys.argv[3], format=\"AU\", endian=sys.argv[4])' " +
                shellQuoted(source) + " " + shellQuoted(path) + " " + v.args + " " +
                (v.little ? "LITTLE" : "BIG");
      break;
  }
  ASSERT_TRUE(peers::runQuiet(command)) << command;
  const Bytes bytes = readWholeFile(path);
  Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, path));
  ASSERT_TRUE(layout) << layout.failure().message;
  EXPECT_EQ(layout->samples.encoding, v.encoding);
  EXPECT_EQ(layout->samples.channels, v.mono ? 1 : 2);
  EXPECT_EQ(layout->sampleRate, v.mono ? 8000u : 44100u);
  EXPECT_EQ(layout->samples.order, v.little ? ByteOrder::Little : ByteOrder::Big);
  // The peers write to real files and can complete their headers, so a warning here would mean
  // that the parser misjudges a sound file.
  EXPECT_TRUE(layout->warnings.empty()) << layout->warnings[0];
  const Samples ours = decodeAll(*layout, bytes);
  EXPECT_EQ(ours.count(), layout->frames * layout->samples.channels);

  // Each writer's own decode; sox reads floats through 32-bit integers, so python-soundfile
  // decodes its float files, and G.72x as libsndfile decodes it.
  const bool real = isFloat(v.encoding);
  // sndfile-convert has no decode of its own to offer here and shares libsndfile with
  // python-soundfile, so that one stands in for both.
  Reference reference = v.writer == Writer::Sox      ? Reference::Sox
                        : v.writer == Writer::Ffmpeg ? Reference::Ffmpeg
                                                     : Reference::Soundfile;
  Samples theirs;
  // For sox's float files the reference changes halfway: first sox's decode within one step of its
  // integers, then python-soundfile's for the exact comparison that follows.
  if (real && reference == Reference::Sox) {
    ASSERT_TRUE(referenceDecode(Reference::Sox, path, true, theirs));
    EXPECT_LE(largestDifference(ours, theirs), SoxFloatStep);
    reference = Reference::Soundfile;
  }
  ASSERT_TRUE(referenceDecode(reference, path, real, theirs));
  const std::ptrdiff_t at = firstDifference(ours, theirs);
  EXPECT_EQ(at, -1) << describeAt(ours, theirs, at);
  // And python-soundfile agrees on every file.
  if (reference != Reference::Soundfile) {
    Samples second;
    ASSERT_TRUE(referenceDecode(Reference::Soundfile, path, real, second));
    const std::ptrdiff_t again = firstDifference(ours, second);
    EXPECT_EQ(again, -1) << "soundfile: " << describeAt(ours, second, again);
  }
}

// Each row ties a writer's option to the encoding the header has to be read as. The G.72x rows are
// all mono, and the little-endian ones come from the two libsndfile writers.
INSTANTIATE_TEST_SUITE_P(
    Variants, PeerWrites,
    ::testing::Values(
        PeerVariant{"SoxPcm8", Writer::Sox, "-e signed -b 8", Encoding::Pcm8},
        PeerVariant{"SoxPcm16", Writer::Sox, "-e signed -b 16", Encoding::Pcm16},
        PeerVariant{"SoxPcm24", Writer::Sox, "-e signed -b 24", Encoding::Pcm24},
        PeerVariant{"SoxPcm32", Writer::Sox, "-e signed -b 32", Encoding::Pcm32},
        PeerVariant{"SoxFloat32", Writer::Sox, "-e floating-point -b 32", Encoding::Float32},
        PeerVariant{"SoxFloat64", Writer::Sox, "-e floating-point -b 64", Encoding::Float64},
        PeerVariant{"SoxALaw", Writer::Sox, "-e a-law", Encoding::ALaw},
        PeerVariant{"SoxMuLaw", Writer::Sox, "-e u-law", Encoding::MuLaw},
        PeerVariant{"FfmpegPcm8", Writer::Ffmpeg, "pcm_s8", Encoding::Pcm8},
        PeerVariant{"FfmpegPcm16", Writer::Ffmpeg, "pcm_s16be", Encoding::Pcm16},
        PeerVariant{"FfmpegPcm24", Writer::Ffmpeg, "pcm_s24be", Encoding::Pcm24},
        PeerVariant{"FfmpegPcm32", Writer::Ffmpeg, "pcm_s32be", Encoding::Pcm32},
        PeerVariant{"FfmpegFloat32", Writer::Ffmpeg, "pcm_f32be", Encoding::Float32},
        PeerVariant{"FfmpegFloat64", Writer::Ffmpeg, "pcm_f64be", Encoding::Float64},
        PeerVariant{"FfmpegALaw", Writer::Ffmpeg, "pcm_alaw", Encoding::ALaw},
        PeerVariant{"FfmpegMuLaw", Writer::Ffmpeg, "pcm_mulaw", Encoding::MuLaw},
        PeerVariant{"SoundfilePcm8", Writer::Soundfile, "PCM_S8", Encoding::Pcm8},
        PeerVariant{"SoundfilePcm16", Writer::Soundfile, "PCM_16", Encoding::Pcm16},
        PeerVariant{"SoundfilePcm24", Writer::Soundfile, "PCM_24", Encoding::Pcm24},
        PeerVariant{"SoundfilePcm32", Writer::Soundfile, "PCM_32", Encoding::Pcm32},
        PeerVariant{"SoundfileFloat32", Writer::Soundfile, "FLOAT", Encoding::Float32},
        PeerVariant{"SoundfileFloat64", Writer::Soundfile, "DOUBLE", Encoding::Float64},
        PeerVariant{"SoundfileALaw", Writer::Soundfile, "ALAW", Encoding::ALaw},
        PeerVariant{"SoundfileMuLaw", Writer::Soundfile, "ULAW", Encoding::MuLaw},
        PeerVariant{"SoundfileG721", Writer::Soundfile, "G721_32", Encoding::G721, true},
        PeerVariant{"SoundfileG723Of3Bits", Writer::Soundfile, "G723_24", Encoding::G723_24, true},
        PeerVariant{"SoundfileG723Of5Bits", Writer::Soundfile, "G723_40", Encoding::G723_40, true},
        PeerVariant{"LittlePcm16", Writer::Soundfile, "PCM_16", Encoding::Pcm16, false, true},
        PeerVariant{"LittlePcm24", Writer::Soundfile, "PCM_24", Encoding::Pcm24, false, true},
        PeerVariant{"LittlePcm32", Writer::Soundfile, "PCM_32", Encoding::Pcm32, false, true},
        PeerVariant{"LittleFloat32", Writer::Soundfile, "FLOAT", Encoding::Float32, false, true},
        PeerVariant{"LittleFloat64", Writer::Soundfile, "DOUBLE", Encoding::Float64, false, true},
        PeerVariant{"LittleMuLaw", Writer::Soundfile, "ULAW", Encoding::MuLaw, false, true},
        PeerVariant{"LittleG721", Writer::Soundfile, "G721_32", Encoding::G721, true, true},
        PeerVariant{"SndfileConvertPcm24", Writer::SndfileConvert, "-pcm24", Encoding::Pcm24},
        PeerVariant{"SndfileConvertFloat32", Writer::SndfileConvert, "-float32", Encoding::Float32},
        PeerVariant{"SndfileConvertFloat64", Writer::SndfileConvert, "-float64", Encoding::Float64},
        PeerVariant{"SndfileConvertALaw", Writer::SndfileConvert, "-alaw", Encoding::ALaw},
        PeerVariant{"SndfileConvertLittlePcm32", Writer::SndfileConvert, "-endian=little -pcm32",
                    Encoding::Pcm32, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

// --- every variant the codec writes ------------------------------------------------------------

struct WriteVariant {
  Encoding encoding;
  std::uint16_t channels;
};

void PrintTo(const WriteVariant& v, std::ostream* out) {
  *out << encodingName(v.encoding) << "x" << v.channels;
}

// Shares the fixture for its directory and its check of the tools; the samples are made by
// exactInput or loudSignal and not taken from the source files.
class OurWrites : public Sources, public ::testing::WithParamInterface<WriteVariant> {};

// Samples the encoding holds exactly: linear values of its width, G.711 codes' values, floats.
Bytes exactInput(Encoding encoding, std::size_t samples) {
  // The seed depends on the encoding, so each one gets its own sequence and the same one at each
  // run.
  std::mt19937 random(static_cast<unsigned>(encoding) + 1);
  Bytes input;
  // Appends the value's bytes in the machine's order, the form the encoders take as input and
  // valuesOf later reads back.
  auto put = [&input](const auto& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    input.insert(input.end(), p, p + sizeof v);
  };
  for (std::size_t i = 0; i < samples; ++i) {
    const auto r = static_cast<std::uint32_t>(random());
    switch (encoding) {
      // Maps the 32 random bits onto -1 to 1. The rounding to float takes place here, before
      // encoding, so what goes in is exactly what the file can hold.
      case Encoding::Float32: put(static_cast<float>(std::ldexp(static_cast<double>(r), -32) * 2 - 1)); break;
      // The small extra, up to 6 * 2^-40, sets bits below what a 32-bit integer or a float near
      // full scale can carry. A path that narrowed the samples on the way would lose them, while a
      // double holds the sum exactly.
      case Encoding::Float64: put(std::ldexp(static_cast<double>(r), -31) - 1 + std::ldexp(static_cast<double>(i % 7), -40)); break;
      // Picking a random code and encoding its decoded value makes the companding lossless for the
      // test: the nearest code gives the same value again. The values are compared, not the codes,
      // as mu-law has two codes for zero.
      case Encoding::MuLaw: put(std::int32_t{g711::MuLawToLinear[r & 0xFF]} * 65536); break;
      case Encoding::ALaw: put(std::int32_t{g711::ALawToLinear[r & 0xFF]} * 65536); break;
      default: {
        const unsigned bits = precisionBits(encoding);
        // Clears the bits under the encoding's width: 24 bits give 0xFFFFFF00 and 8 bits
        // 0xFF000000. Bits left there would be lost in the file and the exact comparison would
        // fail.
        const std::uint32_t mask = bits >= 32 ? ~0u : ~((1u << (32 - bits)) - 1);
        std::uint32_t v = r & mask;
        // The first two samples are the extremes, which random values would hardly hit: for 16
        // bits 0x80000000 and 0x7FFF0000.
        if (i == 0) v = 0x80000000u & mask;
        if (i == 1) v = 0x7FFFFFFFu & mask;
        put(static_cast<std::int32_t>(v));
      }
    }
  }
  return input;
}

TEST_P(OurWrites, ReadBackByEveryPeer) {
  const WriteVariant& v = GetParam();
  const std::size_t frames = 1501;
  // G.72x loses detail, so the input can't be expected back. For it our own decode becomes the
  // expected result, and the comparison with libsndfile decides whether that is right.
  const bool g72x = (encodingBit(v.encoding) & EncodingsG72x) != 0;
  const Bytes input = g72x ? int32Input(loudSignal(frames, 9)) : exactInput(v.encoding, frames * v.channels);
  const std::string path = file(std::string("ours-") + encodingName(v.encoding) + ".au");
  const Bytes bytes = writeAu(v.encoding, v.channels, 22050, input, frames);
  ASSERT_TRUE(writeWholeFile(path, bytes));
  ASSERT_EQ(bytes.size() >= 28, true);

  Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, path));
  ASSERT_TRUE(layout) << layout.failure().message;
  EXPECT_TRUE(layout->warnings.empty());
  Samples ours = decodeAll(*layout, bytes);
  // The copy brings the sample type along; for lossless encodings its values are then replaced by
  // the input.
  Samples expected = ours;
  if (!g72x) {
    // What went in comes back.
    if (ours.type == SampleType::Int32) {
      expected.ints = valuesOf<std::int32_t>(input);
    } else if (ours.type == SampleType::Float32) {
      // Widened to double as decodeAll does it, so that both sides hold the same kind of value.
      const std::vector<float> f = valuesOf<float>(input);
      expected.reals.assign(f.begin(), f.end());
    } else {
      expected.reals = valuesOf<double>(input);
    }
    const std::ptrdiff_t at = firstDifference(ours, expected);
    // Stops the test here, because comparing peers with an expectation our own reader already
    // misses would only bury the cause.
    ASSERT_EQ(at, -1) << "own read-back: " << describeAt(ours, expected, at);
  }
  // Cuts off the samples that fill up the last G.72x group: 1501 samples decode to 1502 at 4 bits
  // and 1504 at 3 or 5. For the other encodings, and for the vector not in use, it changes
  // nothing.
  expected.ints.resize(std::min(expected.ints.size(), frames * v.channels));
  expected.reals.resize(std::min(expected.reals.size(), frames * v.channels));

  const bool real = isFloat(v.encoding);
  Samples theirs;
  ASSERT_TRUE(referenceDecode(Reference::Soundfile, path, real, theirs));
  if (real) {
    expected.type = SampleType::Float64;
  }
  if (g72x) {
    // libsndfile may return more than was written, as it reads G.72x in blocks, but never fewer;
    // the surplus is dropped before comparing.
    ASSERT_GE(theirs.ints.size(), frames);
    theirs.ints.resize(frames);
  }
  std::ptrdiff_t at = firstDifference(expected, theirs);
  EXPECT_EQ(at, -1) << "soundfile: " << describeAt(expected, theirs, at);
  // G.72x samples are compared with libsndfile alone. ffprobe and sox still have to open those
  // files without a word, which is checked below for each encoding.
  if (!g72x) {
    ASSERT_TRUE(referenceDecode(Reference::Ffmpeg, path, real, theirs));
    at = firstDifference(expected, theirs);
    EXPECT_EQ(at, -1) << "ffmpeg: " << describeAt(expected, theirs, at);
  }
  EXPECT_EQ(stderrOf("ffprobe -v warning " + shellQuoted(path)), "");
  EXPECT_EQ(stderrOf("sox " + shellQuoted(path) + " -n"), "");
  if (real) {
    // Floats are held to sox's own precision, one step of its 32-bit integers, and integers to
    // equality.
    ASSERT_TRUE(referenceDecode(Reference::Sox, path, true, theirs));
    EXPECT_LE(largestDifference(expected, theirs), SoxFloatStep) << "sox";
  } else if (!g72x) {
    ASSERT_TRUE(referenceDecode(Reference::Sox, path, false, theirs));
    at = firstDifference(expected, theirs);
    EXPECT_EQ(at, -1) << "sox: " << describeAt(expected, theirs, at);
  }
}

// Stereo where the encoding permits, so that swapped or shifted channels show up; G.72x in mono,
// as layoutFor refuses more.
INSTANTIATE_TEST_SUITE_P(
    Encodings, OurWrites,
    ::testing::Values(WriteVariant{Encoding::Pcm8, 2}, WriteVariant{Encoding::Pcm16, 2},
                      WriteVariant{Encoding::Pcm24, 2}, WriteVariant{Encoding::Pcm32, 2},
                      WriteVariant{Encoding::Float32, 2}, WriteVariant{Encoding::Float64, 2},
                      WriteVariant{Encoding::MuLaw, 2}, WriteVariant{Encoding::ALaw, 2},
                      WriteVariant{Encoding::G721, 1}, WriteVariant{Encoding::G723_24, 1},
                      WriteVariant{Encoding::G723_40, 1}),
    [](const auto& row) {
      return std::string(encodingName(row.param.encoding)) + "x" +
             std::to_string(row.param.channels);
    });

TEST(AuCodecWrite, HeaderFieldsAndRefusals) {
  Result<SampleLayout> samples = AuCodec.layoutFor(Encoding::Pcm24, 3, false);
  ASSERT_TRUE(samples);
  WriteLayout write;
  write.samples = *samples;
  write.sampleRate = 96000;
  // 100 frames of three 24-bit channels, 9 bytes each. The header takes this number as given,
  // without any samples.
  write.dataBytes = 900;
  Result<std::vector<std::uint8_t>> header = AuCodec.header(write);
  ASSERT_TRUE(header);
  // The whole header byte for byte: data offset 28, size 900, encoding 4 for 24-bit linear, rate,
  // channels, and four zero bytes of annotation that bring it from 24 to 28.
  const Bytes expected = ChunkBuilder{}.id(".snd").be32(28).be32(900).be32(4).be32(96000).be32(3).be32(0).bytes();
  EXPECT_EQ(chunktest::hex(*header), chunktest::hex(expected));
  write.lengthUnknown = true;
  header = AuCodec.header(write);
  ASSERT_TRUE(header);
  // Bytes 8 to 11 are the size word. The unknown length overrides dataBytes, which still says 900.
  EXPECT_EQ(loadBE32(header->data() + 8), 0xFFFFFFFFu);
  EXPECT_TRUE(AuCodec.trailer(write).empty());

  // The rest of the layout was accepted a moment ago, so the refusal can come only from the rate.
  write.sampleRate = 0;
  EXPECT_FALSE(AuCodec.header(write));
  // An encoding AU isn't written with and a count of no channels are both turned down when the
  // layout is chosen, before a header could be made.
  EXPECT_FALSE(AuCodec.layoutFor(Encoding::Ima4, 1, false));
  EXPECT_FALSE(AuCodec.layoutFor(Encoding::Pcm16, 0, false));
  Result<SampleLayout> little = AuCodec.layoutFor(Encoding::Pcm16, 1, true);
  ASSERT_FALSE(little);
  EXPECT_EQ(little.failure().message,
            "little-endian AU ('dns.') is not written (AU is written big-endian, '.snd', as every "
            "reader takes it)");
}

TEST_F(Sources, LengthUnknownReadsToTheEnd) {
  // 200 samples for two channels, thus 100 frames or 400 bytes of 16-bit data.
  const Bytes input = exactInput(Encoding::Pcm16, 200);
  const Bytes bytes = writeAu(Encoding::Pcm16, 2, 8000, input, 100, true);
  const std::string path = file("pipe.au");
  ASSERT_TRUE(writeWholeFile(path, bytes));
  Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, path));
  ASSERT_TRUE(layout);
  // The header gives no length, so the count comes from the file's end: 400 bytes of 4-byte
  // frames. declaredBytes still reports that the header itself left it open.
  EXPECT_EQ(layout->frames, 100u);
  EXPECT_EQ(layout->declaredBytes, Unknown);
  Samples theirs;
  ASSERT_TRUE(referenceDecode(Reference::Soundfile, path, false, theirs));
  // The input can be compared as it stands, since exactInput leaves the bits under the 16-bit
  // width at zero and soundfile scales its int32 the same way.
  EXPECT_EQ(theirs.ints, valuesOf<std::int32_t>(input));
  // ffprobe says of every AU file of unknown size (sox's too) that it estimates the duration;
  // nothing else.
  const std::string said = stderrOf("ffprobe -v warning " + shellQuoted(path));
  EXPECT_TRUE(said.empty() || said.find("Estimating duration from bitrate") != std::string::npos)
      << said;
  // At most one line, so the permitted message can't hide a second one beside it.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), said.empty() ? 0 : 1) << said;
  EXPECT_EQ(stderrOf("sox " + shellQuoted(path) + " -n"), "");
}

// --- the Toisto AU suite -----------------------------------------------------------------------

fs::path toistoRoot() {
  // The macro has to come from the build as a string literal with the shared directory's path. A
  // missing suite isn't an error: the tests below skip.
  return fs::path(AUDIOPROCS_SHARED_DIR) / "peer-suites" / "toisto-au" / "tests";
}

using Json = nlohmann::json;

// Which of the suite's files python-soundfile opens, in one run over all of them.
std::map<std::string, bool> soundfileOpens(const std::vector<fs::path>& files) {
  std::string list;
  for (const fs::path& f : files) {
    list += ' ';
    list += shellQuoted(f.string());
  }
  Bytes out;
  // One interpreter for all the files, since starting Python and importing soundfile for each
  // would be slow. Each file prints a line of 1 or 0, a space and its path; sf.read decodes the
  // whole file, so a file that opens but fails midway counts as unread.
  runCapture(std::string(Python) +
                 " -c 'import sys, soundfile as sf\nfor p in sys.argv[1:]:\n  try:\n    sf.read(p); "
                 "print(\"1\", p)\n  except Exception:\n    print(\"0\", p)'" +
                 list,
             out);
  std::map<std::string, bool> opens;
  std::istringstream lines(std::string(out.begin(), out.end()));
  std::string line;
  // The path starts at the third character of the line. The keys are the same strings that were
  // passed in, so the caller looks a file up by path.string().
  while (std::getline(lines, line))
    if (line.size() > 2) opens[line.substr(2)] = line[0] == '1';
  return opens;
}

// One channel's expected values against ours at a frame offset; the suite writes integers at
// their sample size and floats as they are, "nan" and "inf" as text.
bool sameValues(const Json& expected, const Samples& ours, std::size_t channels, std::size_t channel,
                std::size_t firstFrame, unsigned sampleSize, double tolerance, std::string& why) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The place in the interleaved samples: frame 10 of channel 1 in stereo is 10 * 2 + 1 = 21.
    const std::size_t at = (firstFrame + i) * channels + channel;
    if (at >= ours.count()) {
      why = "ours ends at " + std::to_string(ours.count());
      return false;
    }
    const Json& e = expected[i];
    if (ours.type == SampleType::Int32) {
      // Brings our value down from the top of 32 bits to the suite's scale: for 16-bit samples
      // 0x7FFF0000 divided by 2^16 is 32767. As a double the division is exact, so bits left below
      // the width would show as a fraction.
      const double value = std::ldexp(ours.ints[at], -static_cast<int>(32 - sampleSize));
      if (!e.is_number() || std::fabs(value - e.get<double>()) > tolerance) {
        why = "frame " + std::to_string(firstFrame + i) + ": ours " + std::to_string(value) +
              ", suite " + e.dump();
        return false;
      }
      continue;
    }
    const double value = ours.reals[at];
    // JSON has no numbers for NaN and the infinities. They are matched by kind, without the
    // tolerance, because a difference with them is NaN or infinite; other text counts as a
    // mismatch.
    if (e.is_string()) {
      const std::string s = e.get<std::string>();
      const bool ok = s == "nan" ? std::isnan(value)
                      : s == "inf" ? value == INFINITY
                      : s == "-inf" ? value == -INFINITY
                                    : false;
      if (!ok) {
        why = "frame " + std::to_string(firstFrame + i) + ": ours " + std::to_string(value) +
              ", suite " + s;
        return false;
      }
      continue;
    }
    if (std::fabs(value - e.get<double>()) > tolerance) {
      why = "frame " + std::to_string(firstFrame + i) + ": ours " + std::to_string(value) +
            ", suite " + e.dump();
      return false;
    }
  }
  return true;
}

// Files whose JSON gives libsndfile's length where the file holds fewer samples: libsndfile
// reads G.72x in blocks of 120 codes and fills a last short block with samples left from the
// block before. The codes the data holds are read (as sox counts them), each equal to
// libsndfile's; the row is checked to hold, so one that no longer applies shows up.
const std::map<std::string, const char*> PaddedByLibsndfile = {
    {"exported/audioconvert-g721.au", "2206 bytes: 4412 codes, not 37 blocks of 120"},
    {"exported/audioconvert-g723.3.au", "1656 bytes: 4416 codes, not 37 blocks of 120"},
};

std::uint64_t soxLength(const std::string& path) {
  Bytes out;
  // Unknown on failure can't pass for a real length in the comparison with the layout's frames.
  // The option prints the samples per channel, and strtoull stops at the line end.
  if (!runCapture("sox --i -s " + shellQuoted(path), out)) return Unknown;
  return std::strtoull(std::string(out.begin(), out.end()).c_str(), nullptr, 10);
}

TEST(AuCodecToisto, EveryFileAPeerReadsWeReadAlike) {
  const fs::path root = toistoRoot();
  std::error_code error;
  // The suite may not be present on a machine; the error_code form reports that as false and
  // doesn't throw.
  if (!fs::is_directory(root, error)) GTEST_SKIP() << "no Toisto AU suite at " << root;
  if (!havePeers()) GTEST_SKIP() << "sox or " << Python << " missing";
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root, error))
    if (entry.is_regular_file() && entry.path().extension() == ".au") files.push_back(entry.path());
  // A directory is walked in no fixed order; sorting gives the same sequence of failures at each
  // run.
  std::sort(files.begin(), files.end());
  const std::map<std::string, bool> soundfile = soundfileOpens(files);

  // Each file ends in one of three groups: invalid, read by neither peer, or peerRead. equal and
  // padded count the successes within the last, and the sum of the two has to reach it at the end.
  int peerRead = 0;
  int equal = 0;
  int padded = 0;
  int invalid = 0;
  int unreadByPeers = 0;
  for (const fs::path& path : files) {
    const Bytes bytes = readWholeFile(path.string());
    const std::string relative = fs::relative(path, root).generic_string();
    SCOPED_TRACE(relative);
    Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, path.string()));
    if (relative.starts_with("invalid/")) {
      // Read or refused, never a crash: everything a read gives is decoded.
      ++invalid;
      // Decoded in small odd pieces to drive the decoder over whatever the damaged header led to.
      // The samples aren't compared, but a failure reported by the decoder is still recorded.
      if (layout) decodeAll(*layout, bytes, 13);
      continue;
    }
    // Output to -n makes sox read the file to its end and write nothing, so its success covers the
    // samples as well as the header.
    const bool soxReads = peers::runQuiet("sox " + shellQuoted(path.string()) + " -n");
    const auto sf = soundfile.find(path.string());
    const bool sfReads = sf != soundfile.end() && sf->second;
    // One peer is enough to oblige us to read the file. Where neither does, reading or refusing
    // are both accepted.
    if (!soxReads && !sfReads) {
      ++unreadByPeers;
      if (layout) decodeAll(*layout, bytes, 13);
      continue;
    }
    ++peerRead;
    fs::path jsonPath = path;
    jsonPath.replace_extension(".json");
    std::ifstream jsonFile(jsonPath);
    // The false turns off exceptions: bad or missing JSON gives a discarded value, which the next
    // line reports, and the ASSERT ends the whole test there.
    const Json expected = Json::parse(jsonFile, nullptr, false);
    ASSERT_FALSE(expected.is_discarded());
    if (!layout) {
      // Records the refusal and goes on, so one run lists each file that fails.
      ADD_FAILURE() << "refused: " << layout.failure().message;
      continue;
    }
    const Samples ours = decodeAll(*layout, bytes);
    bool same = layout->sampleRate == expected["sampleRate"].get<std::uint64_t>() &&
                layout->samples.channels == expected["channels"].get<unsigned>();
    const std::uint64_t suiteFrames = expected["samplesPerChannel"].get<std::uint64_t>();
    // These rows are compared with sox's length and libsndfile's samples, because the suite's end
    // samples belong to the padded length. 2206 bytes hold 4412 codes of 4 bits, while 37 blocks
    // make 4440.
    if (const auto row = PaddedByLibsndfile.find(relative); row != PaddedByLibsndfile.end()) {
      SCOPED_TRACE(row->second);
      Samples theirs;
      ASSERT_TRUE(referenceDecode(Reference::Soundfile, path.string(), false, theirs));
      // Fails once the suite's length and ours agree, which would mean that the row has no reason
      // left to be in the table.
      EXPECT_LT(layout->frames, suiteFrames);
      EXPECT_EQ(layout->frames, soxLength(path.string()));
      EXPECT_EQ(theirs.ints.size(), suiteFrames);
      theirs.ints.resize(std::min<std::size_t>(theirs.ints.size(), ours.ints.size()));
      const std::ptrdiff_t at = firstDifference(ours, theirs);
      EXPECT_EQ(at, -1) << describeAt(ours, theirs, at);
      if (same && at == -1 && layout->frames < suiteFrames) ++padded;
      continue;
    }
    same = same && layout->frames == suiteFrames;
    EXPECT_TRUE(same) << "rate " << layout->sampleRate << ", channels " << layout->samples.channels
                      << ", frames " << layout->frames;
    const std::size_t channels = layout->samples.channels;
    const unsigned sampleSize = expected["sampleSize"].get<unsigned>();
    // The suite's own tolerance comes first. Without one, integers have to match exactly and
    // floats to a millionth, as the JSON holds decimal text.
    const double tolerance = expected.contains("tolerance") ? expected["tolerance"].get<double>()
                             : ours.type == SampleType::Int32 ? 0.0
                                                              : 1e-6;
    // Stops at the first channel that fails, and doesn't start at all when the fields already
    // differ, since the sample positions would then mean little.
    for (std::size_t c = 0; c < channels && same; ++c) {
      std::string why;
      const Json& start = expected["startSamples"][c];
      const Json& end = expected["endSamples"][c];
      const std::size_t frames = ours.count() / channels;
      if (!sameValues(start, ours, channels, c, 0, sampleSize, tolerance, why) ||
          frames < end.size() ||
          !sameValues(end, ours, channels, c, frames - end.size(), sampleSize, tolerance, why)) {
        ADD_FAILURE() << "channel " << c << ": " << why;
        same = false;
      }
    }
    if (same) ++equal;
  }
  std::printf("toisto-au: %d of %d read equal (the files sox or python-soundfile reads: %d to "
              "the suite's fields and samples, %d to sox's length and libsndfile's samples where "
              "libsndfile pads the last G.72x block); %d read by neither peer; %d invalid files "
              "read or refused without a crash\n",
              equal + padded, peerRead, equal, padded, unreadByPeers, invalid);
  // Each file a peer reads must have passed by one of the two ways. The line after it keeps an
  // empty suite directory from passing.
  EXPECT_EQ(equal + padded, peerRead);
  EXPECT_GT(peerRead, 0);
}

// The suite's damaged files that libsndfile reads: each is read with the warning that names its
// damage (none where nothing is off for a reader), and libsndfile's samples; where the offset
// lies inside the header, libsndfile's samples from byte 24 on (it reads the header's own bytes
// as the first samples).
struct ToistoDamage {
  const char* file;
  const char* warning;  // a part of the one warning said; empty: none
  // How far before byte 24 libsndfile starts: an offset of 4 makes it read 20 header bytes as
  // samples, an offset of 23 just one. 0 where both start at the same byte.
  std::uint32_t headerBytesTheyRead;
};

void PrintTo(const ToistoDamage& c, std::ostream* out) {
  *out << c.file;
}

class AuCodecToistoDamaged : public ::testing::TestWithParam<ToistoDamage> {};

TEST_P(AuCodecToistoDamaged, ReadAsLibsndfileReadsIt) {
  const ToistoDamage& c = GetParam();
  const fs::path path = toistoRoot() / "invalid" / c.file;
  std::error_code error;
  // Checked per file, so a suite without this one skips its row and runs the others.
  if (!fs::is_regular_file(path, error)) GTEST_SKIP() << "no Toisto AU suite at " << toistoRoot();
  if (!havePeers()) GTEST_SKIP() << "sox or " << Python << " missing";
  const Bytes bytes = readWholeFile(path.string());
  Result<StreamLayout> layout = AuCodec.parse(viewOf(bytes, path.string()));
  ASSERT_TRUE(layout) << layout.failure().message;
  if (*c.warning) {
    // Exactly one: a second warning would mean that the same damage is reported twice or that
    // another is seen where there is none.
    ASSERT_EQ(layout->warnings.size(), 1u);
    EXPECT_NE(layout->warnings[0].find(c.warning), std::string::npos) << layout->warnings[0];
    EXPECT_TRUE(layout->damaged);
    EXPECT_FALSE(layout->moduleReadsExactly);
  } else {
    EXPECT_EQ(layout->warnings, std::vector<std::string>{});
  }
  Samples theirs;
  ASSERT_TRUE(referenceDecode(Reference::Soundfile, path.string(), false, theirs));
  const std::size_t skip = c.headerBytesTheyRead / layout->samples.channels;
  ASSERT_LE(skip, theirs.ints.size());
  // Drops the samples libsndfile made from header bytes, so that both sides begin with the one at
  // byte 24.
  theirs.ints.erase(theirs.ints.begin(), theirs.ints.begin() + static_cast<std::ptrdiff_t>(skip));
  Samples ours = decodeAll(*layout, bytes);
  // Past libsndfile's end lie the samples it did not reach from its early start.
  if (skip > 0) ours.ints.resize(std::min(ours.ints.size(), theirs.ints.size()));
  const std::ptrdiff_t at = firstDifference(ours, theirs);
  EXPECT_EQ(at, -1) << describeAt(ours, theirs, at);
}

// The rows with a size in their name expect the message about the offset, which is what the reader
// runs into first. Rows without a warning have oddities that cost a reader nothing, and their
// samples have to match in full.
INSTANTIATE_TEST_SUITE_P(
    Suite, AuCodecToistoDamaged,
    ::testing::Values(ToistoDamage{"invalid-offset-0.au", "data offset of 0 (bytes 4 to 7)", 24},
                      ToistoDamage{"invalid-offset-4.au", "data offset of 4 (bytes 4 to 7)", 20},
                      ToistoDamage{"invalid-offset-8.au", "data offset of 8 (bytes 4 to 7)", 16},
                      ToistoDamage{"invalid-offset-23.au", "data offset of 23 (bytes 4 to 7)", 1},
                      ToistoDamage{"invalid-offset-5-with-garbage.au",
                                   "data offset of 5 (bytes 4 to 7)", 19},
                      ToistoDamage{"invalid-offset-after-end.au", "lies past the end of the file", 0},
                      ToistoDamage{"invalid-file-size-24.au", "lies past the end of the file", 0},
                      ToistoDamage{"invalid-file-size-27.au", "lies past the end of the file", 0},
                      ToistoDamage{"invalid-not-enough-audio-data.au",
                                   "the file ends before the declared data", 0},
                      ToistoDamage{"invalid-offset-24.au", "", 0},
                      ToistoDamage{"invalid-offset-27.au", "", 0},
                      ToistoDamage{"invalid-desc-3-bytes.au", "", 0},
                      ToistoDamage{"invalid-extra-garbage-at-end.au", "", 0},
                      ToistoDamage{"invalid-no-data-for-channels.au", "", 0}),
    [](const auto& row) {
      // gtest takes only letters, digits and underscores in a test name, so the extension goes and
      // the hyphens are replaced: invalid-offset-0.au becomes invalid_offset_0.
      std::string name = row.param.file;
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace audioprocs::codec

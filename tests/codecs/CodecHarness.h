// Driving a codec row from a test: a file's bytes as a FileView, the data fed to a decoder from
// memory (seekable or not, in pieces of a chosen size), a file written through header, encoder and
// trailer, and the peers' own decodes and warnings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/PeerTools.h"
#include "common/TempFiles.h"
#include "formats/Codec.h"

namespace audioprocs::codectest {

using Bytes = std::vector<std::uint8_t>;
using namespace audioprocs::codec;

// The first headBytes of the file in head, the rest through readAt, as the library hands it over.
inline FileView viewOf(const Bytes& bytes, std::size_t headBytes = 64 * 1024) {
  FileView view;
  view.head = std::span<const std::uint8_t>(bytes).first(std::min(bytes.size(), headBytes));
  view.size = bytes.size();
  view.readAt = [&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
  };
  return view;
}

// The bytes [offset, offset + count) of a file; seekTo fails where the input is a pipe.
class MemoryIn final : public DataIn {
 public:
  MemoryIn(const Bytes& file, std::uint64_t offset, std::uint64_t count, bool seekable = true)
      : data_(file.data() + std::min<std::uint64_t>(offset, file.size()),
              static_cast<std::size_t>(std::min<std::uint64_t>(
                  count, file.size() - std::min<std::uint64_t>(offset, file.size())))),
        seekable_(seekable) {}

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

class MemoryOut final : public DataOut {
 public:
  Result<void> write(const std::uint8_t* data, std::size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return {};
  }
  Bytes bytes;
};

// Every sample a decoder gives, as doubles (integers keep their 32-bit values exactly).
struct Decoded {
  SampleType type = SampleType::Int32;
  std::vector<double> samples;
};

inline std::unique_ptr<Decoder> decoderFor(const Codec& codec, const SampleLayout& layout) {
  if (codec.decoder)
    if (std::unique_ptr<Decoder> own = codec.decoder(layout)) return own;
  return makeSampleDecoder(layout);
}

inline std::unique_ptr<Encoder> encoderFor(const Codec& codec, const SampleLayout& layout) {
  if (codec.encoder)
    if (std::unique_ptr<Encoder> own = codec.encoder(layout)) return own;
  return makeSampleEncoder(layout);
}

// Decodes all of the data in calls of `frames` frames.
inline Decoded decodeAll(const Codec& codec, const StreamLayout& layout, const Bytes& file,
                         bool seekable = true, std::size_t frames = 1000) {
  Decoded out;
  std::unique_ptr<Decoder> decoder = decoderFor(codec, layout.samples);
  EXPECT_TRUE(decoder) << "no decoder";
  if (!decoder) return out;
  out.type = decoder->type();
  MemoryIn in(file, layout.dataOffset, layout.dataBytes, seekable);
  const std::size_t channels = layout.samples.channels;
  std::vector<std::uint8_t> buffer(frames * channels * sampleSize(out.type));
  for (;;) {
    Result<std::size_t> got = decoder->decode(in, buffer.data(), frames);
    EXPECT_TRUE(got) << (got ? "" : got.failure().message);
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got * channels; ++i) {
      if (out.type == SampleType::Int32) {
        std::int32_t v;
        std::memcpy(&v, &buffer[i * 4], 4);
        out.samples.push_back(v);
      } else if (out.type == SampleType::Float32) {
        float v;
        std::memcpy(&v, &buffer[i * 4], 4);
        out.samples.push_back(v);
      } else {
        double v;
        std::memcpy(&v, &buffer[i * 8], 8);
        out.samples.push_back(v);
      }
    }
  }
  return out;
}

// A whole file of the codec's: header, the samples encoded, trailer, and the header again with
// the final counts (as the library writes a file it can seek in). samples are interleaved, of the
// encoder's type (int32 values, or floats/doubles held as doubles).
inline Result<Bytes> writeFile(const Codec& codec, Encoding encoding, std::uint16_t channels,
                               std::uint32_t rate, const std::vector<double>& samples,
                               bool lengthUnknown = false) {
  Result<SampleLayout> layout = codec.layoutFor(encoding, channels, true);
  if (!layout) return layout.takeFailure();
  std::unique_ptr<Encoder> encoder = encoderFor(codec, *layout);
  if (!encoder) return Failure{ErrArgument, "no encoder"};
  WriteLayout write;
  write.format = codec.format;
  write.samples = *layout;
  write.sampleRate = rate;
  write.lengthUnknown = lengthUnknown;
  Result<std::vector<std::uint8_t>> first = codec.header(write);
  if (!first) return first.takeFailure();
  MemoryOut out;
  out.bytes = *first;
  const std::size_t frames = samples.size() / channels;
  const SampleType type = encoder->type();
  std::vector<std::uint8_t> buffer(samples.size() * sampleSize(type));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (type == SampleType::Int32) {
      const auto v = static_cast<std::int32_t>(samples[i]);
      std::memcpy(&buffer[i * 4], &v, 4);
    } else if (type == SampleType::Float32) {
      const auto v = static_cast<float>(samples[i]);
      std::memcpy(&buffer[i * 4], &v, 4);
    } else {
      std::memcpy(&buffer[i * 8], &samples[i], 8);
    }
  }
  // In two calls, the second of an odd number of frames: the encoder keeps no frame boundary.
  const std::size_t split = frames / 3;
  const std::size_t frameBytes = channels * sampleSize(type);
  if (Result<void> ok = encoder->encode(buffer.data(), split, out); !ok) return ok.takeFailure();
  if (Result<void> ok = encoder->encode(buffer.data() + split * frameBytes, frames - split, out); !ok)
    return ok.takeFailure();
  if (Result<void> ok = encoder->finish(out); !ok) return ok.takeFailure();
  write.frames = frames;
  write.dataBytes = out.bytes.size() - first->size();
  const std::vector<std::uint8_t> trailer = codec.trailer(write);
  out.bytes.insert(out.bytes.end(), trailer.begin(), trailer.end());
  if (!lengthUnknown) {
    Result<std::vector<std::uint8_t>> final = codec.header(write);
    if (!final) return final.takeFailure();
    if (final->size() != first->size()) return Failure{ErrArgument, "the header changed size"};
    std::copy(final->begin(), final->end(), out.bytes.begin());
  }
  return out.bytes;
}

// A shell command's standard output, and its standard error as text.
struct Ran {
  bool ok = false;
  Bytes out;
  std::string err;
};
inline Ran run(const std::string& command, const testfiles::TempDir& dir) {
  Ran ran;
  const std::string errFile = dir.file("stderr.txt");
  FILE* pipe = popen((command + " 2>" + peers::shellQuoted(errFile)).c_str(), "r");
  if (!pipe) return ran;
  std::uint8_t chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) ran.out.insert(ran.out.end(), chunk, chunk + n);
  ran.ok = pclose(pipe) == 0;
  const Bytes err = testfiles::readWholeFile(errFile);
  ran.err.assign(err.begin(), err.end());
  return ran;
}

// What a peer decodes of a file: 32-bit integers (or doubles for float files), interleaved.
enum class PeerDecoder { Sox, Ffmpeg, Soundfile };
inline const char* peerDecoderName(PeerDecoder peer) {
  switch (peer) {
    case PeerDecoder::Sox: return "sox";
    case PeerDecoder::Ffmpeg: return "ffmpeg";
    case PeerDecoder::Soundfile: return "soundfile";
  }
  return "";
}

inline std::string peerCommand(PeerDecoder peer, const std::string& path, bool asFloat) {
  const std::string file = peers::shellQuoted(path);
  switch (peer) {
    case PeerDecoder::Sox:
      return "sox " + file + (asFloat ? " -t f64 -" : " -t s32 -");
    case PeerDecoder::Ffmpeg:
      return "ffmpeg -nostdin -v error -i " + file + (asFloat ? " -f f64le -" : " -f s32le -");
    case PeerDecoder::Soundfile:
      return std::string("/usr/bin/python3 -c \"import soundfile as sf, sys; ") +
             "d, _ = sf.read(sys.argv[1], dtype='" + (asFloat ? "float64" : "int32") +
             "', always_2d=True); sys.stdout.buffer.write(d.tobytes())\" " + file;
  }
  return "";
}

// Empty when the peer could not read the file (ok false).
inline std::vector<double> peerDecode(PeerDecoder peer, const std::string& path, bool asFloat,
                                      const testfiles::TempDir& dir, bool& ok, std::string& err) {
  const Ran ran = run(peerCommand(peer, path, asFloat), dir);
  ok = ran.ok;
  err = ran.err;
  std::vector<double> samples;
  const std::size_t size = asFloat ? 8 : 4;
  for (std::size_t i = 0; i + size <= ran.out.size(); i += size) {
    if (asFloat) {
      double v;
      std::memcpy(&v, &ran.out[i], 8);
      samples.push_back(v);
    } else {
      std::int32_t v;
      std::memcpy(&v, &ran.out[i], 4);
      samples.push_back(v);
    }
  }
  return samples;
}

// The first index where two decodes differ by more than tolerance, with both values.
inline std::string firstDifference(const std::vector<double>& ours, const std::vector<double>& theirs,
                                   double tolerance = 0) {
  if (ours.size() != theirs.size())
    return "sizes differ: ours " + std::to_string(ours.size()) + ", theirs " + std::to_string(theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (!(std::abs(ours[i] - theirs[i]) <= tolerance))
      return "sample " + std::to_string(i) + ": ours " + std::to_string(ours[i]) + ", theirs " +
             std::to_string(theirs[i]);
  return {};
}

// Lines of a tool's standard error that say something, less the notes a tool prints for every
// file of a format whoever wrote it (given as substrings).
inline std::string remarks(const std::string& err, const std::vector<std::string>& always = {}) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    bool known = false;
    for (const std::string& note : always) known = known || line.find(note) != std::string::npos;
    if (!known) kept += line + "\n";
  }
  return kept;
}

}  // namespace audioprocs::codectest

// WAV chunk walk and canonical header, little-endian throughout.
#include "app/Wav.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "audioprocs/AudioStream.h"

namespace audioprocs::app {

namespace {

constexpr std::uint16_t WaveFormatPcm = 0x0001;
constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;
constexpr std::uint32_t LengthUnknown = 0xFFFFFFFF;

// The sub-format GUID of PCM in WAVE_FORMAT_EXTENSIBLE, as stored:
// 00000001-0000-0010-8000-00aa00389b71.
constexpr std::array<std::uint8_t, 16> PcmSubFormat = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Offsets in the body of the "fmt " chunk.
constexpr std::size_t FmtTag = 0;
constexpr std::size_t FmtChannels = 2;
constexpr std::size_t FmtSamplesPerSec = 4;
constexpr std::size_t FmtBlockAlign = 12;
constexpr std::size_t FmtBitsPerSample = 14;
constexpr std::size_t FmtExtensionSize = 16;
constexpr std::size_t FmtSubFormat = 24;
constexpr std::size_t FmtBasicSize = 16;
constexpr std::size_t FmtExtensibleSize = 40;

constexpr std::uint32_t loadLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
constexpr std::uint32_t tagOf(const char (&text)[5]) { return fourCCOf(text); }

constexpr std::uint16_t loadLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr void storeLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
constexpr void storeLE32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A 16-bit value takes six characters and the terminator, so eight bytes hold it: 85 gives 0x0055.
std::string hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Checks the "fmt " body and fills format; an empty result means it is usable.
std::string decodeFmt(const std::uint8_t* body, std::size_t size, WavLayout& format) {
  // The basic fields are read without a size check, so body must hold at least 16 bytes;
  // readWavHeader refuses shorter chunks before it calls.
  std::uint16_t tag = loadLE16(body + FmtTag);
  if (tag == WaveFormatExtensible) {
    // The sub-format ends at byte 24 + 16 = 40, hence the minimum size; the extension must declare
    // the 22 bytes that follow its own size field, 18 + 22 = 40.
    if (size < FmtExtensibleSize || loadLE16(body + FmtExtensionSize) < 22)
      return "the WAV file's extensible format chunk is too short";
    if (std::memcmp(body + FmtSubFormat, PcmSubFormat.data(), PcmSubFormat.size()) != 0)
      return "unsupported WAV encoding: extensible format with a sub-format other than PCM";
  } else if (tag != WaveFormatPcm) {
    return "unsupported WAV encoding: format tag " + hex16(tag) + " (only PCM is read)";
  }
  // The fields are stored before they are checked, so format is not to be used after an error.
  format.channels = loadLE16(body + FmtChannels);
  format.sampleRate = loadLE32(body + FmtSamplesPerSec);
  format.bitsPerSample = loadLE16(body + FmtBitsPerSample);
  std::uint16_t blockAlign = loadLE16(body + FmtBlockAlign);
  if (format.bitsPerSample != 8 && format.bitsPerSample != 16)
    return "unsupported WAV sample size: " + std::to_string(format.bitsPerSample) +
           " bits (only 8-bit and 16-bit PCM)";
  if (format.channels == 0) return "the WAV file declares no channels";
  if (format.sampleRate == 0) return "the WAV file declares a sample rate of 0";
  // The sample size is 8 or 16 by now, so bytesPerFrame() divides exactly: two channels of 16 bits
  // need a block align of 4.
  if (blockAlign != format.bytesPerFrame())
    return "the WAV block align of " + std::to_string(blockAlign) + " does not match " +
           std::to_string(format.channels) + " channels of " +
           std::to_string(format.bitsPerSample) + " bits";
  return {};
}

}  // namespace

bool looksLikeWav(const std::uint8_t* bytes, std::size_t size) {
  // The size test comes first, since the tags are read up to byte 12; the RIFF size between them
  // is ignored.
  return size >= 12 && loadLE32(bytes) == tagOf("RIFF") && loadLE32(bytes + 8) == tagOf("WAVE");
}

Result<WavLayout> readWavHeader(ByteSource& source) {
  // Refusals of the content carry ErrUnsupported; a failed read passes on its own failure, and
  // only a missing RIFF/WAVE start is ErrUnrecognised.
  auto refuse = [](std::string why) { return Failure{ErrUnsupported, std::move(why)}; };
  std::array<std::uint8_t, 12> riff;
  Result<std::size_t> got = source.read(riff.data(), riff.size());
  if (!got) return got.takeFailure();
  // A short read leaves *got below 12 and is refused here too, so an empty input counts as no WAV
  // file.
  if (!looksLikeWav(riff.data(), *got))
    return Failure{ErrUnrecognised, "not a WAV file (no RIFF/WAVE header)"};

  // Each step consumes a chunk header of 8 bytes and then the chunk, so the walk ends at the end
  // of the input at the latest.
  WavLayout layout;
  bool haveFormat = false;
  for (;;) {
    std::array<std::uint8_t, 8> chunk;
    got = source.read(chunk.data(), chunk.size());
    if (!got) return got.takeFailure();
    // Fewer than 8 bytes left, or none, is taken as the end of the chunks, and haveFormat tells
    // which needed chunk was missing.
    if (*got < chunk.size())
      return refuse(haveFormat ? "the WAV file has no data chunk" : "the WAV file has no fmt chunk");
    const std::uint32_t id = loadLE32(chunk.data());
    const std::uint32_t size = loadLE32(chunk.data() + 4);
    if (id == tagOf("data")) {
      // The walk stops at the data chunk and does not go back, so the format must be known by now.
      if (!haveFormat) return refuse("the WAV file's data chunk comes before its fmt chunk");
      layout.dataLength = size;
      layout.lengthUnknown = size == LengthUnknown;
      return layout;
    }
    // Widened before adding: a size of 0xFFFFFFFF plus its pad byte would wrap to 0 in 32 bits.
    std::uint64_t skip = std::uint64_t{size} + (size & 1u);  // chunks are padded to even sizes
    if (id == tagOf("fmt ")) {
      if (haveFormat) return refuse("the WAV file has two fmt chunks");
      std::array<std::uint8_t, FmtExtensibleSize> body{};
      if (size < FmtBasicSize) return refuse("the WAV file's fmt chunk is too short");
      // At most 40 bytes are decoded, and a shorter chunk leaves the rest of body zero: of 18
      // bytes all are taken, of 50 the first 40.
      const std::size_t take = size < body.size() ? size : body.size();
      got = source.read(body.data(), take);
      if (!got) return got.takeFailure();
      if (*got != take) return refuse("the WAV file ends inside its fmt chunk");
      std::string error = decodeFmt(body.data(), take, layout);
      if (!error.empty()) return refuse(std::move(error));
      haveFormat = true;
      // What is left of the chunk with its pad byte: a size of 50 leaves 10, one of 17 leaves 1.
      // take never exceeds size, so this cannot go below zero.
      skip -= take;
    }
    if (!source.skip(skip)) return refuse("the WAV file ends inside a chunk");
  }
}

std::array<std::uint8_t, WavHeaderSize> makeWavHeader(std::uint16_t channels,
                                                      std::uint32_t sampleRate,
                                                      std::uint16_t bitsPerSample,
                                                      std::uint32_t dataLength) {
  std::array<std::uint8_t, WavHeaderSize> h{};
  // The RIFF size leaves out the file's first 8 bytes, so it counts 36 header bytes, the data and
  // its pad byte: 5 data bytes give 36 + 5 + 1 = 42. The 64-bit sum lets the store below cap it at
  // 0xFFFFFFFF instead of wrapping.
  std::uint64_t riffSize = 36 + std::uint64_t{dataLength} + (dataLength & 1u);
  std::uint32_t bytesPerFrame = std::uint32_t{channels} * (bitsPerSample / 8u);
  std::memcpy(h.data(), "RIFF", 4);
  storeLE32(h.data() + 4,
            riffSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riffSize));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  storeLE32(h.data() + 16, FmtBasicSize);
  storeLE16(h.data() + 20, WaveFormatPcm);
  storeLE16(h.data() + 22, channels);
  storeLE32(h.data() + 24, sampleRate);
  storeLE32(h.data() + 28, sampleRate * bytesPerFrame);
  storeLE16(h.data() + 32, static_cast<std::uint16_t>(bytesPerFrame));
  storeLE16(h.data() + 34, bitsPerSample);
  std::memcpy(h.data() + 36, "data", 4);
  // The unpadded length, unlike the RIFF size: whoever writes an odd number of data bytes adds the
  // pad byte after them.
  storeLE32(h.data() + 40, dataLength);
  return h;
}

}  // namespace audioprocs::app

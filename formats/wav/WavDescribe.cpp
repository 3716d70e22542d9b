// What is said of RIFF WAVE files: why one is not read (its format tag or sub-format), who reads
// RF64, and what is off in one that is read (the fmt rate, the data size against the file).
#include <string>

#include "formats/Codecs.h"
#include "formats/Describe.h"
#include "formats/wav/WavFormat.h"
#include "formats/wav/WavLayout.h"

namespace audioprocs::describe {
namespace {

// Explains RIFF WAVE files to the user by reading their header chunks through a View. WavDescriber
// at the end is the way in: its claims test accepts RIFF/WAVE and RF64 files, and its other
// callbacks rely on that test. Each callback checks the file ID again, because RF64 gets a fixed
// refusal and no rate or size findings. For plain WAVE the chunks are walked from byte 12, after
// the RIFF prefix, and the fmt or data chunk is looked up by ID.
constexpr std::uint64_t FirstChunk = wav::RiffPrefixSize;
constexpr std::uint64_t FmtTag = wav::FmtTag;
constexpr std::uint64_t FmtSampleRate = wav::FmtSamplesPerSec;
constexpr std::uint64_t FmtBitsPerSample = wav::FmtBitsPerSample;
constexpr std::uint64_t FmtSubFormat = wav::FmtSubFormat;
constexpr std::uint64_t FmtExtensibleSize = wav::FmtExtensibleSize;
constexpr std::uint16_t WaveTagPcm = wav::TagPcm;
constexpr std::uint16_t WaveTagFloat = wav::TagFloat;
constexpr std::uint16_t WaveTagExtensible = wav::TagExtensible;

std::string labelWav() {
  return codec::WavCodec.format->label;
}

bool isWave(const View& view) {
  return view.idAt(0, wav::IdRiff) && view.idAt(wav::OffsetRiffType, wav::TypeWave);
}
bool isRf64(const View& view) {
  return view.idAt(0, wav::IdRf64);
}

std::string waveTagName(std::uint16_t tag, std::uint16_t bits) {
  switch (tag) {
    case WaveTagPcm:
      return std::to_string(bits) + "-bit PCM samples";
    case WaveTagFloat:
      return std::to_string(bits) + "-bit float samples";
    case 0x0002:
      return "Microsoft ADPCM samples";
    case 0x0006:
      return "A-law samples";
    case 0x0007:
      return "mu-law samples";
    case 0x0011:
      return "IMA ADPCM samples";
    case 0x0031:
      return "GSM 6.10 samples";
    case 0x0055:
      return "MP3 data";
    default:
      return "samples of format tag " + hex16(tag);
  }
}

// Returns nothing both when the fmt chunk can't be read and when the format is 8- or 16-bit PCM,
// so an empty result doesn't prove the file is readable. For example, tag 1 with 24 bits gives a
// refusal naming "24-bit PCM samples".
std::optional<Finding> describeWav(const View& view) {
  const std::string wav = labelWav();
  const ChunkList list = walkChunks(view, FirstChunk, false);
  const Chunk* fmt = list.find(view, wav::IdFmt);
  if (!fmt) return std::nullopt;
  const auto tag = view.le16(fmt->body + FmtTag);
  const auto bits = view.le16(fmt->body + FmtBitsPerSample);
  if (!tag || !bits) return std::nullopt;
  std::uint16_t format = *tag;
  std::string kind = wav;
  if (format == WaveTagExtensible) {
    const auto subTag = view.le16(fmt->body + FmtSubFormat);
    // The sub-format GUID takes 16 bytes from offset 24, so a body under 40 bytes can't hold it,
    // and the bytes read would belong to whatever follows the chunk.
    if (fmt->size < FmtExtensibleSize || !subTag) return std::nullopt;
    kind = wav + " (extensible)";
    // The GUID's first two bytes are the format tag, so the fixed 14-byte tail is compared from
    // offset 26. Without a match those two bytes are not a tag and must not be named as one.
    if (!view.equal(fmt->body + FmtSubFormat + 2, wav::GuidTail))
      return refused(kind +
                     " with a sub-format other than PCM is not read (only 8- and 16-bit PCM)");
    // From here an extensible file is judged by its sub-format tag, so extensible 16-bit PCM
    // passes the next test just as plain PCM does.
    format = *subTag;
  }
  if (format == WaveTagPcm && (*bits == 8 || *bits == 16)) return std::nullopt;
  std::string found = waveTagName(format, *bits);
  if (format != WaveTagPcm) found += " (format tag " + hex16(format) + ")";
  return refused(kind + " with " + found + " is not read (only 8- and 16-bit PCM)");
}

std::optional<DamagedRate> wavRate(const View& view, const ChunkList*) {
  if (!isWave(view)) return std::nullopt;
  const ChunkList list = walkChunks(view, FirstChunk, false);
  const Chunk* fmt = list.find(view, wav::IdFmt);
  // The rate fills bytes 4 to 7 of the body, so at least 8 bytes are needed.
  if (!fmt || fmt->size < FmtSampleRate + 4) return std::nullopt;
  return integerRate(labelWav() + "'s fmt rate field (nSamplesPerSec)",
                     view.le32(fmt->body + FmtSampleRate));
}

void wavWarnings(const View& view, std::vector<Finding>& out) {
  const ChunkList list = walkChunks(view, FirstChunk, false);
  const Chunk* dataChunk = list.find(view, wav::IdData);
  if (!dataChunk) return;
  DataRegion data;
  data.what = labelWav() + "'s data chunk";
  data.format = labelWav();
  data.sizeWord = dataChunk->size;
  data.declared = dataChunk->size;
  data.first = dataChunk->body;
  data.zero = ZeroSize::NotTold;
  sizeWarnings(view, data, out);
}

std::optional<Finding> wavUnreadable(const View& view, const ChunkList*) {
  if (isWave(view)) return describeWav(view);
  // RF64 and BW64 (64-bit sizes in a ds64 chunk) are the library's codec's to read, of any size.
  return refused("RF64 (a " + labelWav() +
                 " with 64-bit sizes, past 4 GiB) is read by the library's own codec, not by the "
                 "module's handlers");
}

}  // namespace

const Describer WavDescriber = {
    .claims = [](const View& view) { return isWave(view) || isRf64(view); },
    .unreadable = wavUnreadable,
    .damagedRate = wavRate,
    .warnings =
        [](const View& view, const ChunkList*, std::vector<Finding>& out) {
          // RF64 is left out because its 32-bit sizes hold 0xFFFFFFFF in place of the real size,
          // which can't be compared with the file.
          if (isWave(view)) wavWarnings(view, out);
        },
};

}  // namespace audioprocs::describe

// SND/AU files: a 28-byte big-endian header with magic .snd, then the sample data.
#include "SndHandler.h"

#include <array>
#include <cstddef>

#include "audioprocs/HostErrors.h"
#include "audioprocs/HostServices.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"
#include "core/Keyword.h"
#include "formats/au/AuLayout.h"

namespace audioprocs {
namespace {

using au::OffsetChannels;
using au::OffsetDataOffset;
using au::OffsetDataSize;
using au::OffsetEncoding;
using au::OffsetMagic;
using au::OffsetSampleRate;
using au::OffsetTrailing;
// The header: six big-endian words and a trailing word that this system writes as 0.
constexpr std::size_t SndHeaderSize = au::HeaderSize;

// The smallest data offset a header can name: its six words without the trailing one. Other
// writers put the first sample byte there, or behind annotation text further on.
constexpr std::uint32_t MinimumDataOffset = au::HeaderWordsSize;

// The encoding numbers the handler reads and writes.
constexpr std::uint32_t EncodingMuLaw8 = au::EncodingMuLaw;
constexpr std::uint32_t EncodingLinear8 = au::EncodingLinear8;
constexpr std::uint32_t EncodingLinear16 = au::EncodingLinear16;

struct EncodingForm {
  std::uint16_t formatTag;
  std::uint16_t bitsPerSample;
  std::uint32_t convFlags;
};

// The three encodings the reader takes; false for every other number.
bool encodingForm(std::uint32_t encoding, EncodingForm& form) {
  switch (encoding) {
    case EncodingMuLaw8:
      // mu-law codes are left as stored: the expansion starts with the header query.
      form = {FormatMuLaw, 8, 0};
      return true;
    case EncodingLinear8:
      form = {FormatPcm, 8, ConvSignFlip};
      return true;
    case EncodingLinear16:
      form = {FormatPcm, 16, ConvByteSwap};
      return true;
    default:
      return false;
  }
}

// Bytes per sample frame, or 0 when the figure does not fit the header's 16-bit field.
std::uint16_t frameSize(std::uint16_t channels, std::uint16_t bitsPerSample) {
  std::uint32_t bytes = std::uint32_t{channels} * (std::uint32_t{bitsPerSample} / 8);
  return bytes > 0xFFFF ? 0 : static_cast<std::uint16_t>(bytes);
}

}  // namespace

std::int32_t SndHandler::readFormatHeader(AudioHeader& header, HostFile* file,
                                          std::int32_t& dataOffset, std::uint32_t& convFlags) {
  std::array<std::uint8_t, SndHeaderSize> bytes{};
  if (hostRead(file, bytes.data(), static_cast<std::int32_t>(bytes.size())) !=
      static_cast<std::int32_t>(bytes.size()))
    return -1;

  // Only the letters of the magic may differ in case (".snd", ".SND", ".Snd").
  const char magic[4] = {
      static_cast<char>(bytes[OffsetMagic]), static_cast<char>(bytes[OffsetMagic + 1]),
      static_cast<char>(bytes[OffsetMagic + 2]), static_cast<char>(bytes[OffsetMagic + 3])};
  if (!equalsIgnoreCaseN(magic, au::Magic, 4)) return -1;

  header.channels = static_cast<std::uint16_t>(loadBE32(&bytes[OffsetChannels]));
  header.samplesPerSec = loadBE32(&bytes[OffsetSampleRate]);

  EncodingForm form{};
  if (!encodingForm(loadBE32(&bytes[OffsetEncoding]), form)) return -1;
  header.formatTag = form.formatTag;
  header.bitsPerSample = form.bitsPerSample;
  convFlags = form.convFlags;

  const std::int32_t fileLength = hostSeek(file, 0, SeekFromEnd);
  if (fileLength == -1) return -1;
  // 28 bytes came in, so the file is at least that long; a host that says otherwise is not trusted.
  if (fileLength < static_cast<std::int32_t>(SndHeaderSize)) return -1;

  // The data-offset word places the first sample byte when it names a place inside the file;
  // a word below the six header words or past the end is taken as the plain 28-byte header.
  // The data-size word is not used: files created here hold 0 there until their header is set,
  // so the samples run to the end of the file.
  const std::uint32_t offsetWord = loadBE32(&bytes[OffsetDataOffset]);
  std::uint32_t firstSample = SndHeaderSize;
  if (offsetWord >= MinimumDataOffset && offsetWord <= static_cast<std::uint32_t>(fileLength))
    firstSample = offsetWord;
  header.dataLength = static_cast<std::uint32_t>(fileLength) - firstSample;

  if (hostSeek(file, static_cast<std::int32_t>(firstSample), SeekFromStart) == -1) return -1;
  dataOffset = static_cast<std::int32_t>(firstSample);

  header.blockAlign = frameSize(header.channels, header.bitsPerSample);
  header.mediaType = MediaTypeAudio;
  header.headerLength = static_cast<std::uint32_t>(AudioHeaderSize);
  return 0;
}

std::int32_t SndHandler::writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                           HostFile* file) {
  std::uint32_t encoding = 0;
  if (header.formatTag == FormatMuLaw) {
    encoding = EncodingMuLaw8;
  } else if (header.formatTag == FormatPcm) {
    encoding = header.bitsPerSample == 8 ? EncodingLinear8 : EncodingLinear16;
  } else {
    // A-law and every other tag have no encoding here; nothing is written.
    reportError(info, ErrFormatNotWritable);
    return -1;
  }

  std::array<std::uint8_t, SndHeaderSize> bytes{};
  for (std::size_t i = 0; i < 4; ++i)
    bytes[OffsetMagic + i] = static_cast<std::uint8_t>(au::Magic[i]);
  storeBE32(&bytes[OffsetDataOffset], static_cast<std::uint32_t>(SndHeaderSize));
  storeBE32(&bytes[OffsetDataSize], header.dataLength);
  storeBE32(&bytes[OffsetEncoding], encoding);
  storeBE32(&bytes[OffsetSampleRate], header.samplesPerSec);
  storeBE32(&bytes[OffsetChannels], std::uint32_t{header.channels});
  storeBE32(&bytes[OffsetTrailing], 0);
  return hostWrite(file, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::int32_t SndHandler::formatHeaderSize() {
  return static_cast<std::int32_t>(SndHeaderSize);
}

std::int32_t SndHandler::defaultHeader(AudioHeader& header) {
  header = AudioHeader{};
  header.formatTag = FormatPcm;
  header.channels = 2;
  header.samplesPerSec = 22050;
  header.blockAlign = 4;
  header.bitsPerSample = 16;
  header.avgBytesPerSec = 22050 * 4;
  return AudioHeaderSize;
}

std::uint32_t SndHandler::conversionFlags(const AudioHeader& header) {
  if (header.formatTag == FormatMuLaw) return 0;
  return header.bitsPerSample == 8 ? ConvSignFlip : ConvByteSwap;
}

}  // namespace audioprocs

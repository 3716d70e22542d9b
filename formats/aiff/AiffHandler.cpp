// AIFF files: a FORM of type AIFF with a COMM description and SSND sample data.
#include "AiffHandler.h"

#include <array>
#include <cstddef>
#include <limits>

#include "Extended80.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostServices.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"
#include "formats/ChunkWalk.h"
#include "formats/aiff/AiffLayout.h"

namespace audioprocs {
namespace {

using aiff::IdComm;
using aiff::IdSsnd;
using iff::FormPrefixSize;
using iff::IdForm;
using iff::OffsetFormId;
using iff::OffsetFormType;

// The COMM fields that the reader takes, in file order.
constexpr std::size_t CommFieldsSize = aiff::CommFieldsSize;
constexpr std::size_t OffsetNumChannels = aiff::CommNumChannels;
constexpr std::size_t OffsetNumSampleFrames = aiff::CommNumSampleFrames;
constexpr std::size_t OffsetSampleSize = aiff::CommSampleSize;
constexpr std::size_t OffsetSampleRate = aiff::CommSampleRate;

// The two words at the start of an SSND body: offset (bytes of padding before the first sample
// byte) and blockSize.
constexpr std::uint32_t SsndFieldsSize = aiff::SsndFieldsSize;
constexpr std::size_t OffsetSsndOffset = aiff::SsndOffset;
constexpr std::size_t OffsetBlockSize = aiff::SsndBlockSize;

// The header written: FORM prefix, an 18-byte COMM chunk and the SSND chunk's header and fields.
constexpr std::size_t WrittenHeaderSize = 54;
using iff::OffsetFormSize;
constexpr std::size_t OffsetCommId = 12;
constexpr std::size_t OffsetCommSize = 16;
constexpr std::size_t OffsetCommFields = 20;
constexpr std::size_t OffsetSsndId = 38;
constexpr std::size_t OffsetSsndSize = 42;
constexpr std::size_t OffsetSsndFields = 46;
// The form size counts everything after its own field: the header less 8, plus the samples.
constexpr std::uint32_t FormSizeOfHeader = static_cast<std::uint32_t>(WrittenHeaderSize) - 8;

// The only sample size the writer declares.
constexpr std::uint16_t WrittenSampleSize = 8;

void storeId(std::uint8_t* p, const char (&id)[5]) {
  for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(id[i]);
}

// The conversion that brings samples of this size to the host's form; false for the sizes the
// data path cannot convert (it knows only 8-bit bytes and 16-bit words).
bool conversionForSampleSize(std::uint16_t sampleSize, std::uint32_t& convFlags) {
  switch (sampleSize) {
    case 8:
      convFlags = ConvSignFlip;
      return true;
    case 16:
      convFlags = ConvByteSwap;
      return true;
    default:
      return false;
  }
}

}  // namespace

std::int32_t AiffHandler::readFormatHeader(AudioHeader& header, HostFile* file,
                                           std::int32_t& dataOffset, std::uint32_t& convFlags) {
  std::array<std::uint8_t, FormPrefixSize> prefix{};
  const std::int32_t prefixRead =
      hostRead(file, prefix.data(), static_cast<std::int32_t>(prefix.size()));
  if (prefixRead < 4) {
    // Not even a chunk ID: let the host note why (its answer is not needed here).
    static_cast<void>(hostGetLastError(file));
    return -1;
  }
  if (prefixRead != static_cast<std::int32_t>(prefix.size())) return -1;
  // The form size is not used: files are read by their chunks, whatever the FORM claims.
  if (loadLE32(&prefix[OffsetFormId]) != hostStringToFourCC(IdForm, 0)) return -1;
  if (loadLE32(&prefix[OffsetFormType]) != hostStringToFourCC(aiff::TypeAiff, 0)) return -1;

  const std::int32_t firstChunk = hostSeek(file, 0, SeekFromCurrent);
  if (firstChunk == -1) return -1;

  // COMM, noting an SSND that comes before it.
  const std::optional<Chunk> commChunk =
      findChunk(file, {hostStringToFourCC(IdComm, 0), hostStringToFourCC(IdSsnd, 0)}, firstChunk);
  if (!commChunk) return -1;
  const std::uint32_t commSize = commChunk->size;

  const std::int32_t commBody = hostSeek(file, 0, SeekFromCurrent);
  if (commBody == -1) return -1;

  // A COMM that ends before its fields describes nothing.
  std::array<std::uint8_t, CommFieldsSize> comm{};
  if (hostRead(file, comm.data(), static_cast<std::int32_t>(comm.size())) !=
      static_cast<std::int32_t>(comm.size()))
    return -1;
  // numSampleFrames is not used: the length of the samples comes from SSND alone.
  header.channels = loadBE16(&comm[OffsetNumChannels]);
  header.bitsPerSample = loadBE16(&comm[OffsetSampleSize]);
  Extended80 rate{};
  for (std::size_t i = 0; i < rate.size(); ++i) rate[i] = comm[OffsetSampleRate + i];
  header.samplesPerSec = extended80ToRate(rate);
  header.blockAlign = header.channels;
  // 24- or 32-bit words, or a sample size of no whole bytes, would reach the host as noise.
  if (!conversionForSampleSize(header.bitsPerSample, convFlags)) return -1;

  // Past COMM's body and the pad byte that follows a body of odd size.
  const std::int32_t commEnd = endOfChunk(commBody, commSize);
  if (commEnd == -1 || !seekExactly(file, commEnd)) return -1;

  std::uint32_t ssndSize = 0;
  if (commChunk->otherBody) {
    // The walk noted only where SSND's body begins; its size field stands just before that.
    if (!seekExactly(file, std::int64_t{*commChunk->otherBody} - 4)) return -1;
    std::array<std::uint8_t, 4> size{};
    if (hostRead(file, size.data(), static_cast<std::int32_t>(size.size())) !=
        static_cast<std::int32_t>(size.size()))
      return -1;
    ssndSize = loadBE32(size.data());
  } else {
    const std::optional<Chunk> ssndChunk =
        findChunk(file, {hostStringToFourCC(IdSsnd, 0), hostStringToFourCC(IdSsnd, 0)}, commEnd);
    if (!ssndChunk) return -1;
    ssndSize = ssndChunk->size;
  }

  std::array<std::uint8_t, SsndFieldsSize> ssnd{};
  if (hostRead(file, ssnd.data(), static_cast<std::int32_t>(ssnd.size())) !=
      static_cast<std::int32_t>(ssnd.size()))
    return -1;
  // blockSize is only an alignment hint for writers and is not used; the samples start after
  // the padding that offset counts.
  // An SSND too short for its own two fields holds no samples; one too short for the offset
  // field has none of its own (the bytes read there belong to whatever follows), so no padding.
  const std::uint32_t padding =
      ssndSize < OffsetSsndOffset + 4 ? 0 : loadBE32(&ssnd[OffsetSsndOffset]);
  const std::uint32_t dataBytes = ssndSize < SsndFieldsSize ? 0 : ssndSize - SsndFieldsSize;
  if (padding > dataBytes) return -1;

  const std::int32_t afterFields = hostSeek(file, 0, SeekFromCurrent);
  if (afterFields == -1) return -1;
  const std::int64_t firstSample = std::int64_t{afterFields} + padding;
  if (padding != 0 && !seekExactly(file, firstSample)) return -1;

  // Positions are signed 32-bit: samples declared past the last position a host can name are
  // cut off there, so the length handed out never wraps and every byte of it can be reached.
  const std::int64_t reachable = LargestPosition - firstSample;
  std::uint32_t dataLength = dataBytes - padding;
  if (std::int64_t{dataLength} > reachable) dataLength = static_cast<std::uint32_t>(reachable);

  header.formatTag = FormatPcm;
  header.dataLength = dataLength;
  dataOffset = static_cast<std::int32_t>(firstSample);
  header.mediaType = MediaTypeAudio;
  header.headerLength = static_cast<std::uint32_t>(AudioHeaderSize);
  return 0;
}

std::int32_t AiffHandler::writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                            HostFile* file) {
  // Everything goes out as 8-bit data; 16-bit words would be mislabelled, so they are refused.
  if (header.bitsPerSample == 16) {
    reportError(info, ErrFormatNotWritable);
    return -1;
  }

  std::array<std::uint8_t, WrittenHeaderSize> bytes{};
  storeId(&bytes[OffsetFormId], IdForm);
  storeBE32(&bytes[OffsetFormSize], header.dataLength + FormSizeOfHeader);
  storeId(&bytes[OffsetFormType], aiff::TypeAiff);

  storeId(&bytes[OffsetCommId], IdComm);
  storeBE32(&bytes[OffsetCommSize], static_cast<std::uint32_t>(CommFieldsSize));
  std::uint8_t* comm = &bytes[OffsetCommFields];
  storeBE16(comm + OffsetNumChannels, header.channels);
  // Without channels there are no frames to count.
  const std::uint32_t frames = header.channels == 0 ? 0 : header.dataLength / header.channels;
  storeBE32(comm + OffsetNumSampleFrames, frames);
  storeBE16(comm + OffsetSampleSize, WrittenSampleSize);
  const Extended80 rate = rateToExtended80(header.samplesPerSec);
  for (std::size_t i = 0; i < rate.size(); ++i) comm[OffsetSampleRate + i] = rate[i];

  storeId(&bytes[OffsetSsndId], IdSsnd);
  storeBE32(&bytes[OffsetSsndSize], header.dataLength + SsndFieldsSize);
  std::uint8_t* ssnd = &bytes[OffsetSsndFields];
  storeBE32(ssnd + OffsetSsndOffset, 0);
  storeBE32(ssnd + OffsetBlockSize, std::uint32_t{header.blockAlign});
  return hostWrite(file, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::int32_t AiffHandler::formatHeaderSize() {
  return static_cast<std::int32_t>(WrittenHeaderSize);
}

std::int32_t AiffHandler::defaultHeader(AudioHeader& header) {
  header = AudioHeader{};
  header.formatTag = FormatPcm;
  header.channels = 1;
  header.samplesPerSec = 22050;
  header.avgBytesPerSec = 22050;
  // A new file's SSND declares a blockSize of 4.
  header.blockAlign = 4;
  header.bitsPerSample = 8;
  return AudioHeaderSize;
}

// The writer declares every header it accepts as 8-bit data, so the samples are signed bytes.
std::uint32_t AiffHandler::conversionFlags(const AudioHeader& /*header*/) {
  return ConvSignFlip;
}

}  // namespace audioprocs

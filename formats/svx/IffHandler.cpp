// IFF 8SVX files: a FORM of type 8SVX with a VHDR voice header and a BODY of signed bytes.
#include "IffHandler.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "audioprocs/HostErrors.h"
#include "audioprocs/HostServices.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"
#include "formats/ChunkWalk.h"
#include "formats/svx/SvxLayout.h"

namespace audioprocs {
namespace {

// "FORM", its size, the form type; the first chunk header follows at 12.
using iff::FormPrefixSize;
using iff::IdForm;
using iff::OffsetFormId;
using iff::OffsetFormType;
using svx::IdBody;
using svx::IdChan;
using svx::IdVhdr;
constexpr std::int32_t FirstChunkPosition = iff::FormPrefixSize;

// The VHDR body. The reader takes the rate and the compression code; the three sample counts,
// the octave count and the volume mean nothing to a single stream of samples.
constexpr std::size_t VhdrBodySize = svx::VhdrBodySize;
constexpr std::size_t OffsetSamplesPerSec = svx::VhdrSamplesPerSec;
constexpr std::size_t OffsetCompression = svx::VhdrCompression;
// Compression code of plain signed bytes; any other code holds packed data (Fibonacci-delta,
// for example) that the data path cannot expand.
constexpr std::uint8_t CompressionNone = svx::CompressionNone;
// What the header written declares of playback: one octave of samples (the least a voice has)
// at full volume, 1.0 in 16.16 fixed point. Players that honour VHDR would otherwise play silence.
constexpr std::size_t OffsetOctaves = svx::VhdrOctaves;
constexpr std::size_t OffsetVolume = svx::VhdrVolume;
constexpr std::uint8_t WrittenOctaves = 1;
constexpr std::uint32_t FullVolume = 0x10000;

// A CHAN chunk's body is one 32-bit word naming the channels that BODY holds: 2 the right, 4 the
// left, 6 both, the left channel's samples first and then the right's. Both cannot be delivered
// as one stream of frames.
constexpr std::uint32_t ChannelsBoth = svx::ChanStereo;

// The header written: FORM prefix, a 20-byte VHDR chunk, the BODY chunk's header.
constexpr std::size_t WrittenHeaderSize = 48;
using iff::OffsetFormSize;
constexpr std::size_t OffsetVhdrId = 12;
constexpr std::size_t OffsetVhdrSize = 16;
constexpr std::size_t OffsetVhdrBody = 20;
constexpr std::size_t OffsetBodyId = 40;
constexpr std::size_t OffsetBodySize = 44;
// The FORM size counts everything after its own field: the header less 8, plus the samples.
constexpr std::uint32_t FormSizeOfHeader = static_cast<std::uint32_t>(WrittenHeaderSize) - 8;

constexpr std::uint32_t DefaultSamplesPerSec = 22050;
constexpr std::uint16_t DefaultBlockAlign = 4;

void storeId(std::uint8_t* p, const char (&id)[5]) {
  for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(id[i]);
}

bool sameId(const std::uint8_t* p, const char (&id)[5]) {
  return loadLE32(p) == hostStringToFourCC(id, 0);
}

// 1 when the CHAN chunk whose body starts at bodyPosition declares both channels, 0 when it
// declares one (or is too short to hold its word), -1 when it cannot be read.
std::int32_t declaresBothChannels(HostFile* file, std::int32_t bodyPosition) {
  std::array<std::uint8_t, 4> word{};
  if (!seekExactly(file, std::int64_t{bodyPosition} - 4)) return -1;
  if (hostRead(file, word.data(), 4) != 4) return -1;
  if (loadBE32(word.data()) < 4) return 0;
  if (hostRead(file, word.data(), 4) != 4) return -1;
  return loadBE32(word.data()) == ChannelsBoth ? 1 : 0;
}

}  // namespace

std::int32_t IffHandler::readFormatHeader(AudioHeader& header, HostFile* file,
                                          std::int32_t& dataOffset, std::uint32_t& convFlags) {
  // "FORM", a size that nothing relies on (chunks past it are walked like any other), "8SVX".
  std::array<std::uint8_t, FormPrefixSize> prefix{};
  const std::int32_t got = hostRead(file, prefix.data(), static_cast<std::int32_t>(prefix.size()));
  if (got < 4) {
    // Not even a chunk ID: let the host note why (its answer is not needed here).
    static_cast<void>(hostGetLastError(file));
    return -1;
  }
  if (!sameId(&prefix[OffsetFormId], IdForm)) return -1;
  if (got != static_cast<std::int32_t>(prefix.size()) ||
      !sameId(&prefix[OffsetFormType], svx::Type8svx))
    return -1;

  // First walk: to VHDR, noting BODY if it comes first.
  const std::optional<Chunk> vhdrChunk = findChunk(
      file, {hostStringToFourCC(IdVhdr, 0), hostStringToFourCC(IdBody, 0)}, FirstChunkPosition);
  if (!vhdrChunk) return -1;
  const std::uint32_t vhdrSize = vhdrChunk->size;
  const std::int32_t vhdrStart = hostSeek(file, 0, SeekFromCurrent);
  if (vhdrStart == -1) return -1;

  // The body is read as 20 bytes whatever size VHDR declares, and the rate taken from its place
  // in them. The compression code counts only when VHDR declares it: in a shorter VHDR that byte
  // belongs to whatever follows. The file must hold every field that is used.
  const bool declaresCompression = vhdrSize >= OffsetCompression + 1;
  const std::size_t needed = declaresCompression ? OffsetCompression + 1 : OffsetSamplesPerSec + 2;
  std::array<std::uint8_t, VhdrBodySize> vhdr{};
  const std::int32_t vhdrGot = hostRead(file, vhdr.data(), static_cast<std::int32_t>(vhdr.size()));
  if (vhdrGot < static_cast<std::int32_t>(needed)) return -1;
  // Compressed samples delivered as plain bytes would be noise: such a file is not 8SVX PCM.
  if (declaresCompression && vhdr[OffsetCompression] != CompressionNone) return -1;

  header.mediaType = MediaTypeAudio;
  header.headerLength = static_cast<std::uint32_t>(AudioHeaderSize);
  header.samplesPerSec = loadBE16(&vhdr[OffsetSamplesPerSec]);
  header.channels = 1;
  header.avgBytesPerSec = header.samplesPerSec;  // one byte per frame
  header.bitsPerSample = 8;

  // Go on from the true end of VHDR, its pad byte included, wherever VHDR stood.
  const std::int32_t vhdrEnd = endOfChunk(vhdrStart, vhdrSize);
  if (!seekExactly(file, vhdrEnd)) return -1;

  // The last CHAN chunk before BODY says which channels BODY holds. The walk to BODY after VHDR
  // notes it; chunks before VHDR (or before BODY, where BODY came first) are walked again for it
  // only when there are any.
  const std::uint32_t bodyId = hostStringToFourCC(IdBody, 0);
  const std::uint32_t chanId = hostStringToFourCC(IdChan, 0);
  const bool bodyFirst = vhdrChunk->otherBody.has_value();
  std::int32_t bodyPosition = bodyFirst ? *vhdrChunk->otherBody : 0;
  std::optional<std::int32_t> chanBody;
  std::uint32_t bodySize = 0;
  if (!bodyFirst) {
    const std::optional<Chunk> body = findChunk(file, {bodyId, chanId}, vhdrEnd);
    if (!body) return -1;
    bodySize = body->size;
    chanBody = body->otherBody;
  }
  const std::int32_t firstNamed = bodyFirst ? bodyPosition : vhdrStart;
  const bool chunksBefore = firstNamed > FirstChunkPosition + 8;
  if (chanBody || chunksBefore) {
    if (!bodyFirst) {
      bodyPosition = hostSeek(file, 0, SeekFromCurrent);
      if (bodyPosition == -1) return -1;
    }
    if (!chanBody) {
      if (!seekExactly(file, FirstChunkPosition)) return -1;
      const std::optional<Chunk> named = findChunk(
          file, {bodyFirst ? bodyId : hostStringToFourCC(IdVhdr, 0), chanId}, FirstChunkPosition);
      if (!named) return -1;
      chanBody = named->otherBody;
    }
    if (chanBody && declaresBothChannels(file, *chanBody) != 0) return -1;
    if (!bodyFirst && !seekExactly(file, bodyPosition)) return -1;
  }

  if (bodyFirst) {
    // BODY stood before VHDR: its size is the word just before its body.
    std::array<std::uint8_t, 4> sizeField{};
    if (!seekExactly(file, std::int64_t{bodyPosition} - 4)) return -1;
    if (hostRead(file, sizeField.data(), 4) != 4) return -1;
    bodySize = loadBE32(sizeField.data());
  }
  // The walk or the size read left the file on BODY's first sample byte.
  const std::int32_t firstSample = hostSeek(file, 0, SeekFromCurrent);
  dataOffset = firstSample;
  if (firstSample == -1) return -1;

  // BODY's size as declared, except that samples past the last position a host file can name
  // cannot be reached: the length the host is told stops there.
  const auto reachable = static_cast<std::uint32_t>(LargestPosition - firstSample);
  header.formatTag = FormatPcm;
  header.dataLength = std::min(bodySize, reachable);
  convFlags = ConvSignFlip;
  return 0;
}

std::int32_t IffHandler::writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                           HostFile* file) {
  // The header has no field for channels or sample size; these two are refused, and every other
  // value is written as one channel of 8-bit samples.
  if (header.channels == 2 || header.bitsPerSample == 16) {
    reportError(info, ErrFormatNotWritable);
    return -1;
  }

  std::array<std::uint8_t, WrittenHeaderSize> bytes{};
  storeId(&bytes[OffsetFormId], IdForm);
  storeBE32(&bytes[OffsetFormSize], header.dataLength + FormSizeOfHeader);  // wraps at 32 bits
  storeId(&bytes[OffsetFormType], svx::Type8svx);
  storeId(&bytes[OffsetVhdrId], IdVhdr);
  storeBE32(&bytes[OffsetVhdrSize], static_cast<std::uint32_t>(VhdrBodySize));
  storeBE16(&bytes[OffsetVhdrBody + OffsetSamplesPerSec],
            static_cast<std::uint16_t>(header.samplesPerSec));
  bytes[OffsetVhdrBody + OffsetOctaves] = WrittenOctaves;
  storeBE32(&bytes[OffsetVhdrBody + OffsetVolume], FullVolume);
  storeId(&bytes[OffsetBodyId], IdBody);
  storeBE32(&bytes[OffsetBodySize], header.dataLength);
  return hostWrite(file, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::int32_t IffHandler::formatHeaderSize() {
  return static_cast<std::int32_t>(WrittenHeaderSize);
}

std::int32_t IffHandler::defaultHeader(AudioHeader& header) {
  header = AudioHeader{};
  header.formatTag = FormatPcm;
  header.channels = 1;
  header.samplesPerSec = DefaultSamplesPerSec;
  header.avgBytesPerSec = DefaultSamplesPerSec;
  header.blockAlign = DefaultBlockAlign;
  header.bitsPerSample = 8;
  return AudioHeaderSize;
}

// The file's samples are signed bytes.
std::uint32_t IffHandler::conversionFlags(const AudioHeader& /*header*/) {
  return ConvSignFlip;
}

}  // namespace audioprocs

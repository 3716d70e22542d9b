// Writing a file through one handler with a header of any content: the header is taken or refused
// as the format says, every byte reported as written is in the file, and the file reads back.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzTargets.h"
#include "core/AudioHeader.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"
#include "harness/FuzzCheck.h"
#include "harness/LinkedModule.h"

namespace audioprocs::robust {
namespace {

constexpr std::int32_t Pieces[] = {5, 1, 2, 13, 64, 301};

bool refuses(std::size_t handler, const AudioHeader& h) {
  switch (handler) {
    case IffIndex:
      return h.channels == 2 || h.bitsPerSample == 16;
    case SndIndex:
      return h.formatTag != FormatPcm && h.formatTag != FormatMuLaw;
    default:
      return h.bitsPerSample == 16;
  }
}

// The flags the data path applies for a header the writer took.
std::uint32_t writeFlags(std::size_t handler, const AudioHeader& h) {
  if (handler != SndIndex) return ConvSignFlip;
  if (h.formatTag == FormatMuLaw) return 0;
  return h.bitsPerSample == 8 ? ConvSignFlip : ConvByteSwap;
}

// Independent of the data path: flip bit 7, or swap each complete pair.
void convert(std::uint8_t* bytes, std::size_t count, std::uint32_t flags) {
  if (flags & ConvSignFlip) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] ^= 0x80;
    return;
  }
  if (flags & ConvByteSwap)
    for (std::size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// What the default header of a new file says, as the host reads it back.
AudioHeader defaultsOf(std::size_t handler) {
  AudioHeader h{};
  h.formatTag = FormatPcm;
  h.samplesPerSec = 22050;
  h.channels = handler == SndIndex ? 2 : 1;
  h.bitsPerSample = handler == SndIndex ? 16 : 8;
  return h;
}

}  // namespace

int fuzzWrite(const std::uint8_t* data, std::size_t size) {
  const Module& module = linkedModule();
  const std::size_t handler = size > 0 ? data[0] % HandlerCount : 0;
  AudioHeader header{};
  std::array<std::uint8_t, sizeof header> headerBytes{};
  if (size > 1) std::memcpy(headerBytes.data(), data + 1, std::min(size - 1, headerBytes.size()));
  std::memcpy(&header, headerBytes.data(), sizeof header);
  const std::size_t prefix = 1 + sizeof header;
  std::vector<std::uint8_t> samples(size > prefix ? data + prefix : data + size, data + size);
  const std::int32_t headerSize = formatHeaderSizeOf(handler);

  auto memory = std::make_shared<MemoryFile>();
  FileSource source = FileSource::inMemory(memory);
  Failure failure;
  auto file = module.open(handler, source, AccessMode::Create, failure);
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(memory->size() == static_cast<std::size_t>(headerSize));
  const std::vector<std::uint8_t> defaultBytes = memory->bytes();

  // Before the first header is set, the record's header is all zero.
  AudioHeader empty{};
  FUZZ_CHECK(file->getHeader(empty) == 40);
  const AudioHeader zero{};
  FUZZ_CHECK(std::memcmp(&empty, &zero, sizeof zero) == 0);

  // The bytes after the handler choice: bit 0 of data[0] / 3 writes a first piece before the
  // header is set (unconverted: a new file has no conversion until then), bit 1 sets the same
  // header a second time before the last piece, which must then still land at the end.
  const unsigned mode = size > 0 ? data[0] / HandlerCount : 0;
  const bool writeEarly = (mode & 1u) != 0;
  const bool setTwice = (mode & 2u) != 0;

  // The sample bytes that the file must hold, by position after the format header.
  std::vector<std::uint8_t> expected;
  std::size_t position = 0;
  auto writePiece = [&](std::size_t at, std::size_t count, std::uint32_t flags) {
    std::vector<std::uint8_t> buffer(samples.begin() + at, samples.begin() + at + count);
    std::vector<std::uint8_t> converted = buffer;
    convert(converted.data(), count, flags);
    // Every write takes all its bytes, converted in place in the caller's buffer.
    FUZZ_CHECK(file->write(buffer.data(), static_cast<std::int32_t>(count)) ==
               static_cast<std::int32_t>(count));
    FUZZ_CHECK(buffer == converted);
    if (expected.size() < position + count) expected.resize(position + count);
    std::copy(converted.begin(), converted.end(), expected.begin() + position);
    position += count;
  };

  std::size_t at = 0;
  if (writeEarly && !samples.empty()) {
    at = std::min<std::size_t>(7, samples.size());
    writePiece(0, at, 0);
  }
  const std::vector<std::uint8_t> beforeHeader = memory->bytes();

  const bool refused = refuses(handler, header);
  std::int32_t result = file->setHeader(header);
  FUZZ_CHECK(result == (refused ? -1 : headerSize));
  if (refused) {
    if (handler != SndIndex) FUZZ_CHECK(file->lastError() == ErrFormatNotWritable);
    FUZZ_CHECK(memory->bytes() == beforeHeader);  // nothing written
    // A refused header takes the file back to where the host was writing: the samples written
    // next follow the earlier ones.
  }
  const std::uint32_t flags = refused ? 0 : writeFlags(handler, header);

  for (std::size_t step = 0; at < samples.size(); ++step) {
    std::size_t count =
        std::min<std::size_t>(Pieces[step % std::size(Pieces)], samples.size() - at);
    if (setTwice && at + count == samples.size()) {
      // A header rewrite in the middle of writing, taken or refused, goes back to where the host
      // was writing.
      FUZZ_CHECK(file->setHeader(header) == result);
    }
    writePiece(at, count, flags);
    at += count;
  }
  FUZZ_CHECK(file->close() == 0);
  FUZZ_CHECK(hostOpenFileCount() == 0);

  std::vector<std::uint8_t> written = memory->bytes();
  FUZZ_CHECK(written.size() == static_cast<std::size_t>(headerSize) + expected.size());
  FUZZ_CHECK(std::equal(expected.begin(), expected.end(), written.begin() + headerSize));
  if (refused) FUZZ_CHECK(std::equal(defaultBytes.begin(), defaultBytes.end(), written.begin()));

  // Read back: the file opens, the samples come back before any header query, and the header
  // says what was set, as far as the format can store it.
  FUZZ_CHECK(module.identifies(handler, source));
  auto again = module.open(handler, source, AccessMode::Read, failure);
  FUZZ_CHECK(again != nullptr);
  const AudioHeader stored = refused ? defaultsOf(handler) : header;
  std::uint32_t readFlags = ConvSignFlip;
  if (handler == SndIndex) readFlags = writeFlags(SndIndex, stored);
  std::vector<std::uint8_t> back(expected.size() + 1);
  std::int32_t n = again->read(back.data(), static_cast<std::int32_t>(back.size()));
  FUZZ_CHECK(n == static_cast<std::int32_t>(expected.size()));
  back.resize(expected.size());
  std::vector<std::uint8_t> fileSamples(written.begin() + headerSize, written.end());
  convert(fileSamples.data(), fileSamples.size(), readFlags);
  FUZZ_CHECK(back == fileSamples);

  AudioHeader read{};
  FUZZ_CHECK(again->getHeader(read) == 40);
  // A length declared past the last position a host can name (2^31 - 1) is cut off there.
  const auto reachable = static_cast<std::uint32_t>(0x7FFFFFFF - headerSize);
  FUZZ_CHECK(read.formatTag == FormatPcm);
  switch (handler) {
    case IffIndex:
      FUZZ_CHECK(read.channels == 1 && read.bitsPerSample == 8);
      FUZZ_CHECK(read.samplesPerSec == (stored.samplesPerSec & 0xFFFF));
      FUZZ_CHECK(read.dataLength == std::min(stored.dataLength, reachable));
      break;
    case SndIndex: {
      const std::uint16_t bits =
          stored.formatTag == FormatMuLaw || stored.bitsPerSample == 8 ? 8 : 16;
      FUZZ_CHECK(read.channels == stored.channels && read.bitsPerSample == bits);
      FUZZ_CHECK(read.samplesPerSec == stored.samplesPerSec);
      FUZZ_CHECK(read.dataLength == expected.size());
      break;
    }
    default:
      FUZZ_CHECK(read.channels == stored.channels && read.bitsPerSample == 8);
      FUZZ_CHECK(read.blockAlign == stored.channels);
      FUZZ_CHECK(read.samplesPerSec == stored.samplesPerSec);
      // SSND declares dataLength + 8 bytes, wrapping at 32 bits; one too short for its own
      // offset and blockSize words holds no samples.
      FUZZ_CHECK(read.dataLength ==
                 std::min(stored.dataLength > 0xFFFFFFF7u ? 0 : stored.dataLength, reachable));
      break;
  }
  FUZZ_CHECK(again->close() == 0);
  FUZZ_CHECK(hostOpenFileCount() == 0);
  return 0;
}

}  // namespace audioprocs::robust

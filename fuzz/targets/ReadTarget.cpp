// Reading a file of any content through one handler: every call answers as its contract says,
// the data read is the file's tail, seeks land inside the sample data, nothing is left open.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "FuzzTargets.h"
#include "core/AudioHeader.h"
#include "core/ByteOrder.h"
#include "core/ConversionFlags.h"
#include "core/FormatTags.h"
#include "core/G711Tables.h"
#include "harness/FuzzCheck.h"
#include "harness/LinkedModule.h"

namespace audioprocs::robust {
namespace {

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();
// Odd read sizes, so that pairs of a byte-swapped stream straddle the pieces.
constexpr std::int32_t Pieces[] = {1, 3, 7, 31, 257, 4099};
constexpr std::uint8_t Untouched = 0xA5;

// Reads up to the end of the file, or up to limit bytes, in odd pieces, each into a buffer of
// exactly its size. Every result lies between 0 and the count; bytes past the result keep their
// fill.
std::vector<std::uint8_t> readPieces(AudioFile& file, std::size_t fileSize, std::size_t limit,
                                     std::vector<std::size_t>* lengths = nullptr) {
  std::vector<std::uint8_t> all;
  for (std::size_t step = 0; all.size() < limit; ++step) {
    std::int32_t count = Pieces[step % std::size(Pieces)];
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count), Untouched);
    std::int32_t n = file.read(buffer.data(), count);
    FUZZ_CHECK(n >= 0 && n <= count);
    FUZZ_CHECK(std::all_of(buffer.begin() + n, buffer.end(),
                           [](std::uint8_t b) { return b == Untouched; }));
    if (n == 0) break;
    if (lengths) lengths->push_back(static_cast<std::size_t>(n));
    all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    FUZZ_CHECK(all.size() <= fileSize);  // nothing is delivered that the file does not hold
  }
  return all;
}

// The conversion that the host's form asks for, from the file's own description of its samples
// (after the header query, which switches on the expansion of mu-law codes).
std::uint32_t expectedFlags(std::size_t handler, const std::vector<std::uint8_t>& file,
                            const AudioHeader& h) {
  switch (handler) {
    case IffIndex:
      return ConvSignFlip;
    case SndIndex:
      switch (loadBE32(&file[12])) {
        case 1:
          return ConvMuLaw;
        case 2:
          return ConvSignFlip;
        default:
          return ConvByteSwap;
      }
    default:
      return h.bitsPerSample == 16 ? ConvByteSwap : ConvSignFlip;
  }
}

// Plain loops, one call's bytes at a time: flip or swap (complete pairs only), then expansion.
void convertPiece(std::uint8_t* bytes, std::size_t count, std::uint32_t flags) {
  if (flags & ConvSignFlip) {
    for (std::size_t i = 0; i < count; ++i) bytes[i] ^= 0x80;
  } else if (flags & ConvByteSwap) {
    for (std::size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  if (flags & ConvMuLaw)
    for (std::size_t i = 0; i < count; ++i) bytes[i] = MuLawTable[bytes[i]];
}

// Each piece read is the file's next bytes from the first sample byte on, converted on its own.
void checkSamples(const std::vector<std::uint8_t>& file, std::int64_t dataOffset,
                  std::uint32_t flags, const std::vector<std::uint8_t>& delivered,
                  const std::vector<std::size_t>& lengths) {
  if (delivered.empty()) return;
  std::vector<std::uint8_t> expected(file.begin() + dataOffset, file.end());
  FUZZ_CHECK(expected.size() == delivered.size());
  std::size_t at = 0;
  for (std::size_t length : lengths) {
    convertPiece(expected.data() + at, length, flags);
    at += length;
  }
  FUZZ_CHECK(at == expected.size());
  FUZZ_CHECK(expected == delivered);
}

void checkHeader(std::size_t handler, const AudioHeader& h, std::uint32_t delivered) {
  FUZZ_CHECK(h.headerLength == 40);
  FUZZ_CHECK(h.mediaType == MediaTypeAudio);
  FUZZ_CHECK(h.formatTag == FormatPcm);  // companded data is announced as PCM
  FUZZ_CHECK(h.avgBytesPerSec ==
             static_cast<std::uint32_t>(h.bitsPerSample / 8) * h.channels * h.samplesPerSec);
  switch (handler) {
    case IffIndex:
      FUZZ_CHECK(h.channels == 1 && h.bitsPerSample == 8);
      FUZZ_CHECK(h.samplesPerSec <= 0xFFFF);
      break;
    case SndIndex:
      FUZZ_CHECK(h.bitsPerSample == 8 || h.bitsPerSample == 16);
      // Sample data runs to the end of the file.
      FUZZ_CHECK(h.dataLength == delivered);
      break;
    default:
      FUZZ_CHECK(h.blockAlign == h.channels);
      break;
  }
}

// The first sample byte's position in the file: the lowest position that a seek counted from the
// start of the file (origin 3) accepts, since every lower one is refused as before the data.
std::int64_t dataOffsetOf(AudioFile& file) {
  std::int64_t refused = -1;  // highest position known to be refused
  std::int64_t accepted = MaxPosition;
  if (file.seek(static_cast<std::int32_t>(accepted), 3) < 0) return -1;
  while (accepted - refused > 1) {
    const std::int64_t middle = refused + (accepted - refused) / 2;
    if (file.seek(static_cast<std::int32_t>(middle), 3) < 0)
      refused = middle;
    else
      accepted = middle;
  }
  return accepted;
}

// Seeks measured from the first sample byte (dataOffset) and clamped to the end of the data.
void checkSeeks(AudioFile& file, std::int64_t dataOffset, std::uint32_t dataLength,
                const std::vector<std::uint8_t>& firstRead) {
  const std::int64_t dataEnd = std::min<std::int64_t>(dataOffset + dataLength, MaxPosition);
  const std::int64_t length = dataEnd - dataOffset;
  const auto max32 = std::numeric_limits<std::int32_t>::max();
  const auto min32 = std::numeric_limits<std::int32_t>::min();

  FUZZ_CHECK(file.seek(0, 0) == 0);
  FUZZ_CHECK(file.seek(0, 2) == length);
  FUZZ_CHECK(file.seek(max32, 0) == length);
  FUZZ_CHECK(file.seek(max32, 1) == length);
  FUZZ_CHECK(file.seek(-1, 0) == -1 && file.lastError() == ErrSeekRange);
  FUZZ_CHECK(file.seek(min32, 2) == -1 && file.lastError() == ErrSeekRange);
  FUZZ_CHECK(file.seek(min32, 1) == -1 && file.lastError() == ErrSeekRange);
  FUZZ_CHECK(file.seek(static_cast<std::int32_t>(dataOffset), 3) == 0);
  FUZZ_CHECK(file.seek(static_cast<std::int32_t>(dataEnd), -1) == length);
  if (length > 0) FUZZ_CHECK(file.seek(-1, 2) == length - 1);
  const std::int64_t five = std::min<std::int64_t>(5, length);
  FUZZ_CHECK(file.seek(static_cast<std::int32_t>(five), 0) == five);
  FUZZ_CHECK(file.seek(1, 1) == std::min<std::int64_t>(five + 1, length));

  // Back at the first sample byte, the same pieces bring the same bytes again.
  FUZZ_CHECK(file.seek(0, 0) == 0);
  std::vector<std::uint8_t> again = readPieces(file, firstRead.size(), 300);
  FUZZ_CHECK(again.size() >= std::min<std::size_t>(firstRead.size(), 300));
  FUZZ_CHECK(std::equal(again.begin(), again.end(), firstRead.begin()));
}

// A header rewrite on a writable open either is refused with nothing written, or rewrites the
// format header alone: no sample byte changes, and the file grows only if it was shorter than the
// header.
void checkHeaderRewrite(std::size_t handler, const std::vector<std::uint8_t>& original,
                        const AudioHeader& header) {
  auto memory = std::make_shared<MemoryFile>(original);
  Failure failure;
  auto file =
      linkedModule().open(handler, FileSource::inMemory(memory), AccessMode::ReadWrite, failure);
  FUZZ_CHECK(file != nullptr);
  std::int32_t result = file->setHeader(header);
  const std::int32_t headerSize = formatHeaderSizeOf(handler);
  FUZZ_CHECK(result == -1 || result == headerSize);
  FUZZ_CHECK(file->close() == 0);
  std::vector<std::uint8_t> after = memory->bytes();
  if (result == -1) {
    FUZZ_CHECK(after == original);
    return;
  }
  // The new header takes exactly the bytes before the first sample byte, which may lie past the
  // end of a short file.
  const auto headerBytes = static_cast<std::size_t>(headerSize);
  FUZZ_CHECK(after.size() == std::max(original.size(), headerBytes));
  if (original.size() > headerBytes)
    FUZZ_CHECK(std::equal(after.begin() + headerSize, after.end(), original.begin() + headerSize));
  // What our own writer wrote, our own reader takes.
  FUZZ_CHECK(linkedModule().identifies(handler, FileSource::inMemory(memory)));
}

int fuzzRead(std::size_t handler, const std::uint8_t* data, std::size_t size) {
  const Module& module = linkedModule();
  std::vector<std::uint8_t> original(data, data + size);
  auto memory = std::make_shared<MemoryFile>(original);
  FileSource source = FileSource::inMemory(memory);

  bool identified = module.identifies(handler, source);
  Failure failure;
  auto file = module.open(handler, source, AccessMode::Read, failure);
  FUZZ_CHECK(identified == (file != nullptr));
  if (!file) {
    FUZZ_CHECK(failure.code == 0);  // a reader's refusal records no code
    FUZZ_CHECK(hostOpenFileCount() == 0);
    return 0;
  }
  FUZZ_CHECK(hostOpenFileCount() == 1);

  std::uint8_t small[39];
  FUZZ_CHECK(file->getHeader(small, sizeof small) == -1);
  FUZZ_CHECK(file->lastError() == ErrBadHeaderSize);
  AudioHeader header{};
  FUZZ_CHECK(file->getHeader(header) == 40);

  // The file stands at the first sample byte after open, and reads run to the end of the file
  // (nothing at all when the sample data would begin past it).
  std::vector<std::size_t> lengths;
  std::vector<std::uint8_t> delivered = readPieces(*file, size, size + 1, &lengths);
  const std::int64_t dataOffset = dataOffsetOf(*file);
  FUZZ_CHECK(dataOffset >= 0);
  FUZZ_CHECK(delivered.size() ==
             static_cast<std::size_t>(std::max<std::int64_t>(0, std::int64_t(size) - dataOffset)));
  checkHeader(handler, header, static_cast<std::uint32_t>(delivered.size()));
  // Every byte of the data that the header announces has a position a host can name.
  FUZZ_CHECK(dataOffset + std::int64_t{header.dataLength} <= MaxPosition);
  checkSamples(original, dataOffset, expectedFlags(handler, original, header), delivered, lengths);
  checkSeeks(*file, dataOffset, header.dataLength, delivered);

  AudioHeader again{};
  FUZZ_CHECK(file->getHeader(again) == 40);
  FUZZ_CHECK(std::memcmp(&again, &header, sizeof header) == 0);
  FUZZ_CHECK(file->close() == 0);
  FUZZ_CHECK(hostOpenFileCount() == 0);
  FUZZ_CHECK(memory->bytes() == original);  // reading writes nothing

  checkHeaderRewrite(handler, original, header);
  FUZZ_CHECK(hostOpenFileCount() == 0);
  return 0;
}

}  // namespace

int fuzzReadIff(const std::uint8_t* data, std::size_t size) {
  return fuzzRead(IffIndex, data, size);
}
int fuzzReadSnd(const std::uint8_t* data, std::size_t size) {
  return fuzzRead(SndIndex, data, size);
}
int fuzzReadAiff(const std::uint8_t* data, std::size_t size) {
  return fuzzRead(AiffIndex, data, size);
}

}  // namespace audioprocs::robust

// Open, identify, close, header exchange and the sample data path shared by every format.
#include "AudioFileHandler.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ConversionFlags.h"
#include "Conversions.h"
#include "FormatTags.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostServices.h"

namespace audioprocs {
namespace {

constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();

// The writers get their own information block holding only the caller's first word, which is all
// that names the file to the framework.
HostIoInfo copyOf(const HostIoInfo* info) {
  HostIoInfo copy{};
  if (info) copy.fileId = info->fileId;
  return copy;
}

// dataOffset + dataLength, where dataLength may be anything up to 2^32-1: saturated at the largest
// 32-bit position.
std::int32_t endOfData(std::int32_t dataOffset, std::uint32_t dataLength) {
  std::int64_t end = std::int64_t{dataOffset} + std::int64_t{dataLength};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(end, 0, MaxPosition));
}

}  // namespace

AudioFileHandler::AudioFileHandler(const HandlerIdentity& identity) : HostIOProc(identity) {}

// The record belongs to close, not to the destructor.
AudioFileHandler::~AudioFileHandler() = default;

void* AudioFileHandler::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  return hostAllocBuffer(static_cast<std::uint32_t>(size), 0);
}
void AudioFileHandler::operator delete(void* storage) noexcept {
  hostFreeBuffer(storage);
}
void AudioFileHandler::operator delete(void* storage, const std::nothrow_t&) noexcept {
  hostFreeBuffer(storage);
}

void AudioFileHandler::releaseRecord() {
  hostFreeBuffer(instance);
  instance = nullptr;
}

std::int32_t AudioFileHandler::open(HostIoInfo* info, HostFile* file) {
  // Zero-filled storage: a new file's header and flags stay zero until its first setHeader.
  instance = static_cast<AudioInstance*>(hostAllocBuffer(sizeof(AudioInstance), 0));
  if (!instance) {
    reportError(info, ErrNoMemory);
    return ErrNoMemory;
  }
  instance->fileHandle = file;

  if (queryOpenMode(info) & OpenCreate) {
    AudioHeader defaults{};
    defaultHeader(defaults);
    HostIoInfo copy = copyOf(info);
    std::int32_t written = writeFormatHeader(&copy, defaults, file);
    if (written == -1) {
      releaseRecord();
      return -1;
    }
    // A header that went out short, or a result that is no header size at all, leaves no valid
    // file to write samples into. Only a short write is the file's refusal to take the bytes.
    const std::int32_t headerSize = formatHeaderSize();
    if (written != headerSize) {
      if (written >= 0 && written < headerSize) reportError(info, ErrCannotWrite);
      releaseRecord();
      return -1;
    }
    instance->dataOffset = written;
  } else if (readFormatHeader(instance->header, file, instance->dataOffset, instance->convFlags) !=
             0) {
    releaseRecord();
    return -1;
  }

  instance->dataEnd = endOfData(instance->dataOffset, instance->header.dataLength);
  return 0;
}

std::int32_t AudioFileHandler::identify(HostIoInfo* /*info*/, HostFile* file) {
  AudioHeader scratchHeader;
  std::uint32_t scratchWord = 0;
  // The reader writes both outputs and reads neither back, so one word serves for both.
  return readFormatHeader(scratchHeader, file, reinterpret_cast<std::int32_t&>(scratchWord),
                          scratchWord);
}

std::int32_t AudioFileHandler::close(HostIoInfo* /*info*/, std::uint32_t flags) {
  if (!instance) return 0;
  hostClose(instance->fileHandle, flags);
  releaseRecord();
  return 0;
}

std::int32_t AudioFileHandler::getHeader(HostIoInfo* info, void* buffer, std::int32_t size) {
  // Compared as a signed count: a negative size is no room at all.
  if (size < static_cast<std::int32_t>(sizeof(AudioHeader))) {
    reportError(info, ErrBadHeaderSize);
    return -1;
  }
  if (!instance || !buffer) return -1;

  AudioHeader copy = instance->header;
  copy.avgBytesPerSec = static_cast<std::uint32_t>(copy.bitsPerSample / 8) *
                        std::uint32_t{copy.channels} * copy.samplesPerSec;
  // The host sees companded data as PCM: expansion on read starts with this query.
  if (copy.formatTag == FormatMuLaw) {
    instance->convFlags |= ConvMuLaw;
    copy.formatTag = FormatPcm;
  }
  if (copy.formatTag == FormatALaw) {
    instance->convFlags |= ConvALaw;
    copy.formatTag = FormatPcm;
  }
  std::memcpy(buffer, &copy, sizeof copy);
  return AudioHeaderSize;
}

std::int32_t AudioFileHandler::setHeader(HostIoInfo* info, const void* header) {
  if (!instance || !header) return -1;
  // The format header is rewritten at the start of the file; where the samples do not follow it
  // directly, that would overwrite other chunks or sample data.
  if (instance->dataOffset != formatHeaderSize()) return -1;

  HostFile* file = instance->fileHandle;
  std::int32_t position = hostSeek(file, 0, SeekFromCurrent);
  if (position == -1) return -1;
  if (hostSeek(file, 0, SeekFromStart) == -1) return -1;

  std::memcpy(&instance->header, header, sizeof(AudioHeader));
  HostIoInfo copy = copyOf(info);
  std::int32_t written = writeFormatHeader(&copy, instance->header, file);
  if (written != formatHeaderSize()) {
    // A refused or short header leaves the file where the writer stopped, at or near its start;
    // the host's next samples would land on the header. Back to where the host was writing.
    hostSeek(file, position, SeekFromStart);
    return -1;
  }

  instance->convFlags = conversionFlags(instance->header);
  if (hostSeek(file, position, SeekFromStart) == -1) return -1;
  return written;
}

std::int32_t AudioFileHandler::queryHeaderLength() {
  return AudioHeaderSize;
}

std::int32_t AudioFileHandler::unsupportedOperation(HostIoInfo* info, std::uint16_t /*message*/) {
  reportError(info, ErrNotOffered);
  return ErrNotOffered;
}

std::int32_t AudioFileHandler::read(HostIoInfo* /*info*/, void* buffer, std::int32_t count) {
  if (!instance) return -1;
  std::int32_t n = hostRead(instance->fileHandle, buffer, count);
  if (n < 0) return -1;
  if (n > 0)
    convertForRead(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(n),
                   instance->convFlags);
  return n;
}

std::int32_t AudioFileHandler::write(HostIoInfo* info, void* buffer, std::int32_t count) {
  if (!instance) return -1;
  // Where the samples land. The sample data then reaches at least as far as they go, beyond the
  // end known at open: a position query or a seek back into what has been written stays inside
  // it instead of falling back to the first sample byte. The lengths in the format header stay
  // as the host last set them.
  const std::int32_t at = hostSeek(instance->fileHandle, 0, SeekFromCurrent);
  if (at == -1) return -1;
  if (count > 0 && buffer)
    convertForWrite(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count),
                    instance->convFlags);
  std::int32_t n = hostWrite(instance->fileHandle, buffer, count);
  if (n < 0) return -1;
  const std::int64_t reached = std::int64_t{at} + n;
  if (reached > instance->dataEnd) instance->dataEnd = static_cast<std::int32_t>(reached);
  if (n != count) reportError(info, ErrCannotWrite);
  return n;
}

std::int32_t AudioFileHandler::seek(HostIoInfo* info, std::int32_t offset, std::int32_t origin) {
  if (!instance) return -1;
  HostFile* file = instance->fileHandle;
  const std::int64_t dataOffset = instance->dataOffset;
  const std::int64_t dataEnd = instance->dataEnd;

  // Targets are worked out in 64 bits: no sum of a position and an offset can wrap.
  std::int64_t target = 0;
  switch (static_cast<std::uint32_t>(origin)) {
    case SeekFromStart:
      target = dataOffset + offset;
      break;
    case SeekFromCurrent: {
      std::int32_t current = hostSeek(file, 0, SeekFromCurrent);
      if (current == -1) return -1;
      target = std::int64_t{current} + offset;
      break;
    }
    case SeekFromEnd:
      target = dataEnd + offset;
      break;
    default:
      target = offset;  // a position counted from the start of the file
      break;
  }
  if (target < dataOffset) {
    reportError(info, ErrSeekRange);
    return -1;
  }
  target = std::min(target, dataEnd);

  std::int32_t landed = hostSeek(file, static_cast<std::int32_t>(target), SeekFromStart);
  if (landed == -1) return -1;
  if (landed < dataOffset) {
    reportError(info, ErrSeekRange);
    return -1;
  }
  return static_cast<std::int32_t>(landed - dataOffset);
}

}  // namespace audioprocs

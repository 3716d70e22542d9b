// The handler behaviour that the three formats share: open, identify, close, header exchange and
// the sample data path. Each format supplies five operations on its own file header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "AudioHeader.h"
#include "AudioInstance.h"
#include "audioprocs/HostIOProc.h"

namespace audioprocs {

class AudioFileHandler : public HostIOProc {
 public:
  explicit AudioFileHandler(const HandlerIdentity& identity);
  ~AudioFileHandler() override;

  // Handler objects live in storage from the host's allocator; only the non-throwing form of
  // new exists, and a null result means that no storage was left.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* storage) noexcept;
  static void operator delete(void* storage, const std::nothrow_t&) noexcept;

  // The common operations.
  std::int32_t getHeader(HostIoInfo* info, void* buffer, std::int32_t size) override;
  std::int32_t identify(HostIoInfo* info, HostFile* file) override;
  std::int32_t open(HostIoInfo* info, HostFile* file) override;
  std::int32_t queryHeaderLength() override;
  std::int32_t read(HostIoInfo* info, void* buffer, std::int32_t count) override;
  std::int32_t seek(HostIoInfo* info, std::int32_t offset, std::int32_t origin) override;
  std::int32_t setHeader(HostIoInfo* info, const void* header) override;
  std::int32_t unsupportedOperation(HostIoInfo* info, std::uint16_t message) override;
  std::int32_t write(HostIoInfo* info, void* buffer, std::int32_t count) override;
  std::int32_t close(HostIoInfo* info, std::uint32_t flags) override;

  // The five format operations.
  //
  // Reads the format's header from the file's current position. 0 when the file is in this
  // format: header (headerLength, mediaType, formatTag, channels, samplesPerSec, bitsPerSample,
  // dataLength), the first sample byte's position and the conversion flags are then set. Any other
  // result when it is not. Both outputs may name the same word; neither is read back.
  virtual std::int32_t readFormatHeader(AudioHeader& header, HostFile* file,
                                        std::int32_t& dataOffset, std::uint32_t& convFlags) = 0;
  // Writes the whole format header for header at the current position: what the host write
  // returned, or -1 (nothing written) when the format cannot describe header.
  virtual std::int32_t writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                         HostFile* file) = 0;
  // Bytes of a complete format header: what a successful writeFormatHeader returns.
  virtual std::int32_t formatHeaderSize() = 0;
  // Fills all 40 bytes with the header of a new file; returns 40.
  virtual std::int32_t defaultHeader(AudioHeader& header) = 0;
  // The conversion flags for sample data described by header.
  virtual std::uint32_t conversionFlags(const AudioHeader& header) = 0;

  // The open file's record, null when no file is open (for tests and diagnostics).
  const AudioInstance* record() const { return instance; }

 protected:
  AudioInstance* instance = nullptr;

 private:
  void releaseRecord();
};

// Builds a handler of class Handler with the given identity. Null when no storage is left.
template <class Handler>
Handler* buildHandler(const HandlerIdentity& identity) {
  return new (std::nothrow) Handler(identity);
}

// What every format's handler class has alike: construction from its identity, and the per-file
// objects of createInstance, built and given back in the host's storage. A per-file object always
// carries the write capability, whatever the entry point's object says.
template <class Format>
class FormatHandler : public AudioFileHandler {
 public:
  explicit FormatHandler(const HandlerIdentity& identity) : AudioFileHandler(identity) {}

  HostIOProc* createInstance() override {
    HandlerIdentity perFile = identity();
    perFile.capabilities |= CapWrite;
    return buildHandler<Format>(perFile);
  }
  void destroyInstance(HostIOProc* object) override { delete object; }
};

}  // namespace audioprocs

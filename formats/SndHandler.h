// SND/AU files: a 28-byte big-endian header with magic .snd, then the sample data.
#pragma once

#include <cstdint>

#include "core/AudioFileHandler.h"
#include "core/ByteOrder.h"
#include "core/HandlerIdentity.h"

namespace audioprocs {

// Presents the SND format to the host through one constant identity and a set of AudioFileHandler
// overrides; the constructor hands all its arguments to that base, and the class adds no
// per-object state.
class SndHandler final : public AudioFileHandler {
 public:
  static constexpr HandlerIdentity identity{
      .firstId = 1303,
      .secondId = 1302,
      .fourCC = makeFourCC("SND "),
      .value1 = 2,
      .value2 = 2,
      .capabilities = CapRead | CapWrite | CapTranslate,
      .extension = "SND",
  };

  SndHandler(std::uint32_t firstId, std::uint32_t secondId, std::uint32_t fourCC, std::uint32_t value1,
       std::uint32_t value2, std::uint32_t capabilities, const char* extension);
  // Builds from the static identity, so ids passed to this object's own constructor do not reach
  // the new one.
  HostIOProc* createInstance() override;
  // Uses plain delete, so the object must come from new; null does nothing.
  void destroyInstance(HostIOProc* object) override;
  ~SndHandler() override;

  std::int32_t readFormatHeader(AudioHeader& header, HostFile* file, std::int32_t& dataOffset,
                                std::uint32_t& convFlags) override;
  std::int32_t writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                 HostFile* file) override;
  std::int32_t formatHeaderSize() override;
  // Replaces the whole header with a value-initialised one, so fields set before the call are
  // lost.
  std::int32_t defaultHeader(AudioHeader& header) override;
  std::uint32_t conversionFlags(const AudioHeader& header) override;
};

}  // namespace audioprocs

// AIFF files: a FORM of type AIFF with a COMM description and SSND sample data.
#pragma once

#include <cstdint>

#include "core/AudioFileHandler.h"
#include "core/ByteOrder.h"
#include "core/HandlerIdentity.h"

namespace audioprocs {

// Ties the constants in identity to a concrete AudioFileHandler. The constructor passes its
// arguments to the base unchanged, while createInstance builds from identity rather than from the
// object it's called on, so capabilities changed in that object don't carry over. Objects made
// this way are released through destroyInstance.
class AiffHandler final : public AudioFileHandler {
 public:
  static constexpr HandlerIdentity identity{
      .firstId = 1301,
      .secondId = 1300,
      .fourCC = makeFourCC("AIFF"),
      .value1 = 2,
      .value2 = 2,
      .capabilities = CapRead | CapWrite | CapTranslate,
      .extension = "AIF",
  };

  AiffHandler(std::uint32_t firstId, std::uint32_t secondId, std::uint32_t fourCC, std::uint32_t value1,
       std::uint32_t value2, std::uint32_t capabilities, const char* extension);
  HostIOProc* createInstance() override;
  // Deletes the object passed in, not the handler it's called on, so the argument must be
  // heap-allocated and mustn't be used afterwards.
  void destroyInstance(HostIOProc* object) override;
  ~AiffHandler() override;

  std::int32_t readFormatHeader(AudioHeader& header, HostFile* file, std::int32_t& dataOffset,
                                std::uint32_t& convFlags) override;
  std::int32_t writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                 HostFile* file) override;
  std::int32_t formatHeaderSize() override;
  // Overwrites the whole header with a value-initialized one, so nothing the caller had set in it
  // survives.
  std::int32_t defaultHeader(AudioHeader& header) override;
  std::uint32_t conversionFlags(const AudioHeader& header) override;
};

}  // namespace audioprocs

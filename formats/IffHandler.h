// IFF 8SVX files: a FORM of type 8SVX with a VHDR voice header and a BODY of signed bytes.
#pragma once

#include <cstdint>

#include "core/AudioFileHandler.h"
#include "core/ByteOrder.h"
#include "core/HandlerIdentity.h"

namespace audioprocs {

// Puts a file handler behind the host's interface, identified by one constant record. The static
// identity also feeds createInstance, so a new per-file object carries the same numbers whichever
// object was asked for it.
class IffHandler final : public AudioFileHandler {
 public:
  static constexpr HandlerIdentity identity{
      .firstId = 1305,
      .secondId = 1304,
      .fourCC = makeFourCC("IFF "),
      .value1 = 2,
      .value2 = 2,
      .capabilities = CapRead | CapWrite | CapTranslate,
      .extension = "IFF",
  };

  IffHandler(std::uint32_t firstId, std::uint32_t secondId, std::uint32_t fourCC, std::uint32_t value1,
       std::uint32_t value2, std::uint32_t capabilities, const char* extension);
  HostIOProc* createInstance() override;
  // Frees the object with delete, so it must come from new, and the caller must not touch it
  // afterwards.
  void destroyInstance(HostIOProc* object) override;
  ~IffHandler() override;

  std::int32_t readFormatHeader(AudioHeader& header, HostFile* file, std::int32_t& dataOffset,
                                std::uint32_t& convFlags) override;
  std::int32_t writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                 HostFile* file) override;
  std::int32_t formatHeaderSize() override;
  // Resets every field of the caller's header and returns AudioHeaderSize, not the 48 of
  // formatHeaderSize.
  std::int32_t defaultHeader(AudioHeader& header) override;
  std::uint32_t conversionFlags(const AudioHeader& header) override;
};

}  // namespace audioprocs

// IFF 8SVX files: a FORM of type 8SVX with a VHDR voice header and a BODY of signed bytes.
#pragma once

#include <cstdint>

#include "core/AudioFileHandler.h"
#include "core/ByteOrder.h"

namespace audioprocs {

class IffHandler final : public FormatHandler<IffHandler> {
 public:
  using FormatHandler::FormatHandler;

  std::int32_t readFormatHeader(AudioHeader& header, HostFile* file, std::int32_t& dataOffset,
                                std::uint32_t& convFlags) override;
  std::int32_t writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                 HostFile* file) override;
  std::int32_t formatHeaderSize() override;
  std::int32_t defaultHeader(AudioHeader& header) override;
  std::uint32_t conversionFlags(const AudioHeader& header) override;
};

}  // namespace audioprocs

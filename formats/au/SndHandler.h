// SND/AU files: a 28-byte big-endian header with magic .snd, then the sample data.
#pragma once

#include <cstdint>

#include "core/AudioFileHandler.h"
#include "core/ByteOrder.h"

namespace audioprocs {

class SndHandler final : public FormatHandler<SndHandler> {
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

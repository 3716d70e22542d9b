// AIFF files: a FORM of type AIFF with a COMM description and SSND sample data.
#include "AiffHandler.h"

namespace audioprocs {

AiffHandler::AiffHandler(std::uint32_t firstId, std::uint32_t secondId, std::uint32_t fourCC,
           std::uint32_t value1, std::uint32_t value2, std::uint32_t capabilities,
           const char* extension)
    : AudioFileHandler(firstId, secondId, fourCC, value1, value2, capabilities, extension) {}

// A per-file object always carries the write capability, whatever the entry point's object says.
HostIOProc* AiffHandler::createInstance() { return buildHandler<AiffHandler>(identity, identity.capabilities); }

void AiffHandler::destroyInstance(HostIOProc* object) { delete object; }

AiffHandler::~AiffHandler() = default;

std::int32_t AiffHandler::readFormatHeader(AudioHeader& /*header*/, HostFile* /*file*/,
                                    std::int32_t& /*dataOffset*/, std::uint32_t& /*convFlags*/) {
  return -1;
}

std::int32_t AiffHandler::writeFormatHeader(HostIoInfo* /*info*/, const AudioHeader& /*header*/,
                                     HostFile* /*file*/) {
  return -1;
}

std::int32_t AiffHandler::formatHeaderSize() { return 54; }

std::int32_t AiffHandler::defaultHeader(AudioHeader& header) {
  header = AudioHeader{};
  return AudioHeaderSize;
}

std::uint32_t AiffHandler::conversionFlags(const AudioHeader& /*header*/) { return 0; }

}  // namespace audioprocs

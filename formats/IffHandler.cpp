// IFF 8SVX files: a FORM of type 8SVX with a VHDR voice header and a BODY of signed bytes.
#include "IffHandler.h"

namespace audioprocs {

IffHandler::IffHandler(std::uint32_t firstId, std::uint32_t secondId, std::uint32_t fourCC,
           std::uint32_t value1, std::uint32_t value2, std::uint32_t capabilities,
           const char* extension)
    : AudioFileHandler(firstId, secondId, fourCC, value1, value2, capabilities, extension) {}

// A per-file object always carries the write capability, whatever the entry point's object says.
HostIOProc* IffHandler::createInstance() { return buildHandler<IffHandler>(identity, identity.capabilities); }

void IffHandler::destroyInstance(HostIOProc* object) { delete object; }

IffHandler::~IffHandler() = default;

std::int32_t IffHandler::readFormatHeader(AudioHeader& /*header*/, HostFile* /*file*/,
                                    std::int32_t& /*dataOffset*/, std::uint32_t& /*convFlags*/) {
  return -1;
}

std::int32_t IffHandler::writeFormatHeader(HostIoInfo* /*info*/, const AudioHeader& /*header*/,
                                     HostFile* /*file*/) {
  return -1;
}

std::int32_t IffHandler::formatHeaderSize() { return 48; }

std::int32_t IffHandler::defaultHeader(AudioHeader& header) {
  header = AudioHeader{};
  return AudioHeaderSize;
}

std::uint32_t IffHandler::conversionFlags(const AudioHeader& /*header*/) { return 0; }

}  // namespace audioprocs

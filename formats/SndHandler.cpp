// SND/AU files: a 28-byte big-endian header with magic .snd, then the sample data.
#include "SndHandler.h"

namespace audioprocs {

SndHandler::SndHandler(std::uint32_t firstId, std::uint32_t secondId, std::uint32_t fourCC,
           std::uint32_t value1, std::uint32_t value2, std::uint32_t capabilities,
           const char* extension)
    : AudioFileHandler(firstId, secondId, fourCC, value1, value2, capabilities, extension) {}

// A per-file object always carries the write capability, whatever the entry point's object says.
HostIOProc* SndHandler::createInstance() { return buildHandler<SndHandler>(identity, identity.capabilities); }

void SndHandler::destroyInstance(HostIOProc* object) { delete object; }

SndHandler::~SndHandler() = default;

std::int32_t SndHandler::readFormatHeader(AudioHeader& /*header*/, HostFile* /*file*/,
                                    std::int32_t& /*dataOffset*/, std::uint32_t& /*convFlags*/) {
  return -1;
}

std::int32_t SndHandler::writeFormatHeader(HostIoInfo* /*info*/, const AudioHeader& /*header*/,
                                     HostFile* /*file*/) {
  return -1;
}

std::int32_t SndHandler::formatHeaderSize() { return 28; }

std::int32_t SndHandler::defaultHeader(AudioHeader& header) {
  header = AudioHeader{};
  return AudioHeaderSize;
}

std::uint32_t SndHandler::conversionFlags(const AudioHeader& /*header*/) { return 0; }

}  // namespace audioprocs

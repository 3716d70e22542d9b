// A small format for driving the common handler without the real formats: a file begins with the
// four bytes "TSTF"; what the reader hands back and what the writer does are set by knobs.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "audioprocs/Formats.h"
#include "audioprocs/Application.h"
#include "audioprocs/HostServices.h"
#include "common/AudioHeaders.h"
#include "core/AudioFileHandler.h"
#include "core/ByteOrder.h"
#include "core/FormatTags.h"

namespace audioprocs::testformat {

inline constexpr std::array<std::uint8_t, 4> Magic = {'T', 'S', 'T', 'F'};

struct Knobs {
  // Reader.
  bool rejectRead = false;       // the reader says "not my format" even for a good magic
  AudioHeader readHeader{};      // what the reader hands back (dataLength included)
  std::int32_t dataOffset = 16;  // first sample byte, as the reader reports it
  std::uint32_t convFlags = 0;   // flags the reader chooses
  // Writer.
  std::int32_t headerSize = 16;    // formatHeaderSize, and the bytes a successful writer writes
  bool refuse = false;             // the writer refuses the header: nothing written, -1
  std::int32_t refusalCode = 0;    // reported through the writer's info on refusal (0: none)
  std::int32_t reportOnWrite = 0;  // reported through the writer's info on a write (0: none)
  std::optional<std::int32_t> writeResult;  // writes nothing and returns this instead
  // conversionFlags, as setHeader asks for it.
  std::uint32_t setHeaderFlags = 0;
  // defaultHeader.
  AudioHeader defaults{40, 0, 2, FormatPcm, 1, 8000, 8000, 1, 8, 0, 0, 0};
};

// What the format operations saw, for the tests to look at.
struct Seen {
  HostIoInfo* writerInfo = nullptr;
  std::uint32_t writerFileId = 0;
  int writerCalls = 0;
  bool recordLeftAtDestroy = false;  // destroyInstance found a record still held
  int destroyed = 0;
};

inline Knobs knobs;
inline Seen seen;

class TestHandler;
// The per-file object that is currently alive (null when none), to look at its record.
inline TestHandler* liveObject = nullptr;

class TestHandler final : public AudioFileHandler {
 public:
  static constexpr HandlerIdentity identity{
      .fourCC = fourCCOf("TST "),
      .extension = "TST",
      .firstId = 1901,
      .secondId = 1900,
      .value1 = 2,
      .value2 = 2,
      .capabilities = CapRead | CapWrite | CapTranslate,
  };

  using AudioFileHandler::AudioFileHandler;

  HostIOProc* createInstance() override {
    TestHandler* object = buildHandler<TestHandler>(identity);
    liveObject = object;
    return object;
  }
  void destroyInstance(HostIOProc* object) override {
    if (!object) return;
    auto* handler = static_cast<TestHandler*>(object);
    seen.recordLeftAtDestroy = handler->record() != nullptr;
    ++seen.destroyed;
    if (liveObject == handler) liveObject = nullptr;
    delete handler;
  }

  std::int32_t readFormatHeader(AudioHeader& header, HostFile* file, std::int32_t& dataOffset,
                                std::uint32_t& convFlags) override {
    std::array<std::uint8_t, 4> magic{};
    if (hostRead(file, magic.data(), 4) != 4 || magic != Magic || knobs.rejectRead) return -1;
    header = knobs.readHeader;
    dataOffset = knobs.dataOffset;
    convFlags = knobs.convFlags;
    return 0;
  }

  // The magic, then as much of the 40-byte header as fits, zero-padded to headerSize.
  std::int32_t writeFormatHeader(HostIoInfo* info, const AudioHeader& header,
                                 HostFile* file) override {
    ++seen.writerCalls;
    seen.writerInfo = info;
    seen.writerFileId = info ? info->fileId : 0;
    if (knobs.refuse) {
      if (knobs.refusalCode != 0) reportError(info, knobs.refusalCode);
      return -1;
    }
    if (knobs.reportOnWrite != 0) reportError(info, knobs.reportOnWrite);
    if (knobs.writeResult) return *knobs.writeResult;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(knobs.headerSize), 0);
    std::memcpy(bytes.data(), Magic.data(), std::min<std::size_t>(4, bytes.size()));
    if (bytes.size() > 4)
      std::memcpy(bytes.data() + 4, &header, std::min<std::size_t>(40, bytes.size() - 4));
    return hostWrite(file, bytes.data(), knobs.headerSize);
  }

  std::int32_t formatHeaderSize() override { return knobs.headerSize; }
  std::int32_t defaultHeader(AudioHeader& header) override {
    header = knobs.defaults;
    return 40;
  }
  std::uint32_t conversionFlags(const AudioHeader&) override { return knobs.setHeaderFlags; }
};

// The entry point of the test format: builds its object on the first call and forwards every
// message to it, as the module's entry points do.
inline std::int32_t testEntry(HostIoInfo* info, std::uint16_t message, std::intptr_t param1,
                              std::intptr_t param2) {
  static TestHandler* object = buildHandler<TestHandler>(TestHandler::identity);
  if (!object) return -1;
  return object->handleMessage(info, message, param1, param2);
}

inline std::unique_ptr<Module> makeModule() {
  std::vector<Module::LinkedEntry> entries;
  entries.push_back({{"TESTIOProc", "ENABLETESTWRITE"}, &testEntry});
  auto module = Module::fromEntryPoints(std::move(entries));
  module->handler(0);  // builds the entry point's object now, before any fault is armed
  return module;
}

// A file in the test format: the magic, zeros up to dataOffset, then the given sample bytes.
inline std::vector<std::uint8_t> makeFile(std::int32_t dataOffset,
                                          const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dataOffset), 0);
  std::memcpy(bytes.data(), Magic.data(), 4);
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  return bytes;
}

// A header as a reader of a PCM file would hand it back.
inline AudioHeader pcmHeader(std::uint16_t bits, std::uint16_t channels, std::uint32_t rate,
                             std::uint32_t dataLength) {
  return testfiles::audioHeader({.channels = channels,
                                 .samplesPerSec = rate,
                                 .bitsPerSample = bits,
                                 .dataLength = dataLength});
}

}  // namespace audioprocs::testformat

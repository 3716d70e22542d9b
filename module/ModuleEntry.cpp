// The module's exports: the init/term entry, which reads the write switches, and the three entry
// points, each of which builds its format's handler object on first use and forwards every message.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "WriteSwitches.h"
#include "audioprocs/EntryPoint.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"
#include "core/Keyword.h"
#include "formats/AiffHandler.h"
#include "formats/IffHandler.h"
#include "formats/SndHandler.h"

#define AUDIOPROCS_EXPORT extern "C" __attribute__((visibility("default")))

namespace audioprocs {

bool switchTextEnables(const char* text) { return text && equalsIgnoreCase(text, "YES"); }

namespace {

std::uintptr_t moduleHandle = 0;
std::uint32_t auWriteEnabled = 0;
std::uint32_t aiffWriteEnabled = 0;
std::uint32_t iffWriteEnabled = 0;

// An entry point's object: built once, on the first call, by whichever thread gets there first.
template <class Handler>
struct EntryHandler {
  std::atomic<Handler*> object{nullptr};
  std::mutex building;
};

EntryHandler<IffHandler> iffEntryHandler;
EntryHandler<AiffHandler> aiffEntryHandler;
EntryHandler<SndHandler> sndEntryHandler;

void readSwitch(const char* name, std::uint32_t& enabled) {
  const char* text = nullptr;
  if (hostScanEnv(name, &text) == 0) enabled = switchTextEnables(text) ? 1 : 0;
}

template <class Handler>
Handler* entryObject(EntryHandler<Handler>& entry, std::uint32_t writeEnabled) {
  if (Handler* object = entry.object.load(std::memory_order_acquire)) return object;
  std::lock_guard lock(entry.building);
  if (Handler* object = entry.object.load(std::memory_order_relaxed)) return object;
  std::uint32_t capabilities = Handler::identity.capabilities;
  if (!writeEnabled) capabilities &= ~CapWrite;
  Handler* object = buildHandler<Handler>(Handler::identity, capabilities);
  if (!object) return nullptr;  // the variable stays empty: a later call tries again
  object->setModuleHandle(moduleHandle);
  entry.object.store(object, std::memory_order_release);
  return object;
}

template <class Handler>
std::int32_t forward(EntryHandler<Handler>& entry, std::uint32_t writeEnabled, HostIoInfo* info,
                     std::uint16_t message, std::intptr_t param1, std::intptr_t param2) {
  Handler* object = entryObject(entry, writeEnabled);
  if (!object) {
    HostIOProc::reportError(info, ErrNoHandler);
    return -1;
  }
  return object->handleMessage(info, message, param1, param2);
}

}  // namespace
}  // namespace audioprocs

using audioprocs::HostIoInfo;

AUDIOPROCS_EXPORT std::uint32_t moduleInitTerm(std::uintptr_t handle, std::uint32_t flag) {
  using namespace audioprocs;
  if (flag != 0) {
    // Detach: the entry points' objects stay; their storage goes with the process.
    hostRuntimeStop();
    return 1;
  }
  if (!hostRuntimeStart()) return 0;
  moduleHandle = handle;
  readSwitch(AuWriteSwitch, auWriteEnabled);
  readSwitch(AiffWriteSwitch, aiffWriteEnabled);
  readSwitch(IffWriteSwitch, iffWriteEnabled);
  return 1;
}

AUDIOPROCS_EXPORT std::int32_t IFFIOProc(HostIoInfo* info, std::uint16_t message,
                                         std::intptr_t param1, std::intptr_t param2) {
  using namespace audioprocs;
  return forward(iffEntryHandler, iffWriteEnabled, info, message, param1, param2);
}

AUDIOPROCS_EXPORT std::int32_t SNDIOProc(HostIoInfo* info, std::uint16_t message,
                                         std::intptr_t param1, std::intptr_t param2) {
  using namespace audioprocs;
  return forward(sndEntryHandler, auWriteEnabled, info, message, param1, param2);
}

AUDIOPROCS_EXPORT std::int32_t AIFFIOProc(HostIoInfo* info, std::uint16_t message,
                                          std::intptr_t param1, std::intptr_t param2) {
  using namespace audioprocs;
  return forward(aiffEntryHandler, aiffWriteEnabled, info, message, param1, param2);
}

// The entry points must keep the shape the loader calls them with.
static_assert(std::is_same_v<decltype(&IFFIOProc), AudioprocsEntryPoint>);
static_assert(std::is_same_v<decltype(&moduleInitTerm), AudioprocsInitTerm>);

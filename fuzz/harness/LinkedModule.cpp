// Entry functions over handler objects built once per process, as the module's entry points do,
// but with the write capability always on.
#include "LinkedModule.h"

#include <cstdio>
#include <cstdlib>

#include "audioprocs/HostErrors.h"
#include "formats/AiffHandler.h"
#include "formats/IffHandler.h"
#include "formats/SndHandler.h"

namespace audioprocs::robust {
namespace {

template <class Handler>
Handler* entryObject() {
  static Handler* object = [] {
    Handler* built = buildHandler<Handler>(Handler::identity, Handler::identity.capabilities);
    if (!built) {
      std::fprintf(stderr, "cannot build a handler object\n");
      std::abort();
    }
    built->setModuleHandle(0);
    return built;
  }();
  return object;
}

template <class Handler>
std::int32_t linkedEntry(HostIoInfo* info, std::uint16_t message, std::intptr_t param1,
                         std::intptr_t param2) {
  return entryObject<Handler>()->handleMessage(info, message, param1, param2);
}

}  // namespace

const Module& linkedModule() {
  static const std::unique_ptr<Module> module = [] {
    const auto& entries = defaultEntries();
    std::vector<Module::LinkedEntry> linked = {
        {entries[IffIndex], &linkedEntry<IffHandler>},
        {entries[SndIndex], &linkedEntry<SndHandler>},
        {entries[AiffIndex], &linkedEntry<AiffHandler>},
    };
    auto built = Module::fromEntryPoints(std::move(linked));
    built->handler(0);  // builds the entry objects and their descriptions now
    return built;
  }();
  return *module;
}

std::int32_t formatHeaderSizeOf(std::size_t handler) {
  switch (handler) {
    case IffIndex:
      return 48;
    case SndIndex:
      return 28;
    default:
      return 54;
  }
}

const char* formatNameOf(std::size_t handler) {
  switch (handler) {
    case IffIndex:
      return "8SVX";
    case SndIndex:
      return "SND";
    default:
      return "AIFF";
  }
}

}  // namespace audioprocs::robust

// Entry functions over handler objects built once per process, as the module's entry points do,
// but with the write capability always on.
#include "LinkedModule.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "audioprocs/HostErrors.h"
#include "formats/aiff/AiffModule.h"
#include "formats/au/AuModule.h"
#include "formats/svx/SvxModule.h"

namespace audioprocs::robust {
namespace {

// The module's side of the row at a place of the format list.
template <std::size_t Row>
using RowAt = ModuleRowOf<registry::Rows[Row]->fourCC>;
static_assert(IffIndex == 0 && SndIndex == 1 && AiffIndex == 2);

template <std::size_t Row>
typename RowAt<Row>::Handler* entryObject() {
  using Handler = typename RowAt<Row>::Handler;
  static Handler* object = [] {
    Handler* built = buildHandler<Handler>(handlerIdentityOf(RowAt<Row>::entry));
    if (!built) {
      std::fprintf(stderr, "cannot build a handler object\n");
      std::abort();
    }
    built->setModuleHandle(0);
    return built;
  }();
  return object;
}

template <std::size_t Row>
std::int32_t linkedEntry(HostIoInfo* info, std::uint16_t message, std::intptr_t param1,
                         std::intptr_t param2) {
  return entryObject<Row>()->handleMessage(info, message, param1, param2);
}

template <std::size_t... Rows>
std::vector<Module::LinkedEntry> linkedEntries(std::index_sequence<Rows...>) {
  const auto& entries = moduleEntries();
  return {{entries[Rows], &linkedEntry<Rows>}...};
}

template <std::size_t... Rows>
std::int32_t headerSizeOf(std::size_t handler, std::index_sequence<Rows...>) {
  std::int32_t size = 0;
  ((handler == Rows ? (size = entryObject<Rows>()->formatHeaderSize()) : 0), ...);
  return size;
}

}  // namespace

const Module& linkedModule() {
  static const std::unique_ptr<Module> module = [] {
    auto built = Module::fromEntryPoints(linkedEntries(std::make_index_sequence<HandlerCount>{}));
    built->handler(0);  // builds the entry objects and their descriptions now
    return built;
  }();
  return *module;
}

std::int32_t formatHeaderSizeOf(std::size_t handler) {
  return headerSizeOf(handler, std::make_index_sequence<HandlerCount>{});
}

const char* formatNameOf(std::size_t handler) {
  static constexpr std::array<const char*, HandlerCount> names = {"8SVX", "SND", "AIFF"};
  return handler < names.size() ? names[handler] : "";
}

}  // namespace audioprocs::robust

// Entry functions over handler objects built once per process, as the module's entry points do,
// but with the write capability always on.
#include "LinkedModule.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "audioprocs/HostErrors.h"
#include "formats/aiff/AiffHandler.h"
#include "formats/svx/IffHandler.h"
#include "formats/au/SndHandler.h"

namespace audioprocs::robust {
namespace {

// The handler class of each module row, in the table's order.
using RowHandlers = std::tuple<IffHandler, SndHandler, AiffHandler>;
static_assert(std::tuple_size_v<RowHandlers> == HandlerCount);
static_assert(IffIndex == 0 && SndIndex == 1 && AiffIndex == 2);

template <std::size_t Row>
std::tuple_element_t<Row, RowHandlers>* entryObject() {
  using Handler = std::tuple_element_t<Row, RowHandlers>;
  static Handler* object = [] {
    Handler* built = buildHandler<Handler>(handlerIdentityOf(Formats[Row]));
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
  const auto& entries = defaultEntries();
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

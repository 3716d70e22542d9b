// The module's exports: the init/term entry, which reads the write switches, and the entry points,
// one per module row of the format list, each of which builds its format's handler object on first
// use and forwards every message.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

#include "WriteSwitches.h"
#include "audioprocs/EntryPoint.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"
#include "core/Keyword.h"
#include "formats/Registry.h"
#include "formats/aiff/AiffModule.h"
#include "formats/au/AuModule.h"
#include "formats/svx/SvxModule.h"

#define AUDIOPROCS_EXPORT extern "C" __attribute__((visibility("default")))

namespace audioprocs {

bool switchTextEnables(const char* text) {
  return text && equalsIgnoreCase(text, "YES");
}

namespace {

inline constexpr std::size_t RowCount = registry::ModuleRowCount;
static_assert(RowCount == 3, "one exported entry point per module row");

// The module's side of the row at a place of the format list.
template <std::size_t Row>
using RowAt = ModuleRowOf<registry::Rows[Row]->fourCC>;

// The attach reads the switches in this order: AU's, AIFF's, then 8SVX's.
constexpr std::array<std::size_t, RowCount> SwitchReadOrder = {1, 2, 0};
static_assert(registry::Rows[SwitchReadOrder[0]] == &au::Format &&
              registry::Rows[SwitchReadOrder[1]] == &aiff::FormatAiff &&
              registry::Rows[SwitchReadOrder[2]] == &svx::Format8svx);

std::uintptr_t moduleHandle = 0;
std::array<std::uint32_t, RowCount> writeEnabled{};

// The write switch of each row, in the list's order.
template <std::size_t... Rows>
constexpr std::array<const char*, RowCount> switchNames(std::index_sequence<Rows...>) {
  return {RowAt<Rows>::entry.writeSwitch...};
}
constexpr std::array<const char*, RowCount> SwitchNames =
    switchNames(std::make_index_sequence<RowCount>{});

// An entry point's object: built once, on the first call, by whichever thread gets there first.
template <std::size_t Row>
struct EntryHandler {
  using Handler = typename RowAt<Row>::Handler;
  static inline std::atomic<Handler*> object{nullptr};
  static inline std::mutex building;
};

void readSwitch(const char* name, std::uint32_t& enabled) {
  const char* text = nullptr;
  if (hostScanEnv(name, &text) == 0) enabled = switchTextEnables(text) ? 1 : 0;
}

template <std::size_t Row>
typename EntryHandler<Row>::Handler* entryObject() {
  using Entry = EntryHandler<Row>;
  using Handler = typename Entry::Handler;
  if (Handler* object = Entry::object.load(std::memory_order_acquire)) return object;
  std::lock_guard lock(Entry::building);
  if (Handler* object = Entry::object.load(std::memory_order_relaxed)) return object;
  HandlerIdentity identity = handlerIdentityOf(RowAt<Row>::entry);
  if (!writeEnabled[Row]) identity.capabilities &= ~CapWrite;
  Handler* object = buildHandler<Handler>(identity);
  if (!object) return nullptr;  // the variable stays empty: a later call tries again
  object->setModuleHandle(moduleHandle);
  Entry::object.store(object, std::memory_order_release);
  return object;
}

template <std::size_t Row>
std::int32_t forward(HostIoInfo* info, std::uint16_t message, std::intptr_t param1,
                     std::intptr_t param2) {
  auto* object = entryObject<Row>();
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
  for (std::size_t row : SwitchReadOrder) readSwitch(SwitchNames[row], writeEnabled[row]);
  return 1;
}

// A C symbol is spelled where it is defined: one definition per module row, in the list's order.
AUDIOPROCS_EXPORT std::int32_t IFFIOProc(HostIoInfo* info, std::uint16_t message,
                                         std::intptr_t param1, std::intptr_t param2) {
  return audioprocs::forward<0>(info, message, param1, param2);
}

AUDIOPROCS_EXPORT std::int32_t SNDIOProc(HostIoInfo* info, std::uint16_t message,
                                         std::intptr_t param1, std::intptr_t param2) {
  return audioprocs::forward<1>(info, message, param1, param2);
}

AUDIOPROCS_EXPORT std::int32_t AIFFIOProc(HostIoInfo* info, std::uint16_t message,
                                          std::intptr_t param1, std::intptr_t param2) {
  return audioprocs::forward<2>(info, message, param1, param2);
}

// The entry points must keep the shape the loader calls them with.
static_assert(std::is_same_v<decltype(&IFFIOProc), AudioprocsEntryPoint>);
static_assert(std::is_same_v<decltype(&moduleInitTerm), AudioprocsInitTerm>);

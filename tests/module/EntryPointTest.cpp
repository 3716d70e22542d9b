// The module's init/term entry, write switches and entry points, through the real module loaded by
// the host's loader, each case in a process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"
#include "audioprocs/testing/FaultInjection.h"
#include "audioprocs/testing/FrameworkStats.h"
#include "module/FreshProcess.h"

namespace audioprocs {
namespace {

using testing_support::expectInFreshProcess;
using testing_support::Problems;

// The environment variables that turn writing on. The module reads them while it attaches, so a
// test has to set them before the load.
constexpr const char* AuSwitch = "ENABLEAUWRITE";
constexpr const char* AiffSwitch = "ENABLEAIFFWRITE";
constexpr const char* IffSwitch = "ENABLEIFFWRITE";
// The two capability answers differ only in bit 0x02. Tests compare the whole value, so a change
// in the other bits fails them too.
constexpr std::uint32_t ReadOnly = 0x41;
constexpr std::uint32_t Writable = 0x43;

// A child inherits the environment of the test run: start from no switch at all.
void setSwitch(const char* name, const char* value) {
  // A null value removes the variable instead of storing empty text. The tables keep the two
  // apart: emptyText sets "" and notSet passes null.
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}
// Has to run before the load, since a switch left over from the surrounding shell would otherwise
// turn a ReadOnly answer into Writable.
void clearSwitches() {
  for (const char* name : {AuSwitch, AiffSwitch, IffSwitch}) ::unsetenv(name);
}

// On failure the loader's message goes into problems and the result is null, so callers return
// problems.text() at once. The returned pointer holds one load of the module; resetting or
// destroying it gives that load back.
std::unique_ptr<Module> loadModule(Problems& problems) {
  Failure failure;
  auto module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  problems.check(module != nullptr, "load: " + failure.message);
  return module;
}

// One message to an entry point by name, as the host sends it.
std::int32_t call(const Module& module, const char* entry, std::uint16_t message,
                  std::intptr_t param1 = 0, std::intptr_t param2 = 0, HostIoInfo* info = nullptr) {
  // Callers that do not look at the recorded error pass no info. Each such call gets a zeroed
  // block of its own, so nothing an earlier call recorded can leak into it.
  HostIoInfo scratch{};
  // The lookup's result is dereferenced as it comes, so entry has to name a handler of the loaded
  // module.
  return module.send(*module.findHandlerByEntry(entry), info ? info : &scratch, message, param1,
                     param2);
}
// The cast lets the signed answer be compared with the unsigned constants. A failure of -1 becomes
// 0xFFFFFFFF, which matches neither ReadOnly nor Writable.
std::uint32_t capabilities(const Module& module, const char* entry) {
  return static_cast<std::uint32_t>(call(module, entry, MsgQueryCapabilities));
}

// The whole text of the SND/AU switch decides, letter case aside.
struct SwitchValueCase {
  // Becomes the last part of the test's name. GoogleTest takes only letters, digits and
  // underscores there, hence trailingBlank and not the value itself.
  const char* name;
  const char* value;  // null: not set
  std::uint32_t expected;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in its messages.
// Without it the struct would be shown as raw bytes, pointers included.
void PrintTo(const SwitchValueCase& row, std::ostream* out) {
  *out << row.name;
}

class SwitchValue : public ::testing::TestWithParam<SwitchValueCase> {};

// The switches are read once at attach and the entry's object outlives even a detach, so two rows
// in one process would see each other's state. Each row therefore loads the module in a fresh
// process.
TEST_P(SwitchValue, GivesEntryObjectItsCapabilities) {
  const SwitchValueCase row = GetParam();
  expectInFreshProcess([&] {
    Problems problems;
    clearSwitches();
    // The order matters: clear all three switches, set the one under test, then load. A value set
    // after the load would have no effect, as LateChange shows.
    setSwitch(AuSwitch, row.value);
    auto module = loadModule(problems);
    // loadModule has already noted the reason; going on would dereference a null module.
    if (!module) return problems.text();
    problems.equal(capabilities(*module, "SNDIOProc"), row.expected, "SNDIOProc capabilities");
    return problems.text();
  });
}

// Only the three letters in any case enable writing. "yEs" gives 0x43, while "YES " with its blank
// and "YESS" stay at 0x41, which rules out trimming and comparing only a prefix.
INSTANTIATE_TEST_SUITE_P(Switches, SwitchValue,
                         ::testing::Values(SwitchValueCase{"lowerCase", "yes", Writable},
                                           SwitchValueCase{"mixedCase", "Yes", Writable},
                                           SwitchValueCase{"upperCase", "YES", Writable},
                                           SwitchValueCase{"oddCase", "yEs", Writable},
                                           SwitchValueCase{"trailingBlank", "YES ", ReadOnly},
                                           SwitchValueCase{"leadingBlank", " YES", ReadOnly},
                                           SwitchValueCase{"longer", "YESS", ReadOnly},
                                           SwitchValueCase{"letterY", "Y", ReadOnly},
                                           SwitchValueCase{"digitOne", "1", ReadOnly},
                                           SwitchValueCase{"wordTrue", "TRUE", ReadOnly},
                                           SwitchValueCase{"emptyText", "", ReadOnly},
                                           SwitchValueCase{"notSet", nullptr, ReadOnly}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each switch controls its own format only.
struct SwitchAloneCase {
  const char* name;
  // One of the three switch constants, so the row follows if a variable's name changes.
  const char* onlySwitch;  // set to YES; null: none set
  std::uint32_t iff, snd, aiff;
};
void PrintTo(const SwitchAloneCase& row, std::ostream* out) {
  *out << row.name;
}

class SwitchAlone : public ::testing::TestWithParam<SwitchAloneCase> {};

// Asks all three entry points in the same process, so a switch that also enabled a neighbouring
// format would show up as well as one that failed to enable its own.
TEST_P(SwitchAlone, EnablesOnlyItsFormat) {
  const SwitchAloneCase row = GetParam();
  expectInFreshProcess([&] {
    Problems problems;
    clearSwitches();
    // The row "none" has a null switch name, which must not reach setenv or unsetenv; for it the
    // cleared environment stays as it is.
    if (row.onlySwitch) setSwitch(row.onlySwitch, "YES");
    auto module = loadModule(problems);
    if (!module) return problems.text();
    problems.equal(capabilities(*module, "IFFIOProc"), row.iff, "IFFIOProc");
    problems.equal(capabilities(*module, "SNDIOProc"), row.snd, "SNDIOProc");
    problems.equal(capabilities(*module, "AIFFIOProc"), row.aiff, "AIFFIOProc");
    return problems.text();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchAlone,
    ::testing::Values(SwitchAloneCase{"iffOnly", IffSwitch, Writable, ReadOnly, ReadOnly},
                      SwitchAloneCase{"auOnly", AuSwitch, ReadOnly, Writable, ReadOnly},
                      SwitchAloneCase{"aiffOnly", AiffSwitch, ReadOnly, ReadOnly, Writable},
                      SwitchAloneCase{"none", nullptr, ReadOnly, ReadOnly, ReadOnly}),
    [](const auto& p) { return std::string(p.param.name); });

// The environment at attach decides, even for an entry point first called after a change.
struct LateChangeCase {
  const char* name;
  // Both values go through setSwitch, so null removes the variable at either point.
  const char* atAttach;  // null: not set
  const char* afterAttach;
  std::uint32_t expected;
};
void PrintTo(const LateChangeCase& row, std::ostream* out) {
  *out << row.name;
}

class LateChange : public ::testing::TestWithParam<LateChangeCase> {};

// Covers both directions: a switch turned on too late must not enable writing, and one removed or
// set to NO afterwards must not take it away.
TEST_P(LateChange, ChangesNothing) {
  const LateChangeCase row = GetParam();
  expectInFreshProcess([&] {
    Problems problems;
    clearSwitches();
    setSwitch(AiffSwitch, row.atAttach);
    auto module = loadModule(problems);
    if (!module) return problems.text();
    // This falls between the attach and the first message to AIFFIOProc, which is when its object
    // gets built. If building the object read the environment, setAfterAttach would answer 0x43
    // instead of 0x41.
    setSwitch(AiffSwitch, row.afterAttach);
    // A second load while the first holds the module does not attach it again.
    Failure failure;
    // The pointer is kept to the end of the case, so both loads are still held when the
    // capabilities are asked for.
    auto again = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
    problems.check(again != nullptr, "second load: " + failure.message);
    problems.equal(capabilities(*module, "AIFFIOProc"), row.expected, "AIFFIOProc");
    return problems.text();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LateChange,
    ::testing::Values(LateChangeCase{"setAfterAttach", nullptr, "YES", ReadOnly},
                      LateChangeCase{"removedAfterAttach", "YES", nullptr, Writable},
                      LateChangeCase{"turnedOffAfterAttach", "yes", "NO", Writable}),
    [](const auto& p) { return std::string(p.param.name); });

// Checks that the object is built on the first call and reused afterwards. The counters come from
// the framework, so the test sees constructions that the answers alone would not reveal.
TEST(EntryPoint, BuildsOneObjectAndSetsItsHandleOnceOverManyCalls) {
  expectInFreshProcess([] {
    Problems problems;
    clearSwitches();
    auto module = loadModule(problems);
    if (!module) return problems.text();
    for (const char* entry : {"IFFIOProc", "SNDIOProc", "AIFFIOProc"}) {
      // Taken after the load and anew for each entry point. The difference of 1 below thus belongs
      // to this entry's calls alone, and shows that the load itself had not built its object.
      const FrameworkStats before = frameworkStats();
      const std::int32_t first = call(*module, entry, MsgQueryFourCC);
      bool allSame = true;
      // Once an answer differs, the && stops further calls, and the whole run of 1000 yields at
      // most one reported problem.
      for (int i = 0; i < 1000; ++i)
        allSame = allSame && call(*module, entry, MsgQueryFourCC) == first;
      const FrameworkStats after = frameworkStats();
      problems.check(allSame, std::string(entry) + ": a later call answered differently");
      // 1001 calls were made by now, and exactly one of them may have built an object.
      problems.equal(after.objectsBuilt - before.objectsBuilt, 1u, std::string(entry) + " objects");
      problems.equal(after.moduleHandlesSet - before.moduleHandlesSet, 1u,
                     std::string(entry) + " setModuleHandle calls");
      problems.equal(after.objectsDestroyed, before.objectsDestroyed, "objects destroyed");
    }
    return problems.text();
  });
}

// Many threads calling an entry point for the first time at once still get one object.
TEST(EntryPoint, ConcurrentFirstCallsBuildOneObject) {
  expectInFreshProcess([] {
    Problems problems;
    clearSwitches();
    auto module = loadModule(problems);
    if (!module) return problems.text();
    const FrameworkStats before = frameworkStats();
    constexpr int Threads = 8;
    // A starting gate: the count begins at 8, each thread takes one off and then spins until it
    // reaches 0. No thread can make its call before the last one has started, which makes the
    // first calls overlap as closely as possible.
    std::atomic<int> waiting{Threads};
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::int32_t> answers(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      // t is captured by value because the loop goes on changing it. The rest is captured by
      // reference, which holds because the threads are joined before these locals go away.
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        answers[static_cast<std::size_t>(t)] = call(*module, "AIFFIOProc", MsgQueryFourCC);
      });
    }
    // The answers and the counters may be read only after this: the joins end all writes and make
    // them visible here.
    for (auto& thread : threads) thread.join();
    const FrameworkStats after = frameworkStats();
    // The code's characters with the first in the lowest byte: 0x41 'A', 0x49 'I', 0x46 'F', 0x46
    // 'F'. A thread that got no proper answer would leave 0 or an error here.
    for (std::int32_t answer : answers) problems.equal(answer, 0x46464941, "AIFFIOProc answer");
    problems.equal(after.objectsBuilt - before.objectsBuilt, 1u, "objects built");
    problems.equal(after.moduleHandlesSet - before.moduleHandlesSet, 1u, "setModuleHandle calls");
    return problems.text();
  });
}

// What handleMessage answers reaches the caller unchanged, negative results and recorded codes
// included; every bit of the 16-bit message number counts.
struct ResultCase {
  const char* name;
  const char* entry;
  std::uint16_t message;
  std::int32_t expected;
  // What hostLastError gives after the call; 0 means that the call recorded nothing.
  std::int32_t expectedError;
};
void PrintTo(const ResultCase& row, std::ostream* out) {
  *out << row.name;
}

class Result : public ::testing::TestWithParam<ResultCase> {};

TEST_P(Result, PassesBackUnchanged) {
  const ResultCase row = GetParam();
  expectInFreshProcess([&] {
    Problems problems;
    clearSwitches();
    auto module = loadModule(problems);
    if (!module) return problems.text();
    // Starts zeroed, so an error found in it afterwards was recorded by this one call.
    HostIoInfo info{};
    problems.equal(call(*module, row.entry, row.message, 0, 0, &info), row.expected, "result");
    problems.equal(hostLastError(&info), row.expectedError, "recorded error");
    return problems.text();
  });
}

// The result and the recorded error vary independently: an unsupported message returns the same
// code it records, a read with no open file returns -1 and records ErrNoSuchFile, and an open with
// no request returns -1 but records 0.
INSTANTIATE_TEST_SUITE_P(
    Messages, Result,
    ::testing::Values(
        ResultCase{"unsupportedMessage", "SNDIOProc", 0x7FFF, ErrNotOffered, ErrNotOffered},
        ResultCase{"highestMessageNumber", "IFFIOProc", 0xFFFF, ErrNotOffered, ErrNotOffered},
        ResultCase{"messageZero", "AIFFIOProc", 0, ErrNotOffered, ErrNotOffered},
        ResultCase{"readWithNoOpenFile", "SNDIOProc", MsgRead, -1, ErrNoSuchFile},
        ResultCase{"openWithNoRequest", "SNDIOProc", MsgOpen, -1, 0},
        ResultCase{"fourCCOfSnd", "SNDIOProc", MsgQueryFourCC, 0x20444E53, 0},
        ResultCase{"fourCCOfAiff", "AIFFIOProc", MsgQueryFourCC, 0x46464941, 0},
        // 0x101 would be an open if the high byte were lost on the way.
        ResultCase{"messageAboveEightBits", "IFFIOProc", MsgQueryCapabilities, 0x41, 0},
        ResultCase{"firstIdentifierOfIff", "IFFIOProc", MsgQueryIdentifiers, 1305, 0},
        ResultCase{"headerLength", "AIFFIOProc", MsgQueryHeaderLength, 40, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EntryPoint, ObjectsDescribeTheirFormats) {
  expectInFreshProcess([] {
    struct Row {
      const char* entry;
      const char* fourCC;
      const char* extension;
      std::uint32_t firstId, secondId;
    };
    // The codes are blank-padded to four characters, so "IFF " and "SND " must match with the
    // blank. The extensions have three, which is why AIFF appears as "AIF".
    const Row rows[] = {{"IFFIOProc", "IFF ", "IFF", 1305, 1304},
                        {"SNDIOProc", "SND ", "SND", 1303, 1302},
                        {"AIFFIOProc", "AIFF", "AIF", 1301, 1300}};
    Problems problems;
    clearSwitches();
    auto module = loadModule(problems);
    if (!module) return problems.text();
    for (const Row& row : rows) {
      const HandlerInfo& handler = module->handler(*module->findHandlerByEntry(row.entry));
      problems.check(handler.fourCCText() == row.fourCC, std::string(row.entry) + " code");
      problems.check(handler.extension == row.extension, std::string(row.entry) + " extension");
      problems.equal(handler.firstId, row.firstId, std::string(row.entry) + " first id");
      problems.equal(handler.secondId, row.secondId, std::string(row.entry) + " second id");
    }
    return problems.text();
  });
}

// The loader attaches a module once per process however often it is loaded, and detaches it
// (starting and stopping its run-time support) when the last load goes; a later load attaches it
// again.
TEST(EntryPoint, LoaderAttachesOnceAndDetachesWithTheLastUnload) {
  expectInFreshProcess([] {
    Problems problems;
    clearSwitches();
    // All counts below are differences from this point, so run-time starts made before the first
    // load do not matter.
    const RuntimeStats start = hostRuntimeStats();
    auto first = loadModule(problems);
    auto second = loadModule(problems);
    if (!first || !second) return problems.text();
    problems.equal(hostRuntimeStats().starts - start.starts, 1u, "attaches after two loads");
    // Gives back one of the two loads. The stop count must not move until the other goes too.
    second.reset();
    problems.equal(hostRuntimeStats().stops - start.stops, 0u, "detaches with one load left");
    first.reset();
    problems.equal(hostRuntimeStats().stops - start.stops, 1u, "detaches after the last unload");
    auto again = loadModule(problems);
    // Counted from the beginning of the case: one start for the first pair of loads and one for
    // this load.
    problems.equal(hostRuntimeStats().starts - start.starts, 2u, "attaches after a new load");
    again.reset();
    problems.equal(hostRuntimeStats().stops - start.stops, 2u, "detaches at the end");
    return problems.text();
  });
}

// A detach must neither destroy an entry's object nor make the next call build another. It is
// tried by calling the init/term entry directly and then by unloading through the loader.
TEST(EntryPoint, DetachLeavesObjectsInPlace) {
  expectInFreshProcess([] {
    Problems problems;
    clearSwitches();
    setSwitch(IffSwitch, "YES");
    auto module = loadModule(problems);
    if (!module) return problems.text();
    // This call builds the object, so it has to come before the snapshot; otherwise the count
    // after the detach would rise by one.
    problems.equal(capabilities(*module, "IFFIOProc"), Writable, "IFFIOProc before detach");
    const FrameworkStats before = frameworkStats();

    // RTLD_NOLOAD yields a handle only if the module is already mapped, so this reaches the very
    // copy the loader holds and never maps a new one. The handle counts as a reference and is
    // given back with dlclose.
    void* library = ::dlopen(AUDIOPROCS_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
    problems.check(library != nullptr, "module not mapped");
    if (!library) return problems.text();
    // The second argument chooses the direction: 0 attaches, anything else detaches.
    auto initTerm = reinterpret_cast<AudioprocsInitTerm>(::dlsym(library, InitTermName));
    problems.equal(initTerm(reinterpret_cast<std::uintptr_t>(library), 1), 1u, "detach, flag 1");
    // The low byte of 0x8000 is zero, so an entry that looked only at that byte would take this
    // for an attach.
    problems.equal(initTerm(reinterpret_cast<std::uintptr_t>(library), 0x8000), 1u,
                   "detach, another non-zero flag");
    ::dlclose(library);

    // Unloading through the loader detaches once more; the module stays mapped.
    AudioprocsEntryPoint iff = module->entryPoint(*module->findHandlerByEntry("IFFIOProc"));
    // The entry's address had to be fetched before this, since the lookup goes through module.
    // From here on the test calls the bare function pointer.
    module.reset();
    HostIoInfo info{};
    problems.equal(iff(&info, MsgQueryCapabilities, 0, 0), static_cast<std::int32_t>(Writable),
                   "IFFIOProc after detach");
    const FrameworkStats after = frameworkStats();
    problems.equal(after.objectsDestroyed, before.objectsDestroyed, "objects destroyed");
    problems.equal(after.objectsBuilt, before.objectsBuilt, "objects built after detach");
    return problems.text();
  });
}

// A module whose run-time support cannot start must report failure from its attach, be refused by
// the loader, and leave writing off whatever the environment says.
TEST(EntryPoint, FailedRuntimeStartRefusesModuleWithSwitchesOff) {
  expectInFreshProcess([] {
    Problems problems;
    // All switches are on, so the ReadOnly answers at the end can only mean that the failed attach
    // did not take them over.
    for (const char* name : {AuSwitch, AiffSwitch, IffSwitch}) setSwitch(name, "YES");
    // Has to be set before the load, because the load is what starts the run-time support. It
    // stays on for the direct attach further down.
    faults::failRuntimeStart(true);
    Failure failure;
    auto module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
    problems.check(module == nullptr, "a module whose attach failed was accepted");
    // A start that fails is not counted, so the total itself is 0 in this fresh process.
    problems.equal(hostRuntimeStats().starts, 0u, "run-time starts");
    problems.equal(hostRuntimeStats().stops, 0u, "a refused module is not detached");
    problems.check(failure.message.find("moduleInitTerm") != std::string::npos &&
                       failure.message.find("returned 0") != std::string::npos,
                   "unclear refusal: " + failure.message);

    // The module stays mapped; its attach read no switch.
    void* library = ::dlopen(AUDIOPROCS_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
    problems.check(library != nullptr, "module not mapped");
    if (!library) return problems.text();
    auto initTerm = reinterpret_cast<AudioprocsInitTerm>(::dlsym(library, InitTermName));
    // A second attach with the fault still on has to fail the same way, returning 0.
    problems.equal(initTerm(reinterpret_cast<std::uintptr_t>(library), 0), 0u, "attach");
    for (const char* entry : {"IFFIOProc", "SNDIOProc", "AIFFIOProc"}) {
      // The refused load left no Module to send messages through, so the entry points are looked
      // up by name in the mapped library.
      auto proc = reinterpret_cast<AudioprocsEntryPoint>(::dlsym(library, entry));
      HostIoInfo info{};
      problems.equal(proc(&info, MsgQueryCapabilities, 0, 0), static_cast<std::int32_t>(ReadOnly),
                     std::string(entry) + " capabilities");
    }
    ::dlclose(library);
    faults::failRuntimeStart(false);
    return problems.text();
  });
}

// The first call fails for lack of storage and the second succeeds, which shows that a failed
// construction is not remembered as final.
TEST(EntryPoint, FailedConstructionForwardsNothingAndIsTriedAgain) {
  expectInFreshProcess([] {
    Problems problems;
    clearSwitches();
    auto module = loadModule(problems);
    if (!module) return problems.text();
    const FrameworkStats before = frameworkStats();

    // Armed after the load and right before the call, so that the failure strikes the request for
    // the object's storage and not some allocation of the loader.
    faults::arm(faults::Target::Alloc, 1, faults::Effect::Fail);
    HostIoInfo info{};
    problems.equal(call(*module, "SNDIOProc", MsgQueryFourCC, 0, 0, &info), -1,
                   "call without an object");
    // Without this check the -1 could come from another cause and the case would pass without
    // testing a failed allocation.
    problems.check(faults::fired(), "the object's storage was not asked for");
    problems.equal(hostLastError(&info), ErrNoHandler, "recorded error");
    problems.equal(frameworkStats().objectsBuilt, before.objectsBuilt, "objects built");
    problems.equal(frameworkStats().moduleHandlesSet, before.moduleHandlesSet, "handles set");
    // Storage must be available again before the retry below.
    faults::disarm();

    problems.equal(call(*module, "SNDIOProc", MsgQueryFourCC), 0x20444E53, "later call");
    // Still measured from the snapshot before the failure, so the total of one covers both calls:
    // none for the failed one, one for the retry.
    problems.equal(frameworkStats().objectsBuilt, before.objectsBuilt + 1, "objects built later");
    problems.equal(frameworkStats().moduleHandlesSet, before.moduleHandlesSet + 1,
                   "handles set later");
    return problems.text();
  });
}

// The refusal has to tell the user which variable to set, and must come before the file is
// changed.
TEST(EntryPoint, OpeningForWritingWithoutTheSwitchNamesIt) {
  expectInFreshProcess([] {
    struct Row {
      const char* entry;
      const char* writeSwitch;
      AccessMode mode;
    };
    // Both Create and ReadWrite are refused, so the check does not hang on one way of asking for
    // write access.
    const Row rows[] = {{"SNDIOProc", AuSwitch, AccessMode::Create},
                        {"AIFFIOProc", AiffSwitch, AccessMode::ReadWrite},
                        {"IFFIOProc", IffSwitch, AccessMode::Create}};
    Problems problems;
    clearSwitches();
    auto module = loadModule(problems);
    if (!module) return problems.text();
    for (const Row& row : rows) {
      // The test keeps its own share of the memory file, so it can still look at it after the
      // refused open.
      auto memory = std::make_shared<MemoryFile>(std::vector<std::uint8_t>{1, 2, 3});
      Failure failure;
      auto file = module->open(*module->findHandlerByEntry(row.entry), FileSource::inMemory(memory),
                               row.mode, failure);
      problems.check(file == nullptr, std::string(row.entry) + " opened for writing");
      problems.equal(failure.code, ErrWriteNotEnabled, std::string(row.entry) + " code");
      problems.check(failure.message.find(row.writeSwitch) != std::string::npos,
                     std::string(row.entry) + ": message names no switch: " + failure.message);
      // The three bytes must still be there: a Create that emptied the file before checking the
      // switch would leave a different size.
      problems.equal(memory->size(), std::size_t{3}, std::string(row.entry) + " file touched");
    }
    return problems.text();
  });
}

}  // namespace
}  // namespace audioprocs

// The three handler classes: their construction values, and the per-file objects that
// createInstance builds and destroyInstance takes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/testing/FaultInjection.h"
#include "audioprocs/testing/FrameworkStats.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "common/FormatRows.h"
#include "core/AudioFileHandler.h"
#include "formats/aiff/AiffHandler.h"
#include "formats/svx/IffHandler.h"
#include "formats/au/SndHandler.h"

namespace audioprocs {
namespace {

constexpr std::uint32_t ReadOnly = 0x41;
constexpr std::uint32_t Writable = 0x43;

// The values every object of a class is built with, as the host sees them.
struct Identity {
  std::uint32_t firstId, secondId;
  const char* fourCC;
  std::uint32_t value1, value2;
  const char* extension;
};

std::uint32_t packed(const char* text) {
  std::uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code |= std::uint32_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
  return code;
}

// An object of class Handler with the identity of the table's row formatName and the given
// capabilities, as an entry point builds it.
template <class Handler>
HostIOProc* build(const char* formatName, std::uint32_t capabilities) {
  HandlerIdentity identity = testfiles::identityOf(formatName);
  identity.capabilities = capabilities;
  return buildHandler<Handler>(identity);
}

struct FamilyCase {
  const char* name;
  const char* row;  // the format table's name of the format
  Identity identity;
  HostIOProc* (*buildOf)(const char* formatName, std::uint32_t capabilities);
  bool (*isOwnClass)(const HostIOProc*);

  HostIOProc* build(std::uint32_t capabilities) const { return buildOf(row, capabilities); }
};
template <class Handler>
bool isOwnClass(const HostIOProc* object) {
  return dynamic_cast<const Handler*>(object) != nullptr;
}

const FamilyCase families[] = {
    {"IFF 8SVX",
     "8svx",
     {1305, 1304, "IFF ", 2, 2, "IFF"},
     build<IffHandler>,
     isOwnClass<IffHandler>},
    {"AIFF",
     "aiff",
     {1301, 1300, "AIFF", 2, 2, "AIF"},
     build<AiffHandler>,
     isOwnClass<AiffHandler>},
    {"SND/AU", "au", {1303, 1302, "SND ", 2, 2, "SND"}, build<SndHandler>, isOwnClass<SndHandler>},
};

void expectIdentity(const HostIOProc& object, const Identity& id, std::uint32_t capabilities) {
  EXPECT_EQ(object.firstId(), id.firstId);
  EXPECT_EQ(object.secondId(), id.secondId);
  EXPECT_EQ(object.fourCC(), packed(id.fourCC)) << id.fourCC;
  EXPECT_EQ(object.value1(), id.value1);
  EXPECT_EQ(object.value2(), id.value2);
  EXPECT_EQ(object.capabilities(), capabilities);
  ASSERT_NE(object.extension(), nullptr);
  EXPECT_STREQ(object.extension(), id.extension);
  EXPECT_EQ(std::strlen(object.extension()), 3u);
}

// An entry point's object without the write capability still makes per-file objects that have
// it, of the same class and with the same identity.
TEST(HandlerFamily, CreateInstanceBuildsTheSameClassWithWriteCapability) {
  for (const FamilyCase& c : families) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t entryCapabilities : {ReadOnly, Writable}) {
      std::unique_ptr<HostIOProc> entry(c.build(entryCapabilities));
      ASSERT_TRUE(entry);
      expectIdentity(*entry, c.identity, entryCapabilities);

      const FrameworkStats before = frameworkStats();
      HostIOProc* perFile = entry->createInstance();
      ASSERT_NE(perFile, nullptr);
      EXPECT_NE(perFile, entry.get());
      EXPECT_TRUE(c.isOwnClass(perFile));
      expectIdentity(*perFile, c.identity, Writable);
      EXPECT_EQ(static_cast<AudioFileHandler*>(perFile)->record(), nullptr) << "no record yet";
      EXPECT_EQ(frameworkStats().objectsBuilt, before.objectsBuilt + 1);

      entry->destroyInstance(perFile);
      EXPECT_EQ(frameworkStats().objectsDestroyed, before.objectsDestroyed + 1);
    }
  }
}

TEST(HandlerFamily, DestroyInstanceOfNothingDoesNothing) {
  for (const FamilyCase& c : families) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HostIOProc> entry(c.build(ReadOnly));
    ASSERT_TRUE(entry);
    const FrameworkStats before = frameworkStats();
    faults::disarm();
    entry->destroyInstance(nullptr);
    EXPECT_EQ(frameworkStats().objectsDestroyed, before.objectsDestroyed);
    EXPECT_EQ(faults::calls(faults::Target::AnyCall), 0u) << "no storage was given back";
  }
}

// Any object of the class can take back a per-file object: the one it is called on plays no part.
TEST(HandlerFamily, AnyObjectOfTheClassTakesAPerFileObjectBack) {
  for (const FamilyCase& c : families) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HostIOProc> maker(c.build(Writable));
    std::unique_ptr<HostIOProc> taker(c.build(ReadOnly));
    ASSERT_TRUE(maker && taker);
    const FrameworkStats before = frameworkStats();
    HostIOProc* perFile = maker->createInstance();
    ASSERT_NE(perFile, nullptr);
    taker->destroyInstance(perFile);
    EXPECT_EQ(frameworkStats().objectsDestroyed, before.objectsDestroyed + 1);
  }
}

// Without storage, createInstance answers null and records nothing; the framework's open then
// fails with its own code and leaves no file open.
TEST(HandlerFamily, CreateInstanceWithoutStorageReturnsNull) {
  for (const FamilyCase& c : families) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HostIOProc> entry(c.build(Writable));
    ASSERT_TRUE(entry);
    HostIoInfo info{};
    HostIOProc::reportError(&info, 0);
    faults::arm(faults::Target::Alloc, 1, faults::Effect::Fail);
    EXPECT_EQ(entry->createInstance(), nullptr);
    EXPECT_TRUE(faults::fired());
    faults::disarm();
    EXPECT_EQ(hostLastError(&info), 0) << "no code recorded";
  }
}

TEST(HandlerFamily, TheFrameworkOpensEachFileOnAFreshObject) {
  std::unique_ptr<HostIOProc> entry(build<SndHandler>("au", ReadOnly));
  ASSERT_TRUE(entry);
  // A minimal SND/AU file: 28-byte header, 8-bit linear, 8000 Hz, one channel, 4 sample bytes.
  const std::vector<std::uint8_t> bytes = {'.', 's', 'n', 'd', 0, 0, 0, 28,   0,    0, 0,
                                           4,   0,   0,   0,   2, 0, 0, 0x1F, 0x40, 0, 0,
                                           0,   1,   0,   0,   0, 0, 1, 2,    3,    4};
  const std::size_t openBefore = hostOpenFileCount();
  const FrameworkStats before = frameworkStats();
  HostIoInfo first{}, second{};
  for (HostIoInfo* info : {&first, &second}) {
    OpenRequest request;
    request.memory = std::make_shared<MemoryFile>(bytes);
    ASSERT_EQ(entry->handleMessage(info, MsgOpen, reinterpret_cast<std::intptr_t>(&request), 0), 0);
    EXPECT_NE(info->fileId, 0u);
  }
  EXPECT_NE(first.fileId, second.fileId);
  EXPECT_EQ(frameworkStats().objectsBuilt, before.objectsBuilt + 2) << "one object per file";
  EXPECT_EQ(hostOpenFileCount(), openBefore + 2);
  EXPECT_EQ(static_cast<AudioFileHandler*>(entry.get())->record(), nullptr)
      << "the entry point's object holds no record";

  // Each file's messages reach its own object: reading one file leaves the other's position.
  std::uint8_t sample = 0;
  ASSERT_EQ(entry->handleMessage(&first, MsgRead, reinterpret_cast<std::intptr_t>(&sample), 1), 1);
  EXPECT_EQ(entry->handleMessage(&first, MsgSeek, 0, 1), 1);
  EXPECT_EQ(entry->handleMessage(&second, MsgSeek, 0, 1), 0);

  for (HostIoInfo* info : {&first, &second})
    EXPECT_EQ(entry->handleMessage(info, MsgClose, 0, 0), 0);
  EXPECT_EQ(frameworkStats().objectsDestroyed, before.objectsDestroyed + 2);
  EXPECT_EQ(hostOpenFileCount(), openBefore);
}

}  // namespace
}  // namespace audioprocs

// Many threads at once on real files of all three formats through the loaded module: creating,
// writing, closing, identifying, reopening, reading and positioning, while other threads read
// shared files; and the first calls of the three entry points made by many threads together. Each
// case runs in a fresh process, so that the write switches are set before the module attaches and
// the entry points have never been called; a sanitizer's report in that process fails the case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/testing/FrameworkStats.h"
#include "common/AudioHeaders.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"
#include "module/FreshProcess.h"
#include "robust/RobustFiles.h"

namespace audioprocs {
namespace {

using namespace robusttest;
using testing_support::exitWith;

constexpr std::uint32_t Writable = CapRead | CapWrite | CapTranslate;

// Runs body in a fresh process; it must find nothing wrong, and no sanitizer may speak up (a
// thread sanitizer reports races and carries on, so its report is looked for in the output).
void expectCleanInFreshProcess(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWith(body()), ::testing::ExitedWithCode(0),
              ::testing::Not(::testing::HasSubstr("Sanitizer")));
}

// The first problem that any thread found.
class SharedProblems {
 public:
  // Records what when ok is false; returns ok, so that a thread can stop its current file.
  bool check(bool ok, const std::function<std::string()>& what) {
    if (ok) return true;
    std::lock_guard lock(mutex_);
    if (first_.empty()) first_ = what();
    found_ = true;
    return false;
  }
  bool any() const { return found_.load(); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  mutable std::mutex mutex_;
  std::string first_;
  std::atomic<bool> found_{false};
};

std::string got(const char* what, long long actual, long long expected) {
  return std::string(what) + ": got " + std::to_string(actual) + ", want " +
         std::to_string(expected);
}

// The module with writing switched on for every format, loaded in this (fresh) process.
std::unique_ptr<Module> loadWritableModule(std::string& problem) {
  ::setenv("ENABLEIFFWRITE", "YES", 1);
  ::setenv("ENABLEAUWRITE", "yes", 1);
  ::setenv("ENABLEAIFFWRITE", "Yes", 1);
  Failure failure;
  auto module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  if (!module) problem = "load: " + failure.message;
  return module;
}

struct Handlers {
  std::size_t index[3] = {};
  std::size_t of(Format f) const { return index[static_cast<int>(f)]; }
};

bool findHandlers(const Module& module, Handlers& handlers, std::string& problem) {
  for (Format f : AllFormats) {
    auto found = module.findHandlerByEntry(entryName(f));
    if (!found) {
      problem = std::string("no entry point ") + entryName(f);
      return false;
    }
    handlers.index[static_cast<int>(f)] = *found;
  }
  return true;
}

// A kind of file: the header the host sets, how the samples are stored, what comes back.
struct Variant {
  Format format;
  std::uint16_t formatTag;
  std::uint16_t channels;
  std::uint16_t bits;
  std::uint32_t rate;
  Storage storage;
  std::uint16_t blockAlign;  // what the reader reports; 0: not looked at
};

Variant variantFor(Format f, std::uint32_t pick) {
  switch (f) {
    case Format::Iff: {
      constexpr std::uint32_t rates[] = {8000, 16726, 22050, 30000};
      return {f, FormatPcm, 1, 8, rates[pick % 4], Storage::Signed8, 0};
    }
    case Format::Snd:
      switch (pick % 4) {
        case 0:
          return {f, FormatPcm, 2, 16, 22050, Storage::Signed16BE, 4};
        case 1:
          return {f, FormatPcm, 1, 16, 44100, Storage::Signed16BE, 2};
        case 2:
          return {f, FormatPcm, 1, 8, 8000, Storage::Signed8, 1};
        default:
          return {f, FormatMuLaw, 1, 8, 8000, Storage::MuLaw, 1};
      }
    case Format::Aiff: {
      constexpr std::uint32_t rates[] = {11025, 22050, 44100};
      const auto channels = static_cast<std::uint16_t>(1 + pick % 3);
      return {f, FormatPcm, channels, 8, rates[pick % 3], Storage::Signed8, channels};
    }
  }
  return {};
}

AudioHeader headerFor(const Variant& v, std::uint32_t dataLength) {
  return testfiles::audioHeader(
      {.formatTag = v.formatTag,
       .channels = v.channels,
       .samplesPerSec = v.rate,
       .avgBytesPerSec = v.rate * v.channels * (v.bits / 8u),
       .blockAlign = static_cast<std::uint16_t>(v.channels * (v.bits / 8u)),
       .bitsPerSample = v.bits,
       .dataLength = dataLength});
}

// Piece sizes for the data path: 16-bit data moves in whole samples, 8-bit data in any size.
std::int32_t pieceSize(Lcg& random, const Variant& v, std::uint32_t left) {
  std::uint32_t n = random.between(1, 1500);
  if (v.bits == 16) n = std::max<std::uint32_t>(2, n & ~1u);
  return static_cast<std::int32_t>(std::min(n, left));
}

// Checks what getHeader reports for a file of the variant holding dataLength bytes.
bool checkHeader(AudioFile& file, const Variant& v, std::uint32_t dataLength,
                 SharedProblems& problems, const std::string& where) {
  AudioHeader h{};
  if (!problems.check(file.getHeader(h) == 40, [&] { return where + ": getHeader failed"; }))
    return false;
  const std::uint32_t bytesPerSample = v.bits / 8u;
  bool ok = problems.check(h.headerLength == 40 && h.mediaType == MediaTypeAudio,
                           [&] { return where + ": header length or media type"; });
  ok = ok && problems.check(h.formatTag == FormatPcm, [&] {
    return where + ": " + got("formatTag", h.formatTag, FormatPcm);
  });
  ok = ok && problems.check(h.channels == v.channels,
                            [&] { return where + ": " + got("channels", h.channels, v.channels); });
  ok = ok && problems.check(h.bitsPerSample == v.bits, [&] {
    return where + ": " + got("bitsPerSample", h.bitsPerSample, v.bits);
  });
  ok = ok && problems.check(h.samplesPerSec == v.rate, [&] {
    return where + ": " + got("samplesPerSec", h.samplesPerSec, v.rate);
  });
  ok = ok && problems.check(h.avgBytesPerSec == bytesPerSample * v.channels * v.rate, [&] {
    return where + ": " +
           got("avgBytesPerSec", h.avgBytesPerSec, bytesPerSample * v.channels * v.rate);
  });
  ok = ok && problems.check(v.blockAlign == 0 || h.blockAlign == v.blockAlign, [&] {
    return where + ": " + got("blockAlign", h.blockAlign, v.blockAlign);
  });
  ok = ok && problems.check(h.dataLength == dataLength, [&] {
    return where + ": " + got("dataLength", h.dataLength, dataLength);
  });
  return ok;
}

// Reads an open file whose header was queried: all of it in pieces, then spans at random
// positions, then the end. expected is the host's form of the whole sample data.
bool checkSamples(AudioFile& file, const Variant& v, const Bytes& expected, Lcg& random,
                  SharedProblems& problems, const std::string& where) {
  const auto length = static_cast<std::uint32_t>(expected.size());
  Bytes back;
  back.reserve(expected.size());
  Bytes buffer(1600);
  for (;;) {
    const std::int32_t want = pieceSize(random, v, 1500);
    const std::int32_t n = file.read(buffer.data(), want);
    if (!problems.check(n >= 0 && n <= want, [&] { return where + ": " + got("read", n, want); }))
      return false;
    if (n == 0) break;
    back.insert(back.end(), buffer.begin(), buffer.begin() + n);
    if (!problems.check(back.size() <= expected.size(),
                        [&] { return where + ": read past the data"; }))
      return false;
  }
  if (!problems.check(back == expected, [&] { return where + ": samples read differ"; }))
    return false;

  for (int i = 0; i < 8; ++i) {
    std::uint32_t at = random.between(0, length);
    if (v.bits == 16) at &= ~1u;
    if (!problems.check(
            file.seek(static_cast<std::int32_t>(at), 0) == static_cast<std::int32_t>(at),
            [&] { return where + ": seek to " + std::to_string(at); }))
      return false;
    const std::int32_t want = pieceSize(random, v, 1500);
    const std::int32_t n = file.read(buffer.data(), want);
    const auto room = static_cast<std::int32_t>(
        std::min<std::uint32_t>(length - at, static_cast<std::uint32_t>(want)));
    if (!problems.check(n == room, [&] { return where + ": " + got("read after seek", n, room); }))
      return false;
    if (!problems.check(std::equal(buffer.begin(), buffer.begin() + n, expected.begin() + at),
                        [&] { return where + ": samples after a seek differ"; }))
      return false;
  }
  bool ok = problems.check(file.seek(0, 2) == static_cast<std::int32_t>(length),
                           [&] { return where + ": seek to the end"; });
  ok = ok && problems.check(file.read(buffer.data(), 16) == 0,
                            [&] { return where + ": read at the end"; });
  ok = ok && problems.check(file.seek(-1, 0) == -1 && file.lastError() == ErrSeekRange,
                            [&] { return where + ": seek before the data"; });
  return ok;
}

// Opens an existing file for reading and checks its header and samples.
bool readAndCheck(const Module& module, std::size_t handler, const std::string& path,
                  const Variant& v, const Bytes& expected, Lcg& random, SharedProblems& problems) {
  Failure failure;
  auto file = module.open(handler, FileSource::file(path), AccessMode::Read, failure);
  if (!problems.check(file != nullptr, [&] { return path + ": open: " + failure.message; }))
    return false;
  const bool ok =
      checkHeader(*file, v, static_cast<std::uint32_t>(expected.size()), problems, path) &&
      checkSamples(*file, v, expected, random, problems, path);
  return problems.check(file->close() == 0, [&] { return path + ": close"; }) && ok;
}

// A header that the format's writer refuses: A-law for SND/AU, 16-bit samples for AIFF, two
// channels for 8SVX.
AudioHeader refusedHeaderFor(Format f) {
  switch (f) {
    case Format::Snd: {
      AudioHeader h = headerFor(variantFor(f, 2), 0);
      h.formatTag = FormatALaw;
      return h;
    }
    case Format::Aiff: {
      AudioHeader h = headerFor(variantFor(f, 0), 0);
      h.bitsPerSample = 16;
      return h;
    }
    case Format::Iff: {
      AudioHeader h = headerFor(variantFor(f, 0), 0);
      h.channels = 2;
      return h;
    }
  }
  return {};
}

// A file that one thread creates, writes and checks: half of them set the real length before
// the samples, the other half after all but the last piece (the position must come back); some
// are first given a header that the format refuses. Each file is then reopened for writing, a piece
// of it replaced, and read back whole.
bool createWriteAndCheck(const Module& module, const Handlers& handlers, const Variant& v,
                         const std::string& path, Lcg& random, bool lengthFirst,
                         bool tryRefusedFirst, SharedProblems& problems) {
  std::uint32_t length = random.between(2000, 9000);
  if (v.bits == 16) length &= ~1u;
  Bytes samples = random.bytes(length);
  const auto headerSize = static_cast<std::int32_t>(writtenHeaderSize(v.format));
  {
    Failure failure;
    auto file =
        module.open(handlers.of(v.format), FileSource::file(path), AccessMode::Create, failure);
    if (!problems.check(file != nullptr, [&] { return path + ": create: " + failure.message; }))
      return false;
    // Some hosts first ask for a header the format cannot store, and fall back.
    if (tryRefusedFirst) {
      const std::int32_t refusedResult = file->setHeader(refusedHeaderFor(v.format));
      const std::int32_t code = file->lastError();
      if (!problems.check(refusedResult == -1 && code == ErrFormatNotWritable, [&] {
            return path + ": refused header gave " + std::to_string(refusedResult) + " and code " +
                   std::to_string(code);
          }))
        return false;
    }
    if (!problems.check(file->setHeader(headerFor(v, lengthFirst ? length : 0)) == headerSize,
                        [&] { return path + ": first setHeader"; }))
      return false;
    std::uint32_t done = 0;
    std::int32_t last = 0;
    while (done < length) {
      last = pieceSize(random, v, length - done);
      if (!lengthFirst && done + static_cast<std::uint32_t>(last) == length) break;
      Bytes piece(samples.begin() + done, samples.begin() + done + last);
      if (!problems.check(file->write(piece.data(), last) == last,
                          [&] { return path + ": write at " + std::to_string(done); }))
        return false;
      // The caller's buffer now holds the bytes as stored.
      if (!problems.check(piece == storedFormOf(v.storage, Bytes(samples.begin() + done,
                                                                 samples.begin() + done + last)),
                          [&] { return path + ": buffer after write"; }))
        return false;
      done += static_cast<std::uint32_t>(last);
    }
    if (!lengthFirst) {
      if (!problems.check(file->setHeader(headerFor(v, length)) == headerSize,
                          [&] { return path + ": setHeader after the samples"; }))
        return false;
      Bytes piece(samples.begin() + done, samples.end());
      if (!problems.check(file->write(piece.data(), last) == last,
                          [&] { return path + ": last write"; }))
        return false;
    }
    if (!problems.check(file->close() == 0, [&] { return path + ": close after writing"; }))
      return false;
  }

  // On disk: the header, then the samples in the format's form, nothing lost or moved.
  const Bytes disk = readWholeFile(path);
  if (!problems.check(disk.size() == static_cast<std::size_t>(headerSize) + length, [&] {
        return path + ": " +
               got("file size", static_cast<long long>(disk.size()),
                   headerSize + static_cast<long long>(length));
      }))
    return false;
  if (!problems.check(
          Bytes(disk.begin() + headerSize, disk.end()) == storedFormOf(v.storage, samples),
          [&] { return path + ": stored samples differ"; }))
    return false;

  // Only its own format's handler recognises it.
  for (Format other : AllFormats) {
    const bool identified = module.identifies(handlers.of(other), FileSource::file(path));
    if (!problems.check(identified == (other == v.format), [&] {
          return path + ": identify by " + entryName(other) + " says " +
                 (identified ? "yes" : "no");
        }))
      return false;
  }

  // Reopened for writing: a piece in the middle is replaced and the same header set again.
  {
    Failure failure;
    auto file =
        module.open(handlers.of(v.format), FileSource::file(path), AccessMode::ReadWrite, failure);
    if (!problems.check(file != nullptr, [&] { return path + ": reopen: " + failure.message; }))
      return false;
    std::uint32_t at = random.between(0, length - 1);
    if (v.bits == 16) at &= ~1u;
    const std::int32_t count = pieceSize(random, v, length - at);
    const Bytes replacement = random.bytes(static_cast<std::size_t>(count));
    Bytes buffer = replacement;
    if (!problems.check(
            file->seek(static_cast<std::int32_t>(at), 0) == static_cast<std::int32_t>(at) &&
                file->write(buffer.data(), count) == count,
            [&] { return path + ": rewrite at " + std::to_string(at); }))
      return false;
    if (!problems.check(file->setHeader(headerFor(v, length)) == headerSize,
                        [&] { return path + ": setHeader on the reopened file"; }))
      return false;
    if (!problems.check(file->close() == 0, [&] { return path + ": close after rewriting"; }))
      return false;
    std::copy(replacement.begin(), replacement.end(), samples.begin() + at);
  }
  const Bytes rewritten = readWholeFile(path);
  if (!problems.check(Bytes(rewritten.begin(), rewritten.begin() + headerSize) ==
                              Bytes(disk.begin(), disk.begin() + headerSize) &&
                          Bytes(rewritten.begin() + headerSize, rewritten.end()) ==
                              storedFormOf(v.storage, samples),
                      [&] { return path + ": file after rewriting"; }))
    return false;

  const Bytes expected =
      v.storage == Storage::MuLaw ? hostFormOf(Storage::MuLaw, samples) : samples;
  return readAndCheck(module, handlers.of(v.format), path, v, expected, random, problems);
}

// Files that other writers made, read by every thread at once.
struct Fixture {
  Variant variant;
  std::string path;
  Bytes expected;  // host form
};

std::vector<Fixture> makeFixtures(const TempDir& dir, std::string& problem) {
  std::vector<Fixture> fixtures;
  Lcg random(99);
  auto add = [&](const Variant& v, const std::string& name, const Bytes& header,
                 const Bytes& stored) {
    Bytes bytes = header;
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    const std::string path = dir.file(name);
    if (!writeWholeFile(path, bytes)) problem = "cannot write " + path;
    fixtures.push_back({v, path, hostFormOf(v.storage, stored)});
  };
  const Bytes snd16 = random.bytes(6000);
  add({Format::Snd, FormatPcm, 2, 16, 11025, Storage::Signed16BE, 4}, "annotated.au",
      sndHeaderBytes(32, 6000, 3, 11025, 2), snd16);
  const Bytes mulaw = random.bytes(3001);
  add({Format::Snd, FormatMuLaw, 1, 8, 8000, Storage::MuLaw, 1}, "mulaw.au",
      sndHeaderBytes(24, 0xFFFFFFFF, 1, 8000, 1), mulaw);
  const Bytes aiff = random.bytes(5000);
  add({Format::Aiff, FormatPcm, 2, 8, 22050, Storage::Signed8, 2}, "stereo.aiff",
      aiffHeaderBytes(2, 8, 22050, 5000), aiff);
  const Bytes iff = random.bytes(4001);
  add({Format::Iff, FormatPcm, 1, 8, 8000, Storage::Signed8, 0}, "voice.8svx",
      iffHeaderBytes(8000, 4001), iff);
  return fixtures;
}

constexpr int StressThreads = 32;
constexpr int StressRounds = 20;

// Every thread works through all three formats; while it writes a file of its own it holds a
// shared file open, and reads that one after its own is done.
TEST(ThreadStress, ManyThreadsOpenReadWriteAndCloseFilesOfAllFormats) {
  expectCleanInFreshProcess([] {
    std::string problem;
    TempDir dir("stress");
    if (!dir.ok()) return std::string("no temporary directory");
    auto module = loadWritableModule(problem);
    if (!module) return problem;
    Handlers handlers;
    if (!findHandlers(*module, handlers, problem)) return problem;
    const std::vector<Fixture> fixtures = makeFixtures(dir, problem);
    if (!problem.empty()) return problem;

    SharedProblems problems;
    std::atomic<int> filesWritten{0};
    std::atomic<int> fixtureReads{0};
    std::barrier start(StressThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < StressThreads; ++t) {
      threads.emplace_back([&, t] {
        Lcg random(static_cast<std::uint64_t>(t) + 1);
        start.arrive_and_wait();
        for (int r = 0; r < StressRounds && !problems.any(); ++r) {
          const Format format = AllFormats[(t + r) % 3];
          const Variant v = variantFor(format, static_cast<std::uint32_t>(t * 7 + r));
          const Fixture& shared = fixtures[static_cast<std::size_t>(t + r) % fixtures.size()];

          Failure failure;
          auto held = module->open(handlers.of(shared.variant.format),
                                   FileSource::file(shared.path), AccessMode::Read, failure);
          if (!problems.check(held != nullptr,
                              [&] { return shared.path + ": " + failure.message; }))
            return;
          const std::string path = dir.file("t" + std::to_string(t) + "-r" + std::to_string(r) +
                                            "." + formatName(format));
          if (!createWriteAndCheck(*module, handlers, v, path, random, (t + r) % 2 == 0, r % 3 == 0,
                                   problems))
            return;
          filesWritten.fetch_add(1);
          if (!checkHeader(*held, shared.variant,
                           static_cast<std::uint32_t>(shared.expected.size()), problems,
                           shared.path) ||
              !checkSamples(*held, shared.variant, shared.expected, random, problems, shared.path))
            return;
          if (!problems.check(held->close() == 0, [&] { return shared.path + ": close"; })) return;
          fixtureReads.fetch_add(1);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (problems.any()) return problems.text();

    const int wantFiles = StressThreads * StressRounds;
    if (filesWritten.load() != wantFiles)
      return got("files written", filesWritten.load(), wantFiles);
    if (fixtureReads.load() != wantFiles)
      return got("shared reads", fixtureReads.load(), wantFiles);
    if (hostOpenFileCount() != 0)
      return got("files left open", static_cast<long long>(hostOpenFileCount()), 0);
    const FrameworkStats after = frameworkStats();
    // Every per-file object went back; only the three entry points' objects live on.
    if (after.objectsBuilt - after.objectsDestroyed != 3)
      return got("objects alive (the entry points' only)",
                 static_cast<long long>(after.objectsBuilt - after.objectsDestroyed), 3);
    return std::string();
  });
}

// A raw message to an open file or an entry point, as the host sends it.
std::int32_t rawOpen(const Module& module, std::size_t handler, const std::string& path,
                     std::uint32_t mode, HostIoInfo& info) {
  OpenRequest request;
  request.path = path.c_str();
  request.mode = mode;
  return module.send(handler, &info, MsgOpen, reinterpret_cast<std::intptr_t>(&request), 0);
}
std::int32_t rawIdentify(const Module& module, std::size_t handler, const std::string& path) {
  OpenRequest request;
  request.path = path.c_str();
  HostIoInfo info{};
  return module.send(handler, &info, MsgIdentify, reinterpret_cast<std::intptr_t>(&request), 0);
}

constexpr int Racers = 24;

// What a racer's first call is: each kind goes to each of the three entry points.
enum class FirstCall { Identify, OpenExisting, Create, QueryCapabilities };
constexpr int FirstCallKinds = 4;

// A racer's whole work, after its first call: the answer of that call is checked, then the
// thread opens and reads the file of its format as any other caller would.
void race(const Module& module, const Handlers& handlers, const std::vector<Fixture>& fixtures,
          const TempDir& dir, int t, std::barrier<>& start, SharedProblems& problems) {
  const Format format = AllFormats[t % 3];
  const auto kind = static_cast<FirstCall>((t / 3) % FirstCallKinds);
  const std::size_t handler = handlers.of(format);
  const Fixture* own = nullptr;
  for (const Fixture& f : fixtures)
    if (f.variant.format == format) own = &f;
  const std::string where = std::string(entryName(format)) + " racer " + std::to_string(t);
  const std::string created = dir.file("race-" + std::to_string(t) + "." + formatName(format));
  Lcg random(static_cast<std::uint64_t>(t) + 1000);

  start.arrive_and_wait();
  switch (kind) {
    case FirstCall::Identify: {
      const std::int32_t answer = rawIdentify(module, handler, own->path);
      if (!problems.check(answer == 0, [&] { return where + ": " + got("identify", answer, 0); }))
        return;
      break;
    }
    case FirstCall::OpenExisting: {
      HostIoInfo info{};
      const std::int32_t opened = rawOpen(module, handler, own->path, 0, info);
      if (!problems.check(opened == 0, [&] { return where + ": " + got("open", opened, 0); }))
        return;
      AudioHeader h{};
      const std::int32_t size =
          module.send(handler, &info, MsgGetHeader, reinterpret_cast<std::intptr_t>(&h), sizeof h);
      Bytes back(own->expected.size() + 8);
      const std::int32_t n =
          module.send(handler, &info, MsgRead, reinterpret_cast<std::intptr_t>(back.data()),
                      static_cast<std::intptr_t>(back.size()));
      const std::int32_t closed = module.send(handler, &info, MsgClose, 0, 0);
      back.resize(static_cast<std::size_t>(std::max(n, 0)));
      if (!problems.check(size == 40 && h.dataLength == own->expected.size() &&
                              back == own->expected && closed == 0,
                          [&] { return where + ": first open did not read the file right"; }))
        return;
      break;
    }
    case FirstCall::Create: {
      HostIoInfo info{};
      const std::int32_t opened = rawOpen(module, handler, created, OpenCreate, info);
      if (!problems.check(opened == 0, [&] {
            return where + ": " + got("create", opened, 0) + " (error " +
                   std::to_string(hostLastError(&info)) + ")";
          }))
        return;
      const Variant v = variantFor(format, static_cast<std::uint32_t>(t));
      Bytes samples = random.bytes(v.bits == 16 ? 1000 : 999);
      const Bytes expected =
          v.storage == Storage::MuLaw ? hostFormOf(Storage::MuLaw, samples) : samples;
      const AudioHeader h = headerFor(v, static_cast<std::uint32_t>(samples.size()));
      const std::int32_t set =
          module.send(handler, &info, MsgSetHeader, reinterpret_cast<std::intptr_t>(&h), 0);
      const std::int32_t written =
          module.send(handler, &info, MsgWrite, reinterpret_cast<std::intptr_t>(samples.data()),
                      static_cast<std::intptr_t>(samples.size()));
      const std::int32_t closed = module.send(handler, &info, MsgClose, 0, 0);
      if (!problems.check(set == static_cast<std::int32_t>(writtenHeaderSize(format)) &&
                              written == static_cast<std::int32_t>(samples.size()) && closed == 0,
                          [&] { return where + ": first create did not write the file"; }))
        return;
      if (!readAndCheck(module, handler, created, v, expected, random, problems)) return;
      break;
    }
    case FirstCall::QueryCapabilities: {
      HostIoInfo info{};
      const auto caps =
          static_cast<std::uint32_t>(module.send(handler, &info, MsgQueryCapabilities, 0, 0));
      if (!problems.check(caps == Writable,
                          [&] { return where + ": " + got("capabilities", caps, Writable); }))
        return;
      break;
    }
  }
  // Then as any caller: the file of its format, through the application's calls.
  readAndCheck(module, handler, own->path, own->variant, own->expected, random, problems);
}

class RacingFirstCalls : public ::testing::TestWithParam<int> {};

// Racers start together on a barrier, and their first calls are the first calls of the three
// entry points in this process: each entry point must build one object, with the write switch
// as it was at attach, and every racer's call must be served by it.
TEST_P(RacingFirstCalls, BuildOneObjectPerEntryPointAndServeEveryCall) {
  expectCleanInFreshProcess([] {
    std::string problem;
    TempDir dir("race");
    if (!dir.ok()) return std::string("no temporary directory");
    auto module = loadWritableModule(problem);
    if (!module) return problem;
    // Indices from the listed descriptions only: nothing may reach an entry point before the race.
    Handlers handlers;
    for (Format f : AllFormats) {
      auto found = module->findHandlerByEntry(entryName(f));
      if (!found) return std::string("no entry point ") + entryName(f);
      handlers.index[static_cast<int>(f)] = *found;
    }
    const std::vector<Fixture> fixtures = makeFixtures(dir, problem);
    if (!problem.empty()) return problem;
    const FrameworkStats before = frameworkStats();
    if (before.objectsBuilt != 0 || before.moduleHandlesSet != 0)
      return std::string("an entry point was called before the race");

    SharedProblems problems;
    std::barrier start(Racers);
    std::vector<std::thread> threads;
    for (int t = 0; t < Racers; ++t)
      threads.emplace_back([&, t] { race(*module, handlers, fixtures, dir, t, start, problems); });
    for (auto& thread : threads) thread.join();
    if (problems.any()) return problems.text();

    const FrameworkStats after = frameworkStats();
    if (after.moduleHandlesSet != 3)
      return got("setModuleHandle calls", static_cast<long long>(after.moduleHandlesSet), 3);
    if (after.objectsBuilt - after.objectsDestroyed != 3)
      return got("objects alive (the entry points' only)",
                 static_cast<long long>(after.objectsBuilt - after.objectsDestroyed), 3);
    if (hostOpenFileCount() != 0)
      return got("files left open", static_cast<long long>(hostOpenFileCount()), 0);
    for (Format f : AllFormats) {
      const std::uint32_t caps = module->handler(handlers.of(f)).capabilities;
      if (caps != Writable)
        return std::string(entryName(f)) + ": " +
               got("capabilities after the race", caps, Writable);
    }
    return std::string();
  });
}

INSTANTIATE_TEST_SUITE_P(ThreadStress, RacingFirstCalls, ::testing::Range(1, 5),
                         [](const ::testing::TestParamInfo<int>& run) {
                           return "Run" + std::to_string(run.param);
                         });

}  // namespace
}  // namespace audioprocs

// Every host call of the sequences a host runs, made to fail (and, for reads and writes, to come
// short) in turn, through the real module loaded by the host's loader. Each time: the result and
// code each step must give, no record, handler object or open file left behind, and a file being
// written keeps every byte that a call reported as written.
//
// The host in these sequences treats a failed call as passing: it tries it once more, and after a
// short read or write it goes on with the rest. So, apart from a failed open and a setHeader whose
// seek back failed (after which it closes the file and stops), every sequence must end as the same
// sequence without a fault does, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"
#include "audioprocs/testing/FaultInjection.h"
#include "audioprocs/testing/FrameworkStats.h"
#include "common/AudioHeaders.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"

namespace audioprocs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using faults::Effect;
using faults::Target;

AudioHeader pcmHeader(std::uint16_t bits, std::uint32_t rate, std::uint32_t dataLength) {
  return testfiles::audioHeader({.samplesPerSec = rate,
                                 .blockAlign = static_cast<std::uint16_t>(bits / 8),
                                 .bitsPerSample = bits,
                                 .dataLength = dataLength});
}

constexpr std::uint32_t SampleBytes = 304;  // halves and pieces of whole 16-bit sample pairs

// The pieces a host reads and writes in. The byte swap of 16-bit data leaves the odd last byte of
// a call as it is, so a short read or write that split a sample would pass its two bytes through
// unswapped: the 16-bit host moves multiples of four bytes, and every short count is even.
struct Format {
  const char* name;
  const char* entry;
  std::uint16_t bits;
  std::uint32_t rate;
  std::int32_t readPiece;
  std::size_t writePiece;
  std::size_t smallWritePiece;
  std::int32_t seekRead;
};

const Format formats[] = {
    {"8SVX", "IFFIOProc", 8, 8000, 37, 64, 50, 2},
    {"AIFF", "AIFFIOProc", 8, 11025, 37, 64, 50, 2},
    {"SND", "SNDIOProc", 16, 8000, 36, 64, 52, 4},
};

// Samples in the host's form: something that every conversion changes.
Bytes hostSamples() {
  Bytes samples(SampleBytes);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return samples;
}

// What is alive in the host layer: open files, blocks from its allocator (records and per-file
// handler objects), handler objects built but not destroyed.
struct Census {
  std::size_t openFiles;
  std::size_t buffers;
  std::uint64_t liveObjects;
  bool operator==(const Census&) const = default;
};
Census census() {
  const FrameworkStats stats = frameworkStats();
  return {hostOpenFileCount(), hostLiveBufferCount(), stats.objectsBuilt - stats.objectsDestroyed};
}

// Whether the armed fault fired during one step.
class Step {
 public:
  Step() : before_(faults::fired()) {}
  bool hit() const { return !before_ && faults::fired(); }
  faults::FiredCall call() const { return faults::firedCall(); }

 private:
  bool before_;
};

// One file as a host sees it, through raw messages to an entry point.
class RawFile {
 public:
  RawFile(const Module& module, std::size_t handler) : module_(module), handler_(handler) {}
  std::int32_t open(std::shared_ptr<MemoryFile> memory, std::uint32_t mode) {
    OpenRequest request;
    request.memory = std::move(memory);
    request.mode = mode;
    return send(MsgOpen, reinterpret_cast<std::intptr_t>(&request), 0);
  }
  std::int32_t read(void* buffer, std::int32_t count) {
    return send(MsgRead, reinterpret_cast<std::intptr_t>(buffer), count);
  }
  std::int32_t write(void* buffer, std::int32_t count) {
    return send(MsgWrite, reinterpret_cast<std::intptr_t>(buffer), count);
  }
  std::int32_t seek(std::int32_t offset, std::int32_t origin) {
    return send(MsgSeek, offset, origin);
  }
  std::int32_t getHeader(AudioHeader& header) {
    return send(MsgGetHeader, reinterpret_cast<std::intptr_t>(&header), 40);
  }
  std::int32_t setHeader(const AudioHeader& header) {
    return send(MsgSetHeader, reinterpret_cast<std::intptr_t>(&header), 0);
  }
  std::int32_t close() { return send(MsgClose, 0, 0); }
  std::int32_t lastError() const { return hostLastError(&info_); }

 private:
  std::int32_t send(std::uint16_t message, std::intptr_t p1, std::intptr_t p2) {
    return module_.send(handler_, &info_, message, p1, p2);
  }
  const Module& module_;
  std::size_t handler_;
  HostIoInfo info_{};
};

// What a step gave: its result and the code it recorded.
struct Answer {
  std::int32_t result;
  std::int32_t code;
};
std::string describe(const Answer& a) {
  return "result " + std::to_string(a.result) + ", code " + std::to_string(a.code);
}

// The answer of an open whose fault hit it: the framework's own code when the per-file object
// finds no storage (the first block of an open), no memory for the record (the second), and a
// plain refusal for anything else, except a default header that the host stored only in part.
Answer failedOpen(const faults::FiredCall& call, Effect effect, bool creating) {
  if (call.target == Target::Alloc) {
    return call.nthOfTarget == 1 ? Answer{-1, ErrNoHandler} : Answer{ErrNoMemory, ErrNoMemory};
  }
  if (creating && call.target == Target::Write && effect == Effect::Short)
    return {-1, ErrCannotWrite};
  return {-1, 0};
}

// The run of one sequence under one fault (or none).
struct SequenceRun {
  SequenceRun(const Module& m, std::size_t h, const Format& f, Effect e = Effect::Fail)
      : module(m), handler(h), format(f), effect(e) {}

  const Module& module;
  std::size_t handler;
  const Format& format;
  Effect effect;
  std::vector<std::string> problems;
  Bytes fileAfter;  // the storage's bytes at the end
  Bytes readBack;   // what the reads delivered
  std::vector<std::int32_t> seekResults;
  bool opened = false;  // the open succeeded

  void expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
  void expectAnswer(const Answer& got, const Answer& want, const std::string& step) {
    expect(got.result == want.result && got.code == want.code,
           step + ": " + describe(got) + ", want " + describe(want));
  }
  // Checks the answer of a read or write of count bytes that the fault hit: a failed host call
  // is -1 without a code; a short write stores half and says so; a short read delivers at most
  // half (less at the end of the file).
  void expectFailedTransfer(const Answer& got, const faults::FiredCall& call, std::int32_t count,
                            bool writing, const std::string& step) {
    const bool transfer = call.target == Target::Read || call.target == Target::Write;
    if (effect != Effect::Short || !transfer) return expectAnswer(got, {-1, 0}, step);
    if (writing) return expectAnswer(got, {count / 2, ErrCannotWrite}, step);
    expect(got.result >= 0 && got.result <= count / 2 && got.code == 0,
           step + " short: " + describe(got) + ", want at most " + std::to_string(count / 2));
  }

  // Opens; false (with the answer checked) when the fault refused the open.
  bool open(RawFile& file, const std::shared_ptr<MemoryFile>& memory, std::uint32_t mode) {
    Step step;
    Answer got{file.open(memory, mode), 0};
    got.code = file.lastError();
    if (step.hit()) {
      expectAnswer(got, failedOpen(step.call(), effect, (mode & OpenCreate) != 0), "open");
      return false;
    }
    expectAnswer(got, {0, 0}, "open");
    opened = got.result == 0;
    return opened;
  }

  void close(RawFile& file) {
    Answer got{file.close(), 0};
    got.code = file.lastError();
    expectAnswer(got, {0, 0}, "close");  // a failed host close changes nothing for the host
  }

  // Reads count bytes (fewer at the end of the file), going on after a short or failed read.
  Bytes readPiece(RawFile& file, std::int32_t count) {
    Bytes got;
    while (static_cast<std::int32_t>(got.size()) < count) {
      const auto want = count - static_cast<std::int32_t>(got.size());
      Bytes buffer(static_cast<std::size_t>(want), 0xEE);
      Step step;
      Answer answer{file.read(buffer.data(), want), 0};
      answer.code = file.lastError();
      if (step.hit()) {
        expectFailedTransfer(answer, step.call(), want, false, "read");
        if (answer.result < 0) {
          expect(buffer == Bytes(buffer.size(), 0xEE), "a failed read changed the buffer");
          continue;
        }
      } else {
        expect(answer.result >= 0 && answer.code == 0, "read: " + describe(answer));
        if (answer.result <= 0) break;
      }
      if (answer.result < 0) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + answer.result);
    }
    return got;
  }

  // Writes data, trying a failed write again with the bytes as the host first gave them and
  // going on with the rest after a short one.
  void writeAll(RawFile& file, const Bytes& data, std::size_t piece) {
    std::size_t done = 0;
    while (done < data.size()) {
      const std::size_t n = std::min(piece, data.size() - done);
      Bytes buffer(data.begin() + static_cast<std::ptrdiff_t>(done),
                   data.begin() + static_cast<std::ptrdiff_t>(done + n));
      const auto count = static_cast<std::int32_t>(n);
      Step step;
      Answer answer{file.write(buffer.data(), count), 0};
      answer.code = file.lastError();
      if (step.hit()) {
        expectFailedTransfer(answer, step.call(), count, true, "write");
      } else {
        expectAnswer(answer, {count, 0}, "write");
      }
      if (answer.result > 0) done += static_cast<std::size_t>(answer.result);
      if (answer.result < 0 && !step.hit()) return;
    }
  }

  // Sets the header. A failed setHeader leaves the file where the host was writing, so the host
  // tries once more and goes on; except when the seek back there (the call's third seek) failed:
  // that position is then lost, since on a new file no seek reaches past the data's end, which is
  // its start. The host then stops: false.
  bool setHeader(RawFile& file, const AudioHeader& header, std::int32_t headerSize) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::uint32_t seeksBefore = faults::calls(Target::Seek);
      Step step;
      Answer answer{file.setHeader(header), 0};
      answer.code = file.lastError();
      if (!step.hit()) {
        expectAnswer(answer, {headerSize, 0}, "setHeader");
        return answer.result == headerSize;
      }
      expectAnswer(answer, {-1, 0}, "setHeader");
      const faults::FiredCall call = step.call();
      if (call.target == Target::Seek && call.nthOfTarget == seeksBefore + 3) return false;
    }
    return false;
  }

  // Seeks, trying a failed seek once more.
  void seek(RawFile& file, std::int32_t offset, std::int32_t origin) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Step step;
      Answer answer{file.seek(offset, origin), 0};
      answer.code = file.lastError();
      if (step.hit()) {
        expectAnswer(answer, {-1, 0}, "seek");
        continue;
      }
      seekResults.push_back(answer.result);
      seekResults.push_back(answer.code);
      return;
    }
  }
};

// The file sizes and headers each sequence works with.
// A file to run the sequences on: one the module made, or one from elsewhere with chunks or
// header bytes of its own, which only the reading sequences use.
struct Material {
  const char* name = "";
  bool own = true;
  std::int32_t headerSize = 0;  // the format header's size, where the module made the file
  std::int32_t dataOffset = 0;  // first sample byte
  Bytes samples;                // host form (own files)
  Bytes file;
};

// Files with further chunks, odd sizes and pad bytes, and a longer SND/AU header.
void be16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void be32(Bytes& b, std::uint32_t v) {
  be16(b, static_cast<std::uint16_t>(v >> 16));
  be16(b, static_cast<std::uint16_t>(v));
}
void text(Bytes& b, const char* t) {
  b.insert(b.end(), t, t + std::strlen(t));
}
void chunk(Bytes& b, const char* id, const Bytes& body) {
  text(b, id);
  be32(b, static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
}
Bytes form(const char* type, const Bytes& chunks) {
  Bytes b;
  text(b, "FORM");
  be32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  text(b, type);
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

constexpr std::uint32_t ForeignSamples = 301;

Material foreignMaterial(const Format& format) {
  Bytes data(ForeignSamples);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  Material m;
  m.own = false;
  Bytes chunks;
  if (std::string(format.name) == "8SVX") {
    m.name = "8SVX with NAME and ANNO chunks of odd sizes";
    chunk(chunks, "NAME", Bytes{'t', 'o', 'n', 'e', '!'});
    Bytes vhdr;
    be32(vhdr, ForeignSamples);
    be32(vhdr, 0);
    be32(vhdr, 0);
    be16(vhdr, 8000);
    vhdr.push_back(1);  // octaves
    vhdr.push_back(0);  // no compression
    be32(vhdr, 0x10000);
    chunk(chunks, "VHDR", vhdr);
    chunk(chunks, "ANNO", Bytes{'a', 'b', 'c'});
    m.dataOffset = static_cast<std::int32_t>(12 + chunks.size() + 8);
    chunk(chunks, "BODY", data);
    m.file = form("8SVX", chunks);
  } else if (std::string(format.name) == "AIFF") {
    m.name = "AIFF with NAME and ANNO chunks of odd sizes and a padded SSND";
    chunk(chunks, "NAME", Bytes{'o', 'd', 'd'});
    Bytes comm;
    be16(comm, 1);
    be32(comm, ForeignSamples);
    be16(comm, 8);
    comm.insert(comm.end(), {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});  // 8000 Hz
    chunk(chunks, "COMM", comm);
    chunk(chunks, "ANNO", Bytes{'x'});
    Bytes ssnd;
    be32(ssnd, 0);
    be32(ssnd, 0);
    ssnd.insert(ssnd.end(), data.begin(), data.end());
    m.dataOffset = static_cast<std::int32_t>(12 + chunks.size() + 16);
    chunk(chunks, "SSND", ssnd);
    m.file = form("AIFF", chunks);
  } else {
    m.name = "SND/AU with a 4-byte annotation after the header";
    text(m.file, ".snd");
    be32(m.file, 32);
    be32(m.file, ForeignSamples);
    be32(m.file, 2);  // 8-bit linear
    be32(m.file, 8000);
    be32(m.file, 1);
    text(m.file, "note");
    m.dataOffset = 32;
    m.file.insert(m.file.end(), data.begin(), data.end());
  }
  return m;
}

using Sequence = std::function<void(SequenceRun&, const Material&)>;

// identify: the framework opens the file and asks the handler; no per-file object.
void identifySequence(SequenceRun& run, const Material& m) {
  auto memory = std::make_shared<MemoryFile>(m.file);
  Step step;
  const bool ours = run.module.identifies(run.handler, FileSource::inMemory(memory));
  run.expect(step.hit() ? !ours : ours,
             step.hit() ? "identified under a failed host call" : "not identified without a fault");
  run.fileAfter = memory->bytes();
}

// Open an existing file and read it through in odd-sized pieces.
void readThroughSequence(SequenceRun& run, const Material& m) {
  auto memory = std::make_shared<MemoryFile>(m.file);
  RawFile file(run.module, run.handler);
  if (!run.open(file, memory, 0)) return;
  AudioHeader header{};
  run.expectAnswer({file.getHeader(header), file.lastError()}, {40, 0}, "getHeader");
  const std::int32_t n = run.format.readPiece;
  for (;;) {
    Bytes piece = run.readPiece(file, n);
    run.readBack.insert(run.readBack.end(), piece.begin(), piece.end());
    if (piece.size() < static_cast<std::size_t>(n)) break;
  }
  run.close(file);
  run.fileAfter = memory->bytes();
}

// Create, setHeader, write, close.
void createSequence(SequenceRun& run, const Material& m) {
  auto memory = std::make_shared<MemoryFile>();
  RawFile file(run.module, run.handler);
  if (!run.open(file, memory, OpenCreate)) return;
  const AudioHeader header = pcmHeader(run.format.bits, run.format.rate, SampleBytes);
  const bool headerWritten = run.setHeader(file, header, m.headerSize);
  if (headerWritten) run.writeAll(file, m.samples, run.format.writePiece);
  run.close(file);
  // When the host stopped, nothing was reported as written.
  if (headerWritten) run.fileAfter = memory->bytes();
}

// setHeader on a file being written: half the samples, the header with the full length, the rest.
// When the host stops after a setHeader, the samples written so far must still be in place.
void setHeaderWhileWritingSequence(SequenceRun& run, const Material& m) {
  auto memory = std::make_shared<MemoryFile>();
  RawFile file(run.module, run.handler);
  if (!run.open(file, memory, OpenCreate)) return;
  const Bytes first(m.samples.begin(), m.samples.begin() + SampleBytes / 2);
  const Bytes rest(m.samples.begin() + SampleBytes / 2, m.samples.end());
  bool going = run.setHeader(file, pcmHeader(run.format.bits, run.format.rate, 0), m.headerSize);
  if (going) run.writeAll(file, first, run.format.smallWritePiece);
  const bool firstWritten = going;
  if (going)
    going =
        run.setHeader(file, pcmHeader(run.format.bits, run.format.rate, SampleBytes), m.headerSize);
  if (going) run.writeAll(file, rest, run.format.smallWritePiece);
  run.close(file);
  if (going) run.fileAfter = memory->bytes();
  if (firstWritten && !going) {
    const Bytes after = memory->bytes();
    // What the writes reported is there, exactly as the clean run stores it.
    const auto start = static_cast<std::size_t>(m.headerSize);
    const std::size_t end = start + first.size();
    run.expect(
        after.size() >= end && std::equal(m.file.begin() + static_cast<std::ptrdiff_t>(start),
                                          m.file.begin() + static_cast<std::ptrdiff_t>(end),
                                          after.begin() + static_cast<std::ptrdiff_t>(start)),
        "samples reported as written were lost after a setHeader");
  }
}

// setHeader on an existing file opened for reading and writing: a new rate. The samples are
// never touched, whatever fails.
void setHeaderOnExistingSequence(SequenceRun& run, const Material& m) {
  auto memory = std::make_shared<MemoryFile>(m.file);
  RawFile file(run.module, run.handler);
  if (!run.open(file, memory, OpenReadWrite)) return;
  const bool done = run.setHeader(
      file, pcmHeader(run.format.bits, run.format.rate * 2, SampleBytes), m.headerSize);
  run.close(file);
  run.fileAfter = memory->bytes();
  const auto start = static_cast<std::ptrdiff_t>(m.headerSize);
  run.expect(run.fileAfter.size() == m.file.size() &&
                 std::equal(m.file.begin() + start, m.file.end(), run.fileAfter.begin() + start),
             "setHeader changed sample bytes");
  if (!done) run.fileAfter.clear();  // the header may be cut short
}

// Seeks of every origin on an existing file, each followed by a short read.
void seekSequence(SequenceRun& run, const Material& m) {
  auto memory = std::make_shared<MemoryFile>(m.file);
  RawFile file(run.module, run.handler);
  if (!run.open(file, memory, 0)) return;
  struct SeekTo {
    std::int32_t offset, origin;
  };
  const SeekTo targets[] = {{0, 0},    {100, 0},  {10, 1},
                            {-20, 2},  {5000, 0}, {-1, 0},
                            {-400, 1}, {0, 2},    {m.dataOffset + 6, 3}};
  for (const SeekTo& t : targets) {
    run.seek(file, t.offset, t.origin);
    Bytes piece = run.readPiece(file, run.format.seekRead);
    run.readBack.insert(run.readBack.end(), piece.begin(), piece.end());
  }
  run.close(file);
  run.fileAfter = memory->bytes();
}

struct SequenceCase {
  const char* name;
  Sequence body;
  bool writes;  // runs on the module's own files only
};
const SequenceCase sequences[] = {
    {"identify", identifySequence, false},
    {"open and read through", readThroughSequence, false},
    {"create, setHeader, write, close", createSequence, true},
    {"setHeader while writing", setHeaderWhileWritingSequence, true},
    {"setHeader on an open existing file", setHeaderOnExistingSequence, true},
    {"seeks", seekSequence, false},
};

class FailureSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const FormatDescriptor& format : moduleFormats()) ::setenv(format.writeSwitch, "YES", 1);
    Failure failure;
    module = Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries()).release();
    ASSERT_NE(module, nullptr) << failure.message;
    // The entry points' objects are built now, before any fault is armed.
    for (std::size_t i = 0; i < module->handlerCount(); ++i) module->handler(i);
  }
  static void TearDownTestSuite() {
    delete module;
    module = nullptr;
  }
  void TearDown() override { faults::disarm(); }

  // A file of the format made by the module without a fault.
  static Material material(std::size_t handler, const Format& format) {
    Material m;
    m.name = "file the module wrote";
    m.samples = hostSamples();
    auto memory = std::make_shared<MemoryFile>();
    RawFile file(*module, handler);
    EXPECT_EQ(file.open(memory, OpenCreate), 0);
    const AudioHeader header = pcmHeader(format.bits, format.rate, SampleBytes);
    m.headerSize = file.setHeader(header);
    EXPECT_GT(m.headerSize, 0);
    Bytes buffer = m.samples;
    EXPECT_EQ(file.write(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(SampleBytes));
    EXPECT_EQ(file.close(), 0);
    m.file = memory->bytes();
    m.dataOffset = m.headerSize;
    return m;
  }

  static inline Module* module = nullptr;
};

TEST_F(FailureSweep, EveryHostCallOfEverySequenceFailsInTurn) {
  std::string summary;
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    const auto handler = module->findHandlerByEntry(format.entry);
    ASSERT_TRUE(handler);
    faults::disarm();
    const Material own = material(*handler, format);
    ASSERT_GT(own.headerSize, 0);
    ASSERT_EQ(own.file.size(), static_cast<std::size_t>(own.headerSize) + SampleBytes);

    std::uint32_t failPoints = 0, shortPoints = 0;
    std::vector<std::uint32_t> perSequence(std::size(sequences), 0);
    for (const Material& m : {own, foreignMaterial(format)}) {
      SCOPED_TRACE(m.name);
      for (std::size_t s = 0; s < std::size(sequences); ++s) {
        const SequenceCase& sequence = sequences[s];
        if (sequence.writes && !m.own) continue;
        SCOPED_TRACE(sequence.name);
        // Without a fault: what every faulted run must end with.
        faults::disarm();
        const Census before = census();
        SequenceRun clean{*module, *handler, format};
        sequence.body(clean, m);
        const std::uint32_t cleanCalls = faults::calls(Target::AnyCall);
        ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
        ASSERT_TRUE(clean.opened || s == 0) << "the clean run did not open the file";
        ASSERT_EQ(census(), before) << "the clean run left something behind";
        ASSERT_GT(cleanCalls, 0u);

        std::uint32_t k = 1;
        for (;; ++k) {
          bool reached = false;
          for (Effect effect : {Effect::Fail, Effect::Short}) {
            SequenceRun run{*module, *handler, format, effect};
            faults::arm(Target::AnyCall, k, effect);
            sequence.body(run, m);
            const bool fired = faults::fired();
            const faults::FiredCall call = faults::firedCall();
            faults::disarm();
            if (!fired) continue;
            reached = true;
            const bool transfer = call.target == Target::Read || call.target == Target::Write;
            if (effect == Effect::Fail) {
              ++failPoints;
              ++perSequence[s];
            } else if (transfer) {
              ++shortPoints;
              ++perSequence[s];
            }

            const std::string where = "host call " + std::to_string(k) +
                                      (effect == Effect::Fail ? " failed" : " came short");
            for (const std::string& p : run.problems) ADD_FAILURE() << where << ": " << p;
            EXPECT_EQ(census(), before) << where << ": a record, object or file was left behind";
            if (!run.fileAfter.empty()) {
              EXPECT_EQ(run.fileAfter, clean.fileAfter) << where << ": the file differs";
            }
            if (run.opened) {
              EXPECT_EQ(run.readBack, clean.readBack) << where << ": the samples read differ";
              EXPECT_EQ(run.seekResults, clean.seekResults) << where << ": the seeks differ";
            }
          }
          if (!reached) break;
        }
        EXPECT_GE(k, cleanCalls + 1) << "the sweep stopped before the clean run's last call";
      }
    }
    std::string detail;
    for (std::size_t s = 0; s < std::size(sequences); ++s)
      detail +=
          std::string(s ? "; " : "") + sequences[s].name + " " + std::to_string(perSequence[s]);
    summary += std::string(summary.empty() ? "" : "; ") + format.name + " " +
               std::to_string(failPoints + shortPoints) + " (" + std::to_string(failPoints) +
               " failed, " + std::to_string(shortPoints) + " short: " + detail + ")";
    RecordProperty(std::string(format.name) + "_failure_points",
                   static_cast<int>(failPoints + shortPoints));
  }
  std::printf("failure points exercised: %s\n", summary.c_str());
  RecordProperty("failure_points", summary);
}

}  // namespace
}  // namespace audioprocs

// Writes the seed inputs that come from this system itself into a folder per fuzz target: files
// made by our own writers through the linked handlers, files laid out by hand in the ways the
// readers must cope with (chunks in either order, odd sizes, unknown chunks, a longer SND header),
// write-target inputs (a handler choice, a 40-byte header, sample bytes) and chunk-walk inputs.
// fuzz/make-corpus adds the files of the peer tools.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/AudioHeader.h"
#include "core/ByteOrder.h"
#include "core/FormatTags.h"
#include "harness/LinkedModule.h"

namespace fs = std::filesystem;
using namespace audioprocs;
using namespace audioprocs::robust;

namespace {

using Bytes = std::vector<std::uint8_t>;

fs::path outputRoot;
int written = 0;

void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::path folder = outputRoot / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ++written;
}

AudioHeader headerOf(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, std::uint32_t dataLength) {
  AudioHeader h{};
  h.headerLength = 40;
  h.mediaType = MediaTypeAudio;
  h.formatTag = tag;
  h.channels = channels;
  h.samplesPerSec = rate;
  h.bitsPerSample = bits;
  h.blockAlign = static_cast<std::uint16_t>(channels * (bits / 8));
  h.dataLength = dataLength;
  return h;
}

Bytes ramp(std::size_t count) {
  Bytes samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return samples;
}

// A file written by one of our handlers: create, set the header, write the samples, close.
bool writeWithHandler(std::size_t handler, const AudioHeader& header, Bytes samples, Bytes& file) {
  auto memory = std::make_shared<MemoryFile>();
  Failure failure;
  auto out =
      linkedModule().open(handler, FileSource::inMemory(memory), AccessMode::Create, failure);
  if (!out) return false;
  bool ok = out->setHeader(header) > 0;
  if (ok && !samples.empty())
    ok = out->write(samples.data(), static_cast<std::int32_t>(samples.size())) ==
         static_cast<std::int32_t>(samples.size());
  out->close();
  file = memory->bytes();
  return ok;
}

// The write target's input: the handler and the order of calls, the header's 40 bytes, the
// samples. Order 0 sets the header once before writing; order 3 writes a first piece before it
// and sets it again before the last piece.
Bytes writeInput(std::size_t handler, const AudioHeader& header, const Bytes& samples,
                 std::size_t order = 0) {
  Bytes input{static_cast<std::uint8_t>(handler + order * HandlerCount)};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  input.insert(input.end(), raw, raw + sizeof header);
  input.insert(input.end(), samples.begin(), samples.end());
  return input;
}

// Chunk building for hand-made IFF-structured files.
void put32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  storeBE32(b, v);
  out.insert(out.end(), b, b + 4);
}
void put16(Bytes& out, std::uint16_t v) {
  std::uint8_t b[2];
  storeBE16(b, v);
  out.insert(out.end(), b, b + 2);
}
void putId(Bytes& out, const char* id) {
  out.insert(out.end(), id, id + 4);
}
void chunk(Bytes& out, const char* id, const Bytes& body) {
  putId(out, id);
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}
Bytes form(const char* type, const Bytes& chunks) {
  Bytes out;
  putId(out, "FORM");
  put32(out, static_cast<std::uint32_t>(chunks.size() + 4));
  putId(out, type);
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

Bytes vhdr(std::uint16_t rate) {
  Bytes b(20, 0);
  storeBE16(&b[12], rate);
  b[14] = 1;                   // one octave
  storeBE32(&b[16], 0x10000);  // volume 1.0
  return b;
}
Bytes comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint8_t rateExp,
           std::uint16_t rateHigh) {
  Bytes b;
  put16(b, channels);
  put32(b, frames);
  put16(b, bits);
  b.push_back(0x40);
  b.push_back(rateExp);
  put16(b, rateHigh);
  for (int i = 0; i < 6; ++i) b.push_back(0);
  return b;
}
Bytes ssnd(const Bytes& samples, std::uint32_t offset = 0) {
  Bytes b;
  put32(b, offset);
  put32(b, 0);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

void handMadeIff() {
  const Bytes samples = ramp(21);
  Bytes plain, bodyFirst, extras, shortVhdr;
  chunk(plain, "VHDR", vhdr(8000));
  chunk(plain, "BODY", samples);
  save("read-8svx", "hand-plain.8svx", form("8SVX", plain));

  chunk(bodyFirst, "BODY", samples);
  chunk(bodyFirst, "VHDR", vhdr(11025));
  save("read-8svx", "hand-body-first.8svx", form("8SVX", bodyFirst));

  chunk(extras, "VHDR", vhdr(16000));
  chunk(extras, "NAME", Bytes{'s', 'e', 'e', 'd', '!'});
  chunk(extras, "CHAN", Bytes{0, 0, 0, 6});
  chunk(extras, "BODY", samples);
  chunk(extras, "ANNO", Bytes{'x'});
  save("read-8svx", "hand-extra-chunks.8svx", form("8SVX", extras));

  Bytes shortBody = vhdr(22050);
  shortBody.resize(14);
  chunk(shortVhdr, "VHDR", shortBody);
  chunk(shortVhdr, "BODY", samples);
  save("read-8svx", "hand-short-vhdr.8svx", form("8SVX", shortVhdr));
}

void handMadeAiff() {
  const Bytes samples8 = ramp(24), samples16 = ramp(32);
  Bytes plain16, ssndFirst, odd, offsetSsnd, stereo;
  chunk(plain16, "COMM", comm(1, 16, 16, 0x0D, 0xAC44));
  chunk(plain16, "SSND", ssnd(samples16));
  save("read-aiff", "hand-16bit.aiff", form("AIFF", plain16));

  chunk(ssndFirst, "SSND", ssnd(samples8));
  chunk(ssndFirst, "COMM", comm(2, 12, 8, 0x0E, 0xAC44));
  save("read-aiff", "hand-ssnd-first.aiff", form("AIFF", ssndFirst));

  chunk(odd, "MARK", Bytes{0, 0, 1});
  chunk(odd, "COMM", comm(1, 24, 8, 0x0B, 0xFA00));
  chunk(odd, "APPL", Bytes{'a', 'b', 'c', 'd', 'e'});
  chunk(odd, "SSND", ssnd(samples8));
  save("read-aiff", "hand-odd-chunks.aiff", form("AIFF", odd));

  chunk(offsetSsnd, "COMM", comm(3, 8, 8, 0x0E, 0xBB80));
  chunk(offsetSsnd, "SSND", ssnd(samples8, 4));
  save("read-aiff", "hand-ssnd-offset.aiff", form("AIFF", offsetSsnd));

  chunk(stereo, "COMM", comm(2, 8, 16, 0x0D, 0xAC44));
  chunk(stereo, "SSND", ssnd(samples16));
  save("read-aiff", "hand-stereo-16bit.aiff", form("AIFF", stereo));
}

void handMadeSnd() {
  auto sndFile = [](std::uint32_t offset, std::uint32_t size, std::uint32_t encoding,
                    std::uint32_t rate, std::uint32_t channels, std::size_t count) {
    Bytes b;
    putId(b, ".snd");
    put32(b, offset);
    put32(b, size);
    put32(b, encoding);
    put32(b, rate);
    put32(b, channels);
    put32(b, 0);
    while (b.size() < offset) b.push_back('i');  // annotation text
    Bytes samples = ramp(count);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
  };
  save("read-snd", "hand-header-only.snd", sndFile(28, 0, 3, 22050, 2, 0));
  save("read-snd", "hand-offset-24.snd", sndFile(24, 0xFFFFFFFF, 2, 8000, 1, 16));
  save("read-snd", "hand-annotation.snd", sndFile(40, 20, 1, 8000, 1, 20));
  save("read-snd", "hand-mulaw-stereo.snd", sndFile(28, 32, 1, 8000, 2, 32));
}

// What our writers make, and the write-target inputs that make the same files.
void ownFiles() {
  struct Case {
    std::size_t handler;
    const char* target;
    const char* name;  // "refused" in the name: the writer must refuse the header
    AudioHeader header;
    std::size_t samples;
  };
  const Case cases[] = {
      {IffIndex, "read-8svx", "own-mono-8000", headerOf(FormatPcm, 1, 8000, 8, 33), 33},
      {IffIndex, "read-8svx", "own-mono-96000", headerOf(FormatPcm, 1, 96000, 8, 40), 40},
      {IffIndex, "read-8svx", "own-refused-stereo", headerOf(FormatPcm, 2, 8000, 8, 8), 8},
      {SndIndex, "read-snd", "own-mono-8bit", headerOf(FormatPcm, 1, 8000, 8, 24), 24},
      {SndIndex, "read-snd", "own-stereo-16bit", headerOf(FormatPcm, 2, 22050, 16, 40), 40},
      {SndIndex, "read-snd", "own-mulaw", headerOf(FormatMuLaw, 1, 8000, 8, 17), 17},
      {SndIndex, "read-snd", "own-refused-alaw", headerOf(FormatALaw, 1, 8000, 8, 8), 8},
      {AiffIndex, "read-aiff", "own-mono-8bit", headerOf(FormatPcm, 1, 22050, 8, 30), 30},
      {AiffIndex, "read-aiff", "own-stereo-8bit", headerOf(FormatPcm, 2, 44100, 8, 31), 31},
      {AiffIndex, "read-aiff", "own-refused-16bit", headerOf(FormatPcm, 1, 8000, 16, 8), 8},
      // Lengths that no host position reaches: the readers cut them off at 2^31 - 1.
      {IffIndex, "read-8svx", "own-length-beyond-2gib", headerOf(FormatPcm, 1, 8000, 8, 0x9F7A5530),
       16},
      {AiffIndex, "read-aiff", "own-length-wraps", headerOf(FormatPcm, 1, 8000, 8, 0xFFFFFFFC), 16},
      {SndIndex, "read-snd", "own-length-beyond-2gib", headerOf(FormatPcm, 1, 8000, 8, 0x80000000),
       16},
  };
  for (const Case& c : cases) {
    const Bytes samples = ramp(c.samples);
    save("write", std::string(c.name) + "-" + formatNameOf(c.handler),
         writeInput(c.handler, c.header, samples));
    save("write", std::string(c.name) + "-" + formatNameOf(c.handler) + "-interleaved",
         writeInput(c.handler, c.header, samples, 3));
    Bytes file;
    const std::string extension = c.handler == IffIndex   ? ".8svx"
                                  : c.handler == SndIndex ? ".snd"
                                                          : ".aiff";
    const bool refused = std::strstr(c.name, "refused") != nullptr;
    if (writeWithHandler(c.handler, c.header, samples, file))
      save(c.target, c.name + extension, file);
    else if (!refused)
      std::fprintf(stderr, "make-seeds: the %s writer did not make %s (no writer yet?)\n",
                   formatNameOf(c.handler), c.name);
  }
}

// Chunk-walk inputs: a selector byte (which IDs are sought, and whether a 12-byte container
// prefix stands before the chunks) and the chunks of every named IFF-structured seed in the
// folder, the peers' files included.
void chunkWalkInputs() {
  for (const char* target : {"read-8svx", "read-aiff"}) {
    fs::path folder = outputRoot / target;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Only the named seeds: what the fuzzer found and merged (named by a hash) has chunk-walk
      // inputs of its own from the same merge.
      if (name.find('.') == std::string::npos) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (file.size() < 12) continue;
      const std::uint8_t pair = target[5] == '8' ? 0 : 2;
      Bytes withPrefix{static_cast<std::uint8_t>(pair | 4)};
      withPrefix.insert(withPrefix.end(), file.begin(), file.end());
      save("chunk-walk", name + "-prefixed", withPrefix);
      Bytes bare{static_cast<std::uint8_t>(pair + 1)};
      bare.insert(bare.end(), file.begin() + 12, file.end());
      save("chunk-walk", name + "-bare", bare);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  outputRoot = argv[1];
  linkedModule();
  handMadeIff();
  handMadeAiff();
  handMadeSnd();
  ownFiles();
  chunkWalkInputs();
  std::printf("make-seeds: %d inputs written under %s\n", written, outputRoot.c_str());
  return 0;
}

// Example host application: loads the handler module, opens an audio file by asking each handler
// whether it recognises the file, and reads its header and its samples in the host's PCM form
// (8-bit unsigned or 16-bit signed little-endian).
//
//   read-file MODULE FILE
#include <audioprocs/Application.h>
#include <audioprocs/AudioHeader.h>
#include <audioprocs/FormatTags.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int fail(const char* path, const std::string& why) {
  std::fprintf(stderr, "read-file: %s: %s\n", path, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read-file MODULE FILE\n");
    return 2;
  }
  const char* modulePath = argv[1];
  const char* path = argv[2];

  // The entry points this installation's module offers, each with its write switch.
  const std::vector<audioprocs::EntryDescription> entries = {{"IFFIOProc", "ENABLEIFFWRITE"},
                                                             {"SNDIOProc", "ENABLEAUWRITE"},
                                                             {"AIFFIOProc", "ENABLEAIFFWRITE"}};
  audioprocs::Failure failure;
  std::unique_ptr<audioprocs::Module> module =
      audioprocs::Module::load(modulePath, failure, entries);
  if (!module) return fail(modulePath, failure.message);

  const audioprocs::FileSource source = audioprocs::FileSource::file(path);
  const std::optional<std::size_t> handler = module->identify(source);
  if (!handler) return fail(path, "not a file that any handler recognises");

  std::unique_ptr<audioprocs::AudioFile> file =
      module->open(*handler, source, audioprocs::AccessMode::Read, failure);
  if (!file) return fail(path, failure.message);

  audioprocs::AudioHeader header{};
  if (file->getHeader(header) != audioprocs::AudioHeaderSize)
    return fail(path, audioprocs::describeError(file->lastError()));

  // Read the samples in blocks; keep the loudest sample as a check that sound came through.
  const bool sixteen = header.bitsPerSample == 16;
  std::vector<unsigned char> buffer(16384);
  std::uint64_t total = 0;
  int peak = 0;
  unsigned char carry = 0;
  bool carrying = false;
  for (;;) {
    const std::int32_t got = file->read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (got < 0) return fail(path, audioprocs::describeError(file->lastError()));
    if (got == 0) break;
    for (std::int32_t i = 0; i < got; ++i) {
      const unsigned char byte = buffer[static_cast<std::size_t>(i)];
      int level = 0;
      if (!sixteen) {
        level = std::abs(int{byte} - 128) * 256;
      } else if (!carrying) {
        carry = byte;
        carrying = true;
        continue;
      } else {
        level = std::abs(static_cast<int>(static_cast<std::int16_t>(carry | byte << 8)));
        carrying = false;
      }
      if (level > peak) peak = level;
    }
    total += static_cast<std::uint64_t>(got);
  }
  if (file->close() != 0) return fail(path, audioprocs::describeError(file->lastError()));

  const audioprocs::HandlerInfo& info = module->handler(*handler);
  std::printf("%s: '%s' (%s), %u channel(s), %u Hz, %u-bit%s, %llu of %u bytes read, peak %d%%\n",
              path, info.fourCCText().c_str(), info.entryName.c_str(), unsigned{header.channels},
              header.samplesPerSec, unsigned{header.bitsPerSample},
              header.formatTag == audioprocs::FormatPcm ? "" : " (expanded from mu-law)",
              static_cast<unsigned long long>(total), header.dataLength, peak * 100 / 32768);
  return 0;
}

// The module's own C++ path, as a reference for the C API test: loads the module through the host
// layer, lets its handlers identify and open FILE, and writes what they deliver to OUT: a line
// "CHANNELS RATE BITS BYTES", then the first BYTES bytes of samples in the host's form (the
// handlers' reads go on past the samples to the end of the file; the header's data length ends
// them).
//
//   capi_module_reference MODULE FILE OUT
#include <audioprocs/Application.h>
#include <audioprocs/AudioHeader.h>
#include <audioprocs/Formats.h>
#include <audioprocs/HostErrors.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

int fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "capi_module_reference: %s: %s\n", what, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: capi_module_reference MODULE FILE OUT\n");
    return 2;
  }
  audioprocs::Failure failure;
  std::unique_ptr<audioprocs::Module> module =
      audioprocs::Module::load(argv[1], failure, audioprocs::moduleEntries());
  if (!module) return fail(argv[1], failure.message);
  const audioprocs::FileSource source = audioprocs::FileSource::file(argv[2]);
  const std::optional<std::size_t> handler = module->identify(source);
  if (!handler) return fail(argv[2], "no handler recognises it");
  std::unique_ptr<audioprocs::AudioFile> file =
      module->open(*handler, source, audioprocs::AccessMode::Read, failure);
  if (!file) return fail(argv[2], failure.message);
  audioprocs::AudioHeader header{};
  if (file->getHeader(header) != audioprocs::AudioHeaderSize)
    return fail(argv[2], audioprocs::describeError(file->lastError()));

  std::vector<unsigned char> samples;
  std::vector<unsigned char> block(65536);
  for (;;) {
    const std::int32_t got = file->read(block.data(), static_cast<std::int32_t>(block.size()));
    if (got < 0) return fail(argv[2], audioprocs::describeError(file->lastError()));
    if (got == 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + got);
  }
  if (file->close() != 0) return fail(argv[2], audioprocs::describeError(file->lastError()));
  if (samples.size() > header.dataLength) samples.resize(header.dataLength);

  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return fail(argv[3], "cannot be created");
  std::fprintf(out, "%u %u %u %zu\n", unsigned{header.channels}, header.samplesPerSec,
               unsigned{header.bitsPerSample}, samples.size());
  const bool written = std::fwrite(samples.data(), 1, samples.size(), out) == samples.size();
  if (std::fclose(out) != 0 || !written) return fail(argv[3], "cannot be written");
  return 0;
}

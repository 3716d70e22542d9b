// decode: the samples that a file's header declares, in the host's PCM form, as WAV or raw bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>

#include "audioprocs/HostErrors.h"
#include "audioprocs/HostServices.h"
#include "tools/Commands.h"
#include "tools/FdIo.h"
#include "tools/Output.h"
#include "tools/Progress.h"
#include "tools/Wav.h"

namespace audioprocs::tool {

namespace {

// Big enough that the cost of a message through the module is nothing beside the bytes it moves.
constexpr std::size_t DecodeChunk = std::size_t{1024} * 1024;

// Seek origin that counts from the start of the underlying file; the handler clamps the target
// to the end of the sample data and answers with a position counted from the first sample byte.
constexpr std::int32_t SeekFromFileStart = 3;

// The bytes of sample data actually present: the header's dataLength, or fewer when the file
// ends first. Leaves the file at the first sample byte.
std::optional<std::uint32_t> presentDataLength(AudioFile& file, const std::string& path,
                                               std::uint32_t dataLength, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = systemMessage(errno);
    return std::nullopt;
  }
  auto size = static_cast<std::int32_t>(
      std::min<std::int64_t>(st.st_size, std::numeric_limits<std::int32_t>::max()));
  std::int32_t reachable = file.seek(size, SeekFromFileStart);
  // A file that ends before its first sample byte holds no samples at all.
  if (reachable < 0 && file.lastError() == ErrSeekRange) reachable = 0;
  if (file.seek(0, SeekFromStart) != 0) {
    error = "cannot seek to the sample data: " +
            describeFileError(file.lastError(), "the handler refused the seek");
    return std::nullopt;
  }
  // A handler that does not take positions from the start of the file: the header's length is
  // taken at its word, and an early end shows up as a failed copy.
  if (reachable < 0) return dataLength;
  return std::min(dataLength, static_cast<std::uint32_t>(reachable));
}

// Where in a memory page the buffer starts. The system copies each read from the page cache to
// the buffer and each write from it to the output's pages; such a copy runs several times slower
// when its destination lies 1 to 63 bytes past its source modulo the page size (the loads alias the
// stores just made). Reads come from dataOffset + k * DecodeChunk and writes go to outputStart +
// k * DecodeChunk, so one place in the page suits every call: the data offset's own, or half a
// page on when that would put the writes in the slow window.
std::size_t bufferPlaceInPage(std::uint32_t dataOffset, std::size_t outputStart) {
  constexpr std::size_t Page = 4096;
  std::size_t place = dataOffset % Page;
  const std::size_t writeGap = (outputStart + Page - place) % Page;
  if (writeGap >= 1 && writeGap <= 63) place = (place + Page / 2) % Page;
  return place;
}

// The file position of the first sample byte (0 when a seek cannot tell it): a position counted
// from the start of the file comes back counted from the first sample byte. Leaves the file at the
// first sample byte; empty if it cannot go back there.
std::optional<std::uint32_t> firstSampleOffset(AudioFile& file, std::uint32_t length) {
  // Small files gain nothing; a position before the data would record a refused seek.
  if (length < DecodeChunk) return 0;
  std::uint32_t offset = 0;
  const auto probe = static_cast<std::int32_t>(length);
  const std::int32_t fromData = file.seek(probe, SeekFromFileStart);
  if (fromData >= 0 && fromData <= probe) offset = static_cast<std::uint32_t>(probe - fromData);
  if (file.seek(0, SeekFromStart) != 0) return std::nullopt;
  return offset;
}

// Moves length bytes from file to fd. Empty on success, else what went wrong.
std::string copySamples(AudioFile& file, int fd, std::uint32_t length, std::uint8_t* buffer,
                        const std::string& inputName, const std::string& outputName) {
  Progress progress("decoding " + inputName, length);
  std::uint32_t done = 0;
  while (done < length) {
    auto want = static_cast<std::int32_t>(std::min<std::uint32_t>(length - done, DecodeChunk));
    std::int32_t got = file.read(buffer, want);
    if (got < 0)
      return inputName + ": read failed: " +
             describeFileError(file.lastError(), "the handler reported an error");
    if (got == 0)
      return inputName + ": the file ended after " + std::to_string(done) + " of " +
             std::to_string(length) + " bytes of samples";
    if (!writeAll(fd, buffer, static_cast<std::size_t>(got)))
      return outputName + ": " + systemMessage(errno);
    done += static_cast<std::uint32_t>(got);
    progress.update(done);
  }
  return {};
}

}  // namespace

int runDecode(const Session& session, const DecodeOptions& options) {
  std::string error;
  auto input = session.openInput(options.input, error);
  if (!input) {
    reportFailure(options.input, error);
    return ExitFailure;
  }
  const AudioHeader& h = input->header;
  if (h.bitsPerSample != 8 && h.bitsPerSample != 16) {
    reportFailure(options.input,
                  std::to_string(h.bitsPerSample) +
                      "-bit samples have no PCM form in the host (only 8 and 16 bits)");
    return ExitFailure;
  }
  if (!options.raw && h.channels == 0) {
    reportFailure(options.input,
                  "the header declares no channels, which a WAV file cannot describe");
    return ExitFailure;
  }
  auto length = presentDataLength(*input->file, options.input, h.dataLength, error);
  if (!length) {
    reportFailure(options.input, error);
    return ExitFailure;
  }
  const auto dataOffset = firstSampleOffset(*input->file, *length);
  if (!dataOffset) {
    reportFailure(options.input,
                  "cannot seek to the sample data: " +
                      describeFileError(input->file->lastError(), "the handler refused the seek"));
    return ExitFailure;
  }
  if (*length < h.dataLength)
    reportFailure(options.input, "warning: the file ends after " + std::to_string(*length) +
                                     " of the " + std::to_string(h.dataLength) +
                                     " bytes of samples its header declares");

  auto output = Output::prepare(options.output, options.force, Output::Use::Descriptor);
  if (!output) {
    reportFailure(options.output, output.failure().message);
    return ExitFailure;
  }
  const std::string outputName = options.output == "-" ? "standard output" : options.output;
  if (!options.raw) {
    PcmFormat format{h.channels, h.samplesPerSec, h.bitsPerSample};
    auto wavHeader = makeWavHeader(format, *length);
    if (!writeAll(output->fd(), wavHeader.data(), wavHeader.size())) {
      reportFailure(outputName, systemMessage(errno));
      return ExitFailure;
    }
  }

  const std::size_t place = bufferPlaceInPage(*dataOffset, options.raw ? 0 : WavHeaderSize);
  auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(DecodeChunk + std::size_t{2} * 4096);
  const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
  std::uint8_t* buffer = storage.get() + ((4096 - address % 4096) % 4096) + place;
  error = copySamples(*input->file, output->fd(), *length, buffer, options.input, outputName);
  if (error.empty() && !options.raw && (*length & 1u)) {
    // RIFF chunks are padded to an even size.
    const std::uint8_t pad = 0;
    if (!writeAll(output->fd(), &pad, 1)) error = outputName + ": " + systemMessage(errno);
  }
  if (!error.empty()) {
    reportFailure(error);
    return ExitFailure;
  }
  input->file->close();
  if (auto committed = output->commit(); !committed) {
    reportFailure(outputName, committed.failure().message);
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace audioprocs::tool

// encode: a PCM WAV file written through the module as AU, AIFF or IFF 8SVX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "audioprocs/HostErrors.h"
#include "core/FormatTags.h"
#include "tools/Commands.h"
#include "tools/FdIo.h"
#include "tools/MuLawEncoder.h"
#include "tools/Output.h"
#include "tools/PcmShaping.h"
#include "tools/Progress.h"
#include "tools/Wav.h"

namespace audioprocs::tool {

namespace {

constexpr std::size_t EncodeChunk = std::size_t{1024} * 1024;

// The sample-rate field of an 8SVX voice header is 16 bits wide.
constexpr std::uint32_t MaxIffSampleRate = 0xFFFF;

// Positions in the files the module writes are signed 32-bit numbers; room for any header.
constexpr std::uint64_t MaxDataLength = std::numeric_limits<std::int32_t>::max() - 1024;

// What happens to each sample on its way from the WAV file to the module.
enum class Shaping { Keep, ReduceTo8, WidenTo16, MuLawFrom8, MuLawFrom16 };

struct EncodePlan {
  PcmFormat input;
  std::uint16_t channels = 0;  // after an optional mix to mono
  Encoding stored = Encoding::Pcm8;
  Shaping shaping = Shaping::Keep;

  std::uint32_t inputFrameBytes() const { return input.bytesPerFrame(); }
  std::uint32_t storedFrameBytes() const {
    return std::uint32_t{channels} * (stored == Encoding::Pcm16 ? 2u : 1u);
  }
  bool mix() const { return channels != input.channels; }
};

std::string cannotWrite(const FormatEntry& format, const std::string& why) {
  return std::string("cannot write ") + format.label + ": " + why;
}

// Works out the plan for the input, or says why the format cannot hold it.
std::optional<EncodePlan> planEncoding(const EncodeOptions& options, const PcmFormat& input,
                                       std::string& error) {
  const FormatEntry& format = *options.format;
  EncodePlan plan;
  plan.input = input;
  plan.channels = options.mono ? 1 : input.channels;
  plan.stored = options.encoding;
  if (plan.stored == Encoding::Default) {
    if (options.bits8 || input.bitsPerSample == 8) {
      plan.stored = Encoding::Pcm8;
    } else if (format.id == FormatId::Au) {
      plan.stored = Encoding::Pcm16;
    } else {
      error = cannotWrite(
          format, "16-bit samples are not supported (only 8-bit; add --bits 8 to reduce them)");
      return std::nullopt;
    }
  }
  switch (plan.stored) {
    case Encoding::Pcm8:
      plan.shaping = input.bitsPerSample == 16 ? Shaping::ReduceTo8 : Shaping::Keep;
      break;
    case Encoding::Pcm16:
      plan.shaping = input.bitsPerSample == 8 ? Shaping::WidenTo16 : Shaping::Keep;
      break;
    case Encoding::MuLaw:
      // --bits 8 asks for 8-bit precision first; the codes then come from the reduced samples.
      plan.shaping =
          input.bitsPerSample == 8 || options.bits8 ? Shaping::MuLawFrom8 : Shaping::MuLawFrom16;
      break;
    case Encoding::Default:
      break;
  }
  if (format.id == FormatId::Iff8svx) {
    if (plan.channels != 1) {
      error = cannotWrite(
          format, std::to_string(plan.channels) +
                      " channels are not supported (only mono; add --mono to mix them down)");
      return std::nullopt;
    }
    if (input.samplesPerSec > MaxIffSampleRate) {
      error = cannotWrite(format, "a sample rate of " + std::to_string(input.samplesPerSec) +
                                      " Hz does not fit its voice header (at most 65535 Hz)");
      return std::nullopt;
    }
  }
  return plan;
}

AudioHeader headerFor(const EncodePlan& plan, std::uint32_t dataLength) {
  AudioHeader header{};
  header.headerLength = static_cast<std::uint32_t>(AudioHeaderSize);
  header.mediaType = MediaTypeAudio;
  header.formatTag = plan.stored == Encoding::MuLaw ? FormatMuLaw : FormatPcm;
  header.channels = plan.channels;
  header.samplesPerSec = plan.input.samplesPerSec;
  header.blockAlign = static_cast<std::uint16_t>(plan.storedFrameBytes());
  header.bitsPerSample = plan.stored == Encoding::Pcm16 ? 16 : 8;
  header.avgBytesPerSec = plan.input.samplesPerSec * plan.storedFrameBytes();
  header.dataLength = dataLength;
  return header;
}

// Turns frames of input samples at the start of buffer into the stored form, in place.
void shapeSamples(const EncodePlan& plan, std::uint8_t* buffer, std::size_t frames) {
  if (plan.mix()) mixToMono(buffer, frames, plan.input.channels, plan.input.bitsPerSample);
  std::size_t samples = frames * plan.channels;
  switch (plan.shaping) {
    case Shaping::Keep:
      break;
    case Shaping::ReduceTo8:
      reduceTo8Bits(buffer, samples);
      break;
    case Shaping::WidenTo16:
      widenTo16Bits(buffer, samples);
      break;
    case Shaping::MuLawFrom8:
      if (plan.input.bitsPerSample == 16) reduceTo8Bits(buffer, samples);
      compressToMuLaw8(buffer, samples);
      break;
    case Shaping::MuLawFrom16:
      compressToMuLaw16(buffer, samples);
      break;
  }
}

// A short write has a cause in the host (a full disk, a file size limit) that says more than the
// handler's code for it.
std::string writeFailure(AudioFile& file, int systemError,
                         std::string_view fallback = "the handler could not write the samples") {
  const std::int32_t code = file.lastError();
  if (systemError != 0 && (code == ErrCannotWrite || code == ErrNone))
    return systemMessage(systemError);
  return describeFileError(code, fallback);
}

struct Transfer {
  std::uint64_t frames = 0;  // frames written
  std::string error;         // empty on success
};

// Reads the WAV samples, shapes them and writes them through the module: at most maxFrames
// frames, fewer when the input ends first.
Transfer transferSamples(const EncodePlan& plan, int in, AudioFile& file, std::uint64_t maxFrames,
                         std::uint64_t expectedFrames, const EncodeOptions& options,
                         const std::string& outputName) {
  const std::size_t inFrame = plan.inputFrameBytes();
  const std::size_t frameRoom = std::max<std::size_t>(inFrame, plan.storedFrameBytes());
  const std::size_t chunkFrames = std::max<std::size_t>(1, EncodeChunk / frameRoom);
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunkFrames * frameRoom);
  Progress progress("encoding " + options.input, expectedFrames * inFrame);

  Transfer transfer;
  for (;;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunkFrames, maxFrames - transfer.frames));
    if (want == 0) return transfer;
    long got = readUpTo(in, buffer.get(), want * inFrame);
    if (got < 0) {
      transfer.error = options.input + ": " + systemMessage(errno);
      return transfer;
    }
    // A partial frame at the end of the input is dropped.
    const std::size_t gotFrames = static_cast<std::size_t>(got) / inFrame;
    if (gotFrames == 0) return transfer;
    if ((transfer.frames + gotFrames) * plan.storedFrameBytes() > MaxDataLength) {
      transfer.error = options.input + ": too long for the format (at most 2 GiB of samples)";
      return transfer;
    }
    shapeSamples(plan, buffer.get(), gotFrames);
    auto bytes = static_cast<std::int32_t>(gotFrames * plan.storedFrameBytes());
    errno = 0;
    std::int32_t written = file.write(buffer.get(), bytes);
    if (written != bytes) {
      transfer.error = outputName + ": " + writeFailure(file, errno);
      return transfer;
    }
    transfer.frames += gotFrames;
    progress.update(transfer.frames * inFrame);
    if (gotFrames < want) return transfer;
  }
}

}  // namespace

int checkEncodeOptions(EncodeOptions& options) {
  if (!options.format) {
    options.format = options.output == "-" ? nullptr : formatByExtension(options.output);
    if (!options.format) {
      std::string subject = options.output == "-" ? "standard output" : options.output;
      reportFailure(subject, "cannot tell the format from the name; use --format " +
                                 formatNameList() +
                                 " or an extension .au .snd .aif .aiff .8svx .svx .iff");
      return ExitUsage;
    }
  }
  const FormatEntry& format = *options.format;
  const std::string outputName = options.output == "-" ? "standard output" : options.output;
  if (options.bits8 && options.encoding == Encoding::Pcm16) {
    reportFailure("--bits 8 and --encoding pcm16 contradict each other");
    return ExitUsage;
  }
  if (options.encoding == Encoding::MuLaw && format.id != FormatId::Au) {
    reportFailure(outputName,
                  cannotWrite(format, "mu-law is stored only in AU files (use --format au)"));
    return ExitUsage;
  }
  if (options.encoding == Encoding::Pcm16 && format.id != FormatId::Au) {
    reportFailure(outputName, cannotWrite(format, "16-bit samples are not supported (only 8-bit)"));
    return ExitUsage;
  }
  return ExitSuccess;
}

int runEncode(const Session& session, const EncodeOptions& options) {
  const FormatEntry& format = *options.format;
  const std::string outputName = options.output == "-" ? "standard output" : options.output;
  auto handler = session.handlerOf(format);
  if (!handler) {
    reportFailure(outputName, std::string("the module has no ") + format.entryName + " entry");
    return ExitFailure;
  }
  const HandlerInfo& info = session.module().handler(*handler);
  if (!info.writable()) {
    reportFailure(outputName, std::string("writing ") + format.label +
                                  " files is not enabled (set " + info.writeSwitch + "=YES)");
    return ExitFailure;
  }

  int in = STDIN_FILENO;
  if (options.input != "-") {
    in = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      reportFailure(options.input, systemMessage(errno));
      return ExitFailure;
    }
  }
  struct CloseInput {
    int fd;
    ~CloseInput() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closeInput{in};

  std::string error;
  auto wav = readWavHeader(in, error);
  if (!wav) {
    reportFailure(options.input, error);
    return ExitFailure;
  }
  auto plan = planEncoding(options, wav->format, error);
  if (!plan) {
    reportFailure(outputName, error);
    return ExitFailure;
  }
  // The data chunk's size says how many frames to take, and the input's end may come first: a
  // cut-off file, or a stream whose writer could not go back to put the true size in.
  const std::uint64_t frameBytes = plan->inputFrameBytes();
  const std::uint64_t maxFrames =
      wav->lengthUnknown ? std::numeric_limits<std::uint64_t>::max() : wav->dataLength / frameBytes;
  std::uint64_t expectedFrames = wav->lengthUnknown ? 0 : maxFrames;
  struct stat st {};
  const off_t here = ::lseek(in, 0, SEEK_CUR);
  if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && here >= 0) {
    const std::uint64_t held = static_cast<std::uint64_t>(st.st_size - std::min(st.st_size, here));
    const std::uint64_t heldFrames = held / frameBytes;
    if (!wav->lengthUnknown && heldFrames < maxFrames)
      reportFailure(options.input, "warning: the WAV data chunk declares " +
                                       std::to_string(wav->dataLength) + " bytes but the file " +
                                       "holds " + std::to_string(held) + "; encoding those");
    expectedFrames = std::min(maxFrames, heldFrames);
    if (expectedFrames * plan->storedFrameBytes() > MaxDataLength) {
      reportFailure(options.input, "too long for the format (at most 2 GiB of samples)");
      return ExitFailure;
    }
  } else {
    // A pipe: the size is only a promise, kept to what the header can say until the end is seen.
    expectedFrames =
        std::min<std::uint64_t>(expectedFrames, MaxDataLength / plan->storedFrameBytes());
  }

  auto output = Output::prepare(options.output, options.force, Output::Use::Path);
  if (!output) {
    reportFailure(outputName, output.failure().message);
    return ExitFailure;
  }
  // Until commit() the bytes go to writePath(): a failure there names it as writeName() does.
  const std::string writeName = output->writeName();
  Failure failure;
  auto file = session.module().open(*handler, FileSource::file(output->writePath()),
                                    AccessMode::Create, failure);
  if (!file) {
    reportFailure(writeName, failure.message);
    return ExitFailure;
  }
  AudioHeader header =
      headerFor(*plan, static_cast<std::uint32_t>(expectedFrames * plan->storedFrameBytes()));
  errno = 0;
  if (file->setHeader(header) < 0) {
    reportFailure(writeName, cannotWrite(format, writeFailure(*file, errno,
                                                              "the handler refused the header")));
    return ExitFailure;
  }

  Transfer transfer =
      transferSamples(*plan, in, *file, maxFrames, expectedFrames, options, writeName);
  if (!transfer.error.empty()) {
    reportFailure(transfer.error);
    return ExitFailure;
  }
  if (transfer.frames != expectedFrames) {
    // The input ended elsewhere than its header said: the header is written again with the
    // length that the file now holds.
    header =
        headerFor(*plan, static_cast<std::uint32_t>(transfer.frames * plan->storedFrameBytes()));
    errno = 0;
    if (file->setHeader(header) < 0) {
      reportFailure(writeName, cannotWrite(format, writeFailure(*file, errno,
                                                                "the handler refused the header")));
      return ExitFailure;
    }
  }
  // The last bytes may reach the file only now; a failing close leaves OUT as it was.
  errno = 0;
  if (file->close() != 0) {
    reportFailure(writeName,
                  "closing failed: " + writeFailure(*file, errno, "the handler reported an error"));
    return ExitFailure;
  }
  if (auto committed = output->commit(); !committed) {
    reportFailure(outputName, committed.failure().message);
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace audioprocs::tool

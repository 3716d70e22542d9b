// decode: the samples that a file's header declares, in the host's PCM form, as WAV or raw bytes.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "Commands.h"
#include "Output.h"
#include "Progress.h"

namespace audioprocs::tool {

namespace {

// Big enough that the cost of a message through the module is nothing beside the bytes it moves.
constexpr std::size_t DecodeChunk = std::size_t{1024} * 1024;
constexpr std::size_t Page = 4096;

// Where in a memory page the buffer starts. The system copies each read from the page cache to
// the buffer and each write from it to the output's pages; such a copy runs several times slower
// when its destination lies 1 to 63 bytes past its source modulo the page size (the loads alias the
// stores just made). Reads come from dataOffset + k * chunk and writes go to outputStart +
// k * chunk, so one place in the page suits every call: the data offset's own, or half a page on
// when that would put the writes in the slow window.
std::size_t bufferPlaceInPage(std::uint64_t dataOffset, std::size_t outputStart) {
  std::size_t place = static_cast<std::size_t>(dataOffset % Page);
  const std::size_t writeGap = (outputStart + Page - place) % Page;
  if (writeGap >= 1 && writeGap <= 63) place = (place + Page / 2) % Page;
  return place;
}

}  // namespace

int checkDecodeOptions(const DecodeOptions& options) {
  if (std::string problem = streamOutputProblem(options.output, options.force, options.sync);
      !problem.empty()) {
    reportFailure(problem);
    return ExitUsage;
  }
  const FormatDescriptor& written = options.raw ? headerlessFormat() : interchangeFormat();
  const FormatDescriptor* named = mismatchedExtension(options.output, written);
  if (!named) return ExitSuccess;
  const std::string what = options.raw ? "decode --raw writes headerless samples"
                                       : std::string("decode writes ") + written.label;
  reportFailure(options.output, std::string("the extension names ") + named->label + ", but " +
                                    what + "; use convert, or --raw / .wav");
  return ExitUsage;
}

namespace {

// Why the input's samples cannot be decoded as asked; empty when they can.
std::string inputRefusal(const DecodeOptions& options, const app::StreamInfo& info) {
  if (info.bitsPerSample != 8 && info.bitsPerSample != 16)
    return std::to_string(info.bitsPerSample) +
           "-bit samples have no PCM form in the host (only 8 and 16 bits)";
  if (!info.channelDamage.empty()) return info.channelDamage;
  if (!options.raw && info.channels == 0)
    return "the header declares no channels, which a WAV file cannot describe";
  // Headerless samples store no rate: a damaged one is nobody's concern there.
  if (std::string problem = info.sampleRateProblem(); !problem.empty() && !options.raw)
    return problem;
  return {};
}

// The host's form of the input's samples, written as they come.
app::OutputPlan planOf(const DecodeOptions& options, const app::InputStream& input) {
  const app::StreamInfo& info = input.info();
  app::OutputPlan plan;
  plan.format = options.raw ? &headerlessFormat() : &interchangeFormat();
  plan.encoding = info.bitsPerSample == 16 ? app::Encoding::Pcm16 : app::Encoding::Pcm8;
  plan.inputChannels = info.channels;
  plan.inputBits = info.bitsPerSample;
  plan.sampleRate = info.sampleRate;
  plan.expectedFrames = info.frames;
  plan.inputOffset = input.dataOffset();
  return plan;
}

// Every frame the header declares, read and written with a progress line; the exit status.
int copyFrames(const DecodeOptions& options, app::InputStream& input, app::OutputStream& writer,
               const std::string& outputName) {
  const app::StreamInfo& info = input.info();
  const std::size_t frameBytes = frameBytesOf(info);
  const std::size_t chunkFrames = std::max<std::size_t>(1, DecodeChunk / frameBytes);
  const std::size_t place = bufferPlaceInPage(input.dataOffset(), writer.dataOffset());
  auto storage =
      std::make_unique_for_overwrite<std::uint8_t[]>(chunkFrames * frameBytes + 2 * Page);
  const auto address = reinterpret_cast<std::uintptr_t>(storage.get());
  std::uint8_t* buffer = storage.get() + ((Page - address % Page) % Page) + place;
  // Samples that reach the form the output stores in one pass are read straight into the
  // writer's buffer in that form and written as they are.
  const std::optional<codec::Form> stored = writer.storedForm();
  const bool direct = stored && input.readsForm(*stored);
  Progress progress("decoding " + options.input, info.frames * frameBytes);
  std::uint64_t done = 0;
  while (done < info.frames) {
    auto got = direct ? input.readForm(writer.buffer().data(), writer.storedBufferFrames(), *stored)
                      : input.readFrames(buffer, chunkFrames);
    if (!got) {
      reportFailure(options.input, got.failure().message);
      return ExitFailure;
    }
    if (*got == 0) {
      reportFailure(options.input, "the file ended after " + std::to_string(done * frameBytes) +
                                       " of " + std::to_string(info.frames * frameBytes) +
                                       " bytes of samples");
      return ExitFailure;
    }
    if (auto written =
            direct ? writer.commitStored(*got) : writer.write(buffer, *got, info.bitsPerSample);
        !written) {
      reportFailure(outputName, written.failure().message);
      return ExitFailure;
    }
    done += *got;
    progress.update(done * frameBytes);
  }
  return ExitSuccess;
}

}  // namespace

// In steps: the input opened and checked, the output planned and checked, the warnings said, OUT
// prepared with its writer, the frames copied, the writer finished and OUT given its name.
int runDecode(const DecodeOptions& options) {
  auto opened = openModuleInput(options.input);
  if (!opened) {
    reportFailure(options.input, opened.failure().message);
    return ExitFailure;
  }
  app::InputStream& input = **opened;
  const app::StreamInfo& info = input.info();
  if (std::string refusal = inputRefusal(options, info); !refusal.empty()) {
    reportFailure(options.input, refusal);
    return ExitFailure;
  }
  const std::string outputName = options.output == "-" ? "standard output" : options.output;
  const app::OutputPlan plan = planOf(options, input);
  // Frames of more channels than the file's header can describe are written headerless.
  if (!options.raw)
    if (std::optional<app::LayoutProblem> problem = app::checkLayout(plan);
        problem && problem->refusal == app::Refusal::Channels) {
      reportFailure(outputName, cannotWrite(*plan.format, problem->message) + " (use --raw)");
      return ExitFailure;
    }
  for (const std::string& warning : info.warnings)
    reportFailure(options.input, "warning: " + warning);

  auto output =
      Output::prepare(options.output, options.force, Output::Use::Descriptor, options.sync);
  if (!output) {
    reportFailure(options.output, output.failure().message);
    return ExitFailure;
  }
  auto writer =
      app::OutputStream::create(app::OutputTarget::descriptor(output->fd(), outputName), plan);
  if (!writer) {
    reportFailure(outputName, writer.failure().message);
    return ExitFailure;
  }
  if (int status = copyFrames(options, input, **writer, outputName); status != ExitSuccess)
    return status;
  if (auto finished = (*writer)->finish(); !finished) {
    reportFailure(outputName, finished.failure().message);
    return ExitFailure;
  }
  (void)input.close();
  if (auto committed = output->commit(); !committed) {
    reportFailure(outputName, committed.failure().message);
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace audioprocs::tool

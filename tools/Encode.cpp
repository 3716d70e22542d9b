// encode: a PCM WAV file written through the module as AU, AIFF or IFF 8SVX.
#include <unistd.h>

#include <algorithm>

#include "Commands.h"
#include "Output.h"
#include "Progress.h"

namespace audioprocs::tool {

namespace {

// The module's formats that store an encoding, as "AU" and as "--format au".
std::pair<std::string, std::string> formatsStoring(app::Encoding encoding) {
  // Walks the module's formats once and builds both strings side by side, so the labels and the
  // names come in the same order. Two matching formats give "A or B"; when none matches, both
  // strings are empty.
  std::string labels, names;
  for (const FormatDescriptor& format : moduleFormats()) {
    if (!(format.encodings & app::encodingBit(encoding))) continue;
    labels += (labels.empty() ? "" : " or ") + std::string(format.label);
    names += (names.empty() ? "" : " or ") + std::string(format.name);
  }
  return {labels, names};
}

}  // namespace

// Takes the options by non-const reference because it fills in options.format when the user gave
// none. runEncode dereferences that pointer without a test, so it may run only after this has
// returned ExitSuccess.
int checkEncodeOptions(EncodeOptions& options) {
  if (std::string problem = streamOutputProblem(options.output, options.force, options.sync);
      !problem.empty()) {
    reportFailure(problem);
    return ExitUsage;
  }
  if (!options.format) {
    // Standard output has no name to judge by, so "-" without --format ends in the refusal below.
    options.format = options.output == "-" ? nullptr : formatByExtension(options.output);
    // A known extension is not enough: encode writes through the module, so a format that only the
    // tool itself handles is turned down here as well.
    if (!options.format || !options.format->inModule()) {
      // Cleared so that a format the module cannot write does not stay in the options after the
      // refusal.
      options.format = nullptr;
      std::string subject = options.output == "-" ? "standard output" : options.output;
      std::string extensions;
      for (const FormatDescriptor& format : moduleFormats())
        for (const char* extension : format.extensions)
          if (extension) extensions += std::string(" ") + extension;
      reportFailure(subject, "cannot tell the format from the name; use --format " +
                                 moduleFormatNames() + " or an extension" + extensions);
      return ExitUsage;
    }
  }
  const FormatDescriptor& format = *options.format;
  const std::string outputName = options.output == "-" ? "standard output" : options.output;
  // This also passes over a format just taken from the extension; the message is worded for an
  // explicit --format that disagrees with the name. The advice depends on the named format:
  // --format where the module has it, otherwise convert --to, since encode could not write it.
  if (const FormatDescriptor* named = mismatchedExtension(options.output, format)) {
    reportFailure(outputName, std::string("the extension names ") + named->label +
                                  ", but --format " + format.name + " writes " + format.label +
                                  "; name the file " + format.fileExtension + ", or use " +
                                  (named->inModule() ? "--format " : "convert --to ") +
                                  named->name);
    return ExitUsage;
  }
  // Asking for 8 bits goes with the other encodings; only an explicit 16-bit one is in conflict
  // with it.
  if (options.bits8 && options.encoding == app::Encoding::Pcm16) {
    reportFailure("--bits 8 and --encoding pcm16 contradict each other");
    return ExitUsage;
  }
  // The requested encoding is held against the format's own bits before any file is opened, so a
  // refusal here is a usage error and not a failed run.
  if (options.encoding == app::Encoding::MuLaw && !(format.encodings & EncodingMuLaw)) {
    auto [labels, names] = formatsStoring(app::Encoding::MuLaw);
    reportFailure(outputName, cannotWrite(format, "mu-law is stored only in " + labels +
                                                      " files (use --format " + names + ")"));
    return ExitUsage;
  }
  if (options.encoding == app::Encoding::Pcm16 && !(format.encodings & EncodingPcm16)) {
    reportFailure(outputName, cannotWrite(format, "16-bit samples are not supported (only 8-bit)"));
    return ExitUsage;
  }
  return ExitSuccess;
}

int runEncode(const EncodeOptions& options) {
  const FormatDescriptor& format = *options.format;
  const std::string outputName = options.output == "-" ? "standard output" : options.output;

  // A stream is read as it comes: the data chunk's size says how many frames to take, and the
  // input's end may come first (a cut-off file, or a writer that could not go back).
  app::OpenOptions open;
  open.kind = app::InputKind::Wav;
  open.sequential = true;
  auto opened =
      app::InputStream::open(options.input == "-" ? app::InputSource::descriptor(STDIN_FILENO, "-")
                                                  : app::InputSource::file(options.input),
                             open);
  if (!opened) {
    reportFailure(options.input, opened.failure().message);
    return ExitFailure;
  }
  app::InputStream& input = **opened;
  const app::StreamInfo& info = input.info();
  // Other encodings stop here, before the output is prepared.
  if (info.encoding != app::Encoding::Pcm8 && info.encoding != app::Encoding::Pcm16) {
    reportFailure(options.input, std::string("holds ") + app::encodingName(info.encoding) +
                                     " samples; encode writes through the module, which takes 8- "
                                     "and 16-bit PCM (convert writes them at their precision)");
    return ExitFailure;
  }

  // encode writes as the host does: through the module's handler, under its switch.
  app::OutputPlan plan;
  plan.viaModule = true;
  plan.format = &format;
  plan.encoding = options.encoding;
  plan.inputChannels = info.channels;
  plan.inputBits = info.bitsPerSample;
  plan.sampleRate = info.sampleRate;
  plan.toMono = options.mono;
  plan.toEightBits = options.bits8;
  plan.inputOffset = input.dataOffset();
  // Bytes of one frame as the input holds it. Both the expected length and the progress figures
  // are counted in this unit, whatever form the output takes.
  const std::uint64_t frameBytes = frameBytesOf(info);
  // A known frame count is taken as it is. Otherwise the declared size is divided down to whole
  // frames: at 4 bytes a frame, 1,003 declared bytes give 250 frames. When neither is known, or a
  // frame has no bytes, expectedFrames stays unset; the zero test also guards the division.
  if (info.frames != app::UnknownLength)
    plan.expectedFrames = info.frames;
  else if (info.declaredBytes != app::UnknownLength && frameBytes != 0)
    plan.expectedFrames = info.declaredBytes / frameBytes;
  // Checked before Output::prepare, so a layout that the format cannot hold is refused with the
  // output untouched.
  if (auto problem = app::checkLayout(plan)) {
    const std::string message = layoutRefusal(plan, *problem);
    reportFailure(outputName, message);
    return ExitFailure;
  }
  // Warnings share the failure channel but leave the exit status alone, and the encoding goes on.
  for (const std::string& warning : info.warnings)
    reportFailure(options.input, "warning: " + warning);

  // Prepared for use by path, not by descriptor, because the writer below is given a file name to
  // open.
  auto output = Output::prepare(options.output, options.force, Output::Use::Path, options.sync);
  if (!output) {
    reportFailure(outputName, output.failure().message);
    return ExitFailure;
  }
  // Until commit() the bytes go to writePath(): a failure there names it as writeName() does.
  const std::string writeName = output->writeName();
  // Known only once the output is prepared, and needed in the plan before create() receives it.
  plan.flushFollows = output->flushes();
  auto created = app::OutputStream::create(app::OutputTarget::file(output->writePath()), plan);
  if (!created) {
    reportFailure(writeName, created.failure().message);
    return ExitFailure;
  }
  app::OutputStream& writer = **created;

  // Frames are read straight into the writer's buffer and shaped there.
  const std::span<std::uint8_t> buffer = writer.buffer();
  // An unknown length gives a total of 0.
  Progress progress("encoding " + options.input, plan.expectedFrames.value_or(0) * frameBytes);
  // The loop ends when a read brings no frames, not at an expected count, so input that stops
  // early still yields a finished file. Each block must be committed before the next read, which
  // fills the same buffer from its start.
  for (;;) {
    auto got = input.readFrames(buffer.data(), writer.bufferFrames());
    if (!got) {
      reportFailure(options.input, got.failure().message);
      return ExitFailure;
    }
    if (*got == 0) break;
    // The input's bit depth goes along because the buffer still holds the samples as they were
    // read.
    if (auto written = writer.commit(*got, info.bitsPerSample); !written) {
      reportFailure(writeName, written.failure().message);
      return ExitFailure;
    }
    progress.update(writer.framesWritten() * frameBytes);
  }
  // The last bytes may reach the file only now; a failing close leaves OUT as it was.
  if (auto finished = writer.finish(); !finished) {
    reportFailure(writeName, finished.failure().message);
    return ExitFailure;
  }
  // Must follow finish(), so that only completely written bytes are given the final name.
  if (auto committed = output->commit(); !committed) {
    reportFailure(outputName, committed.failure().message);
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace audioprocs::tool

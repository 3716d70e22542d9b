// convert: a file opened by its content, its frames as the library delivers them, written as
// another format with the reductions asked for, through the tool's output safety.
#include "tools/Convert.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <thread>
#include <variant>

#include "tools/Batch.h"
#include "tools/Commands.h"
#include "tools/FdIo.h"
#include "tools/Output.h"
#include "tools/Progress.h"
#include "tools/Signals.h"

namespace audioprocs::tool {

namespace {

constexpr std::uint32_t MaxRate = 2147483647;  // the host's rates are signed 32-bit

// Every format's name, "wav, raw, au, aiff or 8svx", in the table's order.
std::string allFormatNames() {
  std::string text;
  for (std::size_t i = 0; i < Formats.size(); ++i) {
    if (i > 0) text += i + 1 == Formats.size() ? " or " : ", ";
    text += Formats[i].name;
  }
  return text;
}

std::string allExtensions() {
  std::string text;
  for (const FormatDescriptor& format : Formats)
    for (const char* extension : format.extensions)
      if (extension) {
        if (!text.empty()) text += ' ';
        text += extension;
      }
  return text;
}

// What a file holds, for -v: "AU, pcm16, 2 channels, 22050 Hz, 1000 frames".
std::string layoutText(const FormatDescriptor& format, app::Encoding encoding,
                       std::uint16_t channels, std::uint32_t rate) {
  return std::string(format.label) + ", " + app::encodingName(encoding) + ", " +
         std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") +
         std::to_string(rate) + " Hz";
}

class StandardErrorReport final : public ConvertReport {
 public:
  void failure(std::string_view subject, std::string_view cause) override {
    reportFailure(subject, cause);
  }
  void note(std::string_view subject, std::string_view text) override {
    reportFailure(subject, text);
  }
};

}  // namespace

std::string inputName(const std::string& input) {
  return input == "-" ? std::string("standard input") : input;
}

std::string outputName(const std::string& output) {
  return output == "-" ? std::string("standard output") : output;
}

// The format a regular file opens as by its content, if any: a file given --raw-in that has a
// header of its own is most likely a mistake. Standard input and other streams are not looked at:
// their bytes come once.
const FormatDescriptor* headedFormatOf(const std::string& input) {
  struct stat st {};
  if (input == "-" || ::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto opened = app::InputStream::open(app::InputSource::file(input), app::OpenOptions{});
  if (!opened) return nullptr;
  const FormatDescriptor* format = (*opened)->info().format;
  return format && !format->headerless ? format : nullptr;
}

Result<app::InputSource> openBatchInput(const std::string& input, UniqueFd& fifo) {
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return inputSourceFor(input);
  // Opening a FIFO for reading waits for a writer; without O_NONBLOCK it returns at once.
  fifo.reset(::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fifo.valid()) return Failure::withMessage(systemMessage(errno));
  pollfd ready{fifo.get(), POLLIN, 0};
  const bool waiting = ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);
  if (!waiting) {
    // With nothing in the pipe, a read tells a writer that holds it open (EAGAIN) from none
    // (the end, 0).
    std::uint8_t first = 0;
    const ssize_t got = ::read(fifo.get(), &first, 1);
    if (got == 0)
      return Failure::withMessage(
          "a named pipe that no program has open for writing (a batch does not wait for one)");
    if (got < 0 && errno != EAGAIN) return Failure::withMessage(systemMessage(errno));
    if (got == 1) {
      // A writer's first byte came between the look and the read: the stream is held here.
      std::vector<std::uint8_t> bytes{first};
      if (::fcntl(fifo.get(), F_SETFL, 0) != 0) return Failure::withMessage(systemMessage(errno));
      std::array<std::uint8_t, std::size_t{64} * 1024> chunk;
      for (;;) {
        const long n = readUpTo(fifo.get(), chunk.data(), chunk.size());
        if (n < 0) return Failure::withMessage(systemMessage(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      }
      fifo.reset();
      return app::InputSource::memory(std::move(bytes), input);
    }
  }
  // The reads that follow wait for the writer as a reader of a pipe does.
  if (::fcntl(fifo.get(), F_SETFL, 0) != 0) return Failure::withMessage(systemMessage(errno));
  return app::InputSource::descriptor(fifo.get(), input);
}

namespace {

// One file's conversion: what each of its steps reads.
struct Job {
  const ConvertSettings& settings;
  const FormatDescriptor& format;
  const std::string& input;
  const std::string& output;
  ConvertReport& report;
  std::string inName = inputName(input);
  std::string outName = outputName(output);

  int fail(std::string_view subject, std::string_view cause) const {
    report.failure(subject, cause);
    return ExitFailure;
  }
};

// The input opened as the settings ask: raw samples of the given layout, or by its content; a
// batch's named pipe through its descriptor, held in fifo and closed after the stream.
Result<std::unique_ptr<app::InputStream>> openInput(const Job& job, bool alone, UniqueFd& fifo) {
  const ConvertSettings& settings = job.settings;
  app::OpenOptions open;
  open.viaModule = settings.viaModule;
  if (settings.rawIn) {
    open.kind = app::InputKind::Raw;
    open.raw = *settings.rawIn;
  }
  app::InputSource source = inputSourceFor(job.input);
  if (!alone) {
    auto held = openBatchInput(job.input, fifo);
    if (!held) return held.takeFailure();
    source = std::move(*held);
  }
  open.sampleRate = settings.inputRate;
  return app::InputStream::open(std::move(source), open);
}

// Why the input's samples cannot be converted as asked; empty when they can.
std::string inputRefusal(const Job& job, const app::StreamInfo& info) {
  const ConvertSettings& settings = job.settings;
  if (!info.channelDamage.empty()) return info.channelDamage;
  if (info.channels == 0) return "the header declares no channels";
  // Raw samples store no rate: a damaged one stands in the way only of a header or a resampling.
  if (std::string refusal = info.sampleRateRefusal();
      !refusal.empty() && (!job.format.headerless || settings.rate != 0))
    return refusal;
  if (settings.mix && settings.mix->inputs != info.channels)
    return "--mix has " + std::to_string(settings.mix->inputs) +
           " gains a row, one for each input channel, but the file has " +
           std::to_string(info.channels) + " channels";
  return {};
}

// The writer's plan of the output from the settings and the input, its metadata aside.
app::OutputPlan planOf(const Job& job, const app::StreamInfo& info) {
  const ConvertSettings& settings = job.settings;
  app::OutputPlan plan;
  plan.format = &job.format;
  plan.encoding = settings.encoding;
  plan.inputChannels = info.channels;
  plan.inputBits = info.bitsPerSample;
  plan.sampleRate = settings.rate ? settings.rate : info.sampleRate;
  if (settings.rate) plan.inputRate = info.sampleRate;
  plan.quality = settings.quality;
  plan.resampleThreads = settings.resampleThreads;
  plan.outputChannels = settings.channels;
  plan.mix = settings.mix;
  plan.toMono = settings.mono;
  plan.toEightBits = settings.bits8;
  plan.toBits = settings.bits;
  plan.dither = settings.dither;
  plan.littleEndian = settings.littleEndian;
  plan.bigEndian = settings.bigEndian;
  plan.viaModule = settings.viaModule;
  // What a codec read keeps its encoding's precision; the module's host form is 8 or 16 bits.
  plan.inputEncoding =
      !info.handler.empty() ? (info.bitsPerSample == 8 ? app::Encoding::Pcm8 : app::Encoding::Pcm16)
      : info.encoding == app::Encoding::MuLaw || info.encoding == app::Encoding::ALaw
          ? app::Encoding::Pcm16
          : info.encoding;
  if (info.frames != app::UnknownLength) plan.expectedFrames = info.frames;
  return plan;
}

// What the input says besides its samples goes where the output holds it, its positions at the
// output's rate; what has no place there is named in the one warning returned (empty if none).
std::string planMetadata(const Job& job, const app::StreamInfo& info, app::OutputPlan& plan) {
  const ConvertSettings& settings = job.settings;
  const FormatDescriptor& format = job.format;
  if (!settings.noMetadata) plan.metadata = info.metadata;
  if (settings.rate)
    plan.metadata = app::metadataAtRate(std::move(plan.metadata), info.sampleRate, settings.rate);
  for (const auto& [key, value] : settings.sets) plan.metadata.set(key, value);
  if (settings.viaModule && format.inModule()) {
    std::string leftOut;
    if (!plan.metadata.empty())
      leftOut = std::string("the module's ") + format.label +
                " writer keeps no metadata: all of it is left out";
    plan.metadata = {};
    return leftOut;
  }
  const std::uint64_t outputFrames =
      info.frames == app::UnknownLength ? app::UnknownLength
      : settings.rate ? app::resampledLength(info.frames, info.sampleRate, settings.rate)
                      : info.frames;
  return app::fitMetadata(plan.metadata, format, outputFrames);
}

// Why --dither does not apply to this input: its samples are rounded to no fewer bits (nor mixed or
// resampled, which leaves bits to round); empty when it applies or is not asked for.
std::string ditherRefusal(const Job& job, const app::StreamInfo& info,
                          const app::OutputPlan& plan) {
  const ConvertSettings& settings = job.settings;
  if (!settings.dither || !plan.inputEncoding) return {};
  const app::Encoding input = *plan.inputEncoding;
  const bool reshaped = (settings.rate && settings.rate != info.sampleRate) || settings.mix ||
                        (settings.channels && settings.channels != info.channels) ||
                        (settings.mono && info.channels > 1);
  const unsigned kept = settings.encoding ? precisionBits(*settings.encoding)
                        : settings.bits   ? *settings.bits
                                          : precisionBits(input);
  if (reshaped || isFloat(input) || kept < precisionBits(input)) return {};
  return "--dither applies where samples are rounded to fewer bits: these are " +
         std::to_string(precisionBits(input)) + "-bit and keep " + std::to_string(kept);
}

// Why the output cannot be written as planned; empty when it can.
std::string outputRefusal(const app::OutputPlan& plan) {
  if (auto problem = app::checkLayout(plan)) return layoutRefusal(plan, *problem);
  return {};
}

// The input's warnings, what of its metadata is left out, and a header read as raw samples.
void warn(const Job& job, const app::StreamInfo& info, const std::string& metadataLeftOut) {
  const ConvertSettings& settings = job.settings;
  if (settings.quiet) return;
  for (const std::string& warning : info.warnings)
    job.report.failure(job.inName, "warning: " + warning);
  if (!metadataLeftOut.empty()) job.report.failure(job.outName, "warning: " + metadataLeftOut);
  if (settings.rawIn)
    if (const FormatDescriptor* like = headedFormatOf(job.input))
      job.report.failure(job.inName, std::string("warning: the file looks like ") + like->label +
                                         " (its header is read as samples too, as --raw-in asks)");
}

// Where the frames go: OUT prepared, and the writer over it.
struct Destination {
  Output out;
  std::unique_ptr<app::OutputStream> writer;
  bool toDescriptor = false;
  // Until commit() the bytes go to writePath(): a failure there names it as writeName() does.
  std::string writeName;

  // A reader of standard output that stops early (head -c 10) is a normal end for a filter, as
  // for cat and sox: a write that failed because the pipe has no reader any more ends quietly.
  bool readerLeft(const Job& job) const {
    if (job.output != "-" || !toDescriptor) return false;
    pollfd check{out.fd(), POLLOUT, 0};
    return ::poll(&check, 1, 0) == 1 && (check.revents & POLLERR) != 0;
  }
  // The exit status of a write to it that failed.
  int failed(const Job& job, const Failure& failure) const {
    if (readerLeft(job)) return ExitSuccess;
    return job.fail(writeName, failure.message);
  }
};

// OUT prepared and its writer made; or the exit status, when the conversion ends here.
std::variant<Destination, int> openOutput(const Job& job, const app::InputStream& in,
                                          app::OutputPlan& plan) {
  const ConvertSettings& settings = job.settings;
  const std::string& output = job.output;
  // The temporary file is made, and opened by its name by the writer, while a signal waits: a
  // handler that removed it in between would see the writer make it again (O_CREAT), as a
  // batch's other threads go on until the process has ended. Not for an OUT that is written
  // directly (a FIFO's open waits for a reader, which a signal must still be able to end).
  std::optional<FileCreation> creating;
  struct stat outStat {};
  if (output != "-" && !(::stat(output.c_str(), &outStat) == 0 && !S_ISREG(outStat.st_mode))) {
    creating.emplace();
    if (!creating->allowed()) return ExitFailure;
  }
  // The library's writers write to a pipe or a device as the samples come (the frames are known
  // before the first is read); only a module's handler needs a file it can go back in, and so a
  // spool file in front of a pipe.
  const bool libraryFormat = !(job.format.inModule() && settings.viaModule);
  auto prepared =
      Output::prepare(output, settings.force,
                      libraryFormat ? Output::Use::Descriptor : Output::Use::Path, settings.sync);
  if (!prepared) return job.fail(job.outName, prepared.failure().message);
  const bool toDescriptor = libraryFormat && prepared->direct();
  std::string writeName = toDescriptor ? job.outName : prepared->writeName();
  Destination to{.out = std::move(*prepared),
                 .writer = nullptr,
                 .toDescriptor = toDescriptor,
                 .writeName = std::move(writeName)};
  // The writer's buffer suits the read that fills it, and write-back starts early where
  // commit() flushes the temporary file.
  plan.inputOffset = in.dataOffset();
  plan.flushFollows = to.out.flushes();
  auto created = app::OutputStream::create(
      to.toDescriptor ? app::OutputTarget::descriptor(to.out.fd(), job.outName)
                      : app::OutputTarget::file(to.out.writePath()),
      plan);
  if (!created) return to.failed(job, created.failure());
  to.writer = std::move(*created);
  return to;
}

// Every frame of the input read and written, a progress line for a file converted alone; the exit
// status when it ends early, none when all are written.
std::optional<int> copyFrames(const Job& job, app::InputStream& in, Destination& to,
                              std::optional<app::Encoding> inputEncoding, bool alone) {
  const app::StreamInfo& info = in.info();
  app::OutputStream& writer = *to.writer;
  // Frames are read straight into the writer's buffer and shaped there.
  const std::span<std::uint8_t> buffer = writer.buffer();
  const std::uint64_t frameBytes = frameBytesOf(info);
  const std::uint64_t inputFrames = info.frames == app::UnknownLength ? 0 : info.frames;
  std::unique_ptr<Progress> line;
  if (alone && !job.settings.quiet)
    line = std::make_unique<Progress>("converting " + job.inName, inputFrames * frameBytes);
  // The host form (8 or 16 bits) goes straight into the writer's buffer, and the writer's
  // kernels shape it there: what the module reads, and whatever holds no more than 16 bits (8-
  // and 16-bit PCM, G.711 expanded), for which it is exact. Wider samples travel as 32-bit
  // integers, or as floats of their own size where the samples are floats.
  const bool hostForm = !info.handler.empty() || inputEncoding == app::Encoding::Pcm8 ||
                        inputEncoding == app::Encoding::Pcm16;
  const bool floats = isFloat(info.encoding) && info.encoding != app::Encoding::Float32;
  const bool singles = info.encoding == app::Encoding::Float32;
  // A step of 16384 frames, or as many as 1 MiB of 8-byte samples holds where frames are wide.
  const std::size_t Step = std::clamp<std::size_t>(
      (std::size_t{1} << 20) / (std::max<std::size_t>(1, info.channels) * 8), 1, 16384);
  std::vector<std::int32_t> ints(hostForm || floats || singles ? 0 : Step * info.channels);
  std::vector<double> doubles(floats && !hostForm ? Step * info.channels : 0);
  std::vector<float> floats32(singles && !hostForm ? Step * info.channels : 0);
  // Where the file's samples reach the form the output stores in one exact pass, they are read
  // in that form straight into the writer's buffer and written as they are.
  const std::optional<codec::Form> stored = writer.storedForm();
  const bool direct = stored && in.readsForm(*stored);
  std::uint64_t framesRead = 0;
  for (;;) {
    Result<std::size_t> got = direct
                                  ? in.readForm(buffer.data(), writer.storedBufferFrames(), *stored)
                              : hostForm ? in.readFrames(buffer.data(), writer.bufferFrames())
                              : singles  ? in.readFloat(floats32.data(), Step)
                              : floats   ? in.readDouble(doubles.data(), Step)
                                         : in.readInt(ints.data(), Step);
    if (!got) return job.fail(job.inName, got.failure().message);
    if (*got == 0) break;
    Result<void> written = direct     ? writer.commitStored(*got)
                           : hostForm ? writer.commit(*got, info.bitsPerSample)
                           : singles  ? writer.writeFloat(floats32.data(), *got)
                           : floats   ? writer.writeDouble(doubles.data(), *got)
                                      : writer.writeInt(ints.data(), *got);
    if (!written) return to.failed(job, written.failure());
    framesRead += *got;
    if (line) line->update(framesRead * frameBytes);
  }
  line.reset();
  // The frames a file held when it was opened are all read unless it shrank meanwhile: the
  // output would be cut short, so none is written (one written as it came is cut short).
  if (info.frames != app::UnknownLength && framesRead < info.frames)
    return job.fail(job.inName,
                    "the file ended after " + std::to_string(framesRead) + " of the " +
                        std::to_string(info.frames) +
                        " frames it held when it was opened (it shrank while it was read); " +
                        (to.out.direct() ? "the output stops there" : "nothing is written"));
  return std::nullopt;
}

// For -v: what was read, by what, what was written and how it was changed.
std::string whatWasDone(const Job& job, const app::StreamInfo& info,
                        const app::OutputStream& writer) {
  const ConvertSettings& settings = job.settings;
  std::string what =
      "read by " + info.reader + " (" +
      layoutText(*info.format, info.encoding, info.channels, info.sampleRate) + "), " +
      std::to_string(writer.framesWritten()) + " frames written to " + job.outName + " (" +
      layoutText(job.format, writer.encoding(), writer.channels(), writer.sampleRate()) + ")";
  if (settings.bits) what += ", rounded to " + std::to_string(*settings.bits) + " bits";
  if (settings.mono && info.channels > 1 && !settings.mix && !settings.channels)
    what += ", mixed down to mono";
  if (settings.mix)
    what += ", mixed by the matrix " + std::to_string(settings.mix->inputs) + " to " +
            std::to_string(settings.mix->outputs) + " channels";
  else if (settings.channels && settings.channels != info.channels)
    what += ", mixed from " + std::to_string(info.channels) + " to " +
            std::to_string(settings.channels) + " channels";
  if (settings.rate && settings.rate != info.sampleRate)
    what += ", resampled from " + std::to_string(info.sampleRate) + " Hz (" +
            app::resampleQualityName(settings.quality) + ")";
  return what;
}

}  // namespace

// In steps: the input opened and checked, the output planned and checked, the warnings said, OUT
// prepared with its writer, the frames copied, the writer finished and OUT given its name.
int convertFile(const ConvertSettings& settings, const FormatDescriptor& format,
                const std::string& input, const std::string& output, ConvertReport& report,
                bool alone) {
  const Job job{
      .settings = settings, .format = format, .input = input, .output = output, .report = report};
  UniqueFd fifo;  // read by the library through its descriptor, closed after it
  auto opened = openInput(job, alone, fifo);
  if (!opened) return job.fail(job.inName, opened.failure().message);
  app::InputStream& in = **opened;
  const app::StreamInfo& info = in.info();
  if (std::string refusal = inputRefusal(job, info); !refusal.empty())
    return job.fail(job.inName, refusal);
  app::OutputPlan plan = planOf(job, info);
  if (std::string refusal = ditherRefusal(job, info, plan); !refusal.empty()) {
    report.failure(job.inName, refusal);
    return ExitUsage;
  }
  const std::string metadataLeftOut = planMetadata(job, info, plan);
  if (std::string refusal = outputRefusal(plan); !refusal.empty())
    return job.fail(job.outName, refusal);
  warn(job, info, metadataLeftOut);
  std::variant<Destination, int> opening = openOutput(job, in, plan);
  if (const int* status = std::get_if<int>(&opening)) return *status;
  Destination& to = std::get<Destination>(opening);
  if (std::optional<int> status = copyFrames(job, in, to, plan.inputEncoding, alone))
    return *status;
  if (auto finished = to.writer->finish(); !finished) return to.failed(job, finished.failure());
  (void)in.close();
  if (auto committed = to.out.commit(); !committed)
    return job.fail(job.outName, committed.failure().message);
  if (settings.verbose) report.note(job.inName, whatWasDone(job, info, *to.writer));
  return ExitSuccess;
}

namespace {

// The target, the samples' encoding, size and byte order, the path and the raw input's layout,
// each a known value, and the ones among them that contradict each other.
int checkSampleOptions(ConvertOptions& options) {
  ConvertSettings& settings = options.settings;
  if (!options.to.empty()) {
    settings.format = formatByName(options.to);
    if (!settings.format) {
      reportFailure("--to: unknown format '" + options.to + "' (use " + allFormatNames() + ")");
      return ExitUsage;
    }
  }
  if (!options.encoding.empty()) {
    settings.encoding = app::encodingByName(options.encoding);
    if (!settings.encoding) {
      std::string names;
      for (const char* name : EncodingNames)
        names += (names.empty() ? "" : ", ") + std::string(name);
      reportFailure("--encoding: unknown encoding '" + options.encoding + "' (use " + names + ")");
      return ExitUsage;
    }
  }
  if (options.bits != 0 && options.bits != 8 && options.bits != 16 && options.bits != 24) {
    reportFailure("--bits takes 8, 16 or 24 (the size the samples are rounded to)");
    return ExitUsage;
  }
  settings.bits8 = options.bits == 8;
  if (options.bits != 0) settings.bits = static_cast<unsigned>(options.bits);
  if (!options.endian.empty() && options.endian != "big" && options.endian != "little") {
    reportFailure("--endian takes big or little");
    return ExitUsage;
  }
  settings.littleEndian = options.endian == "little";
  settings.bigEndian = options.endian == "big";
  if (!options.via.empty() && options.via != "module") {
    reportFailure("--via takes module (read and write only through the handler module)");
    return ExitUsage;
  }
  settings.viaModule = options.via == "module";
  if (settings.dither && !settings.bits && !settings.encoding) {
    reportFailure("--dither goes with a reduction: --bits or --encoding");
    return ExitUsage;
  }
  if (settings.bits8 && settings.encoding == app::Encoding::Pcm16) {
    reportFailure("--bits 8 and --encoding pcm16 contradict each other");
    return ExitUsage;
  }
  if (!options.rawIn.empty()) {
    Result<app::RawLayout> layout = app::parseRawLayout(options.rawIn);
    if (!layout) {
      reportFailure(layout.failure().message);
      return ExitUsage;
    }
    // An encoding the raw reader does not take is a wrong value too, said before any file opens.
    if (const FormatDescriptor* raw = &headerlessFormat();
        !(raw->encodings & app::encodingBit(layout->encoding))) {
      std::string names;
      for (app::Encoding e : EncodingListOrder)
        if (raw->encodings & app::encodingBit(e))
          names += (names.empty() ? "" : ", ") + std::string(app::encodingName(e));
      reportFailure("--raw-in: raw samples are not read as " +
                    std::string(app::encodingName(layout->encoding)) + " (use " + names + ")");
      return ExitUsage;
    }
    settings.rawIn = *layout;
  }
  return ExitSuccess;
}

// The rates, the quality of a change of rate and the channels' count or mix.
int checkRateOptions(ConvertOptions& options) {
  ConvertSettings& settings = options.settings;
  if (options.rate > MaxRate) {
    reportFailure("--rate: a whole number of Hz from 1 to 2147483647");
    return ExitUsage;
  }
  settings.rate = options.rate;
  if (options.inputRate > MaxRate) {
    reportFailure("--input-rate: a whole number of Hz from 1 to 2147483647");
    return ExitUsage;
  }
  settings.inputRate = options.inputRate;
  if (!options.quality.empty()) {
    const std::optional<app::ResampleQuality> quality = app::resampleQualityByName(options.quality);
    if (!quality) {
      reportFailure("--quality: unknown quality '" + options.quality +
                    "' (use quick, low, medium, high or very-high)");
      return ExitUsage;
    }
    settings.quality = *quality;
  }
  if (options.channels > 0xFFFF) {
    reportFailure("--channels: a whole number from 1 to 65535");
    return ExitUsage;
  }
  settings.channels = static_cast<std::uint16_t>(options.channels);
  if (!options.mix.empty()) {
    Result<app::ChannelMix> mix = app::parseChannelMix(options.mix);
    if (!mix) {
      reportFailure("--mix: " + mix.failure().message);
      return ExitUsage;
    }
    settings.mix = std::move(*mix);
    if (settings.channels && settings.channels != settings.mix->outputs) {
      reportFailure("--mix makes " + std::to_string(settings.mix->outputs) +
                    " channels (a row each) but --channels says " +
                    std::to_string(settings.channels));
      return ExitUsage;
    }
  }
  if (settings.mono && ((settings.channels && settings.channels != 1) ||
                        (settings.mix && settings.mix->outputs != 1))) {
    reportFailure(
        "--mono and " +
        std::string(settings.mix ? "a --mix of more rows than one" : "--channels above 1") +
        " contradict each other");
    return ExitUsage;
  }
  return ExitSuccess;
}

// How much is said and how many workers run a batch.
int checkRunOptions(ConvertOptions& options) {
  ConvertSettings& settings = options.settings;
  if (settings.quiet && settings.verbose) {
    reportFailure("--quiet and --verbose contradict each other");
    return ExitUsage;
  }
  if (!options.jobsText.empty()) {
    const std::string& text = options.jobsText;
    unsigned jobs = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > MaxJobs) {
      reportFailure("-j takes a whole number of workers from 1 to " + std::to_string(MaxJobs) +
                    " (not '" + text + "')");
      return ExitUsage;
    }
    options.jobs = jobs;
  }
  return ExitSuccess;
}

// IN and OUT, or a folder and its INs, and the format OUT's name or --to gives.
int checkFiles(ConvertOptions& options) {
  ConvertSettings& settings = options.settings;

  if (!options.directory.empty()) {
    if (!settings.format) {
      reportFailure("a batch into a folder needs --to " + allFormatNames());
      return ExitUsage;
    }
    if (options.files.empty()) {
      reportFailure("a batch into a folder needs at least one IN");
      return ExitUsage;
    }
    for (const std::string& file : options.files)
      if (file == "-") {
        reportFailure(
            "standard input cannot be one of a batch's files (convert it alone: convert IN OUT)");
        return ExitUsage;
      }
  } else {
    if (options.jobs != 0) {
      reportFailure("-j runs a batch: it needs -d DIR");
      return ExitUsage;
    }
    if (options.files.size() != 2) {
      reportFailure(
          "convert takes IN and OUT, or -d DIR and one or more IN (see audioprocs convert --help)");
      return ExitUsage;
    }
    const std::string& out = options.files[1];
    if (out.empty()) {
      reportFailure("OUT: an empty name is not a file");
      return ExitUsage;
    }
    if (std::string problem = streamOutputProblem(out, settings.force, settings.sync);
        !problem.empty()) {
      reportFailure(problem);
      return ExitUsage;
    }
    const FormatDescriptor* named = out == "-" ? nullptr : formatByExtension(out);
    if (!settings.format && out == "-") {
      reportFailure("standard output",
                    "a stream has no name to tell the format by; add --to " + allFormatNames());
      return ExitUsage;
    }
    if (!settings.format && !named) {
      reportFailure(outputName(out), "cannot tell the format from the name; use --to " +
                                         allFormatNames() + " or an extension: " + allExtensions());
      return ExitUsage;
    }
    if (settings.format && named && named != settings.format) {
      reportFailure(outputName(out), std::string("the name says ") + named->label +
                                         " but --to says " + settings.format->label + "; name it " +
                                         settings.format->fileExtension + " or drop --to");
      return ExitUsage;
    }
    if (!settings.format) settings.format = named;
  }
  return ExitSuccess;
}

// Options that the target format must hold, or that need another option to apply to.
int checkTargetOptions(ConvertOptions& options) {
  ConvertSettings& settings = options.settings;
  const FormatDescriptor& format = *settings.format;
  for (const std::string& set : options.sets) {
    const std::size_t equals = set.find('=');
    const std::optional<TextKey> key =
        equals == std::string::npos ? std::nullopt : textKeyByName(set.substr(0, equals));
    if (!key) {
      std::string keys;
      for (TextKey k : TextKeys) {
        if (!keys.empty()) keys += ", ";
        keys += textKeyName(k);
      }
      std::string message = "--set takes KEY=VALUE with a KEY of ";
      message += keys;
      message += " (not '" + set + "')";
      reportFailure(message);
      return ExitUsage;
    }
    if (!(app::metadataHolds(format).textKeys & textKeyBit(*key)) ||
        (settings.viaModule && format.inModule())) {
      reportFailure(cannotWrite(
          format, std::string(format.label) + " holds no " + textKeyName(*key) + " field"));
      return ExitUsage;
    }
    settings.sets.emplace_back(*key, set.substr(equals + 1));
  }
  if (settings.encoding && !(format.encodings & app::encodingBit(*settings.encoding))) {
    std::string stores;
    for (const FormatDescriptor& other : Formats)
      if (other.encodings & app::encodingBit(*settings.encoding)) {
        if (!stores.empty()) stores += ", ";
        stores += other.name;
      }
    reportFailure(cannotWrite(format, std::string(app::encodingName(*settings.encoding)) +
                                          " is not stored in " + format.label +
                                          " files (it is in " + stores + ")"));
    return ExitUsage;
  }
  // An option that does not apply to the target or the rest of the command is refused, never
  // passed over.
  if (!options.endian.empty() && !format.eitherByteOrder) {
    std::vector<std::string> labels;
    for (const FormatDescriptor& other : Formats)
      if (other.eitherByteOrder) labels.emplace_back(other.label);
    std::string either;
    for (std::size_t i = 0; i < labels.size(); ++i)
      either += (i == 0 ? "" : i + 1 == labels.size() ? " and " : ", ") + labels[i];
    reportFailure("--endian " + options.endian + " applies to " + either + " output; " +
                  format.label + " files hold one byte order");
    return ExitUsage;
  }
  if (settings.bits && settings.encoding && isFloat(*settings.encoding)) {
    reportFailure("--bits " + std::to_string(*settings.bits) +
                  " rounds integer samples; --encoding " + app::encodingName(*settings.encoding) +
                  " stores floats");
    return ExitUsage;
  }
  if (!options.quality.empty() && !settings.rate) {
    reportFailure("--quality " + options.quality +
                  " applies to --rate (how a change of rate filters)");
    return ExitUsage;
  }
  // G.711, the ADPCMs, GSM and G.72x code 16-bit words their own way; through the module, 8-bit
  // samples are reduced before they are compressed to mu-law.
  if (settings.bits && settings.encoding && !isFloat(*settings.encoding) &&
      !(app::encodingBit(*settings.encoding) & EncodingsLinear) &&
      !(settings.viaModule && format.inModule())) {
    reportFailure("--bits " + std::to_string(*settings.bits) +
                  " rounds linear PCM samples; --encoding " +
                  app::encodingName(*settings.encoding) + " stores its own codes");
    return ExitUsage;
  }
  if (settings.dither && settings.encoding && isFloat(*settings.encoding)) {
    reportFailure(std::string("--dither applies where samples are rounded to fewer bits; "
                              "--encoding ") +
                  app::encodingName(*settings.encoding) + " stores floats");
    return ExitUsage;
  }
  if (settings.inputRate && settings.rawIn) {
    reportFailure(
        "--input-rate replaces the rate a header states; headerless samples have the RATE of "
        "--raw-in");
    return ExitUsage;
  }
  return ExitSuccess;
}

}  // namespace

int checkConvertOptions(ConvertOptions& options) {
  for (int (*check)(ConvertOptions&) :
       {checkSampleOptions, checkRateOptions, checkRunOptions, checkFiles, checkTargetOptions})
    if (const int status = check(options); status != ExitSuccess) return status;
  return ExitSuccess;
}

int runConvert(const ConvertOptions& options) {
  if (!options.directory.empty())
    return runBatch(options.settings, options.files, options.directory, options.jobs);
  StandardErrorReport report;
  // One file alone: its channels may be resampled side by side on the cores a batch would use.
  ConvertSettings settings = options.settings;
  settings.resampleThreads = std::max(1u, std::thread::hardware_concurrency());
  return convertFile(settings, *settings.format, options.files[0], options.files[1], report, true);
}

}  // namespace audioprocs::tool

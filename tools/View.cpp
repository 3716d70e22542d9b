// view: a file opened by its content and drawn by the application library into a picture that
// appears through the tool's output safety, a batch of them through the batch's workers, or its
// waveform measured in columns and written to the terminal as characters.
#include "tools/View.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/Batch.h"
#include "tools/Convert.h"
#include "tools/Output.h"

namespace audioprocs::tool {

namespace {

// Without a terminal's width or COLUMNS, lines are as wide as a terminal's default.
constexpr std::size_t DefaultColumns = 80;
// A line narrower than this has no room for a waveform beside its label.
constexpr std::size_t MinColumns = 8;

// A channel takes two lines. In UTF-8 they are braille cells: each holds two columns of the
// waveform side by side and four rows of dots, so the two lines are eight rows from full scale at
// the top to full scale below, and a column's dots are lit from its lowest sample to its highest.
// In ASCII the upper line shows each column's highest sample above zero and the lower one its
// lowest below, as a character of eight heights.
constexpr std::size_t DotRows = 8;
constexpr char AsciiCells[] = {'.', '_', '-', '=', '+', '*', '#', '@'};
constexpr char AsciiClipped = '!';
constexpr std::size_t Heights = 8;
// The braille dots of the left and right column of a cell, top to bottom.
constexpr unsigned LeftDots[] = {0x01, 0x02, 0x04, 0x40};
constexpr unsigned RightDots[] = {0x08, 0x10, 0x20, 0x80};

// The dots of rows first to first + 3 that a column from low to high lights (row r spans levels
// 1 - (r + 1) / 4 to 1 - r / 4); none for a column of silence.
unsigned columnDots(float low, float high, std::size_t first, const unsigned* dots) {
  if (low == 0 && high == 0) return 0;
  unsigned lit = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const double row = static_cast<double>(first + i);
    const double top = 1.0 - row * 2.0 / DotRows;
    const double bottom = 1.0 - (row + 1) * 2.0 / DotRows;
    // The rows the column's span covers; a column of one level, the row it lies in (the one
    // nearer the zero line where it lies on the edge between two).
    const bool covers = low == high
                            ? (low > 0 ? low > bottom && low <= top : low >= bottom && low < top)
                            : std::min<double>(high, top) > std::max<double>(low, bottom);
    if (covers) lit |= dots[i];
  }
  return lit;
}

void appendBraille(std::string& text, unsigned dots) {
  const unsigned code = 0x2800 + dots;
  text += static_cast<char>(0xE0 | (code >> 12));
  text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  text += static_cast<char>(0x80 | (code & 0x3F));
}

char asciiCell(double level) {
  if (level <= 0) return ' ';
  return AsciiCells[std::clamp<std::size_t>(
                        static_cast<std::size_t>(std::ceil(level * static_cast<double>(Heights))),
                        1, Heights) -
                    1];
}

constexpr const char* ColourWave = "\033[36m";     // cyan
constexpr const char* ColourClipped = "\033[31m";  // red
constexpr const char* ColourNone = "\033[0m";

class StandardErrorReport final : public ConvertReport {
 public:
  void failure(std::string_view subject, std::string_view cause) override {
    reportFailure(subject, cause);
  }
  void note(std::string_view subject, std::string_view text) override {
    reportFailure(subject, text);
  }
};

std::string formatNames() {
  return "png or svg";
}

std::string seconds(double value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3f s", value);
  return buffer;
}

// What the file is, for the terminal's first line: "tone.aiff: AIFF, pcm16, 44100 Hz, 2 channels,
// 3.000 s".
std::string titleOf(const std::string& name, const app::StreamInfo& info) {
  std::string title = name + ": " + (info.format ? info.format->label : "?") + ", " +
                      app::encodingName(info.encoding) + ", " + std::to_string(info.sampleRate) +
                      " Hz, " + std::to_string(info.channels) +
                      (info.channels == 1 ? " channel" : " channels");
  if (info.sampleRate > 0 && info.frames != app::UnknownLength)
    title += ", " + seconds(static_cast<double>(info.frames) / info.sampleRate);
  return title;
}

// The first columns characters of text (one byte a column: titles are cut as ASCII, a name's
// multi-byte letters are kept whole).
std::string fitted(const std::string& text, std::size_t columns) {
  std::size_t shown = 0;
  std::size_t at = 0;
  while (at < text.size() && shown < columns) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++shown;
  }
  return text.substr(0, at);
}

// The file opened by its content, at the rate --input-rate gives in place of its header's.
Result<std::unique_ptr<app::InputStream>> openInput(const ViewOptions& options,
                                                    const std::string& input) {
  app::OpenOptions open;
  open.sampleRate = options.inputRate;
  return app::InputStream::open(inputSourceFor(input), open);
}

int drawFile(const ViewOptions& options, const std::string& input, const std::string& output,
             ConvertReport& report) {
  const std::string inName = inputName(input);
  const std::string outName = outputName(output);
  // The input is opened first: a file that cannot be read leaves nothing behind, not even a
  // temporary picture.
  auto opened = openInput(options, input);
  if (!opened) {
    report.failure(inName, opened.failure().message);
    return ExitFailure;
  }
  app::InputStream& in = **opened;
  if (std::string refusal = in.info().sampleRateRefusal(); !refusal.empty()) {
    report.failure(inName, refusal);
    return ExitFailure;
  }
  if (!options.quiet)
    for (const std::string& warning : in.info().warnings)
      report.failure(inName, "warning: " + warning);
  auto prepared = Output::prepare(output, options.force, Output::Use::Path);
  if (!prepared) {
    report.failure(outName, prepared.failure().message);
    return ExitFailure;
  }
  Output& out = *prepared;
  // Cairo opens the picture by its name, as a new file would be made (O_CREAT): were the
  // temporary file removed by a signal's handler meanwhile (a batch's other workers go on until
  // the process has ended), that would make it again, empty, and leave it behind. The picture is
  // drawn through the name of a descriptor of it in /proc instead, which reaches the same file
  // and never makes one.
  UniqueFd held;
  std::string drawPath = out.writePath();
  if (out.temporary()) {
    held.reset(::open(out.writePath().c_str(), O_WRONLY | O_CLOEXEC));
    if (!held.valid()) {
      report.failure(out.writeName(), std::string("cannot open it: ") + std::strerror(errno));
      return ExitFailure;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(held.get());
    if (::access(byDescriptor.c_str(), W_OK) == 0) drawPath = byDescriptor;
  }
  if (auto drawn = app::drawPicture(in, drawPath, options.format, options.picture); !drawn) {
    // A picture that cannot be written is named by where it was going; anything else by the file.
    const bool writing = drawn.failure().message.rfind("cannot write the picture", 0) == 0;
    report.failure(writing ? out.writeName() : inName, drawn.failure().message);
    return ExitFailure;
  }
  (void)in.close();
  if (auto committed = out.commit(); !committed) {
    report.failure(outName, committed.failure().message);
    return ExitFailure;
  }
  return ExitSuccess;
}

// Whether the locale's characters are UTF-8: the block characters show, else ASCII stands in.
bool localeIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current ? current : "C";
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 =
      codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

// Colour where the terminal shows it: not on a dumb one, not when NO_COLOR asks for none.
bool terminalHasColour() {
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return false;
  const char* none = std::getenv("NO_COLOR");
  return !(none && *none);
}

int showFile(const ViewOptions& options, const std::string& input) {
  const std::string inName = inputName(input);
  auto opened = openInput(options, input);
  if (!opened) {
    reportFailure(inName, opened.failure().message);
    return ExitFailure;
  }
  app::InputStream& in = **opened;
  if (std::string refusal = in.info().sampleRateRefusal(); !refusal.empty()) {
    reportFailure(inName, refusal);
    return ExitFailure;
  }
  if (!options.quiet)
    for (const std::string& warning : in.info().warnings)
      reportFailure(inName, "warning: " + warning);
  const std::size_t width = std::max(terminalWidth(), MinColumns);
  const unsigned channels = options.channel ? *options.channel : in.info().channels;
  const std::size_t label = std::to_string(std::max(1u, channels)).size() + 1;
  const bool utf8 = localeIsUtf8();
  // A braille cell holds two columns.
  auto measured = app::measureWaveform(in, (width - label) * (utf8 ? 2 : 1), options.picture);
  if (!measured) {
    reportFailure(inName, measured.failure().message);
    return ExitFailure;
  }
  const std::string text =
      terminalView(titleOf(std::filesystem::path(inName).filename().string(), in.info()), *measured,
                   width, utf8, terminalHasColour());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return ExitSuccess;
}

}  // namespace

std::size_t terminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    std::size_t value = 0;
    const char* end = columns + std::strlen(columns);
    auto [at, error] = std::from_chars(columns, end, value);
    if (error == std::errc() && at == end && value > 0) return value;
  }
  return DefaultColumns;
}

std::string terminalView(const std::string& title, const app::Waveform& waveform, std::size_t width,
                         bool utf8, bool colour) {
  std::string text = fitted(title, width) + "\n";
  std::size_t label = 2;
  for (unsigned number : waveform.channelNumbers)
    label = std::max(label, std::to_string(number).size() + 1);
  const bool stereo = waveform.channels.size() == 2 && waveform.channelNumbers.size() == 2;
  for (std::size_t k = 0; k < waveform.channels.size(); ++k) {
    const app::WaveformChannel& channel = waveform.channels[k];
    std::string name =
        stereo ? std::string(1, k == 0 ? 'L' : 'R') : std::to_string(waveform.channelNumbers[k]);
    name.resize(label, ' ');
    const std::size_t perCell = utf8 ? 2 : 1;
    const std::size_t cells =
        std::min(channel.low.size() / perCell, width > label ? width - label : 0);
    for (std::size_t line = 0; line < 2; ++line) {
      text += line == 0 ? name : std::string(label, ' ');
      const char* current = nullptr;
      for (std::size_t c = 0; c < cells; ++c) {
        const std::size_t at = c * perCell;
        bool clipped = channel.clipped[at] != 0;
        if (utf8) clipped = clipped || channel.clipped[at + 1] != 0;
        if (colour) {
          const char* wanted = clipped ? ColourClipped : ColourWave;
          if (wanted != current) {
            text += wanted;
            current = wanted;
          }
        }
        if (utf8) {
          const unsigned dots =
              columnDots(channel.low[at], channel.high[at], line * 4, LeftDots) |
              columnDots(channel.low[at + 1], channel.high[at + 1], line * 4, RightDots);
          if (dots == 0)
            text += ' ';
          else
            appendBraille(text, dots);
        } else {
          const double level = line == 0 ? channel.high[at] : -channel.low[at];
          text += clipped && level > 0 ? AsciiClipped : asciiCell(level);
        }
      }
      if (current) text += ColourNone;
      text += '\n';
    }
  }
  // The time from the first column to the last, at the two ends of the line.
  const std::string first = seconds(waveform.start);
  const std::string last = seconds(waveform.start + waveform.duration);
  std::string times(label, ' ');
  times += first;
  if (times.size() + last.size() + 1 <= width) {
    times.resize(width - last.size(), ' ');
    times += last;
  }
  text += fitted(times, width) + "\n";
  return text;
}

namespace {

// The spectrogram's option given (--log or --mix), if any.
const char* spectrogramOptionOf(const ViewOptions& options) {
  return options.logFrequency ? "--log" : options.mixSpectrogram ? "--mix" : nullptr;
}

// What is drawn, and from where in the file: options that contradict each other, values out of
// range, the picture's options.
int checkDrawing(ViewOptions& options) {
  if (options.waveformOnly && options.spectrogramOnly) {
    reportFailure("--waveform-only and --spectrogram-only contradict each other");
    return ExitUsage;
  }
  // The spectrogram's options, where none is drawn or one channel is.
  const char* spectrogramOption = spectrogramOptionOf(options);
  if (spectrogramOption && options.waveformOnly) {
    reportFailure(std::string(spectrogramOption) +
                  " applies to the spectrogram; --waveform-only draws none");
    return ExitUsage;
  }
  if (options.mixSpectrogram && options.channel) {
    reportFailure("--mix draws the spectrogram of every channel's mean; --channel " +
                  std::to_string(*options.channel) + " draws one channel");
    return ExitUsage;
  }
  if (options.force && options.output == "-") {
    reportFailure("-f replaces a picture that exists; standard output is a stream");
    return ExitUsage;
  }
  app::PictureOptions& picture = options.picture;
  picture.width = options.width;
  picture.height = options.height;
  picture.waveform = !options.spectrogramOnly;
  picture.spectrogram = !options.waveformOnly;
  picture.start = options.start;
  picture.duration = options.duration;
  picture.channel = options.channel;
  picture.logFrequency = options.logFrequency;
  picture.mixSpectrogram = options.mixSpectrogram;
  if (options.duration && !(*options.duration > 0)) {
    reportFailure("--duration: a number of seconds above 0");
    return ExitUsage;
  }
  if (!(options.start >= 0)) {
    reportFailure("--start: a number of seconds, 0 or more");
    return ExitUsage;
  }
  if (options.channel && *options.channel == 0) {
    reportFailure("--channel: channels are counted from 1");
    return ExitUsage;
  }
  if (auto problem = app::checkPictureOptions(picture)) {
    reportFailure(*problem);
    return ExitUsage;
  }
  return ExitSuccess;
}

// One picture into OUT: its format from the name or --to, which must agree.
int checkPictureFile(ViewOptions& options, std::optional<app::PictureFormat> named) {
  if (options.files.size() != 1) {
    reportFailure("-o names one picture: give one FILE, or -d DIR for a picture of each");
    return ExitUsage;
  }
  const std::string& out = options.output;
  const auto byName = out == "-" ? std::nullopt : app::pictureFormatForPath(out);
  if (!named && !byName) {
    reportFailure(outputName(out),
                  out == "-"
                      ? "a stream has no name to tell the format by; add --to " + formatNames()
                      : "cannot tell the picture's format from the name; name it .png or .svg, "
                        "or add --to " +
                            formatNames());
    return ExitUsage;
  }
  if (named && byName && *named != *byName) {
    reportFailure(outputName(out), std::string("the name says ") + app::pictureExtension(*byName) +
                                       " but --to says " + options.to + "; name it " +
                                       app::pictureExtension(*named) + " or drop --to");
    return ExitUsage;
  }
  options.format = named ? *named : *byName;
  return ExitSuccess;
}

// The waveform in the terminal: only there, and only what it shows.
int checkTerminalView(ViewOptions& options, bool stdoutIsTerminal) {
  const char* spectrogramOption = spectrogramOptionOf(options);
  if (!stdoutIsTerminal) {
    reportFailure(
        "standard output is not a terminal: add -o OUT.png (or .svg) to write a picture, or -d DIR "
        "for a picture of each file");
    return ExitUsage;
  }
  if (!options.to.empty()) {
    reportFailure("--to names a picture's format: it needs -o OUT or -d DIR");
    return ExitUsage;
  }
  if (options.spectrogramOnly) {
    reportFailure("the terminal shows the waveform only: add -o OUT.png to draw the spectrogram");
    return ExitUsage;
  }
  if (spectrogramOption) {
    reportFailure(std::string(spectrogramOption) +
                  " applies to the spectrogram; the terminal shows the waveform only (add -o "
                  "OUT.png to draw it)");
    return ExitUsage;
  }
  if (options.force) {
    reportFailure("-f replaces a picture that exists; the terminal's view is no file");
    return ExitUsage;
  }
  options.terminal = true;
  return ExitSuccess;
}

}  // namespace

int checkViewOptions(ViewOptions& options, bool stdoutIsTerminal) {
  if (int status = checkDrawing(options); status != ExitSuccess) return status;
  std::optional<app::PictureFormat> named;
  if (!options.to.empty()) {
    named = app::pictureFormatByName(options.to);
    if (!named) {
      reportFailure("--to: unknown picture format '" + options.to + "' (use " + formatNames() +
                    ")");
      return ExitUsage;
    }
  }
  if (options.files.empty()) {
    reportFailure("view needs a FILE to draw (see audioprocs view --help)");
    return ExitUsage;
  }
  if (!options.directory.empty()) {
    if (!options.output.empty()) {
      reportFailure("-o names one picture; with -d each picture is named after its file");
      return ExitUsage;
    }
    for (const std::string& file : options.files)
      if (file == "-") {
        reportFailure(
            "standard input cannot be one of a batch's files (draw it alone: view -o OUT -)");
        return ExitUsage;
      }
    options.format = named.value_or(app::PictureFormat::Png);
    return ExitSuccess;
  }
  if (options.jobs != 0) {
    reportFailure("-j draws a batch: it needs -d DIR");
    return ExitUsage;
  }
  if (!options.output.empty()) return checkPictureFile(options, named);
  return checkTerminalView(options, stdoutIsTerminal);
}

int runView(const ViewOptions& options) {
  if (options.terminal) {
    int status = ExitSuccess;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
      if (i > 0) std::fputc('\n', stdout);
      if (showFile(options, options.files[i]) != ExitSuccess) status = ExitFailure;
    }
    return status;
  }
  if (!options.directory.empty()) {
    const BatchWords words{"draw", "drawing", "drawn", "drew"};
    return runBatchTasks(
        options.files, options.directory, app::pictureExtension(options.format), options.jobs,
        options.quiet, false, words,
        [&](const std::string& input, const std::string& output, ConvertReport& report) {
          return drawFile(options, input, output, report);
        });
  }
  StandardErrorReport report;
  return drawFile(options, options.files.front(), options.output, report);
}

}  // namespace audioprocs::tool

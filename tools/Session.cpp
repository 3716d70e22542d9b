// Messages and the module for the tool's commands.
#include "Session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace audioprocs::tool {

namespace {

// Messages are single lines: a line break inside a cause would split it.
std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace

void reportFailure(std::string_view subject, std::string_view cause) {
  std::fprintf(stderr, "audioprocs: %s: %s\n", oneLine(subject).c_str(), oneLine(cause).c_str());
}

void reportFailure(std::string_view cause) {
  std::fprintf(stderr, "audioprocs: %s\n", oneLine(cause).c_str());
}

Result<const Module*> startModule(const std::string& path) {
  if (!path.empty())
    if (Result<void> named = app::useModulePath(path); !named) return named.takeFailure();
  return app::loadedModule();
}

Result<std::unique_ptr<app::InputStream>> openInput(const std::string& path, bool viaModule) {
  app::OpenOptions options;
  options.viaModule = viaModule;
  return app::InputStream::open(inputSourceFor(path), options);
}

Result<std::unique_ptr<app::InputStream>> openModuleInput(const std::string& path) {
  app::OpenOptions options;
  options.kind = app::InputKind::Module;
  return app::InputStream::open(inputSourceFor(path), options);
}

app::InputSource inputSourceFor(const std::string& path) {
  // A pipe, a FIFO or a terminal is held whole by the library (in memory when small, else in a
  // temporary file gone when it closes); a regular file is read where it is.
  if (path == "-") return app::InputSource::descriptor(STDIN_FILENO, "-");
  return app::InputSource::file(path);
}

const FormatDescriptor* mismatchedExtension(const std::string& output,
                                            const FormatDescriptor& written) {
  if (output == "-") return nullptr;
  const FormatDescriptor* named = formatByExtension(output);
  return named && named != &written ? named : nullptr;
}

std::uint64_t frameBytesOf(const app::StreamInfo& info) {
  return std::uint64_t{info.channels} * ((std::uint64_t{info.bitsPerSample} + 7) / 8);
}

std::vector<std::string> moduleFormatNameList() {
  std::vector<std::string> names;
  for (const FormatDescriptor& format : moduleFormats()) names.emplace_back(format.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::string moduleFormatNames() {
  std::string text;
  const std::vector<std::string> names = moduleFormatNameList();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

std::string cannotWrite(const FormatDescriptor& format, const std::string& why) {
  return std::string("cannot write ") + format.label + ": " + why;
}

std::string layoutRefusal(const app::OutputPlan& plan, const app::LayoutProblem& problem) {
  const FormatDescriptor& format = *plan.format;
  // Each reduction the target needs is found by asking again with the ones found so far, so
  // that one message names them all (16-bit input of three channels into 8SVX needs both).
  std::vector<std::string> causes, options, hints;
  app::OutputPlan reduced = plan;
  std::optional<app::LayoutProblem> next = problem;
  bool noHint = false;  // a precision that no --bits reduces to: choose an encoding
  while (next) {
    if (next->refusal == app::Refusal::SixteenBit && !reduced.toEightBits && !reduced.toBits &&
        !reduced.encoding) {
      reduced.toEightBits = true;
      options.emplace_back("--bits 8");
      hints.emplace_back("add --bits 8 to reduce them");
    } else if (next->refusal == app::Refusal::Precision && !reduced.toBits && !reduced.encoding) {
      // The widest linear size the format stores, which --bits reduces to.
      const char* bits = nullptr;
      for (const auto& [bit, text] : {std::pair{EncodingPcm24, "24"},
                                      std::pair{EncodingPcm16, "16"}, std::pair{EncodingPcm8, "8"}})
        if (!bits && (format.encodings & bit)) bits = text;
      if (!bits) {
        noHint = true;
        causes.push_back(next->message);
        next.reset();
        break;
      }
      reduced.toBits = static_cast<unsigned>(std::stoul(bits));
      options.emplace_back(std::string("--bits ") + bits);
      hints.push_back(std::string("add --bits ") + bits + " to reduce them");
    } else if (next->refusal == app::Refusal::Channels && !reduced.toMono) {
      reduced.toMono = true;
      options.emplace_back("--mono");
      hints.emplace_back("add --mono to mix them down");
    } else {
      break;
    }
    causes.push_back(next->message);
    next = app::checkLayout(reduced);
  }
  if (causes.empty()) {
    if (problem.refusal == app::Refusal::NotEnabled || problem.refusal == app::Refusal::NoModule)
      return problem.message;
    // The variant of the family that holds either byte order is the remedy.
    if (problem.refusal == app::Refusal::ByteOrder)
      for (const FormatDescriptor& variant : Formats)
        if (variant.eitherByteOrder && variant.moduleFamily == &format)
          return cannotWrite(format, problem.message + " (name the output " +
                                         variant.fileExtension + ", or use --to " + variant.name +
                                         ")");
    return cannotWrite(format, problem.message);
  }
  // A further problem that no option of the tool removes is named as well, without a hint.
  if (next) causes.push_back(next->message);
  if (causes.size() == 1) {
    // The hint goes inside the message's closing parenthesis when it has one.
    const std::string hint = noHint ? "choose one with --encoding" : hints[0];
    std::string message = causes[0];
    if (!message.empty() && message.back() == ')')
      message.insert(message.size() - 1, "; " + hint);
    else
      message += " (" + hint + ")";
    return cannotWrite(format, message);
  }
  std::string text;
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i > 0) text += i + 1 == causes.size() ? " and " : ", ";
    text += causes[i];
  }
  if (next || noHint) return cannotWrite(format, text);
  std::string hint;
  for (const std::string& option : options) hint += (hint.empty() ? "" : " and ") + option;
  return cannotWrite(format, text + "; add " + hint);
}

}  // namespace audioprocs::tool

// Messages and the module for the tool's commands.
#include "Session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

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

std::string layoutRefusal(const FormatDescriptor& format, const app::LayoutProblem& problem) {
  // The hint goes inside the message's closing parenthesis when it has one.
  auto withHint = [&](const std::string& hint) {
    std::string message = problem.message;
    if (!message.empty() && message.back() == ')') {
      message.insert(message.size() - 1, "; " + hint);
      return message;
    }
    return message + " (" + hint + ")";
  };
  switch (problem.refusal) {
    case app::Refusal::SixteenBit:
      return cannotWrite(format, withHint("add --bits 8 to reduce them"));
    case app::Refusal::Precision: {
      // The widest linear size the format stores, which --bits reduces to.
      for (const auto& [bit, bits] : {std::pair{EncodingPcm24, "24"}, std::pair{EncodingPcm16, "16"},
                                      std::pair{EncodingPcm8, "8"}})
        if (format.encodings & bit) return cannotWrite(format, withHint(std::string("add --bits ") + bits + " to reduce them"));
      return cannotWrite(format, withHint("choose one with --encoding"));
    }
    case app::Refusal::Channels:
      return cannotWrite(format, withHint("add --mono to mix them down"));
    case app::Refusal::NotEnabled:
    case app::Refusal::NoModule:
      return problem.message;
    default:
      return cannotWrite(format, problem.message);
  }
}

}  // namespace audioprocs::tool

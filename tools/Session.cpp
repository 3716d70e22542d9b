// Module loading and input identification for the tool's commands.
#include "tools/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audioprocs/HostErrors.h"
#include "tools/FdIo.h"

#ifndef AUDIOPROCS_MODULE_RELATIVE
#define AUDIOPROCS_MODULE_RELATIVE "../lib/audioprocs/audioprocs.so"
#endif

namespace audioprocs::tool {

namespace {

// Messages are single lines: a line break inside a cause would split it.
std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

// The format whose magic the file starts with, whether or not its handler accepts the rest; used
// only to say why no handler recognised a file.
const FormatEntry* formatByMagic(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::uint8_t bytes[12] = {};
  long got = readUpTo(fd, bytes, sizeof bytes);
  ::close(fd);
  auto text = [&](std::size_t at, const char* word) {
    return got >= static_cast<long>(at + 4) && std::memcmp(bytes + at, word, 4) == 0;
  };
  auto lower = [&](std::size_t at) { return static_cast<char>(std::tolower(bytes[at])); };
  if (got >= 4 && bytes[0] == '.' && lower(1) == 's' && lower(2) == 'n' && lower(3) == 'd')
    return formatByName("au");
  if (text(0, "FORM") && (text(8, "AIFF") || text(8, "AIFC"))) return formatByName("aiff");
  if (text(0, "FORM") && text(8, "8SVX")) return formatByName("8svx");
  return nullptr;
}

}  // namespace

void reportFailure(std::string_view subject, std::string_view cause) {
  std::fprintf(stderr, "audioprocs: %s: %s\n", oneLine(subject).c_str(), oneLine(cause).c_str());
}

void reportFailure(std::string_view cause) {
  std::fprintf(stderr, "audioprocs: %s\n", oneLine(cause).c_str());
}

std::string defaultModulePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return AUDIOPROCS_MODULE_RELATIVE;
  return (exe.parent_path() / AUDIOPROCS_MODULE_RELATIVE).lexically_normal().string();
}

std::unique_ptr<Session> Session::start(const std::string& path, std::string& error) {
  std::string location = path.empty() ? defaultModulePath() : path;
  Failure failure;
  auto module = Module::load(location, failure);
  if (!module) {
    error = failure.message;
    if (path.empty()) error += " (name the module with --module PATH or AUDIOPROCS_MODULE)";
    return nullptr;
  }
  return std::unique_ptr<Session>(new Session(std::move(module)));
}

std::optional<std::size_t> Session::handlerOf(const FormatEntry& format) const {
  return module_->findHandlerByEntry(format.entryName);
}

const FormatEntry* Session::formatOf(std::size_t handler) const {
  return formatByEntry(module_->handler(handler).entryName);
}

std::optional<std::size_t> Session::identify(const std::string& path, std::string& error) const {
  // The handlers' identify says only yes or no; the reason a file cannot be read is found here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = systemMessage(errno);
    return std::nullopt;
  }
  struct stat st {};
  bool isDirectory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (isDirectory) {
    error = "is a directory";
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file (the format is found by reading the file more than once)";
    return std::nullopt;
  }

  std::vector<std::size_t> matches;
  FileSource source = FileSource::file(path);
  for (std::size_t i = 0; i < module_->handlerCount(); ++i)
    if (module_->identifies(i, source)) matches.push_back(i);
  if (matches.empty()) {
    if (const FormatEntry* lookalike = formatByMagic(path))
      error = std::string("the ") + lookalike->label + " handler refuses the file's header " +
              "(an encoding or layout it does not read, or a damaged file)";
    else
      error = "not a file in a format the module reads (" + formatNameList() + ")";
    return std::nullopt;
  }
  if (const FormatEntry* byExtension = formatByExtension(path))
    for (std::size_t handler : matches)
      if (formatOf(handler) == byExtension) return handler;
  return matches.front();
}

std::optional<OpenedInput> Session::openInput(const std::string& path, std::string& error) const {
  auto handler = identify(path, error);
  if (!handler) return std::nullopt;
  OpenedInput input;
  input.format = formatOf(*handler);
  if (!input.format) {
    error =
        "recognised by " + module_->handler(*handler).entryName + ", which this tool does not know";
    return std::nullopt;
  }
  Failure failure;
  input.file = module_->open(*handler, FileSource::file(path), AccessMode::Read, failure);
  if (!input.file) {
    error = std::string("cannot open as ") + input.format->label + ": " + failure.message;
    return std::nullopt;
  }
  if (input.file->getHeader(input.header) != AudioHeaderSize) {
    error = "cannot read the audio header: " +
            describeFileError(input.file->lastError(), "the handler gave no header");
    return std::nullopt;
  }
  return input;
}

std::string describeFileError(std::int32_t code, std::string_view fallback) {
  if (code == ErrNone) return std::string(fallback);
  return describeError(code);
}

}  // namespace audioprocs::tool

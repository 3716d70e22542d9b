// What every command shares: the loaded module, finding a file's format, opening it, messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audioprocs/Application.h"
#include "core/AudioHeader.h"
#include "tools/Formats.h"

namespace audioprocs::tool {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;  // a file could not be read or written
inline constexpr int ExitUsage = 2;    // the command line is wrong

// Prints "audioprocs: subject: cause" as one line on standard error.
void reportFailure(std::string_view subject, std::string_view cause);
// Prints "audioprocs: cause" as one line on standard error.
void reportFailure(std::string_view cause);

// Where the tool looks for the module when neither --module nor AUDIOPROCS_MODULE names one:
// beside the executable, as the install lays it out.
std::string defaultModulePath();

// An input file, opened for reading through the handler that recognised it.
struct OpenedInput {
  std::unique_ptr<AudioFile> file;
  const FormatEntry* format = nullptr;
  AudioHeader header{};  // as getHeader reports it
};

class Session {
 public:
  // Loads the module at path (default: defaultModulePath()). Null with error set on failure.
  static std::unique_ptr<Session> start(const std::string& path, std::string& error);

  const Module& module() const { return *module_; }
  // The handler of a format, or nothing when the module does not offer it.
  std::optional<std::size_t> handlerOf(const FormatEntry& format) const;
  // The tool's row for a handler; null for a handler the tool does not know.
  const FormatEntry* formatOf(std::size_t handler) const;

  // Asks each handler whether it recognises the file; when several do, the one whose format the
  // file's extension names wins, else the first. Error set when none does or the file is unusable.
  std::optional<std::size_t> identify(const std::string& path, std::string& error) const;
  // identify, open for reading and getHeader.
  std::optional<OpenedInput> openInput(const std::string& path, std::string& error) const;

 private:
  explicit Session(std::unique_ptr<Module> module) : module_(std::move(module)) {}
  std::unique_ptr<Module> module_;
};

// The sentence for the error a handler recorded on a file, or fallback when it recorded none.
std::string describeFileError(std::int32_t code, std::string_view fallback);

}  // namespace audioprocs::tool

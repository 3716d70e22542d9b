// The tool's commands, each run on a started session with its parsed options.
#pragma once

#include <string>
#include <vector>

#include "tools/Formats.h"
#include "tools/Session.h"

namespace audioprocs::tool {

struct FormatsOptions {
  bool json = false;
};
int runFormats(const Session& session, const FormatsOptions& options);

struct InfoOptions {
  bool json = false;
  std::vector<std::string> files;
};
int runInfo(const Session& session, const InfoOptions& options);

struct DecodeOptions {
  bool raw = false;
  bool force = false;
  std::string output;
  std::string input;
};
int runDecode(const Session& session, const DecodeOptions& options);

enum class Encoding { Default, Pcm8, Pcm16, MuLaw };

struct EncodeOptions {
  const FormatEntry* format = nullptr;  // null: from the output's extension
  Encoding encoding = Encoding::Default;
  bool bits8 = false;  // --bits 8
  bool mono = false;
  bool force = false;
  std::string output;
  std::string input;
};
// Checks what the options alone decide (the format, encodings it cannot store); a usage error is
// reported and ExitUsage returned. Otherwise ExitSuccess, with options.format filled in.
int checkEncodeOptions(EncodeOptions& options);
int runEncode(const Session& session, const EncodeOptions& options);

}  // namespace audioprocs::tool

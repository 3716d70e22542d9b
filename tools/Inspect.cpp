// formats and info: what the module offers and what each file is, as text or JSON.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Commands.h"

namespace audioprocs::tool {

namespace {

using Json = nlohmann::ordered_json;

std::string extensionList(const FormatDescriptor& format) {
  std::string text;
  for (const char* extension : format.extensions) {
    if (!extension) continue;
    if (!text.empty()) text += ' ';
    text += extension;
  }
  return text;
}

std::vector<std::string> encodingNames(std::uint32_t encodings) {
  std::vector<std::string> names;
  for (Encoding encoding : EncodingListOrder)
    if (encodings & encodingBit(encoding)) names.emplace_back(encodingName(encoding));
  return names;
}

std::string encodingText(std::uint32_t encodings) {
  std::string text;
  for (const std::string& name : encodingNames(encodings)) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "nothing" : text;
}

// Seconds of sound, or a negative value when the byte rate is 0 and the duration unknown.
double durationOf(const AudioHeader& header) {
  if (header.avgBytesPerSec == 0) return -1.0;
  return static_cast<double>(header.dataLength) / static_cast<double>(header.avgBytesPerSec);
}

void printInfoText(const std::string& path, const app::StreamInfo& info) {
  const AudioHeader& h = info.header;
  std::printf("%s\n", path.c_str());
  std::printf("  format           %s (%s)\n", info.format->name, info.format->description);
  std::printf("  channels         %u\n", unsigned{h.channels});
  std::printf("  sample rate      %u Hz\n", h.samplesPerSec);
  std::printf("  bits per sample  %u\n", unsigned{h.bitsPerSample});
  std::printf("  encoding         %s\n", app::encodingName(info.encoding));
  std::printf("  frames           %llu\n", static_cast<unsigned long long>(info.frames));
  std::printf("  block align      %u\n", unsigned{h.blockAlign});
  std::printf("  bytes per second %u\n", h.avgBytesPerSec);
  std::printf("  data length      %u bytes\n", h.dataLength);
  double seconds = durationOf(h);
  if (seconds < 0)
    std::printf("  duration         unknown (no byte rate)\n");
  else
    std::printf("  duration         %.3f s\n", seconds);
}

}  // namespace

int runFormats(const Module& module, const FormatsOptions& options) {
  // Each format of the table: what the library reads and writes, and where the module has a
  // handler for it, what that reads and writes and whether its switch lets it.
  Json list = Json::array();
  for (const FormatDescriptor& format : Formats) {
    const std::string extensions = extensionList(format);
    std::optional<std::size_t> index =
        format.inModule() ? module.findHandlerByEntry(format.entryName) : std::nullopt;
    const HandlerInfo* handler = index ? &module.handler(*index) : nullptr;
    if (options.json) {
      Json entry = {{"name", format.name},
                    {"label", format.label},
                    {"description", format.description},
                    {"extensions", extensions},
                    {"reads", encodingNames(format.reads)},
                    {"writes", encodingNames(format.encodings)},
                    {"writable", format.encodings != 0}};
      if (handler)
        entry["module"] = {{"entryPoint", handler->entryName},
                           {"fourCC", handler->fourCCText()},
                           {"extension", handler->extension},
                           {"reads", encodingNames(format.moduleEncodings)},
                           {"writes", encodingNames(format.moduleWrites)},
                           {"writeSwitch", handler->writeSwitch},
                           {"writable", handler->writable()}};
      list.push_back(std::move(entry));
      continue;
    }
    std::printf("%s  %s (%s)\n", format.name, format.description, extensions.c_str());
    std::printf("  library  reads %s; writes %s\n", encodingText(format.reads).c_str(),
                encodingText(format.encodings).c_str());
    if (!handler) continue;
    const std::string writing = handler->writable()
                                    ? "writing enabled (" + handler->writeSwitch + "=YES)"
                                    : "writing disabled (set " + handler->writeSwitch + "=YES to enable)";
    std::printf("  module   %s '%s' (%s): reads %s; writes %s; %s\n", handler->entryName.c_str(),
                handler->fourCCText().c_str(), handler->extension.c_str(),
                encodingText(format.moduleEncodings).c_str(),
                encodingText(format.moduleWrites).c_str(), writing.c_str());
  }
  if (options.json) std::cout << list.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  return ExitSuccess;
}

int runInfo(const InfoOptions& options) {
  Json list = Json::array();
  int status = ExitSuccess;
  bool first = true;
  for (const std::string& path : options.files) {
    auto input = openModuleInput(path);
    if (!input) {
      const std::string& error = input.failure().message;
      reportFailure(path, error);
      status = ExitFailure;
      if (options.json) list.push_back({{"path", path}, {"error", error}});
      continue;
    }
    const app::StreamInfo& info = (*input)->info();
    const AudioHeader& h = info.header;
    // The values stay as the header gives them; what is off about them is said beside.
    for (const std::string& warning : info.warnings) reportFailure(path, "warning: " + warning);
    if (options.json) {
      double seconds = durationOf(h);
      list.push_back({{"path", path},
                      {"format", info.format->name},
                      {"channels", h.channels},
                      {"samplesPerSec", h.samplesPerSec},
                      {"bitsPerSample", h.bitsPerSample},
                      {"encoding", app::encodingName(info.encoding)},
                      {"frames", info.frames},
                      {"blockAlign", h.blockAlign},
                      {"avgBytesPerSec", h.avgBytesPerSec},
                      {"dataLength", h.dataLength},
                      {"durationSeconds", seconds < 0 ? Json(nullptr) : Json(seconds)}});
      if (!info.warnings.empty()) list.back()["warnings"] = info.warnings;
      continue;
    }
    if (!first) std::printf("\n");
    first = false;
    printInfoText(path, info);
  }
  if (options.json) std::cout << list.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  std::fflush(stdout);
  return status;
}

}  // namespace audioprocs::tool

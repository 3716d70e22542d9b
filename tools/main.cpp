// audioprocs: inspect, decode and encode audio files through the handler module.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audioprocs/Application.h"

namespace {

std::string defaultModulePath() {
  if (const char* env = std::getenv("AUDIOPROCS_MODULE")) return env;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path().parent_path() / "lib" / "audioprocs" / "audioprocs.so").string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "formats") {
    std::fprintf(stderr, "usage: audioprocs formats\n");
    return 2;
  }
  audioprocs::Failure failure;
  auto module = audioprocs::Module::load(defaultModulePath(), failure);
  if (!module) {
    std::fprintf(stderr, "audioprocs: %s\n", failure.message.c_str());
    return 1;
  }
  for (std::size_t i = 0; i < module->handlerCount(); ++i) {
    const auto& h = module->handler(i);
    std::printf("%-11s '%s'  %-4s  write %s (%s)\n", h.entryName.c_str(), h.fourCCText().c_str(),
                h.extension.c_str(), h.writable() ? "enabled" : "disabled", h.writeSwitch.c_str());
  }
  return 0;
}

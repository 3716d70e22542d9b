// The one search for the handler module and the one load of it in a process.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "audioprocs/AudioStream.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostServices.h"

#ifndef AUDIOPROCS_MODULE_FROM_BINDIR
#define AUDIOPROCS_MODULE_FROM_BINDIR "../lib/audioprocs/audioprocs.so"
#endif
#ifndef AUDIOPROCS_MODULE_FROM_LIBDIR
#define AUDIOPROCS_MODULE_FROM_LIBDIR "audioprocs/audioprocs.so"
#endif
#ifndef AUDIOPROCS_MODULE_INSTALLED
#define AUDIOPROCS_MODULE_INSTALLED "/usr/local/lib/audioprocs/audioprocs.so"
#endif

namespace audioprocs::app {

namespace {

namespace fs = std::filesystem;

// The loaded module and the path it came from, or the path named for it before the first load.
struct ModuleState {
  std::mutex mutex;
  std::string namedPath;
  std::string loadedPath;
  std::unique_ptr<Module> module;
  std::atomic<const char*> published{nullptr};  // loadedPath's text, set once
};

ModuleState& state() {
  // Never destroyed: handles still open when the process ends keep using it.
  static ModuleState* shared = new ModuleState;
  return *shared;
}

// The running program, symbolic links resolved (a link in ~/bin to an installed tool).
fs::path executable() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::string besideExecutable() {
  const fs::path exe = executable();
  if (exe.empty()) return {};
  return (exe.parent_path() / AUDIOPROCS_MODULE_FROM_BINDIR).lexically_normal().string();
}

// Beside the shared library: a program of its own (built against a prefix that has moved since,
// say) finds the module that was installed with the library it runs on. Nothing when the library
// is linked into the program itself, as in the tool.
std::string besideLibrary() {
  Dl_info where{};
  if (::dladdr(reinterpret_cast<void*>(&besideLibrary), &where) == 0 || !where.dli_fname) return {};
  std::error_code ec;
  const fs::path library = fs::canonical(where.dli_fname, ec);
  if (ec || library == executable()) return {};
  return (library.parent_path() / AUDIOPROCS_MODULE_FROM_LIBDIR).lexically_normal().string();
}

// Beside the host library that the loader found for this process: a copy of the tool (in ~/bin)
// finds the host library of the installation it came from through the run path written when it
// was installed, and the module was installed beside that library.
std::string besideHostLibrary() {
  Dl_info where{};
  if (::dladdr(reinterpret_cast<void*>(&hostRead), &where) == 0 || !where.dli_fname) return {};
  std::error_code ec;
  const fs::path library = fs::canonical(where.dli_fname, ec);
  if (ec || library == executable()) return {};
  return (library.parent_path() / AUDIOPROCS_MODULE_FROM_LIBDIR).lexically_normal().string();
}

bool isFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<const Module*> loadLocked(ModuleState& s, const std::string& path) {
  Failure failure;
  std::unique_ptr<Module> module = Module::load(path, failure, moduleEntries());
  if (!module) return Failure{ErrModule, failure.message};
  s.module = std::move(module);
  s.loadedPath = path;
  s.published.store(s.loadedPath.c_str(), std::memory_order_release);
  return s.module.get();
}

}  // namespace

std::vector<std::string> moduleCandidates() {
  std::vector<std::string> paths;
  auto add = [&](std::string path) {
    if (path.empty()) return;
    for (const std::string& known : paths)
      if (known == path) return;
    paths.push_back(std::move(path));
  };
  if (const char* named = std::getenv("AUDIOPROCS_MODULE"); named && *named) add(named);
  add(besideExecutable());
  add(besideLibrary());
  add(besideHostLibrary());
  add(fs::path(AUDIOPROCS_MODULE_INSTALLED).lexically_normal().string());
  return paths;
}

Result<void> useModulePath(const std::string& path) {
  if (path.empty()) return Failure{ErrArgument, "no module path given"};
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.module) {
    if (s.loadedPath == path) return {};
    return Failure{ErrArgument, "the module " + s.loadedPath + " is loaded already; " + path +
                                    " cannot replace it"};
  }
  s.namedPath = path;
  return {};
}

Result<const Module*> loadedModule() {
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.module) return s.module.get();
  if (!s.namedPath.empty()) return loadLocked(s, s.namedPath);
  // A path in the environment is the user's choice: it is tried alone.
  if (const char* named = std::getenv("AUDIOPROCS_MODULE"); named && *named) {
    Result<const Module*> module = loadLocked(s, named);
    if (!module)
      return Failure{ErrModule, module.failure().message + " (named by AUDIOPROCS_MODULE)"};
    return module;
  }
  const std::vector<std::string> candidates = moduleCandidates();
  std::string looked;
  for (const std::string& path : candidates) {
    if (isFile(path)) return loadLocked(s, path);
    looked += (looked.empty() ? "" : ", ") + path;
  }
  Remedy named;
  named.kind = Remedy::Kind::ModulePath;
  return failWith(ErrModule, "no handler module found (looked for " + looked + ")",
                  std::move(named));
}

std::string loadedModulePath() {
  ModuleState& s = state();
  std::lock_guard lock(s.mutex);
  return s.loadedPath;
}

const char* loadedModulePathText() {
  return state().published.load(std::memory_order_acquire);
}

bool formatWritable(const FormatDescriptor& format) {
  if (!format.inModule()) return true;
  Result<const Module*> module = loadedModule();
  if (!module) return false;
  const std::optional<std::size_t> handler = (*module)->findHandlerByEntry(format.entryName);
  return handler && (*module)->handler(*handler).writable();
}

}  // namespace audioprocs::app

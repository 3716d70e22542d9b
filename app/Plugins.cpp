// The plugins' one search and one load each.
#include "app/Plugins.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "audioprocs/AudioStream.h"

#ifndef AUDIOPROCS_PLUGINS_FROM_BINDIR
#define AUDIOPROCS_PLUGINS_FROM_BINDIR "../lib/audioprocs"
#endif
#ifndef AUDIOPROCS_PLUGINS_FROM_LIBDIR
#define AUDIOPROCS_PLUGINS_FROM_LIBDIR "audioprocs"
#endif
#ifndef AUDIOPROCS_PLUGINS_INSTALLED
#define AUDIOPROCS_PLUGINS_INSTALLED "/usr/local/lib/audioprocs"
#endif

namespace audioprocs::app {

namespace {

namespace fs = std::filesystem;

// Holds one outcome of a load: a null table means it failed, and failure then says why.
struct Loaded {
  const void* table = nullptr;
  std::string failure;
};

// Allocated and never freed, so the lock still works for calls made while static objects are
// destroyed at exit.
std::mutex& loadLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Never destroyed: a plugin stays loaded until the process ends.
std::map<std::string, Loaded>& loadedPlugins() {
  static auto* plugins = new std::map<std::string, Loaded>;
  return *plugins;
}

bool isFile(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first directory that holds the file decides: a file that is there but does not load, or
// lacks the entry, ends the search with its own reason instead of falling through to the next
// directory.
Loaded load(const char* file, const char* entry) {
  Loaded loaded;
  std::vector<fs::path> tried;
  for (const fs::path& directory :
       {fs::path(pluginDirectoryBesideCode()), fs::path(AUDIOPROCS_PLUGINS_INSTALLED)}) {
    // An empty directory would leave the bare file name, which would be looked up in the working
    // directory.
    if (directory.empty()) continue;
    const fs::path path = (directory / file).lexically_normal();
    tried.push_back(path);
    if (!isFile(path)) continue;
    // RTLD_NOW resolves the plugin's functions here, so a missing one is a reported failure and
    // not a crash at a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      loaded.failure = "cannot load " + path.string() + ": " + (why ? why : "no reason given");
      return loaded;
    }
    using Entry = const void* (*)();
    auto* function = reinterpret_cast<Entry>(::dlsym(handle, entry));
    if (!function) {
      loaded.failure = path.string() + " has no " + entry;
      return loaded;
    }
    loaded.table = function();
    return loaded;
  }
  loaded.failure = std::string("the plugin ") + file + " is missing (looked for";
  for (std::size_t i = 0; i < tried.size(); ++i)
    loaded.failure += (i == 0 ? " " : ", ") + tried[i].string();
  loaded.failure += ")";
  return loaded;
}

}  // namespace

std::string pluginDirectoryBesideCode() {
  Dl_info where{};
  if (::dladdr(reinterpret_cast<void*>(&pluginDirectoryBesideCode), &where) == 0 ||
      !where.dli_fname)
    return {};
  std::error_code ec;
  const fs::path code = fs::canonical(where.dli_fname, ec);
  if (ec) return {};
  const fs::path program = fs::canonical("/proc/self/exe", ec);
  // A program at /opt/a/bin/tool gives /opt/a/lib/audioprocs; a library at /opt/a/lib/libx.so
  // gives /opt/a/lib/audioprocs too. If the program's path cannot be read, the code counts as a
  // library.
  const char* relative =
      !ec && code == program ? AUDIOPROCS_PLUGINS_FROM_BINDIR : AUDIOPROCS_PLUGINS_FROM_LIBDIR;
  return (code.parent_path() / relative).lexically_normal().string();
}

Result<const void*> pluginTable(const char* file, const char* entry) {
  std::lock_guard lock(loadLock());
  // Failures are kept as well, so a plugin is not tried again. The key is the file alone: the
  // entry of the first call decides the table for later ones.
  auto [at, added] = loadedPlugins().try_emplace(file);
  if (added) at->second = load(file, entry);
  if (!at->second.table) return Failure{ErrModule, at->second.failure};
  return at->second.table;
}

}  // namespace audioprocs::app

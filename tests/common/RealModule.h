// The built module loaded through the host layer's loader, as an application loads it.
#pragma once

#include <cstdlib>
#include <memory>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"

namespace audioprocs::testmodule {

// The real module, loaded once per test program, with one format's writing switched on before
// the load (the module reads its switches when it attaches). A program writes one format only.
inline Module* realModuleWriting(const char* writeSwitch, Failure& failure) {
  static std::unique_ptr<Module> module = [&] {
    setenv(writeSwitch, "YES", 1);
    return Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  }();
  return module.get();
}

}  // namespace audioprocs::testmodule

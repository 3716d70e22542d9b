// The libraries only some paths need (Cairo and FFTW for the picture, libsoxr for changes of
// rate) are reached through two small plugins, loaded at their first use from the directory the
// module is installed in, found from where this library's code lies: never from a path the
// environment names. Each plugin gives one table of the functions the library calls.
#pragma once

#include <string>

#include "audioprocs/Result.h"

namespace audioprocs::app {

// The table a plugin's entry point gives, loaded once per process (thread-safe); a failure says
// which file was looked for where and why it did not load.
Result<const void*> pluginTable(const char* file, const char* entry);

// Where the plugins are looked for, in order: beside the shared library that holds this code
// (through its relative path to the module's directory), or beside the program that links it in,
// then the module directory of the prefix the library was built for.
std::string pluginDirectoryBesideCode();

}  // namespace audioprocs::app

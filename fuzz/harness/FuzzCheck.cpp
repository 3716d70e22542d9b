// The common failure path of the fuzz targets.
#include "FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace audioprocs::robust {

namespace {
thread_local const char* inputName = nullptr;
}

void setFuzzInputName(const char* name) {
  inputName = name;
}

void fuzzFailure(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
  if (inputName) std::fprintf(stderr, "input: %s\n", inputName);
  std::fflush(stderr);
  std::abort();
}

}  // namespace audioprocs::robust

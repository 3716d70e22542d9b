// What a fuzz target does when a property of the handlers does not hold: it says which and where,
// then aborts, so that libFuzzer keeps the input and the replay test fails on it.
#pragma once

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) ::audioprocs::robust::fuzzFailure(__FILE__, __LINE__, #condition); \
  } while (0)

namespace audioprocs::robust {

[[noreturn]] void fuzzFailure(const char* file, int line, const char* condition);
// Names the input being run, for the message of a failure (null: none).
void setFuzzInputName(const char* name);

}  // namespace audioprocs::robust

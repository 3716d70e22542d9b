// Running a check in a fresh process: the module's switches and entry objects exist once per
// process, and the loader keeps a module mapped, so each case of the entry points gets a process
// of its own that has never loaded the module.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace audioprocs::testing_support {

// The body runs in a new exec of this test program and returns what went wrong (empty: nothing).
// A non-empty answer is printed to the child's standard error, which the death test shows.
inline void exitWith(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  std::fflush(stderr);
  std::_Exit(problem.empty() ? 0 : 1);
}

// Runs body in a fresh process and expects it to find nothing wrong.
inline void expectInFreshProcess(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWith(body()), ::testing::ExitedWithCode(0), "");
}

// Collects the first failed check of a child.
class Problems {
 public:
  void check(bool ok, const std::string& what) {
    if (!ok && first_.empty()) first_ = what;
  }
  template <class A, class B>
  void equal(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected) && first_.empty())
      first_ = what + ": got " + std::to_string(actual) + ", want " + std::to_string(expected);
  }
  bool ok() const { return first_.empty(); }
  const std::string& text() const { return first_; }

 private:
  std::string first_;
};

}  // namespace audioprocs::testing_support

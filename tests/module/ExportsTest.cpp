// The built module exports the three entry points and its init/term entry, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(ModuleExports, AreExactlyTheEntryPointsAndInitTerm) {
  const std::string command = std::string("nm -D --defined-only '") + AUDIOPROCS_MODULE_FILE + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  const int status = ::pclose(pipe);
  if (status != 0 && output.find("not found") != std::string::npos) GTEST_SKIP() << "nm is missing";
  ASSERT_EQ(status, 0) << output;

  // Each line: address, kind, name.
  std::set<std::string> names;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  const std::set<std::string> expected = {"AIFFIOProc", "IFFIOProc", "SNDIOProc", "moduleInitTerm"};
  EXPECT_EQ(names, expected) << output;
}

}  // namespace

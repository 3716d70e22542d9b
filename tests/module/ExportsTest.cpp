// The built module exports the entry points of the format table's module rows and its init/term
// entry, and nothing else; the linker's export list names exactly those.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "audioprocs/EntryPoint.h"
#include "audioprocs/Formats.h"

namespace audioprocs {
namespace {

std::set<std::string> tableExports() {
  std::set<std::string> names = {InitTermName};
  for (const FormatDescriptor& format : moduleFormats()) names.insert(format.entryName);
  return names;
}

TEST(ModuleExports, TheTableNamesTheThreeEntryPoints) {
  const std::set<std::string> expected = {"AIFFIOProc", "IFFIOProc", "SNDIOProc", "moduleInitTerm"};
  EXPECT_EQ(tableExports(), expected);
}

TEST(ModuleExports, AreExactlyTheTablesEntryPointsAndInitTerm) {
  const std::string command =
      std::string("nm -D --defined-only '") + AUDIOPROCS_MODULE_FILE + "' 2>&1";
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
  EXPECT_EQ(names, tableExports()) << output;
}

// The version script's global names (each "name;" between "global:" and "local:") are the table's.
TEST(ModuleExports, TheExportListMatchesTheTable) {
  std::ifstream in(AUDIOPROCS_EXPORTS_MAP);
  ASSERT_TRUE(in) << AUDIOPROCS_EXPORTS_MAP;
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();
  const std::size_t global = script.find("global:");
  const std::size_t local = script.find("local:");
  ASSERT_NE(global, std::string::npos);
  ASSERT_NE(local, std::string::npos);
  ASSERT_LT(global, local);
  const std::string globals = script.substr(global + 7, local - global - 7);
  std::set<std::string> names;
  const std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
  for (auto it = std::sregex_iterator(globals.begin(), globals.end(), name);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  EXPECT_EQ(names, tableExports()) << script;
}

}  // namespace
}  // namespace audioprocs

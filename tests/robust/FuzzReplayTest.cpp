// Every input of the fuzz corpora, run through its target with the normal toolchain: under the
// sanitizer preset this replays the corpus on every test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/FuzzCheck.h"
#include "targets/FuzzTargets.h"

namespace audioprocs::robust {
namespace {

namespace fs = std::filesystem;

// Each fuzz target becomes one parameterised test, which gathers the regular files of the corpus
// folder bearing the target's name, loads each one whole and hands its bytes to the target's run
// function. The input's path is registered before its run and cleared after the last one.
std::vector<std::uint8_t> contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, EveryCorpusInputKeepsItsProperties) {
  const FuzzTarget& target = GetParam();
  fs::path folder = fs::path(AUDIOPROCS_FUZZ_CORPUS_DIR) / target.name;
  // Stops here because directory_iterator would throw on a missing folder.
  ASSERT_TRUE(fs::is_directory(folder)) << "no corpus for " << target.name << " at " << folder;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  // Directory order is unspecified; sorting makes every replay use the same sequence.
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "empty corpus for " << target.name;

  // The empty input first, as libFuzzer runs it.
  target.run(nullptr, 0);
  for (const auto& input : inputs) {
    std::string name = input.string();
    // The string behind this pointer lives until the iteration ends, so it outlasts the run below.
    setFuzzInputName(name.c_str());
    std::vector<std::uint8_t> bytes = contentsOf(input);
    // A nonzero result is recorded without ending the loop, so the remaining inputs still run.
    EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0) << name;
  }
  setFuzzInputName(nullptr);
  std::printf("%s: %zu corpus inputs replayed\n", target.name, inputs.size());
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay,
                         ::testing::ValuesIn(fuzzTargets().begin(), fuzzTargets().end()),
                         [](const auto& param) {
                           std::string name = param.param.name;
                           // GoogleTest parameter names cannot contain dashes: "a-b" becomes "a_b"
                           // here, while the folder lookup keeps the original name.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace audioprocs::robust

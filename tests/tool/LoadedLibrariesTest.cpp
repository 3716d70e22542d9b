// The shared objects a run maps, as the dynamic loader reports them (LD_DEBUG=files): reading,
// writing and converting at one rate load neither the picture's libraries (Cairo, FFTW) nor the
// resampler's (libsoxr), and a dozen objects at most; a change of rate loads the rate plugin and
// a picture the picture plugin, each from the module's directory. The C API's readers in a
// program of their own map none of the three either.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "audioprocs/audioprocs.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

// The objects the loader loaded for a run: each "file=NAME [n]; needed by" or "dynamically
// loaded by" line names one.
std::set<std::string> loadedObjects(const std::string& debugOutput) {
  std::set<std::string> names;
  std::istringstream lines(debugOutput);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    if (line.find("needed by") == std::string::npos &&
        line.find("dynamically loaded by") == std::string::npos)
      continue;
    const std::size_t end = line.find_first_of(" [", at);
    std::string name = line.substr(at + 5, end - at - 5);
    names.insert(name.substr(name.find_last_of('/') + 1));
  }
  return names;
}

bool anyNamed(const std::set<std::string>& names, const std::string& part) {
  for (const std::string& name : names)
    if (name.find(part) != std::string::npos) return true;
  return false;
}

std::string listOf(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

struct LoadCase {
  const char* name;
  std::vector<std::string> args;  // in.wav is a 16-bit stereo WAV file in the test's directory
  bool picture;                   // the picture plugin and its libraries are loaded
  bool rate;                      // the rate plugin and libsoxr are loaded
};

class LoadedLibraries : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadedLibraries, OnlyWhatTheCommandUses) {
  const LoadCase& c = GetParam();
  TempDir dir;
  Bytes samples(4 * 4410);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  writeFile(dir.path() / "in.wav", makeWav(WavLayout{}.withChannels(2).withBits(16), samples));
  std::map<std::string, std::string> env = allWritesEnabled();
  env["LD_DEBUG"] = "files";
  RunOptions options = RunOptions().withEnv(env).withTimeout(20);
  options.workDir = dir.path().string();
  const ToolRun run = runTool(dir, c.args, options);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::set<std::string> loaded = loadedObjects(run.err);
  ASSERT_TRUE(anyNamed(loaded, "libc.so")) << "the loader said nothing:\n" << run.err;
  EXPECT_EQ(anyNamed(loaded, "audioprocs-picture.so"), c.picture) << listOf(loaded);
  EXPECT_EQ(anyNamed(loaded, "libcairo"), c.picture) << listOf(loaded);
  EXPECT_EQ(anyNamed(loaded, "libfftw3f"), c.picture) << listOf(loaded);
  EXPECT_EQ(anyNamed(loaded, "audioprocs-rate.so"), c.rate) << listOf(loaded);
  EXPECT_EQ(anyNamed(loaded, "libsoxr"), c.rate) << listOf(loaded);
  if (!c.picture && !c.rate) {
    EXPECT_LE(loaded.size(), 12u) << listOf(loaded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LoadedLibraries,
    testing::Values(
        LoadCase{"Info", {"info", "in.wav"}, false, false},
        LoadCase{"InfoJson", {"info", "--json", "in.wav"}, false, false},
        LoadCase{"ConvertToAu", {"convert", "in.wav", "out.au"}, false, false},
        LoadCase{"ConvertToRaw", {"convert", "--to", "raw", "in.wav", "out.raw"}, false, false},
        LoadCase{"EncodeAu", {"encode", "-o", "out.au", "in.wav"}, false, false},
        LoadCase{"ConvertAtAnotherRate",
                 {"convert", "--rate", "22050", "in.wav", "out.wav"},
                 false,
                 true},
        LoadCase{"View", {"view", "-o", "out.png", "in.wav"}, true, false}),
    [](const testing::TestParamInfo<LoadCase>& row) { return std::string(row.param.name); });

// The library this process runs on, found where the loader put it.
std::string libraryPath() {
  Dl_info where{};
  if (::dladdr(reinterpret_cast<void*>(&ap_version), &where) == 0 || !where.dli_fname) return {};
  return where.dli_fname;
}

// Its dynamic symbols that it defines: the C API's and its version node, nothing of the C++
// inside.
TEST(LibrarySurface, ExportsTheCApiAlone) {
  const std::string library = libraryPath();
  ASSERT_FALSE(library.empty());
  if (std::system("nm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) listing.append(chunk, n);
  ASSERT_EQ(::pclose(pipe), 0) << command;
  std::istringstream lines(listing);
  int api = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    if (name.starts_with("AUDIOPROCS_")) continue;  // the version node
    EXPECT_TRUE(name.starts_with("ap_")) << name << " is exported by " << library;
    api += name.starts_with("ap_") ? 1 : 0;
  }
  EXPECT_GT(api, 40) << listing;
}

// This process links the library; what its readers map shows in its own maps.
TEST(LoadedLibrariesOfTheCApi, ReadersMapNeitherThePictureNorTheResampler) {
  TempDir dir;
  const fs::path wav = dir.path() / "in.wav";
  Bytes samples(4000, 0x11);
  writeFile(wav, makeWav(WavLayout{}.withChannels(1).withBits(16), samples));
  ap_info info{};
  ap_file* file = ap_open_read(wav.c_str(), &info);
  ASSERT_NE(file, nullptr) << ap_open_error_message();
  std::vector<std::int16_t> frames(2000);
  EXPECT_EQ(ap_readf_short(file, frames.data(), 2000), 2000);
  std::vector<float> floats(2000);
  EXPECT_EQ(ap_seek_frames(file, 0, SEEK_SET), 0);
  EXPECT_EQ(ap_readf_float(file, floats.data(), 2000), 2000);
  EXPECT_EQ(ap_close(file), 0);
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  for (const char* library :
       {"libcairo", "libfftw3f", "libsoxr", "audioprocs-picture", "audioprocs-rate"})
    EXPECT_EQ(text.str().find(library), std::string::npos) << library << " is mapped";
}

}  // namespace
}  // namespace audioprocs::tooltest

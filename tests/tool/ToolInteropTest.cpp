// The tool beside other audio programs: WAV files that sox and ffmpeg write (extensible format,
// fact and LIST chunks) encode through the module to the samples those programs decode, and the
// WAV files that the tool's decode writes read back the same in sox.
#include <gtest/gtest.h>

#include <iostream>

#include "common/PeerTools.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

using peers::firstMissingTool;
using peers::runCapture;
using peers::runQuiet;
using peers::shellQuoted;

// The tool field only decides whether a case is skipped; the command string is what runs. The
// extension of out picks the target format, because encode gets no --format here, so it must be
// one the tool writes.
struct PeerWav {
  std::string name;
  std::string tool;
  std::string command;  // writes %OUT%
  std::string rawArgs;  // sox's raw form of the same samples
  std::string out;
};

// Replaces the first %OUT% and needs one to be there: otherwise find gives npos and replace throws
// std::out_of_range. The path goes in already quoted, so a command must not put quotes of its own
// around the placeholder.
std::string replaceOut(std::string command, const std::string& out) {
  const std::string key = "%OUT%";
  return command.replace(command.find(key), key.size(), shellQuoted(out));
}

// Two routes from one WAV must meet: sox turns it into raw samples, and the tool encodes it and
// decodes the result with --raw. That needs a lossless target in each case, so the 16-bit files go
// to AU while the 8-bit ones go to 8SVX and AIFF.
TEST(ToolInterop, PeerWavFilesEncodeToTheSamplesThePeersRead) {
  const PeerWav cases[] = {
      {"sox 8-bit mono", "sox", "sox -n -r 8000 -b 8 -c 1 %OUT% synth 0.2 sine 440",
       "-e unsigned -b 8", "a.8svx"},
      {"sox 16-bit stereo", "sox", "sox -n -r 22050 -b 16 -c 2 %OUT% synth 0.2 sine 440",
       "-e signed -b 16", "b.au"},
      {"sox 16-bit 4 channels (extensible)", "sox",
       "sox -n -r 8000 -b 16 -c 4 %OUT% synth 0.2 sine 300", "-e signed -b 16", "c.au"},
      {"sox 8-bit stereo", "sox", "sox -n -r 11025 -b 8 -c 2 %OUT% synth 0.2 sine 300",
       "-e unsigned -b 8", "d.aiff"},
      {"ffmpeg 16-bit stereo with LIST", "ffmpeg",
       "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.2 -ac 2 -c:a pcm_s16le "
       "%OUT%",
       "-e signed -b 16", "e.snd"},
      {"ffmpeg 8-bit with LIST", "ffmpeg",
       "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.2 -c:a pcm_u8 %OUT%",
       "-e unsigned -b 8", "f.aif"},
  };
  TempDir dir;
  for (const PeerWav& c : cases) {
    SCOPED_TRACE(c.name);
    // sox is needed for the ffmpeg cases too, as it makes the expected samples. A missing program
    // passes over its own case only; GTEST_SKIP would end the whole test.
    std::string missing = firstMissingTool({"sox", c.tool});
    if (!missing.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << missing << " is not installed\n";
      continue;
    }
    const fs::path wav = dir / (c.out + ".wav");
    ASSERT_TRUE(runQuiet(replaceOut(c.command, wav.string())));
    peers::Bytes expected;
    ASSERT_TRUE(
        runCapture("sox " + shellQuoted(wav.string()) + " -t raw " + c.rawArgs + " -", expected));

    std::vector<std::string> args{"encode", "-o", (dir / c.out).string(), wav.string()};
    // The encoder writes through the module, which refuses to write until its switches are set.
    // The decode below needs none.
    ToolRun enc = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()));
    ASSERT_EQ(enc.status, 0) << enc.err;
    ToolRun dec = runTool(dir, {"decode", "--raw", "-o", "-", (dir / c.out).string()});
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.outBytes, expected);
  }
}

// Both sides come from the tool's decoding, so this checks the WAV wrapping (header, length,
// padding) and not the sample values, which the decode tests compare with known bytes.
TEST(ToolInterop, DecodedWavFilesReadTheSameInSox) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  struct Case {
    std::string name;
    Bytes file;
    std::string rawArgs;
  };
  // 1001 and 777 bytes are odd lengths, so those WAV data chunks end in a pad byte that sox must
  // not take for a sample.
  const Case cases[] = {
      {"a.au", makeAu(3, 22050, 2, testBytes(4000)), "-e signed -b 16"},
      {"b.aiff", makeAiff(1, 8000, testBytes(1001)), "-e unsigned -b 8"},
      {"c.8svx", make8svx(11025, testBytes(777)), "-e unsigned -b 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.file);
    const fs::path wav = dir / (c.name + ".wav");
    ToolRun dec = runTool(dir, {"decode", "-o", wav.string(), (dir / c.name).string()});
    ASSERT_EQ(dec.status, 0) << dec.err;
    ToolRun raw = runTool(dir, {"decode", "--raw", "-o", "-", (dir / c.name).string()});
    ASSERT_EQ(raw.status, 0) << raw.err;
    peers::Bytes bySox;
    ASSERT_TRUE(
        runCapture("sox " + shellQuoted(wav.string()) + " -t raw " + c.rawArgs + " -", bySox));
    EXPECT_EQ(bySox, raw.outBytes);
  }
}

}  // namespace
}  // namespace audioprocs::tooltest

// convert as a user runs it: every readable format into every writable one, checked by sox reading
// both files; standard input and output as pipes, a FIFO by name, and the refusals that say which
// option helps.
#include <gtest/gtest.h>
#include <poll.h>

#include <cmath>

#include <iostream>
#include <thread>

#include "common/PeerTools.h"
#include "core/G711Reference.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

using peers::runCapture;
using peers::runQuiet;
using peers::shellQuoted;

constexpr unsigned Rate = 22050;
constexpr unsigned Timeout = 60;

bool soxMissing() {
  if (peers::toolPresent("sox")) return false;
  std::cout << "[  SKIPPED ] sox is not installed\n";
  return true;
}

// The samples of a file as sox reads them, as signed 16-bit values; soxType: sox's options that
// describe a headerless file, empty for one with a header.
std::vector<int> peerSamples(const fs::path& file, const std::string& soxType) {
  peers::Bytes bytes;
  EXPECT_TRUE(runCapture(
      "sox -D " + soxType + " " + shellQuoted(file.string()) + " -t raw -e signed -b 16 -L -",
      bytes))
      << file;
  std::vector<int> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

std::string peerField(const fs::path& file, const std::string& option) {
  peers::Bytes bytes;
  EXPECT_TRUE(runCapture("sox --i " + option + " " + shellQuoted(file.string()), bytes));
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The standard mu-law code of a 16-bit sample (bias 0x84, clipped at 32635), and the 16-bit value
// a reader expands it to: the middle of the code's step.
int muLawRoundTrip(int sample) {
  const bool negative = sample < 0;
  const int magnitude = std::min(negative ? -sample : sample, 32635) + 0x84;
  int segment = 0;
  while (segment < 7 && magnitude >= (0x100 << segment)) ++segment;
  const int step = (magnitude >> (segment + 3)) & 0x0F;
  const int expanded = ((step << 3) + 0x84) << segment;
  return negative ? -(expanded - 0x84) : expanded - 0x84;
}

// An input file made by sox from one common sine, and how the tool and sox are told its layout.
struct Input {
  std::string name;     // the file, with its extension
  std::string soxMake;  // sox's output options that make it from the common source
  std::string rawIn;    // the tool's --raw-in, for headerless files
  std::string soxType;  // sox's options to read it back
  unsigned channels;
  bool eightBit;  // 8-bit samples (mu-law is read at 16 bits, as G.711 expands it)
};

const Input Inputs[] = {
    {"wav16.wav", "-b 16 -c 2", "", "", 2, false},
    {"raw16.raw", "-t raw -e signed -b 16 -L -c 2", "22050,2,pcm16",
     "-t raw -r 22050 -c 2 -e signed -b 16 -L", 2, false},
    {"raw8.raw", "-t raw -e unsigned -b 8 -c 1", "22050,1,pcm8",
     "-t raw -r 22050 -c 1 -e unsigned -b 8", 1, true},
    {"rawmulaw.raw", "-t raw -e mu-law -b 8 -c 1", "22050,1,mulaw",
     "-t raw -r 22050 -c 1 -e mu-law -b 8", 1, false},
    {"au16.au", "-b 16 -c 2", "", "", 2, false},
    {"aumulaw.au", "-e mu-law -b 8 -c 2", "", "", 2, false},
    {"aiff8.aiff", "-b 8 -c 2", "", "", 2, true},
    {"svx8.8svx", "-b 8 -c 1", "", "", 1, true},
};

// The 16-bit values sox reads from OUT, given those it reads from IN: mixed down to the mean,
// reduced to 8 bits, both rounded to nearest with ties to even; or compressed to mu-law.
std::vector<int> expectedSamples(const std::vector<int>& in, unsigned channels, bool mono,
                                 const std::string& encoding) {
  auto toEightBits = [](double v) { return std::min(127.0, std::nearbyint(v / 256)) * 256; };
  std::vector<int> out;
  for (std::size_t frame = 0; frame + channels <= in.size(); frame += channels) {
    std::vector<double> values(in.begin() + static_cast<std::ptrdiff_t>(frame),
                               in.begin() + static_cast<std::ptrdiff_t>(frame + channels));
    if (mono) {
      double sum = 0;
      for (double v : values) sum += v;
      values = {sum / channels};
    }
    for (double v : values) {
      if (encoding == "pcm8")
        out.push_back(static_cast<int>(toEightBits(v)));
      else if (encoding == "mulaw")
        out.push_back(muLawRoundTrip(static_cast<int>(std::nearbyint(v))));
      else
        out.push_back(static_cast<int>(std::nearbyint(v)));
    }
  }
  return out;
}

struct Target {
  const char* format;
  const char* extension;
  bool eightBitOnly;
  bool monoOnly;
};
const Target Targets[] = {
    {"wav", ".wav", false, false},   {"raw", ".raw", false, false},  {"au", ".au", false, false},
    {"aiff", ".aiff", false, false}, {"8svx", ".8svx", true, false},  {"rf64", ".rf64", false, false},
};

struct Extra {
  std::string input;
  std::string target;
  std::vector<std::string> options;
};
// Beyond the reductions a target needs: encodings asked for, and reductions nobody needed.
const Extra Extras[] = {
    {"wav16.wav", "au", {"--encoding", "mulaw"}},     {"raw16.raw", "raw", {"--encoding", "mulaw"}},
    {"aiff8.aiff", "wav", {"--encoding", "pcm16"}},   {"au16.au", "wav", {"--bits", "8", "--mono"}},
    {"wav16.wav", "aiff", {"--bits", "8", "--mono"}},
};

TEST(ToolConvert, EveryPairOfFormatsCarriesTheSamplesSoxReads) {
  if (soxMissing()) return;
  TempDir dir;
  const fs::path source = dir / "source.wav";
  ASSERT_TRUE(runQuiet("sox -n -r 22050 -b 16 -c 2 " + shellQuoted(source.string()) +
                       " synth 0.3 sine 440 sine 1234 gain -1"));
  for (const Input& input : Inputs)
    ASSERT_TRUE(runQuiet("sox -D " + shellQuoted(source.string()) + " " + input.soxMake + " " +
                         shellQuoted((dir / input.name).string())))
        << input.name;

  struct Case {
    const Input* input;
    const Target* target;
    std::vector<std::string> options;
  };
  std::vector<Case> cases;
  for (const Input& input : Inputs)
    for (const Target& target : Targets) {
      Case c{&input, &target, {}};
      if (target.eightBitOnly && !input.eightBit)
        c.options.insert(c.options.end(), {"--bits", "8"});
      if (target.monoOnly && input.channels > 1) c.options.push_back("--mono");
      cases.push_back(c);
    }
  for (const Extra& extra : Extras) {
    Case c{nullptr, nullptr, extra.options};
    for (const Input& input : Inputs)
      if (input.name == extra.input) c.input = &input;
    for (const Target& target : Targets)
      if (target.format == extra.target) c.target = &target;
    cases.push_back(c);
  }

  int serial = 0;
  for (const Case& c : cases) {
    const Input& input = *c.input;
    const Target& target = *c.target;
    std::string label = input.name + " -> " + target.format;
    for (const std::string& option : c.options) label += " " + option;
    SCOPED_TRACE(label);
    const fs::path out = dir / ("out" + std::to_string(++serial) + target.extension);
    std::vector<std::string> args{"convert"};
    if (!input.rawIn.empty()) args.insert(args.end(), {"--raw-in", input.rawIn});
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {(dir / input.name).string(), out.string()});
    ToolRun run = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    auto has = [&](const char* option) {
      return std::find(c.options.begin(), c.options.end(), option) != c.options.end();
    };
    const bool mono = has("--mono");
    std::string encoding = input.eightBit || has("--bits") ? "pcm8" : "pcm16";
    for (std::size_t i = 0; i + 1 < c.options.size(); ++i)
      if (c.options[i] == "--encoding") encoding = c.options[i + 1];
    const unsigned channels = mono ? 1 : input.channels;
    std::string outType;
    if (std::string(target.format) == "raw")
      outType = "-t raw -r 22050 -c " + std::to_string(channels) +
                (encoding == "pcm16"   ? " -e signed -b 16 -L"
                 : encoding == "mulaw" ? " -e mu-law -b 8"
                                       : " -e unsigned -b 8");
    else {
      EXPECT_EQ(peerField(out, "-r"), std::to_string(Rate));
      EXPECT_EQ(peerField(out, "-c"), std::to_string(channels));
    }
    const std::vector<int> expected = expectedSamples(peerSamples(dir / input.name, input.soxType),
                                                      input.channels, mono, encoding);
    const std::vector<int> got = peerSamples(out, outType);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t firstDifference = 0;
    while (firstDifference < got.size() && got[firstDifference] == expected[firstDifference])
      ++firstDifference;
    EXPECT_EQ(firstDifference, got.size())
        << "sample " << firstDifference << ": " << got[firstDifference] << " instead of "
        << expected[firstDifference];
  }
}

// Standard input and output as pipes and as files, the same bytes either way; an input past the
// size held in memory is spooled to a temporary file that is gone afterwards.
TEST(ToolConvert, StandardInputAndOutputArePipesOrFiles) {
  TempDir dir;
  const fs::path spool = dir / "spool";
  fs::create_directory(spool);
  const Bytes small = makeAiff(2, 11025, testBytes(5000));
  const Bytes large = makeAu(3, 44100, 2, testBytes(6 << 20));  // beyond what is held in memory
  struct Case {
    const char* name;
    const Bytes* input;
    bool pipe;
    std::vector<std::string> args;
    Bytes expected;
  };
  const Case cases[] = {
      {"an AIFF file as standard input, AU to standard output",
       &small,
       false,
       {"convert", "--to", "au", "-", "-"},
       makeAu(2, 11025, 2, testBytes(5000))},
      {"an AIFF pipe, AU to standard output",
       &small,
       true,
       {"convert", "--to", "au", "-", "-"},
       makeAu(2, 11025, 2, testBytes(5000))},
      {"a long AU pipe, raw to standard output",
       &large,
       true,
       {"convert", "--to", "raw", "-", "-"},
       swapPairs(testBytes(6 << 20))},
      {"an AIFF pipe, decoded as raw",
       &small,
       true,
       {"decode", "--raw", "-o", "-", "-"},
       flipSign(testBytes(5000))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "in.bin";
    RunOptions options = RunOptions().withEnv(allWritesEnabled()).withTimeout(Timeout);
    options.env["TMPDIR"] = spool.string();
    std::thread writer;
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      writer = std::thread([&] { writeFile(file, *c.input); });
    } else {
      writeFile(file, *c.input);
    }
    ToolRun run = runTool(dir, c.args, options.readFrom(file));
    if (writer.joinable()) writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.outBytes == c.expected) << run.outBytes.size() << " bytes";
    EXPECT_TRUE(fs::is_empty(spool));
    fs::remove(file);
  }
  // info names what came on standard input.
  writeFile(dir / "in.au", makeAu(3, 8000, 1, testBytes(200)));
  ToolRun info = runTool(dir, {"info", "--json", "-"}, RunOptions().readFrom(dir / "in.au"));
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"format\": \"au\""), std::string::npos) << info.out;
}

// Into a pipe, every format the library writes comes out byte for byte as into a file: the header
// written before the first sample promises what the file ends up holding (whole IMA ADPCM
// packets, G.72x codes, a resampled length, 8SVX's channels one after the other).
TEST(ToolConvert, IntoAPipeEachFormatIsTheFileItWritesToAFile) {
  TempDir dir;
  const fs::path in = dir / "in.wav";
  writeFile(in, makeWav(WavLayout{}.withChannels(2).withBits(16), testBytes(12002)));
  const std::vector<std::vector<std::string>> targets = {
      {"--to", "aiff"},
      {"--to", "aifc", "--encoding", "ima4"},
      {"--to", "aifc", "--encoding", "float32", "--rate", "11025"},
      {"--to", "au", "--encoding", "g721", "--mono"},
      {"--to", "au", "--encoding", "g723_40", "--mono"},
      {"--to", "au", "--encoding", "mulaw", "--rate", "48000"},
      {"--to", "8svx", "--bits", "8"},
      {"--to", "16sv"},
  };
  for (const std::vector<std::string>& target : targets) {
    SCOPED_TRACE(target[1] + (target.size() > 2 ? " " + target[2] + " " + target[3] : ""));
    const fs::path file = dir / "out.file";
    std::vector<std::string> args{"convert", "-f"};
    args.insert(args.end(), target.begin(), target.end());
    args.push_back(in.string());
    std::vector<std::string> toFile = args;
    toFile.push_back(file.string());
    const ToolRun written = runTool(dir, toFile, RunOptions().withTimeout(Timeout));
    ASSERT_EQ(written.status, 0) << written.err;
    std::string command =
        "timeout 60 env -u AUDIOPROCS_MODULE " + shellQuoted(AUDIOPROCS_TOOL_FILE);
    for (const std::string& word : args) {
      command += ' ';
      command += shellQuoted(word);
    }
    command += " - | cat";
    command.replace(command.find(" '-f'"), 5, "");  // nothing to replace in a pipe
    Bytes piped;
    ASSERT_TRUE(runCapture(command, piped));
    EXPECT_EQ(piped, readFile(file));
  }
}

// A FIFO named on the command line is opened without waiting for a writer in open(): the writer
// below can only open its end once the tool has opened the other. The harness's alarm ends a tool
// that hangs instead.
TEST(ToolConvert, AFifoByNameIsReadLikeAPipe) {
  TempDir dir;
  const fs::path fifo = dir / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bytes written;
    int status;
    std::string expected;  // in the output file, or in the message
  };
  const Case cases[] = {
      {"8SVX into WAV",
       {"convert", fifo.string(), (dir / "out.wav").string()},
       make8svx(8000, testBytes(3000)),
       0,
       ""},
      {"raw mu-law into AU",
       {"convert", "--raw-in", "8000,1,mulaw", fifo.string(), (dir / "out.au").string()},
       testBytes(300),
       0,
       ""},
      {"info", {"info", fifo.string()}, makeAiff(1, 8000, testBytes(100)), 0, "aiff"},
      {"decode",
       {"decode", "-o", (dir / "out.raw").string(), "--raw", fifo.string()},
       makeAu(2, 8000, 1, testBytes(100)),
       0,
       ""},
      {"a writer that sends nothing", {"info", fifo.string()}, {}, 1, "in.fifo: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread writer([&] { writeFile(fifo, c.written); });
    ToolRun run =
        runTool(dir, c.args, RunOptions().withEnv(allWritesEnabled()).withTimeout(Timeout));
    if (run.status != 0 && run.status != 1) {
      // The tool ended without opening the FIFO: let the writer go.
      int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (release >= 0) ::close(release);
    }
    writer.join();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((run.out + run.err).find(c.expected), std::string::npos) << run.out << run.err;
  }
  EXPECT_EQ(parseCanonicalWav(readFile(dir / "out.wav")).data, flipSign(testBytes(3000)));
  // The codes expanded to 16 bits as G.711 defines them, stored as big-endian 16-bit samples.
  Bytes expanded;
  for (std::uint8_t code : testBytes(300)) {
    const auto linear = static_cast<std::uint16_t>(g711ref::muLaw14(code) * 4);
    expanded.push_back(static_cast<std::uint8_t>(linear >> 8));
    expanded.push_back(static_cast<std::uint8_t>(linear));
  }
  EXPECT_EQ(readFile(dir / "out.au"), makeAu(3, 8000, 1, expanded));
  EXPECT_EQ(readFile(dir / "out.raw"), flipSign(testBytes(100)));
}

// What the command line or the file decides against: the option or variable that helps.
TEST(ToolConvert, RefusalsNameWhatHelps) {
  TempDir dir;
  writeFile(dir / "stereo16.wav",
            makeWav(WavLayout{}.withChannels(2).withBits(16), testBytes(400)));
  writeFile(dir / "in.au", makeAu(3, 8000, 1, testBytes(400)));
  const std::string stereo = (dir / "stereo16.wav").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"16-bit into 8SVX",
       {"convert", stereo, (dir / "o.8svx").string()},
       {},
       1,
       {"o.8svx", "16-bit", "--bits 8"}},
      {"AU writing off through the module",
       {"convert", "--via", "module", (dir / "in.au").string(), (dir / "o.au").string()},
       {},
       1,
       {"o.au", "ENABLEAUWRITE"}},
      {"a reduction to no size",
       {"convert", "--bits", "12", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--bits", "8, 16 or 24"}},
      {"standard output without --to", {"convert", stereo, "-"}, {}, 2, {"--to"}},
      {"an extension of no format",
       {"convert", stereo, (dir / "o.xyz").string()},
       {},
       2,
       {"o.xyz", "--to", ".aiff"}},
      {"a name that says another format than --to",
       {"convert", "--to", "au", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"o.wav", "WAV", "AU"}},
      {"mu-law into AIFF",
       {"convert", "--encoding", "mulaw", stereo, (dir / "o.aiff").string()},
       {},
       2,
       {"AIFF", "mulaw", "au"}},
      {"G.721 of two channels, which AU holds in one only: the refusal names --mono",
       {"convert", "--encoding", "g721", stereo, (dir / "o.au").string()},
       {},
       1,
       {"AU holds g721 samples in one channel only, not 2 (add --mono to mix them down)"}},
      {"little-endian samples into AIFF, which its AIFF-C variant holds: the refusal names it",
       {"convert", "--endian", "little", stereo, (dir / "o.aiff").string()},
       {},
       1,
       {"o.aiff: cannot write AIFF", "little-endian ones go in AIFF-C",
        "(name the output .aifc, or use --to aifc)"}},
      {"a raw layout without an encoding",
       {"convert", "--raw-in", "8000,1", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--raw-in", "RATE,CHANNELS,ENCODING"}},
      {"headerless ADPCM, which has nothing to start its predictor from: a value of --raw-in "
       "that names no layout raw samples have, a usage error",
       {"convert", "--raw-in", "8000,1,g721", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--raw-in: raw samples are not read as g721", "mulaw, alaw"}},
      {"an encoding of no name",
       {"convert", "--raw-in", "8000,1,pcm12", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--raw-in", "pcm24, pcm32, float32, float64, mulaw or alaw"}},
      {"a byte order into WAV, which holds one",
       {"convert", "--raw-in", "8000,2,pcm16", "--endian", "big", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--endian big", "AIFF, raw and AIFF-C", "WAV"}},
      {"a reduction of bits into floats",
       {"convert", "--encoding", "float32", "--bits", "16", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--bits 16", "float32"}},
      {"a quality without a change of rate",
       {"convert", "--quality", "quick", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--quality quick", "--rate"}},
      {"a byte order of one-byte samples",
       {"convert", "--raw-in", "8000,1,mulaw,big", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--raw-in", "big", "mulaw"}},
      {"a signedness of 16-bit samples",
       {"convert", "--raw-in", "8000,1,pcm16,signed", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--raw-in", "signed", "pcm8", "pcm16"}},
      {"a byte order given twice",
       {"convert", "--raw-in", "8000,1,pcm16,big,little", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"--raw-in", "twice"}},
      {"an existing OUT", {"convert", (dir / "in.au").string(), stereo}, {}, 1, {"stereo16.wav"}},
      {"a batch without --to", {"convert", "-d", (dir / "d").string(), stereo}, {}, 2, {"--to"}},
      {"-j without a batch",
       {"convert", "-j", "2", stereo, (dir / "o.wav").string()},
       {},
       2,
       {"-d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = runTool(dir, c.args, RunOptions().withEnv(c.env));
    EXPECT_EQ(run.status, c.status) << run.err;
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    for (const std::string& word : c.words)
      EXPECT_NE(run.err.find(word), std::string::npos) << word << " in: " << run.err;
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.au", "stereo16.wav"}));
}

// Headerless samples of any layout: big- or little-endian samples wider than a byte, 8-bit ones
// signed or not, read as sox reads the same bytes.
TEST(ToolConvert, RawInputOfEveryLayoutReadsAsSoxReadsIt) {
  if (!peers::firstMissingTool({"sox"}).empty()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  struct Case {
    const char* layout;  // --raw-in's
    const char* sox;     // sox's description of the same bytes
  };
  const Case cases[] = {
      {"8000,2,pcm16,big", "-e signed -b 16 -B"},   {"8000,2,pcm16,little", "-e signed -b 16 -L"},
      {"8000,1,pcm24,big", "-e signed -b 24 -B"},   {"8000,2,pcm32,big", "-e signed -b 32 -B"},
      {"8000,1,float32,big", "-e floating-point -b 32 -B"},
      {"8000,2,float64,BIG", "-e floating-point -b 64 -B"},
      {"8000,1,pcm8,signed", "-e signed -b 8"},     {"8000,2,pcm8,unsigned", "-e unsigned -b 8"},
      {"8000,1,pcm16,big,", nullptr},               {"8000,1,pcm8,signed,big", nullptr},
  };
  const std::string raw = (dir / "in.raw").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ToolRun run = runTool(dir, {"convert", "-f", "--raw-in", c.layout, raw, (dir / "o.wav").string()});
    if (!c.sox) {
      EXPECT_EQ(run.status, 2) << run.err;
      continue;
    }
    // The bytes written by sox in that layout, then decoded by sox from them and from ours.
    const std::string channels = std::string(c.layout).find(",2,") != std::string::npos ? "2" : "1";
    const std::string soxRaw = "-t raw -r 8000 -c " + channels + " " + c.sox + " ";
    ASSERT_TRUE(peers::runQuiet("sox -R -n " + soxRaw + peers::shellQuoted(raw) +
                                " synth 0.05 sine 440 sine 1000 vol 0.8"));
    run = runTool(dir, {"convert", "-f", "--raw-in", c.layout, "--encoding", "float64", raw,
                        (dir / "o.wav").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    peers::Bytes theirs, ours;
    ASSERT_TRUE(peers::runCapture("sox " + soxRaw + peers::shellQuoted(raw) + " -t s32 -", theirs));
    ASSERT_TRUE(
        peers::runCapture("sox " + peers::shellQuoted((dir / "o.wav").string()) + " -t s32 -", ours));
    EXPECT_GT(theirs.size(), 1000u);
    EXPECT_TRUE(ours == theirs);
  }
}

// RF64 asked for: an RF64 header and ds64 chunk with the sizes (the 32-bit ones unknown), read whole
// by python-soundfile and ffprobe, into a file and into a pipe.
TEST(ToolConvert, Rf64AskedForIsReadByPeers) {
  if (const std::string missing = peers::firstMissingTool({"sox", "ffprobe", "/usr/bin/python3"});
      !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const fs::path source = dir / "in.wav";
  ASSERT_TRUE(runQuiet("sox -n -r 8000 -b 16 -c 2 " + shellQuoted(source.string()) +
                       " synth 0.5 sine 440 sine 1000"));
  constexpr std::uint64_t Frames = 4000;
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "into a pipe" : "into a file");
    const fs::path out = dir / (pipe ? "piped.rf64" : "out.rf64");
    ToolRun run = pipe ? runTool(dir, {"convert", "--to", "rf64", source.string(), "-"})
                       : runTool(dir, {"convert", source.string(), out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    if (pipe) {
      ASSERT_TRUE(testfiles::writeWholeFile(out.string(), run.outBytes));
    }
    const peers::Bytes file = testfiles::readWholeFile(out);
    ASSERT_GT(file.size(), 80u);
    auto le = [&](std::size_t at, int bytes) {
      std::uint64_t v = 0;
      for (int i = bytes - 1; i >= 0; --i) v = v << 8 | file[at + static_cast<std::size_t>(i)];
      return v;
    };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RF64");
    EXPECT_EQ(le(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "ds64");
    EXPECT_EQ(le(20, 8), file.size() - 8);
    EXPECT_EQ(le(28, 8), Frames * 4);
    EXPECT_EQ(le(36, 8), Frames);
    EXPECT_EQ(le(file.size() - Frames * 4 - 4, 4), 0xFFFFFFFFu);  // data's own size
    peers::Bytes said;
    ASSERT_TRUE(runCapture("/usr/bin/python3 -c \"import soundfile,sys; f=soundfile.SoundFile(sys.argv[1]); "
                           "print(f.format, f.frames, len(f.read()))\" " +
                               shellQuoted(out.string()),
                           said));
    EXPECT_EQ(std::string(said.begin(), said.end()), "RF64 4000 4000\n");
    ASSERT_TRUE(runCapture("ffprobe -v error -count_packets -show_entries stream=duration_ts -of csv=p=0 " +
                               shellQuoted(out.string()) + " 2>&1",
                           said));
    EXPECT_EQ(std::string(said.begin(), said.end()), "4000\n");
    EXPECT_EQ(peerSamples(out, ""), peerSamples(source, ""));
  }
}

// A WAV past 4 GiB becomes RF64 by itself: 4.5 GiB of 16-bit stereo from a sparse AU of unknown
// size reads back whole in python-soundfile and ffprobe; a small WAV keeps its RIFF bytes.
TEST(ToolConvert, AWavPastFourGiBBecomesRf64) {
  if (const std::string missing = peers::firstMissingTool({"ffprobe", "/usr/bin/python3"});
      !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const fs::path in = dir / "big.au";
  const fs::path out = dir / "big.wav";
  constexpr std::uint64_t Frames = std::uint64_t{1207959552};  // 4.5 GiB of 16-bit stereo
  if (fs::space(dir.path()).available < Frames * 4 + (std::uint64_t{1} << 29))
    GTEST_SKIP() << "the temporary file system has too little room for a " << Frames * 4
                 << "-byte file";
  {
    // .snd, data offset 24, size unknown, 16-bit linear, 44100 Hz, two channels
    const peers::Bytes header = {'.', 's', 'n', 'd', 0, 0, 0, 24, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0,   0,   0,   3,   0, 0, 0xAC, 0x44, 0, 0, 0, 2};
    ASSERT_TRUE(testfiles::writeWholeFile(in.string(), header));
    fs::resize_file(in, header.size() + Frames * 4);  // sparse: no disk time
  }
  ToolRun run = runTool(dir, {"convert", in.string(), out.string()}, RunOptions().withTimeout(120));
  fs::remove(in);
  ASSERT_EQ(run.status, 0) << run.err;
  peers::Bytes said;
  ASSERT_TRUE(runCapture("head -c 4 " + shellQuoted(out.string()), said));
  EXPECT_EQ(std::string(said.begin(), said.end()), "RF64");
  ASSERT_TRUE(runCapture("/usr/bin/python3 -c \"import soundfile,sys; f=soundfile.SoundFile(sys.argv[1]); "
                         "print(f.format, f.frames, sum(len(b) for b in f.blocks(1 << 22, dtype='int16')))\" " +
                             shellQuoted(out.string()),
                         said));
  EXPECT_EQ(std::string(said.begin(), said.end()),
            "RF64 " + std::to_string(Frames) + " " + std::to_string(Frames) + "\n");
  ASSERT_TRUE(runCapture("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                             shellQuoted(out.string()) + " 2>&1",
                         said));
  EXPECT_EQ(std::string(said.begin(), said.end()), std::to_string(Frames) + "\n");
  fs::remove(out);
}

// Past 4 GiB of samples the formats of 32-bit sizes refuse at once, before anything is written,
// with the size and the formats that hold it (a WAV into a pipe too: into a file it becomes
// RF64); raw samples have no size to say and are written whole.
TEST(ToolConvert, PastFourGiBTheHeadersRefuseAtOnceAndRawIsWrittenWhole) {
  TempDir dir;
  const fs::path in = dir / "big.au";
  constexpr std::uint64_t Bytes = std::uint64_t{4831838208};  // 4.5 GiB of 16-bit stereo
  {
    const peers::Bytes header = {'.', 's', 'n', 'd', 0, 0, 0, 24, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0,   0,   0,   3,   0, 0, 0xAC, 0x44, 0, 0, 0, 2};
    ASSERT_TRUE(testfiles::writeWholeFile(in.string(), header));
    fs::resize_file(in, header.size() + Bytes);  // sparse: no disk time
  }
  const std::vector<std::vector<std::string>> refused = {
      {"out.au"}, {"out.aiff"}, {"out.aifc"}, {"out.16sv"}, {"--to", "wav", "-"}, {"--to", "au", "-"},
  };
  const std::vector<std::string> countedPipe = {"/bin/bash", "-c", "set -o pipefail; \"$@\" | wc -c",
                                                "bash"};
  for (const std::vector<std::string>& target : refused) {
    SCOPED_TRACE(target.back() == "-" ? target[1] + " into a pipe" : target[0]);
    std::vector<std::string> args = {"convert", "-q", in.string()};
    for (const std::string& word : target) args.push_back(target.size() == 1 ? (dir / word).string() : word);
    // A pipe's bytes are counted as they pass, not stored.
    ToolRun run = runTool(dir, args, RunOptions().withTimeout(30).runUnder(countedPipe));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    for (const std::string& word : {std::string("4831838208 bytes of samples"), std::string("32-bit sizes hold"),
                                    std::string("RF64 and raw hold them")})
      EXPECT_NE(run.err.find(word), std::string::npos) << word << " in: " << run.err;
    EXPECT_EQ(run.out, "0\n") << "bytes sent";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.au"}));
  }
  ToolRun raw = runTool(dir, {"convert", "-q", in.string(), "--to", "raw", "-"},
                        RunOptions().withTimeout(120).runUnder(countedPipe));
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.err, "");
  EXPECT_EQ(raw.out, std::to_string(Bytes) + "\n");
}

// A target that needs more than one reduction says so in one message, with every option that
// makes them, so that one more try is enough; one that needs one names only it.
TEST(ToolConvert, OneRefusalNamesEveryReductionTheTargetNeeds) {
  TempDir dir;
  writeFile(dir / "three16.wav", makeWav(WavLayout{}.withChannels(3).withBits(16), testBytes(600)));
  const std::string in = (dir / "three16.wav").string(), out = (dir / "o.8svx").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> words;  // in the one line, beside OUT and "cannot write 8SVX: "
  };
  const Case cases[] = {
      {"convert, both",
       {"convert", in, out},
       {"16-bit", "3 channels", "; add --bits 8 and --mono"}},
      {"encode, both",
       {"encode", "-o", out, in},
       {"16-bit", "3 channels", "; add --bits 8 and --mono"}},
      {"convert --bits 8, the channels",
       {"convert", "--bits", "8", in, out},
       {"3 channels", "; add --mono to mix them down)"}},
      {"convert --mono, the bits",
       {"convert", "--mono", in, out},
       {"16-bit", "; add --bits 8 to reduce them)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = runTool(dir, c.args, RunOptions().withEnv(allWritesEnabled()));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("audioprocs: " + out + ": cannot write 8SVX: ", 0), 0u) << run.err;
    for (const std::string& word : c.words)
      EXPECT_NE(run.err.find(word), std::string::npos) << word << " in: " << run.err;
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"three16.wav"}));
}

// --raw-in on a file with a header of its own reads it raw as asked, header and all, and warns
// that it looks like its format; headerless bytes, a pipe and -q get no warning.
TEST(ToolConvert, RawInOnAFileWithAHeaderWarns) {
  TempDir dir;
  writeFile(dir / "real.aiff", makeAiff(1, 8000, testBytes(300)));
  writeFile(dir / "real.au", makeAu(2, 8000, 1, testBytes(300)));
  writeFile(dir / "real.wav", makeWav({}, testBytes(300)));
  writeFile(dir / "samples.raw", Bytes(300, 0x7F));
  struct Case {
    std::string input;
    std::vector<std::string> extra;
    std::string warning;  // empty: none
  };
  const std::string tail = " (its header is read as samples too, as --raw-in asks)";
  const Case cases[] = {
      {"real.aiff", {}, "warning: the file looks like AIFF" + tail},
      {"real.au", {}, "warning: the file looks like AU" + tail},
      {"real.wav", {}, "warning: the file looks like WAV" + tail},
      {"samples.raw", {}, ""},
      {"real.aiff", {"-q"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.extra.empty() ? "" : " -q"));
    const fs::path in = dir / c.input;
    std::vector<std::string> args{"convert", "-f", "--raw-in", "8000,1,mulaw"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(in.string());
    args.push_back((dir / "out.raw").string());
    ToolRun run = runTool(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              c.warning.empty() ? "" : "audioprocs: " + in.string() + ": " + c.warning + "\n");
    // Every byte, the header's too, was read as a mu-law sample.
    EXPECT_EQ(readFile(dir / "out.raw").size(), fs::file_size(in) * 2);
  }
  // Standard input is not looked at twice (a pipe gives its bytes once): read raw, no warning.
  ToolRun piped =
      runTool(dir, {"convert", "-f", "--raw-in", "8000,1,mulaw", "-", (dir / "out.raw").string()},
              RunOptions().readFrom(dir / "real.aiff"));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
}

// -v says which handler read the file and what was made of it.
TEST(ToolConvert, VerboseSaysWhichHandlerReadTheFile) {
  TempDir dir;
  writeFile(dir / "in.au", makeAu(3, 8000, 2, testBytes(400)));
  ToolRun run = runTool(dir,
                        {"convert", "-v", "--bits", "8", "--mono", (dir / "in.au").string(),
                         (dir / "out.8svx").string()},
                        RunOptions().withEnv(allWritesEnabled()));
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.errLines().size(), 1u) << run.err;
  for (const char* word : {"SNDIOProc", "AU", "pcm16", "2 channels", "8SVX", "pcm8", "1 channel",
                           "100 frames", "8 bits", "mono"})
    EXPECT_NE(run.err.find(word), std::string::npos) << word << " in: " << run.err;
}

// A file cut short while it is converted: the tool writes into a FIFO that the test reads, so the
// tool waits on it with most of the file unread while the test truncates the file. The output
// stops, the message names the frames held and read, and the exit status is 1.
TEST(ToolConvert, AFileThatShrinksWhileItIsReadIsSaidAndFails) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const fs::path fifo = dir / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One the module reads, one a codec reads.
  for (const char* name : {"in.aiff", "in24.wav"}) {
    SCOPED_TRACE(name);
    const fs::path in = dir / name;
    const std::string bits = std::string(name) == "in.aiff" ? "16" : "24";
    ASSERT_TRUE(runQuiet("sox -n -r 44100 -c 2 -b " + bits + " " + shellQuoted(in.string()) +
                         " synth 60 sine 440"));
    const auto size = fs::file_size(in);
    ToolRun run;
    std::thread tool([&] {
      run = runTool(dir, {"convert", "--to", "raw", in.string(), fifo.string()},
                    RunOptions().withTimeout(Timeout));
    });
    // Opened without waiting: until the tool opens its end, a read sees the end of the file.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::uint64_t got = 0;
    bool truncated = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<char> block(1 << 16);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait{reader, POLLIN, 0};
      ::poll(&wait, 1, 100);
      const ssize_t n = ::read(reader, block.data(), block.size());
      if (n == 0 && got > 0) break;  // the tool has closed its end
      if (n > 0) got += static_cast<std::uint64_t>(n);
      if (!truncated && got >= block.size()) {
        fs::resize_file(in, size / 2);
        truncated = true;
      }
    }
    ::close(reader);
    tool.join();
    EXPECT_TRUE(truncated) << "the tool wrote nothing: " << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("frames it held when it was opened (it shrank while it was read); "
                           "the output stops there"),
              std::string::npos)
        << run.err;
    EXPECT_LT(got, size / 2) << "more came than the file held";
  }
}

// An endless stream that no format recognises is refused after its first bytes, not spooled
// to its end.
TEST(ToolConvert, AnEndlessStreamOfNoFormatIsRefusedAtOnce) {
  TempDir dir;
  const std::string err = (dir / "err.txt").string();
  const std::string command = "yes | timeout 20 env -u AUDIOPROCS_MODULE " +
                              std::string(AUDIOPROCS_TOOL_FILE) + " info - 2>" + shellQuoted(err);
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "124 is the timeout: the stream was read on";
  EXPECT_NE(readText(dir / "err.txt").find("no format recognises the stream's first bytes"),
            std::string::npos)
      << readText(dir / "err.txt");
}

// Frames of the most channels a header holds and no samples: the buffers are sized by a block of
// such frames, not by a count of frames times the channels (16384 frames of 65535 channels of
// 32-bit samples once took 4.2 GB, of doubles 8.4 GB, resampled 5.7 GB).
struct WideCase {
  const char* name;
  std::uint32_t encoding;  // AU's: 4 pcm24, 5 pcm32, 6 float, 7 double
  std::vector<std::string> options;
};

class ToolConvertWide : public ::testing::TestWithParam<WideCase> {};

TEST_P(ToolConvertWide, NoFramesOfManyChannelsTakeLittleMemory) {
  const WideCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "in.au", makeAu(c.encoding, 8000, 65535, {}));
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back((dir / "in.au").string());
  args.push_back((dir / "out.au").string());
  ToolRun run = runTool(dir, args, RunOptions{}.withTimeout(Timeout));
  EXPECT_EQ(run.status, 0) << run.err;
  // The tool and its libraries take some 10 MB; under the address sanitizer some more.
  EXPECT_LT(run.maxRssKb, 256 * 1024) << "peak resident memory, KiB";
  // A WAV of the frames is refused for its block align, at the samples' own size.
  const std::uint64_t bytes = c.encoding == 4 ? 3 : c.encoding == 7 ? 8 : 4;
  if (!c.options.empty()) return;
  run = runTool(dir, {"convert", (dir / "in.au").string(), (dir / "out.wav").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("65535 channels of " + std::to_string(8 * bytes) + "-bit samples is " +
                         std::to_string(65535 * bytes) + " bytes"),
            std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ToolConvertWide,
    ::testing::Values(WideCase{"Pcm24", 4, {}}, WideCase{"Pcm32", 5, {}}, WideCase{"Float", 6, {}},
                      WideCase{"Double", 7, {}}, WideCase{"Pcm32Resampled", 5, {"--rate", "16000"}},
                      WideCase{"DoubleResampled", 7, {"--rate", "16000"}},
                      WideCase{"Pcm32ToMono", 5, {"--mono"}},
                      WideCase{"Pcm32ToOneChannel", 5, {"--channels", "1"}},
                      WideCase{"DoubleToStereo", 7, {"--channels", "2"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace audioprocs::tooltest

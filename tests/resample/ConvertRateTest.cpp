// convert --rate, --channels, --mix and --input-rate as a user runs them: resampled files against
// sox's rate effect at the same quality, the channel rules sample by sample, a damaged rate field
// read at the rate it should have had, raw output that stores no rate, and the usage errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "common/PeerTools.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

using peers::runCapture;
using peers::runQuiet;
using peers::shellQuoted;

// Runs the tool on small files in a temporary directory and judges the exit status, the words on
// standard error and the files left behind. Resampled output is compared with what sox makes of
// the same input; mixed output is compared with a formula for each sample, and relabelled output
// with the samples that went in. Known inputs come from testFrames() through le16Samples(), and
// soxSamples() and soxField() read results back independently of the tool. Tests that need sox ask
// soxMissing() first and return when it is absent.
constexpr unsigned Timeout = 60;

// The message alone does not end the test: the caller has to return when this answers true.
bool soxMissing() {
  if (peers::toolPresent("sox")) return false;
  std::cout << "[  SKIPPED ] sox is not installed\n";
  return true;
}

// The samples of a file as sox reads them, as signed 16-bit values.
std::vector<int> soxSamples(const fs::path& file) {
  // The -D option turns dithering off, so reading adds no noise of its own. Files of 8 bits come
  // back widened to 16, with neighbouring levels 256 apart.
  peers::Bytes bytes;
  EXPECT_TRUE(runCapture("sox -D " + shellQuoted(file.string()) + " -t raw -e signed -b 16 -L -", bytes))
      << file;
  std::vector<int> samples(bytes.size() / 2);
  // The low byte comes first, and the cast to 16 bits restores the sign: the bytes FF FF make
  // 65535, which becomes -1.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

// Asks sox for one header field: -r is the rate, -s the number of frames and -c the number of
// channels. The trailing newline is cut off so that the text can be compared with
// std::to_string().
std::string soxField(const fs::path& file, const std::string& option) {
  peers::Bytes bytes;
  EXPECT_TRUE(runCapture("sox --i " + option + " " + shellQuoted(file.string()), bytes));
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

Bytes le16Samples(const std::vector<int>& samples) {
  Bytes data;
  // The two casts keep the bit pattern of a negative sample: -2 is written as 0xFFFE.
  for (int s : samples) le16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
  return data;
}

// ---- Against sox's rate effect ---------------------------------------------------------------

struct RateCase {
  const char* name;
  const char* make;     // sox's options that make IN from two tones and a little noise
  const char* in;       // IN's name
  const char* out;      // OUT's name
  unsigned rate;        // --rate
  const char* quality;  // --quality, and sox's rate option beside it
  const char* soxQuality;
  int tolerance;        // in steps of the output: sox's rate effect and libsoxr differ in their last bits
  // Passed as one argument, so an option with a value has to be joined by an equals sign, as in
  // --encoding=pcm16. Empty means that no argument is added.
  const char* options = "";  // more of ours
  const char* soxOut = "";   // sox's output options for the same encoding
  // The limits are multiples of this: 8-bit output has step 256, so a tolerance of 1 allows one
  // 8-bit level, not one 16-bit level.
  int step = 1;              // of the output's samples, in 16-bit steps
};

class ConvertRate : public ::testing::TestWithParam<RateCase> {};

// The same length, the new rate in the header, and every sample within a few steps of sox's.
TEST_P(ConvertRate, MatchesSoxRateEffect) {
  if (soxMissing()) return;
  const RateCase& c = GetParam();
  TempDir dir;
  const fs::path in = dir / c.in;
  // The tones are lowered by 8 dB to leave headroom, so that overshoot from the resampling filter
  // does not clip and blur the comparison.
  ASSERT_TRUE(runQuiet(std::string("sox -n ") + c.make + " " + shellQuoted(in.string()) +
                       " synth 1.5 sine 440 sine 1200 gain -8"));
  const fs::path ours = dir / c.out;
  // The prefix keeps both outputs apart in one directory, and the unchanged extension makes sox
  // write the same file format.
  const fs::path theirs = dir / (std::string("sox-") + c.out);
  std::vector<std::string> args = {"convert", "--rate", std::to_string(c.rate), "--quality", c.quality};
  if (*c.options) args.push_back(c.options);
  args.push_back(in.string());
  args.push_back(ours.string());
  ToolRun run = runTool(dir, args,
                        RunOptions{}.withEnv(allWritesEnabled()).withTimeout(Timeout));
  ASSERT_EQ(run.status, 0) << run.err;
  // Without -D sox could dither when it reduces the result to the output's bits, and that noise
  // would count as a difference between the resamplers.
  ASSERT_TRUE(runQuiet("sox -D " + shellQuoted(in.string()) + " " + c.soxOut + " " + shellQuoted(theirs.string()) +
                       " rate " + c.soxQuality + " " + std::to_string(c.rate)));
  EXPECT_EQ(soxField(ours, "-r"), std::to_string(c.rate));
  EXPECT_EQ(soxField(ours, "-s"), soxField(theirs, "-s")) << "frames";
  std::vector<int> a = soxSamples(ours);
  std::vector<int> b = soxSamples(theirs);
  // Fatal, because the loop indexes both lists by the length of the first.
  ASSERT_EQ(a.size(), b.size());
  int worst = 0;
  double square = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The largest difference catches a single bad sample, and the sum of squares catches an error
    // spread thinly over the whole file.
    worst = std::max(worst, std::abs(a[i] - b[i]));
    square += double(a[i] - b[i]) * (a[i] - b[i]);
  }
  EXPECT_LE(worst, c.tolerance * c.step);
  // The root mean square must stay below one step even where single samples may be further off:
  // very-high allows a peak of 4 but the same average. An output without samples fails here too,
  // since 0 / 0 gives NaN and no comparison with it holds.
  EXPECT_LT(std::sqrt(square / static_cast<double>(a.size())), c.step);
}

// Each quality name runs beside the sox option for the same recipe, and the high one also covers
// raising and lowering the rate, one to three channels, and 8-bit files. At 1.5 seconds, 44100 Hz
// gives 66150 frames, which become 72000 at 48000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Files, ConvertRate,
    ::testing::Values(
        RateCase{"CdToDatStereo", "-r 44100 -c 2 -b 16", "cd.wav", "dat.wav", 48000, "high", "-h", 2},
        RateCase{"CdToTelephoneStereo", "-r 44100 -c 2 -b 16", "cd.wav", "tel.wav", 8000, "high", "-h", 2},
        RateCase{"DatToCdThreeChannels", "-r 48000 -c 3 -b 16", "dat.wav", "cd.wav", 44100, "high", "-h", 2},
        RateCase{"AmigaToCdMono8Svx", "-r 8363 -c 1 -b 8", "amiga.8svx", "cd.wav", 44100, "high", "-h", 1,
                 "", "-b 8", 256},
        // The module expands mu-law to 8 bits, sox to 14: the two differ by the 8-bit step.
        RateCase{"TelephoneMuLawToAu16", "-r 8000 -c 1 -e mu-law", "tel.au", "cd.au", 22050, "high", "-h", 2,
                 "--encoding=pcm16", "-e signed -b 16", 256},
        RateCase{"AiffStereo8BitDown", "-r 22050 -c 2 -b 8", "in.aiff", "out.wav", 11025, "high", "-h", 1,
                 "", "-b 8", 256},
        RateCase{"QuickRecipe", "-r 44100 -c 2 -b 16", "cd.wav", "tel.wav", 8000, "quick", "-q", 2},
        RateCase{"LowRecipe", "-r 44100 -c 2 -b 16", "cd.wav", "tel.wav", 8000, "low", "-l", 2},
        RateCase{"MediumRecipe", "-r 44100 -c 2 -b 16", "cd.wav", "tel.wav", 8000, "medium", "-m", 3},
        RateCase{"VeryHighRecipe", "-r 44100 -c 2 -b 16", "cd.wav", "tel.wav", 8000, "very-high", "-v", 4}),
    [](const auto& row) { return std::string(row.param.name); });

// A batch resamples every file.
TEST(ConvertRateBatch, EveryFileAtTheNewRate) {
  if (soxMissing()) return;
  TempDir dir;
  // With -d the results go into a folder under the input's stem, so the three inputs need
  // different names.
  std::vector<std::string> args = {"convert", "--to", "wav", "--rate", "8000", "-d", (dir / "out").string()};
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    ASSERT_TRUE(runQuiet("sox -n -r 44100 -c 2 -b 16 " + shellQuoted((dir / name).string()) +
                         " synth 0.5 sine 440"));
    args.push_back((dir / name).string());
  }
  ToolRun run = runTool(dir, args, RunOptions{}.withTimeout(Timeout));
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* stem : {"a", "b", "c"}) {
    const fs::path out = dir / "out" / (std::string(stem) + ".wav");
    EXPECT_EQ(soxField(out, "-r"), "8000") << stem;
    // Half a second is 22050 frames at 44100 Hz and 4000 at 8000 Hz.
    EXPECT_EQ(soxField(out, "-s"), "4000") << stem;
  }
}

// ---- Channels ------------------------------------------------------------------------------------

struct MixCase {
  const char* name;
  unsigned inChannels;
  std::vector<std::string> options;
  unsigned outChannels;
  // Output sample c of a frame from the input's frame, in 16-bit steps before rounding.
  double (*expected)(const std::vector<int>& frame, unsigned c);
};

// Repeatable noise over the full 16-bit range, with the first frames overwritten by values that
// test rounding. The fixed seed gives the same samples on every run. The overwriting does not look
// at the frame count: two or more channels need at least 5 frames, and six or more need at least
// 8.
std::vector<int> testFrames(unsigned channels, std::size_t frames) {
  std::vector<int> samples(frames * channels);
  std::uint32_t state = 12345;
  for (int& s : samples) {
    // The state wraps modulo 2^32, which is defined for unsigned numbers. The upper 16 bits, less
    // 32768, give a value from -32768 to 32767.
    state = state * 1664525u + 1013904223u;
    s = static_cast<int>(state >> 16) - 32768;
  }
  // Every pair of neighbours that sums to an odd number: means that are ties, both ways.
  if (channels >= 2) {
    // Frames 0 to 4 have stereo means of 1.5, 2.5, -1.5, -0.5 and -32767.5, which must become 2,
    // 2, -2, 0 and -32768.
    samples[0] = 1, samples[1] = 2;
    samples[channels] = 2, samples[channels + 1] = 3;
    samples[2 * channels] = -1, samples[2 * channels + 1] = -2;
    samples[3 * channels] = 32767, samples[3 * channels + 1] = -32768;
    samples[4 * channels] = -32768, samples[4 * channels + 1] = -32767;
  }
  // Means of six channels that are ties: a mean by gains of 1/6 lands a hair off the half.
  if (channels >= 6)
    for (int f = 0; f < 3; ++f) {
      // Among the first six channels the odd ones are one higher, so the sum is 6 * low + 3 and
      // the mean is low + 0.5. Frames 5 to 7 thus give 32.5, 13275.5 and -4798.5, which round to
      // 32, 13276 and -4798. A seventh channel gets the low value and the mean is no longer a tie.
      const int low[] = {32, 13275, -4799};
      for (unsigned c = 0; c < channels; ++c)
        samples[(5 + f) * channels + c] = low[f] + (c % 2 == 0 || c >= 6 ? 0 : 1);
    }
  return samples;
}

// The expected value is a plain function pointer, so the lambdas in the table can capture nothing
// and work from the frame and the output channel alone.
class ConvertChannels : public ::testing::TestWithParam<MixCase> {};

// Every output sample is the documented mix of its frame, rounded to nearest with ties to even.
TEST_P(ConvertChannels, EachSampleIsTheDocumentedMixRoundedToNearest) {
  const MixCase& c = GetParam();
  TempDir dir;
  // Long enough to hold the special frames at the start and then thousands of ordinary ones.
  const std::size_t frames = 4096;
  const std::vector<int> input = testFrames(c.inChannels, frames);
  writeFile(dir / "in.wav", makeWav(WavLayout{}.withChannels(static_cast<std::uint16_t>(c.inChannels))
                                        .withRate(22050)
                                        .withBits(16),
                                    le16Samples(input)));
  // The row's options go before the two paths, and the output path stays last.
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back((dir / "in.wav").string());
  args.push_back((dir / "out.wav").string());
  ToolRun run = runTool(dir, args, RunOptions{}.withTimeout(Timeout));
  ASSERT_EQ(run.status, 0) << run.err;
  // More than two channels are written as WAVE_FORMAT_EXTENSIBLE: sox reads every form.
  if (soxMissing()) return;
  // From here on sox is needed. Without it only the exit status of the conversion has been
  // checked.
  ASSERT_EQ(soxField(dir / "out.wav", "-c"), std::to_string(c.outChannels));
  ASSERT_EQ(soxField(dir / "out.wav", "-r"), "22050");
  const std::vector<int> written = soxSamples(dir / "out.wav");
  // Fatal, so that the frame and channel indexing below stays within the samples.
  ASSERT_EQ(written.size(), frames * c.outChannels);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::vector<int> frame(input.begin() + static_cast<std::ptrdiff_t>(f * c.inChannels),
                                 input.begin() + static_cast<std::ptrdiff_t>((f + 1) * c.inChannels));
    for (unsigned ch = 0; ch < c.outChannels; ++ch) {
      const int got = written[f * c.outChannels + ch];
      // Rounding comes before clamping, and ties go to even in the default mode. Inverting -32768
      // gives 32768, which must be held at 32767, as must any doubled sample that passes the top.
      const double want = std::clamp(std::nearbyint(c.expected(frame, ch)), -32768.0, 32767.0);
      ASSERT_EQ(got, static_cast<int>(want)) << "frame " << f << " channel " << ch;
    }
  }
}

// The square root of one half, about -3 dB, as used by the six-to-two rule below.
constexpr double H = 0.7071067811865476;

INSTANTIATE_TEST_SUITE_P(
    Rules, ConvertChannels,
    ::testing::Values(
        MixCase{"StereoToMonoMean", 2, {"--channels", "1"}, 1,
                [](const std::vector<int>& f, unsigned) { return (f[0] + f[1]) / 2.0; }},
        MixCase{"ThreeToMonoMean", 3, {"--channels", "1"}, 1,
                [](const std::vector<int>& f, unsigned) { return (f[0] + f[1] + f[2]) / 3.0; }},
        MixCase{"SixToMonoMean", 6, {"--channels", "1"}, 1,
                [](const std::vector<int>& f, unsigned) {
                  // Adding integers and dividing once keeps ties exact: six channels that add up
                  // to 195 give exactly 32.5, where adding six products with a rounded 1/6 might
                  // not.
                  return (f[0] + f[1] + f[2] + f[3] + f[4] + f[5]) / 6.0;
                }},
        MixCase{"SevenToMonoMean", 7, {"--channels", "1"}, 1,
                [](const std::vector<int>& f, unsigned) {
                  // A whole number divided by 7 never ends in exactly one half, so this case
                  // checks nearest rounding without ties.
                  return (f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6]) / 7.0;
                }},
        MixCase{"MonoToStereoCopies", 1, {"--channels", "2"}, 2,
                [](const std::vector<int>& f, unsigned) { return double(f[0]); }},
        MixCase{"StereoToFourFrontPair", 2, {"--channels", "4"}, 4,
                [](const std::vector<int>& f, unsigned c) { return c < 2 ? double(f[c]) : 0.0; }},
        MixCase{"FiveOneToStereoItu", 6, {"--channels", "2"}, 2,
                [](const std::vector<int>& f, unsigned c) {
                  // Output 0 mixes inputs 0, 2 and 4, and output 1 mixes inputs 1, 2 and 5; input
                  // 3 is left out. Dividing by about 2.414 keeps full-scale inputs within range.
                  return (f[c] + H * f[2] + H * f[4 + c]) / (1 + 2 * H);
                }},
        MixCase{"QuadToStereoPairs", 4, {"--channels", "2"}, 2,
                [](const std::vector<int>& f, unsigned c) { return (f[c] + f[2 + c]) / 2.0; }},
        MixCase{"MixHalfHalf", 2, {"--mix", "0.5,0.5"}, 1,
                [](const std::vector<int>& f, unsigned) { return (f[0] + f[1]) / 2.0; }},
        MixCase{"MixSwapsStereo", 2, {"--mix", "0,1:1,0"}, 2,
                [](const std::vector<int>& f, unsigned c) { return double(f[1 - c]); }},
        MixCase{"MixInvertsAndClips", 2, {"--mix", "-1,0:2,0"}, 2,
                [](const std::vector<int>& f, unsigned c) { return c == 0 ? -double(f[0]) : 2.0 * f[0]; }},
        MixCase{"MixStereoToThree", 2, {"--mix", "1,0:0,1:0.5,0.5", "--channels", "3"}, 3,
                [](const std::vector<int>& f, unsigned c) {
                  // The matrix has three rows, so --channels 3 merely agrees with it; a different
                  // count is a usage error, as the usage cases show.
                  return c < 2 ? double(f[c]) : (f[0] + f[1]) / 2.0;
                }}),
    [](const auto& row) { return std::string(row.param.name); });

// A mix and a rate together: the channels change first, then the rate, and sox agrees.
TEST(ConvertChannelsAndRate, MonoAtTheNewRateAsSoxMakesIt) {
  if (soxMissing()) return;
  TempDir dir;
  const fs::path in = dir / "in.wav";
  ASSERT_TRUE(runQuiet("sox -n -r 44100 -c 2 -b 16 " + shellQuoted(in.string()) +
                       " synth 1 sine 1000 sine 440 gain -6"));
  ToolRun run = runTool(dir, {"convert", "--rate", "16000", "--channels", "1", in.string(),
                              (dir / "out.wav").string()},
                        RunOptions{}.withTimeout(Timeout));
  ASSERT_EQ(run.status, 0) << run.err;
  // The remix effect takes half of each channel, the same mean as --channels 1, and stands before
  // rate because effects run in the order given.
  ASSERT_TRUE(runQuiet("sox -D " + shellQuoted(in.string()) + " " + shellQuoted((dir / "sox.wav").string()) +
                       " remix 1v0.5,2v0.5 rate -h 16000"));
  std::vector<int> a = soxSamples(dir / "out.wav");
  std::vector<int> b = soxSamples(dir / "sox.wav");
  ASSERT_EQ(a.size(), b.size());
  // One second at 16000 Hz, checked as a number so that both tools being wrong alike would still
  // fail.
  ASSERT_EQ(a.size(), 16000u);
  // Rounding and the two resamplers' last bits may differ, so two steps are allowed.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(a[i] - b[i]), 2) << "sample " << i;
}

// ---- A damaged rate field ---------------------------------------------------------------------

struct DamagedCase {
  const char* name;
  const char* file;
  // Receives stereo 16-bit samples, low byte first, and builds the complete file around them.
  Bytes (*make)(const Bytes& samples16);
  const char* says;    // in the refusal
  // When the damaged value still shows the likely rate, the hint names it; otherwise it holds the
  // word RATE for the user to fill in.
  const char* remedy;  // the tool's
  std::uint32_t rate;  // the --input-rate that reads it
};

// AU stores samples high byte first, so each pair of bytes is swapped. The loop condition leaves
// an odd last byte alone and also copes with empty input.
Bytes bigEndian(const Bytes& le) {
  Bytes be = le;
  for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
  return be;
}

class DamagedRate : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedRate, RefusalNamesInputRateWhichReadsIt) {
  if (soxMissing()) return;
  const DamagedCase& c = GetParam();
  TempDir dir;
  // Two channels, to match the channel count that every row's make function writes into its
  // header.
  const std::vector<int> samples = testFrames(2, 2000);
  const Bytes data = le16Samples(samples);
  writeFile(dir / c.file, c.make(data));
  const std::string in = (dir / c.file).string();

  ToolRun refused = runTool(dir, {"convert", in, (dir / "out.wav").string()},
                            RunOptions{}.withTimeout(Timeout));
  // The output header has to state a rate, so without a usable one the conversion must fail and
  // leave no output file.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(c.remedy), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
  // Resampling needs the input's rate as much as a header does.
  ToolRun resampled = runTool(dir, {"convert", "--rate", "8000", "--to", "raw", in, (dir / "r.raw").string()},
                              RunOptions{}.withTimeout(Timeout));
  // The output is raw here too, and raw is accepted further down when no --rate is given. Asking
  // for 8000 Hz is what makes the input's rate necessary, as the ratio cannot be formed without
  // it.
  EXPECT_EQ(resampled.status, 1) << resampled.err;

  ToolRun read = runTool(dir, {"convert", "--input-rate", std::to_string(c.rate), in,
                               (dir / "out.wav").string()},
                         RunOptions{}.withTimeout(Timeout));
  ASSERT_EQ(read.status, 0) << read.err;
  // Once the user states the rate, the header's own value no longer matters, so nothing should be
  // said about damage.
  EXPECT_EQ(read.err.find("damaged"), std::string::npos) << read.err;
  EXPECT_EQ(soxField(dir / "out.wav", "-r"), std::to_string(c.rate));
  EXPECT_EQ(soxSamples(dir / "out.wav"), samples) << "the samples as they are, not resampled";

  // Raw output stores no rate: nothing stands in its way.
  ToolRun raw = runTool(dir, {"convert", "--endian", "little", in, (dir / "out.raw").string()},
                        RunOptions{}.withTimeout(Timeout));
  // Asking for little-endian output makes the bytes comparable with data, even where the input
  // file held them swapped.
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(readFile(dir / "out.raw"), data);
  // decode reads the module's formats only.
  if (fs::path(in).extension() == ".wav") return;
  ToolRun decoded = runTool(dir, {"decode", "--raw", "-o", (dir / "decoded.raw").string(), in},
                            RunOptions{}.withTimeout(Timeout));
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // Only the size is compared, since no byte order is asked for in this run.
  EXPECT_EQ(readFile(dir / "decoded.raw").size(), data.size());
}

// A rate of 44100 is 0xAC44, which read as a signed 16-bit number is -21436; widened to 32 bits
// that becomes 0xFFFFAC44, or 4294945860. The same happens to 48000, which is 0xBB80. All ones and
// zero point to no likely rate, so the rates given for those two rows are simply chosen, and the
// output must carry them.
INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedRate,
    ::testing::Values(
        DamagedCase{"AuSignExtended44100", "in.au",
                    [](const Bytes& d) { return makeAu(3, 0xFFFFAC44u, 2, bigEndian(d)); },
                    "holds 4294945860", "--input-rate 44100", 44100},
        DamagedCase{"AuSignExtended48000", "in.au",
                    [](const Bytes& d) { return makeAu(3, 0xFFFFBB80u, 2, bigEndian(d)); },
                    "are 48000 Hz sign-extended", "--input-rate 48000", 48000},
        DamagedCase{"AuAllOnes", "in.au", [](const Bytes& d) { return makeAu(3, 0xFFFFFFFFu, 2, bigEndian(d)); },
                    "holds 4294967295", "--input-rate RATE", 22050},
        DamagedCase{"AuZero", "in.au", [](const Bytes& d) { return makeAu(3, 0, 2, bigEndian(d)); }, "holds 0",
                    "--input-rate RATE", 8000},
        DamagedCase{"WavSignExtended44100", "in.wav",
                    [](const Bytes& d) {
                      // WAV keeps the low byte first, so the samples go in as they are, without
                      // the swap that AU needs.
                      return makeWav(WavLayout{}.withChannels(2).withRate(0xFFFFAC44u).withBits(16), d);
                    },
                    "4294945860", "--input-rate 44100", 44100}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DamagedRateInfo, SaysTheLikelyRate) {
  TempDir dir;
  writeFile(dir / "in.au", makeAu(3, 0xFFFFAC44u, 1, Bytes(200, 0)));
  ToolRun run = runTool(dir, {"info", (dir / "in.au").string()}, RunOptions{}.withTimeout(Timeout));
  // The message is looked for on standard error, and it must show both the low 16 bits and the
  // rate they stand for.
  EXPECT_NE(run.err.find("its low 16 bits, 0xAC44, are 44100 Hz sign-extended: the file's rate is "
                         "most likely 44100 Hz"),
            std::string::npos)
      << run.err;
}

// A good header read at another rate: the samples as they are, the header saying the rate given.
TEST(InputRate, RelabelsWithoutResampling) {
  TempDir dir;
  const std::vector<int> samples = testFrames(1, 3000);
  writeFile(dir / "in.wav", makeWav(WavLayout{}.withChannels(1).withRate(22050).withBits(16),
                                    le16Samples(samples)));
  ToolRun run = runTool(dir, {"convert", "-v", "--input-rate", "44100", (dir / "in.wav").string(),
                              (dir / "out.wav").string()},
                        RunOptions{}.withTimeout(Timeout));
  ASSERT_EQ(run.status, 0) << run.err;
  const ParsedWav out = parseCanonicalWav(readFile(dir / "out.wav"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.rate, 44100u);
  // Every byte must match: had the tool resampled from 22050 to 44100 Hz, there would be about
  // twice as much data.
  EXPECT_EQ(out.data, le16Samples(samples));
  // Relabelled and then resampled: twice the frames.
  ToolRun both = runTool(dir, {"convert", "--input-rate", "11025", "--rate", "22050",
                               (dir / "in.wav").string(), (dir / "both.wav").string()},
                         RunOptions{}.withTimeout(Timeout));
  ASSERT_EQ(both.status, 0) << both.err;
  const ParsedWav twice = parseCanonicalWav(readFile(dir / "both.wav"));
  EXPECT_EQ(twice.rate, 22050u);
  // One factor of 2 is the bytes in a sample and the other is the ratio 22050 / 11025, so 3000
  // samples become 12000 bytes. If the header's own 22050 Hz had been used, the rates would be
  // equal and the data only 6000 bytes.
  EXPECT_EQ(twice.data.size(), 2 * 2 * samples.size());
}

// ---- Ratios beyond the resampler's reach ------------------------------------------------------------

struct ReachCase {
  const char* name;
  std::uint32_t inputRate;
  // Also sets the size of the input file, which holds two bytes for each mono frame.
  std::uint32_t frames;
  std::vector<std::string> options;
  const char* says;  // nullptr: written at the new rate
};

class ConvertRateReach : public ::testing::TestWithParam<ReachCase> {};

// Refused at once in one line naming the limit, nothing left in the folder (no output, no
// temporary file), or resampled; never a hang or a crash.
TEST_P(ConvertRateReach, RefusedNamingTheLimitOrDone) {
  const ReachCase& c = GetParam();
  TempDir dir;
  // The count is widened to size_t before it is doubled. Filling with 0x10 makes every sample
  // 0x1010, or 4112, whichever byte comes first.
  writeFile(dir / "in.au", makeAu(3, c.inputRate, 1, Bytes(2 * std::size_t{c.frames}, 0x10)));
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back((dir / "in.au").string());
  args.push_back((dir / "out.au").string());
  // A tighter limit than elsewhere, because a ratio that is not refused at the start could keep
  // the resampler busy for very long.
  ToolRun run = runTool(dir, args, RunOptions{}.withTimeout(20));
  // Accepted ratios are checked only for success and an output file, not for the samples in it.
  if (!c.says) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "out.au"));
    return;
  }
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  // The first newline is also the last character, so the message is exactly one line. The check
  // before this one has already made sure that there is text.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename() != "in.au") left.push_back(entry.path().filename().string());
  // The name after the arrows is evaluated only when the expectation fails, which means that the
  // list has at least one entry.
  EXPECT_TRUE(left.empty()) << left.front();
}

// The upper limits are inclusive: 1 Hz to 262144 Hz is written, while 1 Hz to 530000 Hz is
// refused. Quick stops at 1024 either way, so 44100 Hz to 1 Hz is refused there and done at the
// default quality. The last row divides the rate by about 268435, so the other qualities go
// further down than 262144.
INSTANTIATE_TEST_SUITE_P(
    Ratios, ConvertRateReach,
    ::testing::Values(
        ReachCase{"OneHertzTo530000", 1, 1, {"--rate", "530000"}, "at most 262144 times the input's rate"},
        ReachCase{"OneHertzToOneMillion", 1, 1, {"--rate", "1000000"}, "at most 262144 times"},
        ReachCase{"OneHertzTo10e8", 1, 1, {"--rate", "100000000"}, "at most 262144 times"},
        ReachCase{"QuickTo300000", 1, 1, {"--rate", "300000", "--quality", "quick"},
                  "at most 1024 times the input's rate (the other qualities 262144 times)"},
        ReachCase{"Quick44100ToOne", 44100, 3 * 44100, {"--rate", "1", "--quality", "quick"},
                  "down to 1/1024 at most"},
        ReachCase{"Quick100000ToOne", 100000, 300000, {"--rate", "1", "--quality", "quick"},
                  "down to 1/1024 at most"},
        ReachCase{"QuickTopTo8000", 2147483647, 10, {"--rate", "8000", "--quality", "quick"},
                  "down to 1/1024 at most"},
        ReachCase{"OneHertzTo262144", 1, 1, {"--rate", "262144"}, nullptr},
        ReachCase{"High44100ToOne", 44100, 3 * 44100, {"--rate", "1"}, nullptr},
        ReachCase{"Low100000ToOne", 100000, 300000, {"--rate", "1", "--quality", "low"}, nullptr},
        ReachCase{"TopTo8000", 2147483647, 10, {"--rate", "8000"}, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Usage ------------------------------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> options;
  // Is 2 when the options are wrong in themselves, and 1 when they only fail against the input
  // file.
  int status;
  const char* says;
};

class ConvertRateUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ConvertRateUsage, RefusedBeforeAnythingIsWritten) {
  const UsageCase& c = GetParam();
  TempDir dir;
  // The three channels matter: the last two rows of the table are valid options that only this
  // width makes impossible.
  writeFile(dir / "in.wav", makeWav(WavLayout{}.withChannels(3).withRate(22050).withBits(16),
                                    le16Samples(testFrames(3, 100))));
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back((dir / "in.wav").string());
  args.push_back((dir / "out.wav").string());
  ToolRun run = runTool(dir, args, RunOptions{}.withTimeout(Timeout));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  // A refusal must come before the output is created, or leave none behind.
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// The highest rate accepted is below 2147483648, which is 2^31. The mix 0.5,0.5 appears twice:
// with --channels 2 it contradicts itself, because its single row makes one channel, and alone it
// fails only once the input turns out to have three channels where the row has two gains.
INSTANTIATE_TEST_SUITE_P(
    Options, ConvertRateUsage,
    ::testing::Values(
        UsageCase{"UnknownQuality", {"--rate", "8000", "--quality", "best"}, 2, "--quality: unknown quality 'best'"},
        UsageCase{"RateZero", {"--rate", "0"}, 2, "--rate"},
        UsageCase{"RateTooHigh", {"--rate", "2147483648"}, 2, "--rate"},
        UsageCase{"InputRateZero", {"--input-rate", "0"}, 2, "--input-rate"},
        UsageCase{"MixNotANumber", {"--mix", "half,half"}, 2, "--mix: channel matrix row 1: 'half' is not a gain"},
        UsageCase{"MixRagged", {"--mix", "1,0:1"}, 2, "row 2 has 1 gains, the first has 2"},
        UsageCase{"MixAgainstChannels", {"--mix", "0.5,0.5", "--channels", "2"}, 2, "--mix makes 1 channels"},
        UsageCase{"MonoAgainstChannels", {"--mono", "--channels", "2"}, 2, "contradict"},
        UsageCase{"MixOfOtherWidth", {"--mix", "0.5,0.5"}, 1, "--mix has 2 gains a row"},
        UsageCase{"NoRuleForThreeToFour", {"--channels", "4"}, 1, "no rule takes 3 channels to 4"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace audioprocs::tooltest

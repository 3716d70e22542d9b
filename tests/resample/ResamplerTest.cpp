// The resampler over libsoxr measured by FFT: a tone keeps its frequency and level through a round
// trip, a tone above the new Nyquist frequency is filtered away, no frame is lost at the ends,
// every channel count keeps its channels apart, and ratios beyond soxr's reach are refused.
#include "app/Resampler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "resample/Spectrum.h"

namespace audioprocs::app {
namespace {

using spectrum::amplitudes;
using spectrum::decibels;
using spectrum::peakBin;
using spectrum::toneAmplitude;

// frames of channels interleaved sines, channel c at frequency(c) Hz, amplitude amplitude.
template <class Frequency>
std::vector<double> sines(std::size_t frames, unsigned channels, double rate, double amplitude,
                          Frequency frequency) {
  std::vector<double> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (unsigned c = 0; c < channels; ++c)
      out[f * channels + c] =
          amplitude * std::sin(2.0 * std::numbers::pi * frequency(c) * static_cast<double>(f) / rate);
  return out;
}

// Every frame a resampler makes from frames, pushed in blocks of pushFrames, then flushed.
std::vector<double> resampleAll(Resampler& resampler, const std::vector<double>& frames,
                                std::size_t pushFrames) {
  std::vector<double> out;
  ResampledSink sink = [&](const double* made, std::size_t count) -> Result<void> {
    out.insert(out.end(), made, made + count * resampler.channels());
    return {};
  };
  std::size_t total = frames.size() / resampler.channels();
  for (std::size_t at = 0; at < total; at += pushFrames) {
    std::size_t n = std::min(pushFrames, total - at);
    Result<void> pushed = resampler.push(frames.data() + at * resampler.channels(), n, sink);
    EXPECT_TRUE(pushed.ok()) << pushed.failure().message;
  }
  Result<void> flushed = resampler.flush(sink);
  EXPECT_TRUE(flushed.ok()) << flushed.failure().message;
  return out;
}

std::vector<double> resampleAll(const std::vector<double>& frames, unsigned channels, double from,
                                double to, ResampleQuality quality,
                                std::size_t pushFrames = 4096) {
  auto resampler = Resampler::create(from, to, channels, quality);
  EXPECT_TRUE(resampler.ok()) << resampler.failure().message;
  if (!resampler.ok()) return {};
  return resampleAll(**resampler, frames, pushFrames);
}

std::vector<double> channel(const std::vector<double>& frames, unsigned channels, unsigned c,
                            std::size_t from, std::size_t count) {
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = frames[(from + i) * channels + c];
  return out;
}

constexpr std::size_t FftSize = 1 << 16;

// ---- Quality --------------------------------------------------------------------------------------

struct QualityCase {
  const char* name;
  ResampleQuality quality;
  double maxAliasDb;  // the strongest component left of a tone above the new Nyquist frequency
};

class ResamplerQuality : public ::testing::TestWithParam<QualityCase> {};

// 1 kHz at 44.1 kHz to 48 kHz and back: the peak in the same bin and the level within 0.1 dB.
TEST_P(ResamplerQuality, RoundTripKeepsToneFrequencyAndLevel) {
  const double rate = 44100;
  const std::size_t frames = 3 * 44100;
  std::vector<double> tone = sines(frames, 1, rate, 0.5, [](unsigned) { return 1000.0; });
  std::vector<double> up = resampleAll(tone, 1, rate, 48000, GetParam().quality);
  std::vector<double> back = resampleAll(up, 1, 48000, rate, GetParam().quality);
  ASSERT_EQ(back.size(), frames);

  std::size_t middle = (frames - FftSize) / 2;
  std::vector<double> before = amplitudes(tone.data() + middle, FftSize);
  std::vector<double> after = amplitudes(back.data() + middle, FftSize);
  std::size_t bin = peakBin(before);
  EXPECT_EQ(bin, static_cast<std::size_t>(std::lround(1000.0 * FftSize / rate)));
  EXPECT_EQ(peakBin(after), bin);
  double changeDb = decibels(toneAmplitude(after, bin) / toneAmplitude(before, bin));
  EXPECT_LT(std::fabs(changeDb), 0.1) << "level changed by " << changeDb << " dB";
  RecordProperty("level_change_db", std::to_string(changeDb));
  std::printf("[ figure ] %s: 1 kHz 44.1->48->44.1 kHz: peak bin %zu of %zu, level %+.5f dB\n",
              GetParam().name, peakBin(after), bin, changeDb);
}

// 20 kHz at 44.1 kHz taken to 8 kHz lies far above the new 4 kHz Nyquist frequency: whatever
// comes through is aliasing, measured against the tone's own level.
TEST_P(ResamplerQuality, ToneAboveNewNyquistIsFilteredAway) {
  const double rate = 44100;
  const std::size_t frames = 12 * 44100;
  const double amplitude = 0.9;
  std::vector<double> tone = sines(frames, 1, rate, amplitude, [](unsigned) { return 20000.0; });
  std::vector<double> low = resampleAll(tone, 1, rate, 8000, GetParam().quality);
  ASSERT_EQ(low.size(), resampledLength(frames, rate, 8000));
  ASSERT_GT(low.size(), FftSize);

  std::size_t middle = (low.size() - FftSize) / 2;
  std::vector<double> a = amplitudes(low.data() + middle, FftSize);
  double strongest = *std::max_element(a.begin(), a.end());
  double aliasDb = decibels(strongest / amplitude);
  EXPECT_LT(aliasDb, GetParam().maxAliasDb);
  std::printf("[ figure ] %s: 20 kHz 44.1->8 kHz: strongest component %.1f dB\n", GetParam().name,
              aliasDb);
}

// A tone well inside both bands passes a down-sampling at its level.
TEST_P(ResamplerQuality, ToneInsideTheBandPassesDownsampling) {
  const double rate = 44100;
  const std::size_t frames = 12 * 44100;
  std::vector<double> tone = sines(frames, 1, rate, 0.5, [](unsigned) { return 1000.0; });
  std::vector<double> low = resampleAll(tone, 1, rate, 8000, GetParam().quality);
  std::vector<double> reference = sines(low.size(), 1, 8000, 0.5, [](unsigned) { return 1000.0; });
  std::size_t middle = (low.size() - FftSize) / 2;
  std::vector<double> got = amplitudes(low.data() + middle, FftSize);
  std::vector<double> want = amplitudes(reference.data() + middle, FftSize);
  std::size_t bin = peakBin(want);
  EXPECT_EQ(peakBin(got), bin);
  EXPECT_LT(std::fabs(decibels(toneAmplitude(got, bin) / toneAmplitude(want, bin))), 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Recipes, ResamplerQuality,
    // quick interpolates without an anti-aliasing filter: a tone above the new Nyquist frequency
    // is only weakened. The 16-bit recipes promise -96 dB, high -100 dB and better (20 bits),
    // very-high 28 bits.
    ::testing::Values(QualityCase{"quick", ResampleQuality::Quick, -6},
                      QualityCase{"low", ResampleQuality::Low, -96},
                      QualityCase{"medium", ResampleQuality::Medium, -96},
                      QualityCase{"high", ResampleQuality::High, -100},
                      QualityCase{"very_high", ResampleQuality::VeryHigh, -160}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Lengths --------------------------------------------------------------------------------------

struct LengthCase {
  const char* name;
  double from;
  double to;
  std::size_t frames;
  std::size_t pushFrames;
};

class ResamplerLength : public ::testing::TestWithParam<LengthCase> {};

// The flushed output is the input's length at the new rate, rounded to nearest, whatever the
// blocks it was pushed in; the frames are the same as those of one push.
TEST_P(ResamplerLength, FlushedOutputHasResampledLength) {
  const LengthCase& c = GetParam();
  std::vector<double> input = sines(c.frames, 2, c.from, 0.5, [](unsigned ch) {
    return 440.0 * (ch + 1);
  });
  std::vector<double> out = resampleAll(input, 2, c.from, c.to, ResampleQuality::High, c.pushFrames);
  std::uint64_t expected = resampledLength(c.frames, c.from, c.to);
  EXPECT_EQ(out.size(), expected * 2);
  EXPECT_EQ(expected, static_cast<std::uint64_t>(
                          std::llround(static_cast<double>(c.frames) * c.to / c.from)));
  std::vector<double> whole =
      resampleAll(input, 2, c.from, c.to, ResampleQuality::High, std::max<std::size_t>(c.frames, 1));
  ASSERT_EQ(out.size(), whole.size());
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], whole[i], 1e-12) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ResamplerLength,
    ::testing::Values(LengthCase{"Empty", 44100, 48000, 0, 4096},
                      LengthCase{"OneFrame", 44100, 48000, 1, 1},
                      LengthCase{"ShorterThanTheFilter", 44100, 8000, 37, 5},
                      LengthCase{"CdToDatOneFrameAtATime", 44100, 48000, 10000, 1},
                      LengthCase{"CdToDatOddBlocks", 44100, 48000, 100003, 997},
                      LengthCase{"CdToTelephone", 44100, 8000, 100003, 4096},
                      LengthCase{"AmigaToCd", 8363, 44100, 50001, 333},
                      LengthCase{"TelephoneToCd", 8000, 44100, 8000, 65536},
                      LengthCase{"DatToCdLargeBlocks", 48000, 44100, 480000, 1 << 18},
                      LengthCase{"SameRate", 22050, 22050, 12345, 1000}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Channels -------------------------------------------------------------------------------------

class ResamplerChannels : public ::testing::TestWithParam<unsigned> {};

// Each channel carries its own frequency: after resampling each is its own tone at its own
// level, and equals the same channel resampled alone.
TEST_P(ResamplerChannels, EveryChannelKeepsItsOwnTone) {
  const unsigned channels = GetParam();
  const double rate = 44100;
  const std::size_t frames = 2 * 44100;
  auto frequency = [](unsigned c) { return 300.0 + 250.0 * c; };
  std::vector<double> input = sines(frames, channels, rate, 0.25, frequency);
  std::vector<double> out = resampleAll(input, channels, rate, 48000, ResampleQuality::High, 3001);
  std::size_t outFrames = resampledLength(frames, rate, 48000);
  ASSERT_EQ(out.size(), outFrames * channels);

  const std::size_t n = 1 << 15;
  std::size_t middle = (outFrames - n) / 2;
  for (unsigned c = 0; c < channels; ++c) {
    std::vector<double> one = channel(out, channels, c, middle, n);
    std::vector<double> a = amplitudes(one.data(), n);
    EXPECT_EQ(peakBin(a), static_cast<std::size_t>(std::lround(frequency(c) * n / 48000.0)))
        << "channel " << c;
    std::vector<double> alone = resampleAll(channel(input, channels, c, 0, frames), 1, rate, 48000,
                                            ResampleQuality::High, 3001);
    ASSERT_EQ(alone.size(), outFrames);
    for (std::size_t f = 0; f < outFrames; f += 97)
      ASSERT_NEAR(out[f * channels + c], alone[f], 1e-9) << "channel " << c << " frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ResamplerChannels,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u),
                         [](const auto& row) { return std::to_string(row.param) + "Channels"; });

// Many channels: the output block shrinks to keep its memory, the frames still come out whole.
TEST(ResamplerBlocks, ManyChannelsKeepTheBlockSmall) {
  const unsigned channels = 1000;
  auto resampler = Resampler::create(44100, 8000, channels);
  ASSERT_TRUE(resampler.ok()) << resampler.failure().message;
  EXPECT_LE((*resampler)->blockFrames() * channels * sizeof(double), std::size_t{2} << 20);
  std::vector<double> input(4410 * channels, 0.125);
  std::vector<double> out = resampleAll(**resampler, input, 4410);
  EXPECT_EQ(out.size(), std::size_t{800} * channels);
  EXPECT_EQ((*resampler)->framesIn(), 4410u);
  // What the sink was handed is the length a header promises for that input.
  EXPECT_EQ(out.size() / channels, resampledLength((*resampler)->framesIn(), 44100, 8000));
}

// ---- Refusals and names ---------------------------------------------------------------------------

struct BadCase {
  const char* name;
  double from;
  double to;
  unsigned channels;
};

class ResamplerRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(ResamplerRefusal, IsAFailureNotACrash) {
  const BadCase& c = GetParam();
  auto resampler = Resampler::create(c.from, c.to, c.channels);
  ASSERT_FALSE(resampler.ok());
  EXPECT_FALSE(resampler.failure().message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ResamplerRefusal,
    ::testing::Values(BadCase{"ZeroInputRate", 0, 48000, 2}, BadCase{"ZeroOutputRate", 44100, 0, 2},
                      BadCase{"NegativeRate", -44100, 48000, 2},
                      BadCase{"NotANumber", std::nan(""), 48000, 2},
                      BadCase{"Infinite", 44100, HUGE_VAL, 2}, BadCase{"NoChannels", 44100, 48000, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A sink's failure ends the push and comes back as it was; after a flush nothing more is taken.
TEST(ResamplerStream, SinkFailureStopsAndPushAfterFlushIsRefused) {
  auto resampler = Resampler::create(8000, 44100, 1);
  ASSERT_TRUE(resampler.ok());
  std::vector<double> input(100000, 0.5);
  int calls = 0;
  auto failing = [&](const double*, std::size_t) -> Result<void> {
    ++calls;
    return Failure{-9, "disk full"};
  };
  Result<void> pushed = (*resampler)->push(input.data(), input.size(), failing);
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.failure().message, "disk full");
  EXPECT_EQ(calls, 1);

  auto ignore = [](const double*, std::size_t) -> Result<void> { return {}; };
  ASSERT_TRUE((*resampler)->flush(ignore).ok());
  EXPECT_FALSE((*resampler)->push(input.data(), 1, ignore).ok());
}

// ---- The ratios soxr can do ------------------------------------------------------------------------

struct ReachCase {
  const char* name;
  double from;
  double to;
  ResampleQuality quality;
  std::size_t frames;
  const char* says;  // nullptr: resampled to resampledLength()
};

// The case in a child of its own with an alarm: soxr beyond its reach spins without end or
// crashes, which must show as this test failing, not hanging. The child's status: 0 resampled
// to the length promised, 3 refused with the message asked for, anything else a fault.
int reachOutcome(const ReachCase& c, std::string& said) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::alarm(20);
    auto resampler = Resampler::create(c.from, c.to, 1, c.quality);
    if (!resampler) {
      const std::string& message = resampler.failure().message;
      (void)!::write(pipeFds[1], message.data(), message.size());
      ::_exit(3);
    }
    std::vector<double> frames(c.frames, 0.25);
    std::uint64_t made = 0;
    ResampledSink sink = [&](const double*, std::size_t n) -> Result<void> {
      made += n;
      return {};
    };
    if (!(*resampler)->push(frames.data(), frames.size(), sink) || !(*resampler)->flush(sink))
      ::_exit(4);
    ::_exit(made == resampledLength(c.frames, c.from, c.to) ? 0 : 5);
  }
  ::close(pipeFds[1]);
  char text[512];
  ssize_t n = 0;
  while ((n = ::read(pipeFds[0], text, sizeof text)) > 0) said.append(text, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void PrintTo(const ReachCase& c, std::ostream* out) {
  *out << c.name;
}

class ResamplerReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ResamplerReach, RefusedNamingTheLimitOrDone) {
  const ReachCase& c = GetParam();
  std::string said;
  const int outcome = reachOutcome(c, said);
  if (!c.says) {
    EXPECT_EQ(outcome, 0) << "status 0 is the promised length; 14 the alarm, 139 a crash: " << said;
    return;
  }
  EXPECT_EQ(outcome, 3) << said;
  EXPECT_NE(said.find(c.says), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), std::string::npos) << said;
  EXPECT_EQ(resampleLimitProblem(c.from, c.to, c.quality), said);
}

constexpr ResampleQuality Quick = ResampleQuality::Quick;
constexpr ResampleQuality Low = ResampleQuality::Low;
constexpr ResampleQuality Medium = ResampleQuality::Medium;
constexpr ResampleQuality High = ResampleQuality::High;
constexpr ResampleQuality VeryHigh = ResampleQuality::VeryHigh;
constexpr const char* AtMostUp = "at most 262144 times the input's rate";
constexpr const char* QuickUp = "at most 1024 times the input's rate";
constexpr const char* QuickDown = "down to 1/1024 at most";

INSTANTIATE_TEST_SUITE_P(
    Ratios, ResamplerReach,
    ::testing::Values(
        // Up: soxr spins from 2^19 times the rate (530000 ran for minutes), crashes by 10^8.
        ReachCase{"OneHertzTo530000", 1, 530000, High, 1, AtMostUp},
        ReachCase{"OneHertzToOneMillion", 1, 1000000, High, 1, AtMostUp},
        ReachCase{"OneHertzTo10e8", 1, 100000000, High, 1, AtMostUp},
        ReachCase{"OneHertzToTopLow", 1, 2147483647, Low, 1, AtMostUp},
        ReachCase{"OneHertzToTopMedium", 1, 2147483647, Medium, 1, AtMostUp},
        ReachCase{"OneHertzToTopVeryHigh", 1, 2147483647, VeryHigh, 1, AtMostUp},
        ReachCase{"UpToTheLimitLow", 1, 262144, Low, 1, nullptr},
        ReachCase{"UpToTheLimitMedium", 1, 262144, Medium, 1, nullptr},
        ReachCase{"UpToTheLimitHigh", 1, 262144, High, 3, nullptr},
        ReachCase{"UpToTheLimitVeryHigh", 8000, 2097152000, VeryHigh, 2, nullptr},
        // Quick crashes from 300000 up (and holds 32 KiB a unit of the ratio long before).
        ReachCase{"QuickTo300000", 1, 300000, Quick, 1, QuickUp},
        ReachCase{"QuickTo2048", 1, 2048, Quick, 1, QuickUp},
        ReachCase{"QuickUpToTheLimit", 1, 1024, Quick, 5, nullptr},
        ReachCase{"QuickUpToTheLimitAt8000", 8000, 8192000, Quick, 5, nullptr},
        // Down: quick spins from about 8192 times; the filters take any rate down.
        ReachCase{"Quick44100ToOne", 44100, 1, Quick, 3 * 44100, QuickDown},
        ReachCase{"Quick100000ToOne", 100000, 1, Quick, 300000, QuickDown},
        ReachCase{"QuickTopTo8000", 2147483647, 8000, Quick, 10, QuickDown},
        ReachCase{"QuickDownToTheLimit", 1024, 1, Quick, 5000, nullptr},
        ReachCase{"High44100ToOne", 44100, 1, High, 3 * 44100, nullptr},
        ReachCase{"Low100000ToOne", 100000, 1, Low, 300000, nullptr},
        ReachCase{"HighTopTo8000", 2147483647, 8000, High, 100000, nullptr},
        ReachCase{"VeryHighTopToOne", 2147483647, 1, VeryHigh, 1000, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ResampleQualityNames, EveryNameReadsBackAndOthersAreRefused) {
  for (ResampleQuality q : {ResampleQuality::Quick, ResampleQuality::Low, ResampleQuality::Medium,
                            ResampleQuality::High, ResampleQuality::VeryHigh})
    EXPECT_EQ(resampleQualityByName(resampleQualityName(q)), q) << resampleQualityName(q);
  EXPECT_EQ(resampleQualityByName("Very-High"), ResampleQuality::VeryHigh);
  EXPECT_EQ(resampleQualityByName("HIGH"), ResampleQuality::High);
  for (const char* bad : {"", "hi", "very high", "veryhigh", "highest", "h"})
    EXPECT_FALSE(resampleQualityByName(bad).has_value()) << bad;
  EXPECT_EQ(DefaultResampleQuality, ResampleQuality::High);
}

TEST(ResampledLength, RoundsToNearest) {
  EXPECT_EQ(resampledLength(0, 44100, 48000), 0u);
  EXPECT_EQ(resampledLength(44100, 44100, 48000), 48000u);
  EXPECT_EQ(resampledLength(1, 44100, 48000), 1u);      // 1.088
  EXPECT_EQ(resampledLength(3, 48000, 8000), 1u);       // 0.5 goes up
  EXPECT_EQ(resampledLength(2, 48000, 8000), 0u);       // 0.333
  EXPECT_EQ(resampledLength(11, 44100, 22050), 6u);     // 5.5 goes up
  EXPECT_EQ(resampledLength(10, 44100, 0), 0u);
}

}  // namespace
}  // namespace audioprocs::app

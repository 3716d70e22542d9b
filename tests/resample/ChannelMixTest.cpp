// The channel matrices: the rules for each pair of channel counts, the text of --mix read and
// refused, and the mixes applied to frames (in place too), rounding to integers as lrint does.
#include "app/ChannelMix.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace audioprocs::app {
namespace {

constexpr double H = 0.7071067811865476;  // -3 dB

struct RuleCase {
  const char* name;
  unsigned inputs;
  unsigned outputs;
  std::vector<double> gains;  // rows of outputs
};

class ChannelRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ChannelRules, StandardMatrixIsTheDocumentedOne) {
  const RuleCase& c = GetParam();
  // The count checks below are fatal because the loops index c.gains by these counts; a matrix of
  // another shape would be compared with the wrong entries.
  auto matrix = ChannelMatrix::standard(c.inputs, c.outputs);
  ASSERT_TRUE(matrix.ok()) << matrix.failure().message;
  ASSERT_EQ(matrix->inputs(), c.inputs);
  ASSERT_EQ(matrix->outputs(), c.outputs);
  for (unsigned o = 0; o < c.outputs; ++o)
    for (unsigned i = 0; i < c.inputs; ++i)
      EXPECT_NEAR(matrix->gain(o, i), c.gains[o * c.inputs + i], 1e-15) << "out " << o << " in " << i;
  // A fold or a mean never takes a full-scale input past full scale.
  for (unsigned o = 0; o < c.outputs && c.outputs <= c.inputs; ++o) {
    // The sum of a row's absolute gains is the largest output that inputs within -1..1 can
    // produce. For six channels to two, a row is S51 * (1 + H + H), which is 1. The slack of 1e-12
    // covers sums such as seven times 1/7 that need not land exactly on 1.
    double sum = 0;
    for (unsigned i = 0; i < c.inputs; ++i) sum += std::fabs(matrix->gain(o, i));
    EXPECT_LE(sum, 1.0 + 1e-12) << "out " << o;
  }
}

// Scales the six-to-two fold so that a row sums to 1: 1 / 2.41421 is about 0.41421.
const double S51 = 1.0 / (1.0 + 2.0 * H);
const double S3 = 1.0 / (1.0 + H);

// In the six-channel case input 3 has gain 0 in both rows, so it is dropped, while input 2 goes to
// both outputs. Widening from two channels leaves the further outputs silent, but widening from
// one copies it to every output. The generator at the end turns each row's name into a test name,
// so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Counts, ChannelRules,
    ::testing::Values(
        RuleCase{"MonoStaysMono", 1, 1, {1}},
        RuleCase{"StereoStaysStereo", 2, 2, {1, 0, 0, 1}},
        RuleCase{"MonoToStereoCopies", 1, 2, {1, 1}},
        RuleCase{"MonoToFiveCopies", 1, 5, {1, 1, 1, 1, 1}},
        RuleCase{"StereoToMonoIsTheMean", 2, 1, {0.5, 0.5}},
        RuleCase{"ThreeToMonoIsTheMean", 3, 1, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        RuleCase{"SevenToMonoIsTheMean", 7, 1, std::vector<double>(7, 1.0 / 7)},
        RuleCase{"StereoToThreeFrontPair", 2, 3, {1, 0, 0, 1, 0, 0}},
        RuleCase{"StereoToFiveOneFrontPair", 2, 6, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        RuleCase{"ThreeToStereoCentreToBoth", 3, 2, {S3, 0, H * S3, 0, S3, H * S3}},
        RuleCase{"QuadToStereoByPairs", 4, 2, {0.5, 0, 0.5, 0, 0, 0.5, 0, 0.5}},
        RuleCase{"FiveToStereoPairsAndCentre", 5, 2,
                 {1 / (2 + H), 0, 1 / (2 + H), 0, H / (2 + H),
                  0, 1 / (2 + H), 0, 1 / (2 + H), H / (2 + H)}},
        RuleCase{"FiveOneToStereoItu", 6, 2,
                 {S51, 0, H * S51, 0, H * S51, 0, 0, S51, H * S51, 0, 0, H * S51}},
        RuleCase{"EightToStereoByPairs", 8, 2,
                 {0.25, 0, 0.25, 0, 0.25, 0, 0.25, 0, 0, 0.25, 0, 0.25, 0, 0.25, 0, 0.25}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ChannelRulesRefused, PairsWithoutARuleAskForAMatrix) {
  // Covers widening and narrowing pairs that have no rule, and a count of zero on either side,
  // which must come back as a failure and not as an empty matrix.
  for (auto [in, out] : {std::pair{3u, 4u}, std::pair{6u, 8u}, std::pair{4u, 3u}, std::pair{0u, 2u},
                         std::pair{2u, 0u}}) {
    auto matrix = ChannelMatrix::standard(in, out);
    ASSERT_FALSE(matrix.ok()) << in << " to " << out;
    EXPECT_FALSE(matrix.failure().message.empty());
  }
  EXPECT_NE(ChannelMatrix::standard(3, 4).failure().message.find("give the matrix"), std::string::npos);
}

// ---- Text -----------------------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  // A colon ends a row and a comma separates gains within it, so "1:1:0.5" is three outputs from
  // one input, while "0.5,0.5" is one output from two.
  const char* text;
  unsigned inputs;
  unsigned outputs;
  std::vector<double> gains;
};

class MixText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MixText, ReadsRowsOfGains) {
  const ParseCase& c = GetParam();
  auto matrix = ChannelMatrix::parse(c.text);
  ASSERT_TRUE(matrix.ok()) << matrix.failure().message;
  EXPECT_EQ(matrix->inputs(), c.inputs);
  EXPECT_EQ(matrix->outputs(), c.outputs);
  // The comparison is exact: a gain such as 0.7071 must become the same double as the literal in
  // the table.
  for (unsigned o = 0; o < c.outputs; ++o)
    for (unsigned i = 0; i < c.inputs; ++i)
      EXPECT_EQ(matrix->gain(o, i), c.gains[o * c.inputs + i]);
  // Written out and read again, the same matrix.
  auto again = ChannelMatrix::parse(matrix->text());
  // text() has to write enough digits for each gain to come back as the identical double, since
  // the loop below allows no tolerance.
  ASSERT_TRUE(again.ok()) << matrix->text();
  for (unsigned o = 0; o < c.outputs; ++o)
    for (unsigned i = 0; i < c.inputs; ++i) EXPECT_EQ(again->gain(o, i), matrix->gain(o, i));
}

INSTANTIATE_TEST_SUITE_P(
    Valid, MixText,
    ::testing::Values(ParseCase{"StereoToMono", "0.5,0.5", 2, 1, {0.5, 0.5}},
                      ParseCase{"MonoGain", "0.25", 1, 1, {0.25}},
                      ParseCase{"SwapStereo", "0,1:1,0", 2, 2, {0, 1, 1, 0}},
                      ParseCase{"ThreeToTwo", "1,0,0.7071:0,1,0.7071", 3, 2,
                                {1, 0, 0.7071, 0, 1, 0.7071}},
                      ParseCase{"MonoToThree", "1:1:0.5", 1, 3, {1, 1, 0.5}},
                      ParseCase{"InvertedAndExponent", "-1,2.5e-1", 2, 1, {-1, 0.25}},
                      ParseCase{"Integers", "1,0:0,1", 2, 2, {1, 0, 0, 1}}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadText {
  const char* name;
  const char* text;
  // Rows in these messages count from 1, and the first row sets the width the others must have.
  const char* says;  // part of the message
};

class MixTextRefused : public ::testing::TestWithParam<BadText> {};

TEST_P(MixTextRefused, SaysWhatIsWrong) {
  auto matrix = ChannelMatrix::parse(GetParam().text);
  ASSERT_FALSE(matrix.ok());
  EXPECT_NE(matrix.failure().message.find(GetParam().says), std::string::npos)
      << matrix.failure().message;
}

// Several of these would pass a plain strtod call, which skips leading blanks, stops at trailing
// letters and accepts nan and inf. The parser must take the whole field as a finite number, and a
// trailing comma still opens a field, which is then empty.
INSTANTIATE_TEST_SUITE_P(
    Invalid, MixTextRefused,
    ::testing::Values(BadText{"Empty", "", "empty"},
                      BadText{"EmptyGain", "0.5,", "row 1: '' is not a gain"},
                      BadText{"EmptyRow", "1,0::0,1", "row 2: '' is not a gain"},
                      BadText{"Word", "half,half", "'half' is not a gain"},
                      BadText{"TrailingText", "0.5x,0.5", "'0.5x' is not a gain"},
                      BadText{"Blank", "0.5, 0.5", "' 0.5' is not a gain"},
                      BadText{"NotANumber", "nan,1", "'nan' is not a gain"},
                      BadText{"Infinite", "inf", "'inf' is not a gain"},
                      BadText{"RaggedRows", "1,0:0,1,0", "row 2 has 3 gains, the first has 2"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Applying -------------------------------------------------------------------------------------

TEST(ChannelMatrixApply, MixesEachFrameAndRunsInPlaceWhenNotWidening) {
  auto matrix = ChannelMatrix::parse("1,0,0.5:0,1,0.5");
  ASSERT_TRUE(matrix.ok());
  std::vector<double> frames = {0.2, 0.4, 0.6, -1, 1, 0};
  std::vector<double> out(4);
  matrix->apply(frames.data(), out.data(), 2);
  // Output 0 of the first frame is 0.2 + 0.5 * 0.6 = 0.5, and output 1 is 0.4 + 0.3 = 0.7.
  EXPECT_DOUBLE_EQ(out[0], 0.5);
  EXPECT_DOUBLE_EQ(out[1], 0.7);
  EXPECT_DOUBLE_EQ(out[2], -1);
  EXPECT_DOUBLE_EQ(out[3], 1);
  // Two outputs replace three inputs, so frame f is written from slot 2f and read from slot 3f:
  // writing never gets ahead of the frame being read.
  matrix->apply(frames.data(), frames.data(), 2);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(frames[i], out[i]);

  auto up = ChannelMatrix::standard(1, 3);
  ASSERT_TRUE(up.ok());
  std::vector<double> mono = {0.25, -0.5};
  // Widening needs a buffer of its own: the first frame's three outputs would run over the second
  // mono sample before it was read.
  std::vector<double> three(6);
  up->apply(mono.data(), three.data(), 2);
  EXPECT_EQ(three, (std::vector<double>{0.25, 0.25, 0.25, -0.5, -0.5, -0.5}));
}

// More output channels than the stack holds, in place from a wider input.
TEST(ChannelMatrixApply, ManyChannelsInPlace) {
  const unsigned inputs = 40;
  const unsigned outputs = 20;
  std::vector<double> gains(inputs * outputs, 0.0);
  // Output o takes input 39 - o, so an output fed from the wrong input shows at once.
  for (unsigned o = 0; o < outputs; ++o) gains[o * inputs + (inputs - 1 - o)] = 1.0;  // reversed
  ChannelMatrix matrix(inputs, outputs, gains);
  std::vector<double> frames(inputs * 3);
  // Each sample holds its own index, so a wrong value names the slot it came from. In frame 1,
  // output 0 lands in slot 20 and must hold 79.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<double>(i);
  std::vector<double> copy = frames;
  matrix.apply(frames.data(), frames.data(), 3);
  for (unsigned f = 0; f < 3; ++f)
    for (unsigned o = 0; o < outputs; ++o)
      EXPECT_EQ(frames[f * outputs + o], copy[f * inputs + inputs - 1 - o]) << f << " " << o;
}

TEST(ChannelMatrixIdentity, OnlyTheIdentityIsOne) {
  EXPECT_TRUE(ChannelMatrix::identity(5).isIdentity());
  EXPECT_TRUE(ChannelMatrix::parse("1,0:0,1")->isIdentity());
  EXPECT_FALSE(ChannelMatrix::parse("0,1:1,0")->isIdentity());
  EXPECT_FALSE(ChannelMatrix::parse("0.5,0.5")->isIdentity());
  // The single gain on the diagonal is 1, but the second input is dropped, so a matrix that is not
  // square does not count.
  EXPECT_FALSE(ChannelMatrix::parse("1,0")->isIdentity());
}

// The mean of 16-bit samples on the double path is exact; reduced to integers it is rounded to
// nearest with ties to even (lrint in the default mode), never rounded down as the old mix did.
TEST(ChannelMatrixApply, MeanOfIntegersRoundsToNearestTiesToEven) {
  // The table below holds only in this rounding mode, which lrint follows.
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  auto mean = ChannelMatrix::standard(2, 1);
  ASSERT_TRUE(mean.ok());
  struct Pair {
    std::int16_t a, b, mono;
  };
  // For example 1 and 2 give 1.5, which goes up to 2, while 2 and 3 give 2.5, which goes down to
  // 2. Below zero, -1.5 becomes -2 and -2.5 also becomes -2.
  const Pair pairs[] = {{1, 2, 2},   {2, 3, 2},      {-1, -2, -2},      {-2, -3, -2},
                        {0, 1, 0},   {-1, 0, 0},     {32767, 32766, 32766}, {-32768, -32767, -32768},
                        {5, 5, 5},   {-32768, 32767, 0}, {3, 6, 4},     {7, 8, 8}};
  for (const Pair& p : pairs) {
    // Dividing by 32768, a power of two, loses no bits in a double, and neither does halving the
    // sum, so a tie is still an exact half when lrint sees it.
    double frame[2] = {p.a / 32768.0, p.b / 32768.0};
    double mono = 0;
    mean->apply(frame, &mono, 1);
    EXPECT_EQ(std::lrint(mono * 32768.0), p.mono) << p.a << " " << p.b;
  }
}

}  // namespace
}  // namespace audioprocs::app

// view: pictures of sounds made by sox, read back pixel by pixel (the tone's row is the brightest,
// the chirp climbs, silence is flat, clipping is marked, a silent channel's row is empty), the
// terminal's view through script at two widths, a batch with bad files among good, and no
// picture left behind by a file that cannot be drawn.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "app/Picture.h"
#include "common/PeerTools.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

using app::picture::Box;
using peers::runQuiet;
using peers::shellQuoted;
using peers::toolPresent;
using app::picture::Layout;

constexpr int Width = 1200;
constexpr int Height = 600;
constexpr std::uint32_t Rate = 16000;
// Rows of the spectrogram within which a tone's peak may lie from where its frequency falls:
// the transform's bins are wider than a row.
constexpr int RowTolerance = 3;

// A PNG read back: its pixels as 0xRRGGBB.
class Png {
 public:
  explicit Png(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      width_ = cairo_image_surface_get_width(surface);
      height_ = cairo_image_surface_get_height(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
      for (int y = 0; y < height_; ++y) {
        std::uint32_t line[1];
        for (int x = 0; x < width_; ++x) {
          std::memcpy(line, data + y * stride + x * 4, 4);
          pixels_[static_cast<std::size_t>(y * width_ + x)] = line[0] & 0xFFFFFF;
        }
      }
    }
    cairo_surface_destroy(surface);
  }
  bool ok() const { return !pixels_.empty(); }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }
  static int red(std::uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); }
  static int green(std::uint32_t p) { return static_cast<int>(p >> 8 & 0xFF); }
  static int blue(std::uint32_t p) { return static_cast<int>(p & 0xFF); }
  static int brightness(std::uint32_t p) { return red(p) + green(p) + blue(p); }
  // The waveform's blues (its extremes and its RMS): nothing else in a channel's row is so blue.
  static bool waveform(std::uint32_t p) { return blue(p) > 180 && blue(p) > red(p) + 60; }
  // The clipping marks' red.
  static bool clipMark(std::uint32_t p) { return red(p) > 200 && green(p) < 90 && blue(p) < 90; }

  // The row of the brightest pixel of column x within box (the topmost of equals).
  int brightestRow(const Box& box, int x) const {
    int best = box.y;
    for (int y = box.y; y < box.y + box.height; ++y)
      if (brightness(at(x, y)) > brightness(at(x, best))) best = y;
    return best;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// Where the tool puts the parts of a default picture of a file of channels.
Layout defaultLayout(unsigned channels) {
  return app::picture::layoutPicture(Width, Height, true, true, channels);
}

// The pixel row of frequency hz on the linear axis of box at Rate.
int rowOf(const Box& box, double hz) {
  const double fromBottom = hz / (Rate / 2.0) * box.height;
  return box.y + box.height - 1 - static_cast<int>(std::lround(fromBottom - 0.5));
}

// The columns of a box at these fractions of its width.
int columnAt(const Box& box, double fraction) {
  return box.x + static_cast<int>(fraction * (box.width - 1));
}

// Kept after the test for a person to look at: build/<preset>/test-output/view/.
fs::path outputFolder() {
  const fs::path folder = AUDIOPROCS_VIEW_OUTPUT_DIR;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

bool makeWithSox(const fs::path& file, const std::string& arguments) {
  // -D: no dither, so that silence stays digital silence.
  return runQuiet("sox -D -n -r " + std::to_string(Rate) + " -b 16 " + arguments.substr(0, arguments.find('|')) +
                  " " + shellQuoted(file.string()) + " " + arguments.substr(arguments.find('|') + 1));
}

struct Sound {
  const char* name;       // of the test and of the picture kept
  const char* soxMaking;  // "CHANNEL OPTIONS|EFFECTS"
  unsigned channels;
};
void PrintTo(const Sound& sound, std::ostream* out) { *out << sound.name; }

class ViewPictureTest : public ::testing::TestWithParam<Sound> {
 protected:
  void SetUp() override {
    if (!toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
    const Sound& sound = GetParam();
    input_ = dir_ / (std::string(sound.name) + ".wav");
    ASSERT_TRUE(makeWithSox(input_, sound.soxMaking)) << sound.soxMaking;
    picture_ = outputFolder() / (std::string(sound.name) + ".png");
    std::error_code ignored;
    fs::remove(picture_, ignored);
    const ToolRun run = runTool(dir_, {"view", input_.string(), "-o", picture_.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::cout << "picture: " << picture_.string() << "\n";
  }

  TempDir dir_;
  fs::path input_;
  fs::path picture_;
};

TEST_P(ViewPictureTest, ShowsWhatTheSoundIs) {
  const Sound& sound = GetParam();
  const Png png(picture_.string());
  ASSERT_TRUE(png.ok()) << picture_;
  ASSERT_EQ(png.width(), Width);
  ASSERT_EQ(png.height(), Height);
  const Layout layout = defaultLayout(sound.channels);
  const Box& spectrum = layout.spectrogram;
  const std::string name = sound.name;
  const std::vector<double> fractions{0.1, 0.3, 0.5, 0.7, 0.9};

  if (name == "tone") {
    // 1000 Hz: in every column the brightest row of the spectrogram is the tone's.
    for (double fraction : fractions) {
      const int x = columnAt(spectrum, fraction);
      EXPECT_NEAR(png.brightestRow(spectrum, x), rowOf(spectrum, 1000), RowTolerance) << "column " << x;
    }
  } else if (name == "chirp") {
    // 200 Hz to 6000 Hz in 3 s: the brightest row climbs from column to column, where the sweep is.
    int previous = spectrum.y + spectrum.height;
    for (double fraction : fractions) {
      const int x = columnAt(spectrum, fraction);
      const int row = png.brightestRow(spectrum, x);
      EXPECT_LT(row, previous) << "column " << x;
      EXPECT_NEAR(row, rowOf(spectrum, 200 + 5800 * fraction), 2 * RowTolerance) << "column " << x;
      previous = row;
    }
  } else if (name == "silence") {
    // Every pixel of the spectrogram alike, and no waveform in its row.
    const std::uint32_t first = png.at(spectrum.x, spectrum.y);
    for (int y = spectrum.y; y < spectrum.y + spectrum.height; ++y)
      for (int x = spectrum.x; x < spectrum.x + spectrum.width; ++x)
        ASSERT_EQ(png.at(x, y), first) << x << "," << y;
    const Box& row = layout.channelRows[0];
    for (int y = row.y; y < row.y + row.height; ++y)
      for (int x = row.x; x < row.x + row.width; ++x) ASSERT_FALSE(Png::waveform(png.at(x, y))) << x << "," << y;
  } else if (name == "clipped") {
    // A sine at half scale for a second, then a full-scale square wave: marks on the second half.
    const Box& row = layout.channelRows[0];
    for (int x = row.x; x < row.x + row.width; ++x) {
      const double fraction = static_cast<double>(x - row.x) / row.width;
      const bool marked = Png::clipMark(png.at(x, row.y)) && Png::clipMark(png.at(x, row.y + row.height - 1));
      if (fraction < 0.48) {
        EXPECT_FALSE(marked) << "column " << x;
      } else if (fraction > 0.52) {
        EXPECT_TRUE(marked) << "column " << x;
      }
    }
  } else if (name == "one-silent-channel") {
    // The left channel's row is drawn in every column, the right one's not at all.
    const Box& left = layout.channelRows[0];
    const Box& right = layout.channelRows[1];
    int drawn = 0;
    for (int x = left.x; x < left.x + left.width; ++x) {
      bool any = false;
      for (int y = left.y; y < left.y + left.height && !any; ++y) any = Png::waveform(png.at(x, y));
      drawn += any;
    }
    EXPECT_EQ(drawn, left.width);
    for (int y = right.y; y < right.y + right.height; ++y)
      for (int x = right.x; x < right.x + right.width; ++x)
        ASSERT_FALSE(Png::waveform(png.at(x, y))) << x << "," << y;
    // A spectrogram a channel: the left one's is the 440 Hz tone, the right one's silence.
    ASSERT_EQ(layout.spectrograms.size(), 2u);
    const Box& leftSpectrum = layout.spectrograms[0];
    const Box& rightSpectrum = layout.spectrograms[1];
    EXPECT_NEAR(png.brightestRow(leftSpectrum, columnAt(leftSpectrum, 0.5)), rowOf(leftSpectrum, 440),
                RowTolerance);
    const std::uint32_t dark = png.at(rightSpectrum.x, rightSpectrum.y);
    for (int y = rightSpectrum.y; y < rightSpectrum.y + rightSpectrum.height; ++y)
      ASSERT_EQ(png.at(rightSpectrum.x + rightSpectrum.width / 2, y), dark) << y;
  } else if (name == "opposite-phase") {
    // The mean of the two channels is silence; each channel's spectrogram shows the tone.
    ASSERT_EQ(layout.spectrograms.size(), 2u);
    for (const Box& box : layout.spectrograms)
      for (double fraction : fractions) {
        const int x = columnAt(box, fraction);
        EXPECT_NEAR(png.brightestRow(box, x), rowOf(box, 1000), RowTolerance) << "column " << x;
        EXPECT_GT(Png::brightness(png.at(x, png.brightestRow(box, x))), 500) << "column " << x;
      }
  }
  // The amplitude scale: ticks left of each row at full scale and at half of it (-6 dB).
  for (const Box& row : layout.channelRows)
    for (int y : {row.y, row.y + row.height / 4, row.y + row.height * 3 / 4}) {
      const std::uint32_t tick = png.at(row.x - 2, y);
      EXPECT_TRUE(Png::red(tick) > 100 && Png::red(tick) < 130 && Png::blue(tick) > 120) << y << ": " << tick;
    }
  // The colour bar at the right of the spectrograms: the map, loudest (brightest) at the top.
  const Box& bar = layout.colourBar;
  ASSERT_FALSE(bar.empty());
  EXPECT_GE(bar.x, spectrum.x + spectrum.width);
  EXPECT_LE(bar.x + bar.width + app::picture::ColourBarLabels, Width);
  int previous = 1 << 20;
  for (int y = bar.y; y < bar.y + bar.height; y += 8) {
    const int brightness = Png::brightness(png.at(bar.x + bar.width / 2, y));
    EXPECT_LE(brightness, previous + 3) << "colour bar row " << y;
    previous = brightness;
  }
  EXPECT_GT(Png::brightness(png.at(bar.x + 1, bar.y)), 600);
  EXPECT_LT(Png::brightness(png.at(bar.x + 1, bar.y + bar.height - 1)), 30);
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, ViewPictureTest,
    ::testing::Values(Sound{"tone", "-c 1|synth 3 sine 1000 gain -6", 1},
                      Sound{"chirp", "-c 1|synth 3 sine 200:6000 gain -6", 1},
                      Sound{"silence", "-c 1|trim 0 2", 1},
                      Sound{"clipped", "-c 1|synth 1 sine 300 gain -6 : synth 1 square 300 gain 6", 1},
                      Sound{"one-silent-channel", "-c 2|synth 2 sine 440 gain -6 remix 1 0", 2},
                      Sound{"opposite-phase", "-c 2|synth 2 sine 1000 gain -6 remix 1 1v-1", 2}),
    [](const ::testing::TestParamInfo<Sound>& row) {
      std::string name = row.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
    tone_ = dir_ / "tone.wav";
    ASSERT_TRUE(makeWithSox(tone_, "-c 1|synth 1 sine 1000 gain -6"));
    stereo_ = dir_ / "stereo.wav";
    ASSERT_TRUE(makeWithSox(stereo_, "-c 2|synth 1 sine 440 gain -6 remix 1 0"));
    clipped_ = dir_ / "clipped.wav";
    ASSERT_TRUE(makeWithSox(clipped_, "-c 1|synth 1 sine 300 gain -6 : synth 1 square 300 gain 6"));
  }

  TempDir dir_;
  fs::path tone_;
  fs::path stereo_;
  fs::path clipped_;
};

TEST_F(ViewTest, SvgAndTheOptionsOfSizeRangeAndParts) {
  const fs::path svg = dir_ / "tone.svg";
  ToolRun run = runTool(dir_, {"view", tone_.string(), "-o", svg.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = readText(svg);
  EXPECT_NE(text.find("<svg"), std::string::npos);
  EXPECT_NE(text.find("width=\"1200"), std::string::npos);

  struct Case {
    std::vector<std::string> options;
    int width, height;
    bool waveform, spectrogram;
  };
  const Case cases[] = {
      {{"--width", "800", "--height", "300"}, 800, 300, true, true},
      {{"--waveform-only"}, Width, Height, true, false},
      {{"--spectrogram-only", "--log"}, Width, Height, false, true},
      {{"--start", "0.25", "--duration", "0.5", "--channel", "1"}, Width, Height, true, true},
  };
  for (const Case& c : cases) {
    const fs::path png = dir_ / "part.png";
    std::vector<std::string> args{"view", "-f", stereo_.string(), "-o", png.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    run = runTool(dir_, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Png picture(png.string());
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(picture.width(), c.width);
    EXPECT_EQ(picture.height(), c.height);
    // Where the waveform would be, its blue is there only when it is drawn.
    const unsigned rows = c.options.size() > 4 ? 1 : 2;
    const Layout layout = app::picture::layoutPicture(c.width, c.height, true, c.spectrogram, rows);
    const Box& row = layout.channelRows[0];
    bool blue = false;
    for (int y = row.y; y < row.y + row.height && !blue; ++y)
      blue = Png::waveform(picture.at(row.x + row.width / 2, y));
    EXPECT_EQ(blue, c.waveform) << c.options.front();
  }
}

TEST_F(ViewTest, UsageErrorsDrawNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::string in = tone_.string();
  const std::string out = (dir_ / "x.png").string();
  const Case cases[] = {
      {{"view", in}, "add -o"},
      {{"view", in, "-o", out, "--waveform-only", "--spectrogram-only"}, "contradict"},
      {{"view", in, "-o", out, "--width", "10"}, "width"},
      {{"view", in, "-o", (dir_ / "x.txt").string()}, ".png or .svg"},
      {{"view", in, "-o", (dir_ / "x.svg").string(), "--to", "png"}, "--to"},
      {{"view", in, in, "-o", out}, "one FILE"},
      {{"view", in, "-o", out, "-j", "2"}, "-d DIR"},
      {{"view", in, "-o", out, "--channel", "0"}, "counted from 1"},
      {{"view", in, "-o", out, "--duration", "0"}, "--duration"},
      {{"view", in, "-o", "-"}, "--to"},
      {{"view", in, "-d", dir_.file("pictures"), "--to", "gif"}, "png or svg"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(dir_, c.args);
    EXPECT_EQ(run.status, 2) << c.args.back() << ": " << run.err;
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / "pictures"));
}

TEST_F(ViewTest, APictureOnStandardOutputWithTo) {
  const ToolRun run = runTool(dir_, {"view", tone_.string(), "-o", "-", "--to", "png"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_GT(run.outBytes.size(), 8u);
  EXPECT_EQ(std::string(run.out.begin() + 1, run.out.begin() + 4), "PNG");
}

// Files that cannot be drawn: one line naming the file and why, status 1, and no picture (nor a
// temporary one) in the folder.
TEST_F(ViewTest, MalformedAndEmptyInputLeaveNoPicture) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  };
  const Case cases[] = {
      {"empty.au", {}, ""},
      {"text.wav", Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'}, ""},
      {"cut.au", Bytes{'.', 's', 'n', 'd', 0, 0}, ""},
      {"no-samples.wav", makeWav({}, {}), "nothing to draw"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    const fs::path in = folder / c.name;
    writeFile(in, c.bytes);
    const fs::path out = folder / "picture.png";
    const ToolRun run = runTool(folder, {"view", in.string(), "-o", out.string()});
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    // The failure, after a warning where the file was read as far as it could be (an .au file
    // without a header is taken for old headerless mu-law).
    const std::vector<std::string> lines = run.errLines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
      EXPECT_TRUE(line.starts_with("audioprocs: " + in.string() + ": ")) << run.err;
    EXPECT_EQ(lines.back().find("warning"), std::string::npos) << run.err;
    EXPECT_NE(lines.back().find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(folder.names(), std::vector<std::string>{c.name}) << c.name;
  }
  // A channel the file does not have, and a start past its end: the same.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--channel", "3"}, std::vector<std::string>{"--start", "5"}}) {
    const fs::path out = dir_ / "never.png";
    std::vector<std::string> args{"view", stereo_.string(), "-o", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolRun run = runTool(dir_, args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Zoomed in to fewer frames than columns, each column shows the frame before it: in every
// channel alike (the same tone in both draws the same strokes).
TEST_F(ViewTest, ZoomedInEveryChannelIsDrawnAlike) {
  const fs::path both = dir_ / "both.wav";
  ASSERT_TRUE(makeWithSox(both, "-c 2|synth 1 sine 440 gain -6"));
  const fs::path out = dir_ / "zoom.png";
  const ToolRun run = runTool(dir_, {"view", both.string(), "-o", out.string(), "--waveform-only",
                                     "--start", "0.5", "--duration", "0.01"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Png png(out.string());
  ASSERT_TRUE(png.ok());
  const Layout layout = app::picture::layoutPicture(Width, Height, true, false, 2);
  const Box& left = layout.channelRows[0];
  const Box& right = layout.channelRows[1];
  int drawn = 0;
  for (int x = left.x; x < left.x + left.width; ++x) {
    int inLeft = 0;
    int inRight = 0;
    for (int y = 0; y < left.height; ++y) {
      inLeft += Png::waveform(png.at(x, left.y + y));
      inRight += Png::waveform(png.at(x, right.y + y));
    }
    ASSERT_EQ(inLeft, inRight) << "column " << x;
    drawn += inLeft > 0;
  }
  EXPECT_GT(drawn, left.width * 9 / 10);  // all but the frames at 0
}

// --mix: one spectrogram of the channels' mean, which for channels in opposite phase is silence.
TEST_F(ViewTest, MixDrawsOneSpectrogramOfTheMean) {
  const fs::path opposite = dir_ / "opposite.wav";
  ASSERT_TRUE(makeWithSox(opposite, "-c 2|synth 1 sine 1000 gain -6 remix 1 1v-1"));
  const fs::path out = dir_ / "mix.png";
  const ToolRun run = runTool(dir_, {"view", "--mix", opposite.string(), "-o", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Png png(out.string());
  ASSERT_TRUE(png.ok());
  const Layout layout = app::picture::layoutPicture(Width, Height, true, true, 2, 1);
  ASSERT_EQ(layout.spectrograms.size(), 1u);
  const Box& box = layout.spectrograms[0];
  for (int y = box.y; y < box.y + box.height; ++y)
    EXPECT_LT(Png::brightness(png.at(box.x + box.width / 2, y)), 60) << y;
}

// A header's rate that no file has is refused as convert refuses it, with the --input-rate that
// reads the file; with that option it is drawn.
TEST_F(ViewTest, ADamagedRateIsRefusedWithItsRemedy) {
  const fs::path damaged = dir_ / "qt5.au";
  ASSERT_EQ(runTool(dir_, {"convert", tone_.string(), damaged.string()}).status, 0);
  Bytes au = readFile(damaged);
  const Bytes word{0xFF, 0xFF, 0xAC, 0x44};  // 44100 sign-extended, big-endian
  std::copy(word.begin(), word.end(), au.begin() + 16);
  writeFile(damaged, au);
  const fs::path out = dir_ / "qt5.png";
  ToolRun run = runTool(dir_, {"view", damaged.string(), "-o", out.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  ASSERT_EQ(run.errLines().size(), 1u) << run.err;
  EXPECT_NE(run.err.find("damaged sample rate"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; --input-rate 44100 reads it at that rate"), std::string::npos) << run.err;
  const ToolRun convert = runTool(dir_, {"convert", damaged.string(), (dir_ / "x.wav").string()});
  EXPECT_EQ(convert.err, run.err);
  EXPECT_FALSE(fs::exists(out));
  run = runTool(dir_, {"view", "--input-rate", "44100", damaged.string(), "-o", out.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Png(out.string()).ok());
}

// A file cut short after it was opened: the frames it held are not there to draw.
TEST_F(ViewTest, AFileThatShrankWhileReadIsRefused) {
  const fs::path file = dir_ / "long.wav";
  ASSERT_TRUE(makeWithSox(file, "-c 2|synth 20 sine 440 gain -6"));
  auto opened = app::InputStream::open(app::InputSource::file(file.string()));
  ASSERT_TRUE(opened) << opened.failure().message;
  fs::resize_file(file, fs::file_size(file) / 4);
  const auto drawn = app::drawPicture(**opened, (dir_ / "cut.png").string(), app::PictureFormat::Png,
                                      app::PictureOptions{});
  ASSERT_FALSE(drawn);
  EXPECT_NE(drawn.failure().message.find("(it shrank while it was read); nothing is drawn"), std::string::npos)
      << drawn.failure().message;
}

// A temporary picture is made once, and never made again by its name afterwards: had a signal's
// handler removed it meanwhile (a batch's other workers go on until the process has ended), a
// later open with O_CREAT would leave an empty one behind. The opens, as strace sees them.
TEST_F(ViewTest, ATemporaryPictureIsNeverMadeAgainByItsName) {
  if (!toolPresent("strace")) GTEST_SKIP() << "strace is not installed";
  const fs::path log = dir_ / "opens.txt";
  // A sanitized build's leak check cannot run under a tracer: it is left out here.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 timeout 60 strace -f -qq -e "
                              "trace=open,openat,creat -o " +
                              shellQuoted(log.string()) + " " + shellQuoted(AUDIOPROCS_TOOL_FILE) +
                              " view -j 2 -d " + shellQuoted((dir_ / "pictures").string()) + " " +
                              shellQuoted(tone_.string()) + " " + shellQuoted(stereo_.string()) +
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::map<std::string, int> creations;
  std::istringstream lines(readText(log));
  const std::regex named("\\.audioprocs-[A-Za-z0-9]{6}");
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_search(line, found, named) && line.find("O_CREAT") != std::string::npos)
      ++creations[found.str()];
  }
  EXPECT_EQ(creations.size(), 2u) << readText(log);
  for (const auto& [name, count] : creations) EXPECT_EQ(count, 1) << name;
  EXPECT_TRUE(fs::exists(dir_ / "pictures" / "tone.png"));
  EXPECT_TRUE(fs::exists(dir_ / "pictures" / "stereo.png"));
}

TEST_F(ViewTest, AnExistingPictureIsReplacedOnlyWithForce) {
  const fs::path out = dir_ / "kept.png";
  writeFile(out, Bytes{'o', 'l', 'd'});
  ToolRun run = runTool(dir_, {"view", tone_.string(), "-o", out.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
  EXPECT_EQ(readFile(out), (Bytes{'o', 'l', 'd'}));
  run = runTool(dir_, {"view", "--force", tone_.string(), "-o", out.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Png(out.string()).ok());
}

TEST_F(ViewTest, ABatchWithBadFilesAmongGood) {
  const fs::path in = dir_ / "in";
  fs::create_directory(in);
  std::vector<std::string> args{"view", "-d", (dir_ / "pictures").string(), "-j", "3"};
  std::vector<std::string> good;
  for (int i = 0; i < 6; ++i) {
    const fs::path file = in / ("good" + std::to_string(i) + ".wav");
    fs::copy_file(i % 2 ? tone_ : stereo_, file);
    good.push_back("good" + std::to_string(i) + ".png");
    args.push_back(file.string());
  }
  writeFile(in / "text.aiff", Bytes{'F', 'O', 'R', 'M'});
  writeFile(in / "empty.au", {});
  args.push_back((in / "text.aiff").string());
  args.push_back((in / "empty.au").string());
  args.push_back((in / "missing.wav").string());
  const ToolRun run = runTool(dir_, args);
  EXPECT_EQ(run.status, 1) << run.err;
  // Each bad file's failure (after a warning, for the .au file without a header), the summary.
  const std::vector<std::string> lines = run.errLines();
  ASSERT_FALSE(lines.empty());
  std::size_t named = 0;
  for (const char* bad : {"text.aiff", "empty.au", "missing.wav"}) {
    const auto count = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with("audioprocs: " + (in / bad).string() + ": ");
    });
    EXPECT_GE(count, 1) << bad << "\n" << run.err;
    named += static_cast<std::size_t>(count);
  }
  EXPECT_EQ(named + 1, lines.size()) << run.err;
  EXPECT_NE(lines.back().find("3 of 9 files failed, 6 drawn into"), std::string::npos) << lines.back();
  // The good ones drawn whole, nothing else in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "pictures")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, good);
  for (const std::string& name : good) EXPECT_TRUE(Png((dir_ / "pictures" / name).string()).ok()) << name;

  // SVG for a batch with --to.
  const ToolRun svg = runTool(dir_, {"view", "-d", (dir_ / "svg").string(), "--to", "svg", tone_.string()});
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_TRUE(fs::exists(dir_ / "svg" / "tone.svg"));
}

// The terminal's view, through script so that standard output is a terminal; the terminal that
// script makes reports no width here, so COLUMNS decides.
struct TerminalRun {
  int status = -1;
  std::vector<std::string> lines;  // without the carriage returns
  std::string raw;
};

TerminalRun inTerminal(const std::string& environment, const std::vector<std::string>& args) {
  std::string command = "env " + environment + " " + shellQuoted(AUDIOPROCS_TOOL_FILE);
  for (const std::string& arg : args) command.append(" ").append(shellQuoted(arg));
  // timeout: a tool that hangs fails the test within seconds.
  const std::string line = "timeout 30 script -qec " + shellQuoted(command) + " /dev/null </dev/null";
  TerminalRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.raw.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string current;
  for (char c : run.raw) {
    if (c == '\r') continue;
    if (c == '\n') {
      run.lines.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) run.lines.push_back(current);
  return run;
}

// Columns a line takes: its UTF-8 characters, colour escapes left out.
std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

std::size_t columnsOf(const std::string& line) {
  const std::string plain = std::regex_replace(line, std::regex("\033\\[[0-9;]*m"), "");
  std::size_t columns = 0;
  for (unsigned char c : plain) columns += (c & 0xC0) != 0x80;
  return columns;
}

TEST_F(ViewTest, TheTerminalViewAtTwoWidths) {
  if (!toolPresent("script")) GTEST_SKIP() << "script (bsdutils) is not installed";
  for (std::size_t width : {50u, 100u}) {
    SCOPED_TRACE("COLUMNS=" + std::to_string(width));
    const std::string columns = "COLUMNS=" + std::to_string(width);
    TerminalRun run = inTerminal(columns + " TERM=xterm LC_ALL=C.UTF-8", {"view", stereo_.string()});
    ASSERT_EQ(run.status, 0) << run.raw;
    // The title, two lines a channel, the time.
    ASSERT_EQ(run.lines.size(), 6u) << run.raw;
    EXPECT_NE(run.lines[0].find("stereo.wav: WAV, pcm16, 16000 Hz, 2 channels"), std::string::npos);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(columnsOf(run.lines[i]), width) << run.lines[i];
    const auto plain = [](const std::string& line) {
      return std::regex_replace(line, std::regex("\033\\[[0-9;]*m"), "");
    };
    // Half scale, from the lowest sample to the highest: the braille dots of the rows from -0.5
    // to +0.5 (and the row just above, as the tone's peak is a little over half scale), on the
    // line above the zero line and on the one below it.
    EXPECT_TRUE(run.lines[1].starts_with("L \033[36m")) << run.lines[1];
    EXPECT_EQ(plain(run.lines[1]), "L " + repeated("\u28f6", width - 2)) << run.lines[1];
    EXPECT_EQ(plain(run.lines[2]), "  " + repeated("\u283f", width - 2)) << run.lines[2];
    // The silent channel: blanks only.
    EXPECT_EQ(plain(run.lines[3]), "R " + std::string(width - 2, ' '));
    EXPECT_EQ(plain(run.lines[4]), std::string(width, ' '));
    EXPECT_NE(run.lines[5].find("1.000 s"), std::string::npos);

    // Clipping in red; in a locale without UTF-8 and on a dumb terminal, plain ASCII, the highest
    // sample of each column on the upper line and the lowest on the lower one.
    run = inTerminal(columns + " TERM=xterm LC_ALL=C.UTF-8", {"view", clipped_.string()});
    ASSERT_EQ(run.lines.size(), 4u) << run.raw;
    EXPECT_NE(run.lines[1].find("\033[31m"), std::string::npos) << run.lines[1];
    run = inTerminal(columns + " TERM=dumb LC_ALL=C", {"view", clipped_.string()});
    ASSERT_EQ(run.lines.size(), 4u) << run.raw;
    for (const std::string& line : run.lines) {
      EXPECT_EQ(line.size(), line == run.lines[0] ? line.size() : width) << line;
      EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << line;
    }
    for (std::size_t i : {1u, 2u}) {
      EXPECT_NE(run.lines[i].find('!'), std::string::npos) << run.lines[i];
      EXPECT_NE(run.lines[i].find_first_of("=+"), std::string::npos) << run.lines[i];
    }
  }
}

}  // namespace
}  // namespace audioprocs::tooltest

// Inside the picture: where its parts lie, the colour map of the spectrogram and the one-pass
// analysis that reduces a file's frames to columns of waveform and spectrum as they stream by.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audioprocs/View.h"

namespace audioprocs::app::picture {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// Room around the plots: the title above, the frequency labels to the left, the time labels
// below, in pixels.
inline constexpr int TitleHeight = 26;
inline constexpr int LeftMargin = 64;
inline constexpr int RightMargin = 16;
// Beside the spectrograms, at the right: a gap, the colour bar and its labels.
inline constexpr int ColourBarGap = 10;
inline constexpr int ColourBarWidth = 12;
inline constexpr int ColourBarLabels = 52;
inline constexpr int ColourBarRoom = ColourBarGap + ColourBarWidth + ColourBarLabels;
inline constexpr int BottomMargin = 26;
inline constexpr int PartGap = 10;    // between the waveform and the spectrogram
inline constexpr int ChannelGap = 4;  // between two channels' rows
// With both parts, the waveform takes this share of the height of the plots.
inline constexpr double WaveformShare = 0.38;

struct Layout {
  Box waveform;                   // empty when not drawn
  std::vector<Box> channelRows;   // within waveform, top to bottom
  Box spectrogram;                // all the spectrograms; empty when not drawn
  std::vector<Box> spectrograms;  // within spectrogram, top to bottom: one a channel, or the mix
  Box colourBar;                  // right of the spectrograms, loudest at the top
  Box plots;                      // both together: the time axis is below it
};

// Where the parts of a width x height picture lie with channels rows of waveform and spectrograms
// spectrograms (0: one a channel).
inline Layout layoutPicture(int width, int height, bool waveform, bool spectrogram,
                            unsigned channels, unsigned spectrograms = 0) {
  Layout layout;
  const int right = RightMargin + (spectrogram ? ColourBarRoom : 0);
  const Box plots{LeftMargin, TitleHeight, width - LeftMargin - right,
                  height - TitleHeight - BottomMargin};
  layout.plots = plots;
  int waveHeight = 0;
  if (waveform && spectrogram)
    waveHeight = static_cast<int>(plots.height * WaveformShare);
  else if (waveform)
    waveHeight = plots.height;
  if (waveform) {
    layout.waveform = Box{plots.x, plots.y, plots.width, waveHeight};
    const int rows = static_cast<int>(channels == 0 ? 1 : channels);
    const int rowHeight = (waveHeight - ChannelGap * (rows - 1)) / rows;
    for (int i = 0; i < rows; ++i)
      layout.channelRows.push_back(
          Box{plots.x, plots.y + i * (rowHeight + ChannelGap), plots.width, rowHeight});
  }
  if (spectrogram) {
    const int top = waveform ? plots.y + waveHeight + PartGap : plots.y;
    const Box area{plots.x, top, plots.width, plots.y + plots.height - top};
    layout.spectrogram = area;
    const int count = static_cast<int>(spectrograms ? spectrograms : std::max(1u, channels));
    const int each = (area.height - ChannelGap * (count - 1)) / count;
    for (int i = 0; i < count; ++i)
      layout.spectrograms.push_back(
          Box{area.x, area.y + i * (each + ChannelGap), area.width, each});
    layout.colourBar =
        Box{plots.x + plots.width + ColourBarGap, area.y, ColourBarWidth, area.height};
  }
  return layout;
}

// The dynamic range the spectrogram's colours span, down from full scale.
inline constexpr float SpectrumFloorDb = -120.0f;

struct Colour {
  std::uint8_t red, green, blue;
};
// A perceptual map from black through purple and orange to pale yellow, its brightness rising
// steadily with the level: t in [0, 1].
Colour spectrumColour(float t);

// The spectrum's transform: length, window and plan, reused for every window of a file.
class Transform;

// Reduces frames, interleaved as the file holds them, to columns as they stream past: per column
// each channel's lowest and highest sample, root mean square and clipping, and the average power
// spectrum of each kept channel (or of their mean) in rows of frequency.
class Analysis {
 public:
  struct Setup {
    unsigned channels = 1;
    std::uint32_t sampleRate = 0;
    std::uint64_t frames = 0;  // of the range: the frames that will be fed
    std::size_t columns = 0;
    bool waveform = true;
    std::size_t spectrumRows = 0;  // 0: no spectrogram
    bool logFrequency = false;
    std::optional<unsigned> channel;  // index from 0 of the one channel kept; none: all
    bool mixSpectrum = false;         // one spectrum of the channels' mean, else one a kept channel
    // A 16-bit sample at or above this, or at -32768, is at full scale.
    std::int16_t clipHigh = 32767;
  };
  explicit Analysis(const Setup& setup);
  ~Analysis();
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  // count frames of every channel of the file, as 16-bit samples.
  void feed(const std::int16_t* frames, std::size_t count);
  // After the last frame: fills the columns that no frame fell in and the spectrum's rows.
  void finish();

  const Setup& setup() const { return setup_; }
  // The waveform of the kept channels (after finish()).
  const std::vector<WaveformChannel>& waveform() const { return wave_; }
  // The spectra: one a kept channel, or one of their mean.
  std::size_t spectrumCount() const { return signals_.size(); }
  // Level in dB of full scale, row 0 the lowest frequency, of each column of spectrum k: rows *
  // columns, row after row (after finish()).
  const std::vector<float>& spectrum(std::size_t k = 0) const { return levels_[k]; }
  // The frequency at the middle of a row, and the row's frequency span.
  double rowFrequency(double row) const;
  double lowestFrequency() const;
  double highestFrequency() const;
  std::size_t transformLength() const;

 private:
  void feedWaveform(const std::int16_t* frames, std::size_t count, std::uint64_t first);
  void feedSpectrum(const std::int16_t* frames, std::size_t count, std::uint64_t first);
  void nextWindow();
  void runWindow();
  std::uint64_t columnStart(std::size_t column) const;

  Setup setup_;
  std::vector<unsigned> kept_;  // channel indices measured
  std::vector<WaveformChannel> wave_;
  std::vector<double> sumSquares_;     // per kept channel, of the column being measured
  std::vector<std::uint64_t> counts_;  // frames that fell in each column
  std::uint64_t fed_ = 0;

  std::unique_ptr<Transform> transform_;
  // The channel of each spectrum; none: the mean of the kept channels.
  std::vector<std::optional<unsigned>> signals_;
  std::vector<std::vector<float>> history_;  // each signal's samples from historyStart_
  std::vector<float> window_;                // one window of one signal
  std::uint64_t historyStart_ = 0;
  std::size_t windowColumn_ = 0;  // the column of the next window
  std::size_t windowIndex_ = 0;   // of the windows of that column
  std::size_t windowsInColumn_ = 0;
  std::int64_t windowStart_ = 0;  // frame of the next window's first sample (may be < 0)
  bool windowsDone_ = false;
  std::vector<std::vector<double>> power_;  // each signal's bins of the column being summed
  std::vector<std::vector<float>> levels_;
};

}  // namespace audioprocs::app::picture

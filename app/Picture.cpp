// The picture of a sound: one pass over a file's frames reduces them to columns (the waveform's
// extremes, RMS and clipping, the spectrum's average power through FFTW's real transform), which
// Cairo then draws with the axes and a title onto a PNG image or into an SVG document.
#include "app/Picture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>

#include "app/Plugins.h"
#include "app/plugins/PictureTable.h"

namespace audioprocs::app {

namespace {

// Cairo and FFTW, through the picture plugin: loaded by the first picture drawn, before anything
// of theirs is called (measuring a waveform needs neither).
std::atomic<const PictureFunctions*> loadedFunctions{nullptr};

// Once a table is stored, later calls return at the first test. The release store pairs with the
// acquire loads here and in lib(), so a thread that sees the pointer also sees the table behind
// it. A failure stores nothing, so the next picture tries again.
Result<void> loadPictureFunctions() {
  if (loadedFunctions.load(std::memory_order_acquire)) return {};
  Result<const void*> table = pluginTable(PicturePluginFile, PicturePluginEntry);
  if (!table) return Failure{ErrModule, "cannot draw: " + table.failure().message};
  loadedFunctions.store(static_cast<const PictureFunctions*>(*table), std::memory_order_release);
  return {};
}

// The pointer is dereferenced unchecked: loadPictureFunctions() must have succeeded before a
// Transform is built or a drawing helper runs. drawPicture() does that ahead of its analysis.
const PictureFunctions& lib() {
  return *loadedFunctions.load(std::memory_order_acquire);
}

}  // namespace

namespace picture {

namespace {

// Samples of the file read at a time, over all channels: a block stays in the cache.
constexpr std::size_t BlockSamples = std::size_t{1} << 16;
// The transform's length: twice the rows of the spectrogram, so that each row has its own bin.
constexpr std::size_t MinTransform = 256;
// More than 4096 rows still get this length. The rows are then narrower than a bin, and
// nextWindow() interpolates for those that contain none.
constexpr std::size_t MaxTransform = 8192;
// Windows summed for one column: as many as fit side by side in its frames, up to this many
// (a column of a long file is then sampled evenly rather than covered whole).
constexpr std::size_t MaxWindowsPerColumn = 64;
// The log axis starts here, or at the transform's first bin when that is higher.
constexpr double LowestLogFrequency = 20.0;

// FFTW's planner is not thread-safe: files drawn at once on several threads plan one at a time.
// Running a plan is.
std::mutex& planLock() {
  // A function's static is constructed on first use, and the language makes that initialisation
  // safe between threads.
  static std::mutex lock;
  return lock;
}

// The tabulated map, eleven points from the darkest to the brightest, interpolated in between.
constexpr std::array<Colour, 11> MapPoints = {{
    {0, 0, 4},
    {22, 11, 57},
    {66, 10, 104},
    {106, 23, 110},
    {147, 38, 103},
    {188, 55, 84},
    {221, 81, 58},
    {243, 120, 25},
    {252, 165, 10},
    {246, 215, 70},
    {252, 255, 164},
}};

// Doubling from 256 keeps the length a power of two, which FFTW handles fast. For 300 rows it goes
// 256, 512, 1024 and stops, as 1024 is at least 600.
std::size_t transformLengthFor(std::size_t rows) {
  std::size_t length = MinTransform;
  while (length < 2 * rows && length < MaxTransform) length *= 2;
  return length;
}

}  // namespace

// Maps a level from 0 to 1 onto the eleven points, ten steps apart. For t = 0.25, at is 2.5, so
// the colour lies half way between points 2 and 3: red 66 and 106 give 86, green 10 and 23 give
// 16.5, rounded to 17, and blue 104 and 110 give 107.
Colour spectrumColour(float t) {
  // Written as a negation so that NaN also takes the darkest colour instead of reaching the
  // conversion to an index.
  if (!(t > 0)) return MapPoints.front();
  if (t >= 1) return MapPoints.back();
  const float at = t * static_cast<float>(MapPoints.size() - 1);
  // t is below 1 here, so index is at most 9 and index + 1 is still a point of the map.
  const auto index = static_cast<std::size_t>(at);
  const float part = at - static_cast<float>(index);
  const Colour& a = MapPoints[index];
  const Colour& b = MapPoints[index + 1];
  auto mix = [part](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(
        static_cast<float>(x) + part * (static_cast<float>(y) - static_cast<float>(x))));
  };
  return Colour{mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue)};
}

// One FFTW plan with the two buffers it was made for, reused for each window of an analysis. The
// object owns all three, so copying is deleted: two copies would free the same memory. addPower()
// overwrites the buffers, so one object serves one thread at a time.
class Transform {
 public:
  explicit Transform(std::size_t length)
      : length_(length),
        input_(lib().fftwf_alloc_real(length)),
        output_(lib().fftwf_alloc_complex(length / 2 + 1)),
        window_(length) {
    // A constructor that throws does not get its destructor run, so release() is called by hand.
    // plan_ is still null at this point and is skipped there.
    if (!input_ || !output_) {
      release();
      throw std::bad_alloc();
    }
    {
      std::lock_guard lock(planLock());
      // FFTW_ESTIMATE chooses a plan by rule of thumb without running trial transforms, so
      // planning is quick. The plan is tied to input_ and output_, which therefore have to stay in
      // place for as long as it is used.
      plan_ = lib().fftwf_plan_dft_r2c_1d(static_cast<int>(length), input_, output_, FFTW_ESTIMATE);
    }
    if (!plan_) {
      release();
      throw std::bad_alloc();
    }
    // The periodic Hann window; a full-scale sine then peaks at 1 after the scale below.
    constexpr double Pi = 3.14159265358979323846;
    double sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
      window_[i] = static_cast<float>(
          0.5 - 0.5 * std::cos(2 * Pi * static_cast<double>(i) / static_cast<double>(length)));
      sum += window_[i];
    }
    // The window's values sum to length / 2, and a sine of amplitude 1 on a bin reaches a
    // magnitude of half that sum. With length 256 the sum is 128, the sine gives 64 and the scale
    // is 1/64, so the result is 1, which is 0 dB.
    scale_ = 2.0 / sum;
  }
  ~Transform() { release(); }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  std::size_t length() const { return length_; }
  // The spectrum of real input mirrors itself above half the sample rate, so FFTW stores only the
  // lower half with both ends: 129 bins for a length of 256.
  std::size_t bins() const { return length_ / 2 + 1; }

  // Adds the power of each bin of samples (length() of them, windowed here) to power.
  void addPower(const float* samples, double* power) {
    for (std::size_t i = 0; i < length_; ++i) input_[i] = samples[i] * window_[i];
    lib().fftwf_execute(plan_);
    // Power is amplitude squared, so the amplitude scale is squared too. The result is added to
    // what power holds: the caller sums the windows of a column this way, and nextWindow() divides
    // by their number and clears the sums.
    const double scale2 = scale_ * scale_;
    for (std::size_t k = 0; k < bins(); ++k) {
      const double re = output_[k][0];
      const double im = output_[k][1];
      power[k] += (re * re + im * im) * scale2;
    }
  }

 private:
  // Shared by the destructor and the constructor's failure paths. Destroying a plan needs the
  // planner's lock as making one does, because in FFTW only executing a plan may overlap with
  // other calls.
  void release() {
    if (plan_) {
      std::lock_guard lock(planLock());
      lib().fftwf_destroy_plan(plan_);
      plan_ = nullptr;
    }
    lib().fftwf_free(input_);
    lib().fftwf_free(output_);
    input_ = nullptr;
    output_ = nullptr;
  }

  std::size_t length_;
  float* input_;
  fftwf_complex* output_;
  fftwf_plan plan_ = nullptr;
  std::vector<float> window_;
  double scale_ = 1;
};

// Sizes the tables for one pass over setup.frames frames. Channels are counted from 0 here. kept_
// lists those that get a waveform, and signals_ holds one entry for each spectrum, where an empty
// entry stands for the mix of the channels.
Analysis::Analysis(const Setup& setup) : setup_(setup) {
  const std::size_t columns = setup_.columns;
  if (setup_.channel)
    kept_.push_back(*setup_.channel);
  else
    for (unsigned c = 0; c < setup_.channels; ++c) kept_.push_back(c);
  counts_.assign(columns, 0);
  if (setup_.waveform) {
    wave_.resize(kept_.size());
    for (WaveformChannel& channel : wave_) {
      // The extremes start beyond any sample value, so the first piece merged into a column
      // replaces them. finish() resets the columns that received no frame.
      channel.low.assign(columns, std::numeric_limits<float>::max());
      channel.high.assign(columns, -std::numeric_limits<float>::max());
      channel.rms.assign(columns, 0);
      channel.clipped.assign(columns, 0);
    }
    // One flat table, channel after channel: the sum for kept channel k in column c is at k *
    // columns + c. Doubles keep the precision when a column gathers many frames.
    sumSquares_.assign(kept_.size() * columns, 0);
  }
  if (setup_.spectrumRows > 0 && columns > 0) {
    // A chosen channel takes precedence over the mix, and a mono file is treated as its one
    // channel, since averaging it would change nothing.
    if (setup_.channel)
      signals_.emplace_back(*setup_.channel);
    else if (setup_.mixSpectrum && setup_.channels > 1)
      signals_.emplace_back(std::nullopt);
    else
      for (unsigned c = 0; c < setup_.channels; ++c) signals_.emplace_back(c);
    transform_ = std::make_unique<Transform>(transformLengthFor(setup_.spectrumRows));
    window_.assign(transform_->length(), 0.0f);
    history_.assign(signals_.size(), {});
    power_.assign(signals_.size(), std::vector<double>(transform_->bins(), 0.0));
    // Each spectrum is stored row by row, with row 0 the lowest frequency. The cells start at the
    // floor and are overwritten as nextWindow() completes columns.
    levels_.assign(signals_.size(),
                   std::vector<float>(setup_.spectrumRows * columns, SpectrumFloorDb));
    windowColumn_ = 0;
    windowIndex_ = 0;
    windowsDone_ = false;
    // Zero means that no column is open yet. nextWindow() relies on it to skip the closing of a
    // column and go straight to placing the first window of column 0.
    windowsInColumn_ = 0;
    nextWindow();
  } else {
    // With no spectrum asked for there is no transform_, and this flag keeps feed() and finish()
    // away from the code that uses it.
    windowsDone_ = true;
  }
}

Analysis::~Analysis() = default;

std::size_t Analysis::transformLength() const {
  return transform_ ? transform_->length() : 0;
}

// This is column * frames / columns rounded up. For 10 frames in 4 columns the starts are 0, 3, 5,
// 8 and, for column 4, the end at 10. For 2 frames in 4 columns they are 0, 1, 1, 2, 2, so columns
// 1 and 3 are empty.
std::uint64_t Analysis::columnStart(std::size_t column) const {
  // Column c holds the frames i with floor(i * columns / frames) == c.
  const std::uint64_t columns = setup_.columns;
  return (column * setup_.frames + columns - 1) / columns;
}

// Blocks have to arrive in order and without gaps, because a frame's position is known only from
// the count fed so far. first is the position of this block's first frame, counted from the start
// of the range and not of the file.
void Analysis::feed(const std::int16_t* frames, std::size_t count) {
  if (count == 0 || setup_.columns == 0) return;
  const std::uint64_t first = fed_;
  fed_ += count;
  if (setup_.waveform) feedWaveform(frames, count, first);
  if (!windowsDone_) feedSpectrum(frames, count, first);
}

namespace {

// Samples of a block taken side by side: a multiple of 1, 2, 4, 8 and 16 channels, so that each
// lane always holds the same channel and the loop runs as vector instructions.
constexpr std::size_t Lanes = 16;

// Lane j collects the samples whose index in the piece is j modulo 16. If the channel count
// divides 16, lane j holds channel j modulo that count, and feedWaveform() merges the lanes of
// each channel afterwards.
struct LaneStats {
  std::array<std::int16_t, Lanes> low;
  std::array<std::int16_t, Lanes> high;
  std::array<float, Lanes> squares;
  std::array<std::int16_t, Lanes> clipped;
};

// The extremes, squares and full-scale samples of count interleaved samples, lane by lane.
void reduceLanes(const std::int16_t* samples, std::size_t count, std::int16_t clipHigh,
                 LaneStats& stats) {
  // Each lane starts at the opposite extreme. One that gets no sample, as in a piece shorter than
  // 16 samples, then changes nothing when it is merged.
  stats.low.fill(std::numeric_limits<std::int16_t>::max());
  stats.high.fill(std::numeric_limits<std::int16_t>::min());
  stats.squares.fill(0.0f);
  stats.clipped.fill(0);
  std::size_t i = 0;
  for (; i + Lanes <= count; i += Lanes)
    for (std::size_t j = 0; j < Lanes; ++j) {
      const std::int16_t x = samples[i + j];
      stats.low[j] = std::min(stats.low[j], x);
      stats.high[j] = std::max(stats.high[j], x);
      stats.squares[j] += static_cast<float>(x) * static_cast<float>(x);
      // The bitwise operators evaluate both comparisons without a branch, which lets the loop be
      // vectorised. The most negative value counts as clipped whatever clipHigh is.
      stats.clipped[j] = static_cast<std::int16_t>(stats.clipped[j] | (x >= clipHigh) |
                                                   (x == std::numeric_limits<std::int16_t>::min()));
    }
  // The fewer than 16 samples left over start again at lane 0. That keeps the channels in their
  // lanes, because i has advanced in multiples of 16.
  for (std::size_t j = 0; i < count; ++i, ++j) {
    const std::int16_t x = samples[i];
    stats.low[j] = std::min(stats.low[j], x);
    stats.high[j] = std::max(stats.high[j], x);
    stats.squares[j] += static_cast<float>(x) * static_cast<float>(x);
    stats.clipped[j] = static_cast<std::int16_t>(stats.clipped[j] | (x >= clipHigh) |
                                                 (x == std::numeric_limits<std::int16_t>::min()));
  }
}

// Dividing by this puts the most negative sample at exactly -1 and the most positive, 32767, just
// below 1.
constexpr float FullScale = 32768.0f;

}  // namespace

// Cuts the block at column boundaries, reduces each piece and merges it into its column, so a
// column may be spread over several blocks. One to sixteen channels in powers of two go through
// the lanes; others, such as 6, are walked sample by sample. The channel count must not be 0,
// which rangeOf() ensures.
void Analysis::feedWaveform(const std::int16_t* frames, std::size_t count, std::uint64_t first) {
  const std::size_t stride = setup_.channels;
  const std::int16_t clipHigh = setup_.clipHigh;
  const std::uint64_t columns = setup_.columns;
  const bool lanes = Lanes % stride == 0;
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t position = first + done;
    if (position >= setup_.frames) return;  // more than the range announced: not drawn
    const auto column = static_cast<std::size_t>(position * columns / setup_.frames);
    // The piece ends at the next column or at the end of the block, whichever comes first.
    // columnStart() is the exact counterpart of the division above, so the next column starts
    // after position, the length is at least 1 and the loop moves on.
    const std::uint64_t end = std::min<std::uint64_t>(columnStart(column + 1), first + count);
    const auto length = static_cast<std::size_t>(end - position);
    const std::int16_t* at = frames + done * stride;
    LaneStats stats;
    if (lanes) reduceLanes(at, length * stride, clipHigh, stats);
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      const unsigned c = kept_[k];
      int low = std::numeric_limits<std::int16_t>::max();
      int high = std::numeric_limits<std::int16_t>::min();
      double squares = 0;
      bool clipped = false;
      if (lanes) {
        // Merges the lanes that belong to channel c: in a stereo file the right channel, c = 1,
        // takes lanes 1, 3, 5 and so on up to 15.
        for (std::size_t j = c; j < Lanes; j += stride) {
          low = std::min<int>(low, stats.low[j]);
          high = std::max<int>(high, stats.high[j]);
          squares += stats.squares[j];
          clipped = clipped || stats.clipped[j] != 0;
        }
      } else {
        const std::int16_t* sample = at + c;
        for (std::size_t i = 0; i < length; ++i) {
          const int x = sample[i * stride];
          low = std::min(low, x);
          high = std::max(high, x);
          squares += static_cast<double>(x) * x;
          clipped = clipped || x >= clipHigh || x == std::numeric_limits<std::int16_t>::min();
        }
      }
      WaveformChannel& channel = wave_[k];
      channel.low[column] = std::min(channel.low[column], static_cast<float>(low) / FullScale);
      channel.high[column] = std::max(channel.high[column], static_cast<float>(high) / FullScale);
      channel.clipped[column] = static_cast<std::uint8_t>(channel.clipped[column] | clipped);
      // The sums are kept relative to full scale, so that finish() needs only the mean and the
      // root to get an RMS between 0 and 1.
      sumSquares_[k * columns + column] += squares / (static_cast<double>(FullScale) * FullScale);
    }
    // Counted once for each piece, outside the channel loop: the channels share these counts, as a
    // frame holds one sample of each.
    counts_[column] += length;
    done += length;
  }
}

// Moves to the next window to transform. If the current column has windows left, it takes the next
// of them; otherwise it turns the column's summed power into levels, opens the next column and
// decides its number of windows. It ends with either windowStart_ set or, past the last column,
// windowsDone_ true.
void Analysis::nextWindow() {
  if (windowsInColumn_ > 0 && ++windowIndex_ < windowsInColumn_) {
    // The next window of the same column.
  } else {
    if (windowsInColumn_ > 0) {
      // The column is complete: each signal's average power, in rows.
      const std::size_t rows = setup_.spectrumRows;
      const std::size_t bins = transform_->bins();
      const double binHz =
          static_cast<double>(setup_.sampleRate) / static_cast<double>(transform_->length());
      const double count = static_cast<double>(windowsInColumn_);
      for (std::size_t s = 0; s < signals_.size(); ++s) {
        std::vector<double>& power = power_[s];
        for (std::size_t row = 0; row < rows; ++row) {
          const double low = rowFrequency(static_cast<double>(row) - 0.5);
          const double high = rowFrequency(static_cast<double>(row) + 0.5);
          // The bins whose centre lies in the row's band. At 44100 Hz with 1024 samples a bin is
          // 43.07 Hz wide; on a linear axis of 300 rows, row 0 runs from 0 to 73.5 Hz and so
          // covers bins 0 and 1.
          const auto firstBin = static_cast<std::size_t>(std::ceil(low / binHz));
          const auto lastBin =
              std::min(bins - 1, static_cast<std::size_t>(std::floor(high / binHz)));
          double level = 0;
          if (firstBin <= lastBin) {
            // A row that spans bins shows the strongest of them: a tone stays as bright as it is.
            for (std::size_t bin = firstBin; bin <= lastBin; ++bin)
              level = std::max(level, power[bin]);
          } else {
            // A row narrower than a bin: between the two bins around its middle.
            const double at = rowFrequency(static_cast<double>(row)) / binHz;
            // This happens low on a log axis. With the same figures and 300 rows from 43.07 Hz up,
            // row 1 spans bins 1.02 to 1.04, so firstBin is 2 and lastBin is 1. Its middle is at
            // 1.03, and the level is taken 3% of the way from bin 1 to bin 2.
            const auto below = std::min(bins - 1, static_cast<std::size_t>(at));
            const std::size_t above = std::min(bins - 1, below + 1);
            const double part = at - static_cast<double>(below);
            level = power[below] + (power[above] - power[below]) * std::clamp(part, 0.0, 1.0);
          }
          level /= count;
          // The level is a power, hence 10 and not 20 times the logarithm. Zero, as in digital
          // silence, has no logarithm and takes the floor directly.
          const double db = level > 0 ? 10 * std::log10(level) : SpectrumFloorDb;
          levels_[s][row * setup_.columns + windowColumn_] =
              static_cast<float>(std::max<double>(db, SpectrumFloorDb));
        }
        // addPower() adds to these sums, so they have to be zero before the next column's first
        // window.
        std::fill(power.begin(), power.end(), 0.0);
      }
      ++windowColumn_;
    }
    if (windowColumn_ >= setup_.columns) {
      windowsDone_ = true;
      return;
    }
    const std::uint64_t begin = columnStart(windowColumn_);
    const std::uint64_t end = columnStart(windowColumn_ + 1);
    // With a length of 1024, a column of 5000 frames gets 4 windows and one of 200000 gets 64
    // instead of 195. A column shorter than a window, even an empty one, still gets one, which
    // then reaches into its neighbours.
    windowsInColumn_ = std::clamp<std::size_t>(
        static_cast<std::size_t>((end - begin) / transform_->length()), 1, MaxWindowsPerColumn);
    windowIndex_ = 0;
  }
  // Read again because the column may have changed above. As an example, a column of frames 0 to
  // 4095 with 4 windows of 1024 has its centres at 512, 1536, 2560 and 3584, so the windows start
  // at 0, 1024, 2048 and 3072, side by side.
  const std::uint64_t begin = columnStart(windowColumn_);
  const std::uint64_t end = columnStart(windowColumn_ + 1);
  // Windows spread evenly over the column, each centred on its share.
  const double centre = static_cast<double>(begin) + (static_cast<double>(windowIndex_) + 0.5) *
                                                         static_cast<double>(end - begin) /
                                                         static_cast<double>(windowsInColumn_);
  const auto length = static_cast<std::int64_t>(transform_->length());
  windowStart_ = static_cast<std::int64_t>(std::floor(centre)) - length / 2;
  // At the two ends of a range longer than a window, the window stays inside it: silence beyond
  // the ends would show as a click that the sound does not have.
  const auto frames = static_cast<std::int64_t>(setup_.frames);
  // A range shorter than a window cannot contain it. The start may then stay negative, and
  // runWindow() fills the parts outside the range with silence.
  if (frames >= length) windowStart_ = std::clamp<std::int64_t>(windowStart_, 0, frames - length);
}

// The window at windowStart_ of each signal, from its history (silence outside it), into its
// column's power.
void Analysis::runWindow() {
  const std::size_t length = transform_->length();
  // feedSpectrum() appends to and trims the histories together, so they have the same length and
  // the first can stand for the others.
  const std::size_t held = history_.front().size();
  for (std::size_t s = 0; s < signals_.size(); ++s) {
    const std::vector<float>& history = history_[s];
    for (std::size_t i = 0; i < length; ++i) {
      // Signed, because a window over a short range may begin before frame 0.
      const std::int64_t position = windowStart_ + static_cast<std::int64_t>(i);
      const bool inside = position >= static_cast<std::int64_t>(historyStart_) &&
                          position < static_cast<std::int64_t>(historyStart_ + held);
      window_[i] = inside ? history[static_cast<std::size_t>(position) - historyStart_] : 0.0f;
    }
    transform_->addPower(window_.data(), power_[s].data());
  }
}

// Appends the block to each signal's history, runs the windows that are now complete, then drops
// the frames that are no longer needed. This works in one pass because window starts do not go
// backwards from one window to the next.
void Analysis::feedSpectrum(const std::int16_t* frames, std::size_t count, std::uint64_t first) {
  const std::size_t stride = setup_.channels;
  const std::uint64_t end = std::min<std::uint64_t>(first + count, setup_.frames);
  const std::size_t length = transform_->length();
  // Frames before the next window's first are never needed: they are not kept.
  const std::uint64_t needed = windowStart_ < 0 ? 0 : static_cast<std::uint64_t>(windowStart_);
  // With nothing held, the history may begin later than this block. If the next window starts at
  // 9000 and the block covers 4096 to 8191, from becomes 9000, the loop below adds nothing and the
  // block is skipped.
  if (history_.front().empty()) historyStart_ = std::max(needed, first);
  const std::uint64_t from = std::max(historyStart_ + history_.front().size(), first);
  for (std::size_t s = 0; s < signals_.size(); ++s) {
    std::vector<float>& history = history_[s];
    const std::optional<unsigned> channel = signals_[s];
    for (std::uint64_t position = from; position < end; ++position) {
      const std::int16_t* frame = frames + (position - first) * stride;
      float value = 0;
      if (channel) {
        value = static_cast<float>(frame[*channel]);
      } else {
        // The mix is the mean of the samples, not of the channels' powers, so content in opposite
        // phase in two channels cancels out and does not show.
        for (std::size_t c = 0; c < stride; ++c) value += static_cast<float>(frame[c]);
        value /= static_cast<float>(stride);
      }
      history.push_back(value / FullScale);
    }
  }
  // A window runs once its last frame is held. One block may complete several windows, or none.
  // Windows that reach past the range are not completed here and wait for finish().
  while (!windowsDone_ && windowStart_ + static_cast<std::int64_t>(length) <=
                              static_cast<std::int64_t>(historyStart_ + history_.front().size())) {
    runWindow();
    nextWindow();
  }
  // What the next window no longer needs goes.
  if (!windowsDone_ && windowStart_ > static_cast<std::int64_t>(historyStart_)) {
    // The next window may start beyond what is held. Then the whole history goes, and the next
    // block sets historyStart_ anew through the empty case above.
    const std::size_t drop =
        std::min(history_.front().size(), static_cast<std::size_t>(windowStart_) - historyStart_);
    for (std::vector<float>& history : history_)
      history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
    historyStart_ += drop;
  }
  if (windowsDone_)
    for (std::vector<float>& history : history_) history.clear();
}

// To be called once, after the last block. It turns sums into RMS values, fills the columns that
// got no frame and runs the windows still open. The waveform and the levels are not complete
// before it.
void Analysis::finish() {
  const std::size_t columns = setup_.columns;
  if (setup_.waveform) {
    for (std::size_t k = 0; k < wave_.size(); ++k) {
      std::vector<std::uint64_t> counts = counts_;
      WaveformChannel& channel = wave_[k];
      for (std::size_t c = 0; c < columns; ++c) {
        if (counts[c] == 0) {
          // Replaces the out-of-range starting values, which would otherwise remain as extremes in
          // a column without samples.
          channel.low[c] = channel.high[c] = 0;
          continue;
        }
        channel.rms[c] = static_cast<float>(
            std::sqrt(sumSquares_[k * columns + c] / static_cast<double>(counts[c])));
      }
      // A range of fewer frames than columns leaves columns between frames: each shows the frame
      // before it, in every channel alike (the counts are each channel's own copy).
      for (std::size_t c = 1; c < columns; ++c)
        if (counts[c] == 0 && counts[c - 1] != 0) {
          channel.low[c] = channel.low[c - 1];
          channel.high[c] = channel.high[c - 1];
          channel.rms[c] = channel.rms[c - 1];
          channel.clipped[c] = channel.clipped[c - 1];
          // Marking the column as filled lets a run of empty columns copy from one another: with 1
          // frame in 4 columns, the counts 1, 0, 0, 0 end with each column showing frame 0.
          counts[c] = counts[c - 1];
        }
    }
  }
  if (!windowsDone_) {
    // The last windows reach past the range: silence there.
    while (!windowsDone_) {
      // runWindow() reads zeros where the history ends, so no more input is needed. The loop ends
      // because each nextWindow() advances a window or a column.
      runWindow();
      nextWindow();
    }
    for (std::vector<float>& history : history_) history.clear();
  }
}

double Analysis::lowestFrequency() const {
  if (!setup_.logFrequency) return 0;
  const double binHz = transform_ ? static_cast<double>(setup_.sampleRate) /
                                        static_cast<double>(transform_->length())
                                  : 0;
  return std::min(std::max(LowestLogFrequency, binHz), highestFrequency() / 10);
}

// Half the sample rate, the highest frequency that sampled sound can hold and the transform's last
// bin.
double Analysis::highestFrequency() const {
  return static_cast<double>(setup_.sampleRate) / 2;
}

double Analysis::rowFrequency(double row) const {
  const double rows = static_cast<double>(setup_.spectrumRows);
  const double t = std::clamp((row + 0.5) / rows, 0.0, 1.0);
  if (!setup_.logFrequency) return t * highestFrequency();
  const double low = lowestFrequency();
  return low * std::pow(highestFrequency() / low, t);
}

}  // namespace picture

// ---- Reading the range
// -----------------------------------------------------------------------------

namespace {

using picture::Analysis;
using picture::Box;
using picture::Colour;
using picture::Layout;

// The part of the file to draw, in frames: first is counted from the start of the file. A range
// returned by rangeOf() lies inside the file and holds at least one frame, so later divisions by
// frames are sound.
struct Range {
  std::uint64_t first = 0;
  std::uint64_t frames = 0;
};

// Checks what the file itself decides and turns seconds into frames. The tests on length, channels
// and rate come first because the arithmetic below, and the analysis after it, divide by these
// values.
Result<Range> rangeOf(const StreamInfo& info, const PictureOptions& options) {
  if (info.frames == UnknownLength)
    return failWith(ErrUnsupported,
                    "the length of a stream read as it comes is unknown: draw a file");
  if (info.channels == 0) return failWith(ErrDamaged, "the header declares no channels");
  // A rate that no file has would put the samples at times they do not have.
  if (std::string problem = info.sampleRateProblem(); !problem.empty())
    return failWith(ErrDamaged, problem, info.sampleRateRemedy());
  // The channel in the options is counted from 1, as the user names it; the callers subtract 1 for
  // Analysis.
  if (options.channel && (*options.channel < 1 || *options.channel > info.channels))
    return failWith(ErrArgument, "there is no channel " + std::to_string(*options.channel) +
                                     " (the file has " + std::to_string(info.channels) +
                                     (info.channels == 1 ? " channel)" : " channels)"));
  if (info.frames == 0)
    return failWith(ErrUnsupported, "the file holds no samples: nothing to draw");
  const double rate = info.sampleRate;
  const double seconds = static_cast<double>(info.frames) / rate;
  const double first = std::floor(options.start * rate);
  // Compared as doubles, before the conversion below: a start far past the end might not fit the
  // integer type, and converting it would be undefined.
  if (first >= static_cast<double>(info.frames)) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f s is past the end (the file lasts %.3f s)",
                  options.start, seconds);
    Remedy earlier;
    earlier.kind = Remedy::Kind::EarlierStart;
    return failWith(ErrArgument, text, std::move(earlier));
  }
  Range range;
  range.first = static_cast<std::uint64_t>(first);
  range.frames = info.frames - range.first;
  if (options.duration) {
    // The start is rounded down and the duration up, so a frame touched in part is included. At
    // 11025 Hz, a start of 0.5 s is frame 5512 and a duration of 0.1 s is 1103 frames. A duration
    // beyond the end is cut to what is left, and 0 still gives one frame.
    const double frames = std::ceil(*options.duration * rate);
    if (frames < static_cast<double>(range.frames))
      range.frames = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(frames));
  }
  return range;
}

// A sample at the largest magnitude the stored size holds is full scale: as 16-bit, 32767 of a
// 16-bit file, 127 * 256 of an 8-bit one (and -32768 of both).
std::int16_t clipHighFor(const StreamInfo& info) {
  // The samples are read as 16-bit, so sizes outside 8 to 16 are treated as 16 and give 32767. A
  // 12-bit file has steps of 16 on that scale, and its highest value is 32752.
  const unsigned bits =
      info.bitsPerSample >= 8 && info.bitsPerSample <= 16 ? info.bitsPerSample : 16;
  const unsigned step = 1u << (16 - bits);
  return static_cast<std::int16_t>(32768u - step);
}

// Feeds the range to the analysis block by block and finishes it, but only if the range was read
// to its end. After a failure the analysis is incomplete, and both callers discard it.
Result<void> streamRange(InputStream& in, const Range& range, Analysis& analysis) {
  const unsigned channels = in.info().channels;
  if (range.first > 0)
    if (auto seek = in.seekFrame(static_cast<std::int64_t>(range.first), SEEK_SET); !seek)
      return seek.failure();
  // 65536 samples are 32768 frames of stereo. The lower limit keeps one whole frame in a block if
  // there are more channels than that.
  const std::size_t blockFrames = std::max<std::size_t>(1, picture::BlockSamples / channels);
  // 16-bit samples: the precision of the formats drawn, and half the bytes of floats to go through.
  std::vector<std::int16_t> block(blockFrames * channels);
  std::uint64_t left = range.frames;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, blockFrames));
    auto got = in.readShort(block.data(), want);
    if (!got) return got.failure();
    // Reading 0 frames means the end of the file. It leaves the loop with left above 0, which is
    // reported below.
    if (*got == 0) break;
    analysis.feed(block.data(), *got);
    left -= *got;
  }
  // The frames are those the file held when it was opened (what its header declares beyond its
  // end is not among them): fewer means it shrank meanwhile, and columns would be drawn from
  // samples that are not there.
  if (left > 0)
    return failWith(ErrIo, "the file ended after " + std::to_string(range.frames - left) +
                               " of the " + std::to_string(range.frames) +
                               " frames to draw (it shrank while it was read); nothing is drawn");
  analysis.finish();
  return {};
}

// ---- Drawing
// --------------------------------------------------------------------------------------

struct Rgb {
  // Components from 0 to 1, as Cairo takes them, unlike the bytes of Colour in the spectrum's map.
  double red, green, blue;
};
constexpr Rgb Background{0.055, 0.055, 0.070};
constexpr Rgb PlotBackground{0.090, 0.090, 0.115};
constexpr Rgb ZeroLine{0.20, 0.20, 0.26};
constexpr Rgb WaveColour{0.235, 0.549, 0.902};
constexpr Rgb RmsColour{0.549, 0.769, 1.0};
constexpr Rgb ClipColour{1.0, 0.165, 0.165};
constexpr Rgb TextColour{0.80, 0.80, 0.84};
constexpr Rgb TickColour{0.45, 0.45, 0.52};
constexpr double TitleSize = 13;
constexpr double LabelSize = 11;
// How close two labels of an axis may come, in pixels.
constexpr double TimeLabelSpacing = 90;
constexpr double FrequencyLabelSpacing = 28;
// Height of the clipping marks at the top and bottom of a channel's row.
constexpr int ClipMarkHeight = 3;

void setColour(cairo_t* cr, const Rgb& colour) {
  lib().cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

void fillBox(cairo_t* cr, const Box& box, const Rgb& colour) {
  setColour(cr, colour);
  lib().cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  lib().cairo_fill(cr);
}

enum class Align { Left, Centre, Right };

// y is the baseline of the words. Their width is measured at the font size set at the time, so the
// size has to be set before the call for centred and right-aligned words to land properly.
void text(cairo_t* cr, double x, double y, const std::string& words, Align align) {
  cairo_text_extents_t extents;
  lib().cairo_text_extents(cr, words.c_str(), &extents);
  double left = x;
  if (align == Align::Centre) left = x - extents.x_advance / 2;
  if (align == Align::Right) left = x - extents.x_advance;
  lib().cairo_move_to(cr, left, y);
  lib().cairo_show_text(cr, words.c_str());
}

// A step of 1, 2 or 5 times a power of ten, at least span / most.
double niceStep(double span, double most) {
  // For a span of 7 s and at most 8 steps, raw is 0.875 and power is 0.1. The factors give 0.1,
  // 0.2 and 0.5, which are too small, and then 1, which is returned.
  const double raw = span / std::max(1.0, most);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0})
    if (factor * power >= raw) return factor * power;
  // Reached if rounding in the logarithm or the power leaves even ten times power a hair below
  // raw.
  return 10 * power;
}

std::string number(double value, double step) {
  // As many decimals as the step needs: none from 1 up, one for 0.5 and 0.1, two for 0.05. The
  // small subtraction keeps rounding in the logarithm from turning an exact 1 into 2 decimals.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// %g drops trailing zeros: 500 becomes "500 Hz", 2000 becomes "2 kHz" and 2500 becomes "2.5 kHz".
std::string hertz(double value) {
  char buffer[48];
  if (value >= 1000)
    std::snprintf(buffer, sizeof buffer, "%g kHz", value / 1000);
  else
    std::snprintf(buffer, sizeof buffer, "%g Hz", value);
  return buffer;
}

// Ticks stand at multiples of the step in the file's own time, not at distances from the left
// edge. With start 1.3, duration 7 and a width of 720 pixels the step is 1 s, the ticks run from 2
// to 8 s, and the one at 2 s lies 72 pixels in.
void drawTimeAxis(cairo_t* cr, const Box& plots, double start, double duration) {
  const double step = niceStep(duration, plots.width / TimeLabelSpacing);
  const double y = plots.y + plots.height;
  lib().cairo_set_font_size(cr, LabelSize);
  // Counted in whole steps: a float counter would drift.
  for (auto k = static_cast<long long>(std::ceil(start / step));; ++k) {
    const double t = static_cast<double>(k) * step;
    // The margin of a millionth of a step keeps a tick that falls exactly on the end, even if
    // rounding puts it slightly past.
    if (t > start + duration + step * 1e-6) break;
    const double x = plots.x + (t - start) / duration * plots.width;
    setColour(cr, TickColour);
    lib().cairo_rectangle(cr, std::floor(x), y, 1, 4);
    lib().cairo_fill(cr);
    setColour(cr, TextColour);
    text(cr, x, y + 16, number(t, step) + " s", Align::Centre);
  }
}

// below: another spectrogram is just above this one, whose lowest label its highest would cover.
void drawFrequencyAxis(cairo_t* cr, const Box& box, const Analysis& analysis, bool below) {
  lib().cairo_set_font_size(cr, LabelSize);
  const double high = analysis.highestFrequency();
  const double rows = box.height;
  // The inverse of Analysis::rowFrequency(), as a pixel position: the lowest frequency is at the
  // bottom edge and the highest at the top. The two have to change together, or the labels no
  // longer match the rows beside them.
  auto yOf = [&](double hz) {
    if (!analysis.setup().logFrequency) return box.y + box.height - hz / high * rows;
    const double low = analysis.lowestFrequency();
    return box.y + box.height - std::log(hz / low) / std::log(high / low) * rows;
  };
  std::vector<double> marks;
  if (analysis.setup().logFrequency) {
    // Marks at 1, 2 and 5 in each decade from 10 Hz, kept if they are on the axis. From 20 to
    // 22050 Hz these are 20, 50, 100 and so on up to 10000 and 20000.
    for (int power = 1; std::pow(10.0, power) <= high; ++power)
      for (double factor : {1.0, 2.0, 5.0}) {
        const double decade = std::pow(10.0, power);
        const double hz = decade * factor;
        if (hz >= analysis.lowestFrequency() && hz <= high) marks.push_back(hz);
      }
  } else {
    const double step = niceStep(high, rows / FrequencyLabelSpacing);
    for (long long k = 0; static_cast<double>(k) * step <= high + step * 1e-6; ++k)
      marks.push_back(static_cast<double>(k) * step);
  }
  // The marks rise in frequency, so y falls from one to the next. Starting at the largest value
  // lets the first mark pass the spacing test; later ones need 13 pixels from the last mark drawn.
  double lastY = std::numeric_limits<double>::max();
  for (double hz : marks) {
    const double y = yOf(hz);
    if (lastY - y < LabelSize + 2) continue;  // too close to the one below
    if (below && y < box.y + LabelSize) continue;
    lastY = y;
    setColour(cr, TickColour);
    lib().cairo_rectangle(cr, box.x - 4, std::floor(y), 4, 1);
    lib().cairo_fill(cr);
    setColour(cr, TextColour);
    text(cr, box.x - 6, y + LabelSize / 2 - 1, hertz(hz), Align::Right);
  }
}

void drawWaveform(cairo_t* cr, const Layout& layout, const Analysis& analysis,
                  const std::vector<unsigned>& numbers) {
  // One row for each analysed channel, painted from back to front: background, zero line,
  // extremes, RMS, clipping marks, scale. numbers holds the channels' numbers from 1, for the
  // labels.
  const std::vector<WaveformChannel>& channels = analysis.waveform();
  lib().cairo_set_font_size(cr, LabelSize);
  for (std::size_t k = 0; k < channels.size() && k < layout.channelRows.size(); ++k) {
    const Box& row = layout.channelRows[k];
    const WaveformChannel& channel = channels[k];
    fillBox(cr, row, PlotBackground);
    const double half = row.height / 2.0;
    const double middle = row.y + half;
    auto yOf = [&](double value) { return middle - std::clamp(value, -1.0, 1.0) * half; };
    fillBox(cr, Box{row.x, static_cast<int>(middle), row.width, 1}, ZeroLine);
    // The extremes, then the RMS inside them, then the clipped columns: one path each.
    const std::size_t columns = channel.low.size();
    // bounds gives a column's upper and lower value. The columns are gathered as rectangles into
    // one path and filled once at the end, which is cheaper than a fill for each.
    auto columnsOf = [&](auto bounds, const Rgb& colour) {
      setColour(cr, colour);
      for (std::size_t c = 0; c < columns; ++c) {
        auto [top, bottom] = bounds(c);
        if (top < bottom || (top == 0 && bottom == 0)) continue;
        const double y0 = std::floor(yOf(top));
        // At least one pixel high, so that a column with a constant value other than zero remains
        // visible.
        const double y1 = std::max(y0 + 1, std::ceil(yOf(bottom)));
        lib().cairo_rectangle(cr, row.x + static_cast<double>(c), y0, 1, y1 - y0);
      }
      lib().cairo_fill(cr);
    };
    // A column of silence is drawn as nothing: its row stays empty.
    columnsOf(
        [&](std::size_t c) {
          return std::pair<double, double>{channel.high[c], channel.low[c]};
        },
        WaveColour);
    columnsOf(
        [&](std::size_t c) {
          const double rms = channel.rms[c];
          // The RMS band runs from -rms to rms but is held inside the extremes. For samples
          // between 0.2 and 0.4 with an RMS of 0.3 it covers 0.2 to 0.3, instead of reaching below
          // zero where the wave never was.
          return std::pair<double, double>{std::min<double>(rms, channel.high[c]),
                                           std::max<double>(-rms, channel.low[c])};
        },
        RmsColour);
    setColour(cr, ClipColour);
    for (std::size_t c = 0; c < columns; ++c) {
      if (!channel.clipped[c]) continue;
      const double x = row.x + static_cast<double>(c);
      lib().cairo_rectangle(cr, x, row.y, 1, ClipMarkHeight);
      lib().cairo_rectangle(cr, x, row.y + row.height - ClipMarkHeight, 1, ClipMarkHeight);
    }
    lib().cairo_fill(cr);
    // The amplitude scale: full scale and half of it (-6 dBFS) each side of the zero line,
    // labelled above it where the row has room.
    setColour(cr, TickColour);
    // Level -1 falls on the row's bottom edge, one pixel outside it. The limit moves that tick to
    // the row's last line.
    for (double level : {1.0, 0.5, -0.5, -1.0})
      lib().cairo_rectangle(cr, row.x - 4,
                            std::min(std::floor(yOf(level)), row.y + row.height - 1.0), 4, 1);
    lib().cairo_fill(cr);
    setColour(cr, TextColour);
    // That is 52 pixels. In a lower row the two level labels would crowd the channel's name, so
    // the name stands alone.
    if (row.height >= 4 * (LabelSize + 2)) {
      text(cr, row.x - 6, yOf(1.0) + LabelSize - 1, "0 dB", Align::Right);
      text(cr, row.x - 6, yOf(0.5) + LabelSize / 2 - 1, "-6", Align::Right);
    }
    // Two channels are a stereo pair: left and right.
    const bool pair = numbers.size() == 2 && channels.size() == 2;
    // A single channel picked from a stereo file has one entry in numbers, so it is labelled with
    // its number and not with L or R.
    const std::string name = pair ? std::string(1, k == 0 ? 'L' : 'R')
                                  : std::to_string(k < numbers.size() ? numbers[k] : k + 1);
    text(cr, row.x - 6, middle + LabelSize / 2 - 1, name, Align::Right);
  }
}

void drawSpectrogram(cairo_t* cr, const Box& box, const Analysis& analysis, std::size_t k) {
  // Builds an image with one pixel for each column and row of the analysis and paints it at the
  // box's corner without scaling.
  const std::vector<float>& levels = analysis.spectrum(k);
  const std::size_t columns = analysis.setup().columns;
  const std::size_t rows = analysis.setup().spectrumRows;
  cairo_surface_t* image = lib().cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(columns), static_cast<int>(rows));
  // Cairo returns a surface in an error state instead of null, so failure is read from the status.
  // Such a surface is destroyed like any other.
  if (lib().cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    lib().cairo_surface_destroy(image);
    return;
  }
  // Cairo asks for a flush before its pixels are touched directly and for
  // cairo_surface_mark_dirty() afterwards; otherwise it may work from stale contents.
  lib().cairo_surface_flush(image);
  unsigned char* data = lib().cairo_image_surface_get_data(image);
  // The stride is in bytes and may exceed the width of the pixels, so each line is located by it
  // and not by columns * 4.
  const auto stride = static_cast<std::size_t>(lib().cairo_image_surface_get_stride(image));
  // 256 steps of the map, looked up per pixel.
  std::array<std::uint32_t, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const Colour colour = picture::spectrumColour(static_cast<float>(i) / 255.0f);
    // A pixel of CAIRO_FORMAT_RGB24 is a 32-bit number in the machine's own byte order, with red
    // in bits 16 to 23, green below it and blue lowest, so it is composed by shifts and not byte
    // by byte.
    palette[i] =
        (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) | colour.blue;
  }
  for (std::size_t y = 0; y < rows; ++y) {
    const std::size_t row = rows - 1 - y;  // the lowest frequency at the bottom
    auto* line = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (std::size_t x = 0; x < columns; ++x) {
      // The floor is negative, so this maps the floor to 0 and 0 dBFS to 1. A level at half the
      // floor gives 0.5, and index 128 of the palette after rounding. Louder levels are held at
      // the brightest colour.
      const float t = 1.0f - levels[row * columns + x] / picture::SpectrumFloorDb;
      const auto index = static_cast<std::size_t>(std::lround(std::clamp(t, 0.0f, 1.0f) * 255.0f));
      line[x] = palette[index];
    }
  }
  lib().cairo_surface_mark_dirty(image);
  lib().cairo_set_source_surface(cr, image, box.x, box.y);
  // Nearest-neighbour sampling keeps the edges of the cells sharp if the image is shown at another
  // scale.
  lib().cairo_pattern_set_filter(lib().cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  lib().cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  lib().cairo_fill(cr);
  // Drops this function's reference. Cairo counts references, so the image lives on for as long as
  // the context or an SVG document still needs it.
  lib().cairo_surface_destroy(image);
}

// The colour bar: the map from the loudest level at the top to the floor at the bottom, labelled
// in dB of full scale at its right.
void drawColourBar(cairo_t* cr, const Box& bar) {
  if (bar.empty()) return;
  for (int y = 0; y < bar.height; ++y) {
    // The top line has t = 1 and the bottom line t = 0, which takes height - 1 steps; a bar one
    // line high would otherwise divide by zero.
    const float t = 1.0f - static_cast<float>(y) / static_cast<float>(std::max(1, bar.height - 1));
    const Colour colour = picture::spectrumColour(t);
    lib().cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
    lib().cairo_rectangle(cr, bar.x, bar.y + y, bar.width, 1);
    lib().cairo_fill(cr);
  }
  lib().cairo_set_font_size(cr, LabelSize);
  // Uses the same linear scale from 0 dBFS down to the floor as drawSpectrogram(), so a colour can
  // be read off against the bar. The step is chosen to leave about 17 pixels or more between
  // labels.
  const double span = -static_cast<double>(picture::SpectrumFloorDb);
  const double step = niceStep(span, bar.height / (LabelSize + 6));
  for (long long k = 0; static_cast<double>(k) * step <= span + step * 1e-6; ++k) {
    const double db = static_cast<double>(k) * step;
    const double y = bar.y + db / span * (bar.height - 1);
    setColour(cr, TickColour);
    lib().cairo_rectangle(cr, bar.x + bar.width, std::floor(y), 4, 1);
    lib().cairo_fill(cr);
    setColour(cr, TextColour);
    char label[24];
    std::snprintf(label, sizeof label, k == 0 ? "0 dBFS" : "-%.0f", db);
    // The clamp keeps the first and last labels within the ends of the bar, although their ticks
    // sit right on them.
    text(cr, bar.x + bar.width + 6,
         std::clamp(y + LabelSize / 2 - 1, bar.y + LabelSize - 2.0, bar.y + bar.height + 0.0),
         label, Align::Left);
  }
}

// The file's name without its directories, its properties and its full duration. If only a part is
// drawn, the part's start and end in seconds are added.
std::string titleOf(const InputStream& in, const Range& range) {
  const StreamInfo& info = in.info();
  const double rate = info.sampleRate;
  std::string name = std::filesystem::path(in.name()).filename().string();
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s, %s, %u Hz, %u %s, %.3f s",
                info.format ? info.format->label : "?", encodingName(info.encoding),
                info.sampleRate, info.channels, info.channels == 1 ? "channel" : "channels",
                static_cast<double>(info.frames) / rate);
  std::string title = name + "    " + buffer;
  if (range.first > 0 || range.frames < info.frames) {
    std::snprintf(buffer, sizeof buffer, " (shown: %.3f s to %.3f s)",
                  static_cast<double>(range.first) / rate,
                  static_cast<double>(range.first + range.frames) / rate);
    title += buffer;
  }
  return title;
}

// Releases the Cairo objects on each way out of drawPicture(), early returns and exceptions
// included. The members start as null and are skipped while unset, so it can be created before
// either exists.
struct CairoPicture {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~CairoPicture() {
    if (cr) lib().cairo_destroy(cr);
    if (surface) lib().cairo_surface_destroy(surface);
  }
};

// Separates lack of memory from failures to write, so that the message names the step that went
// wrong; other states are reported as drawing errors with Cairo's own words.
Failure cairoFailure(cairo_status_t status) {
  if (status == CAIRO_STATUS_NO_MEMORY) return failWith(ErrMemory, "out of memory while drawing");
  if (status == CAIRO_STATUS_WRITE_ERROR || status == CAIRO_STATUS_FILE_NOT_FOUND)
    return failWith(
        ErrIo, std::string("cannot write the picture: ") + lib().cairo_status_to_string(status));
  return failWith(ErrIo,
                  std::string("cannot draw the picture: ") + lib().cairo_status_to_string(status));
}

// Fills in what follows from the file and the range. Which channel and which parts to analyse is
// left to the callers, who set those fields before building the Analysis.
picture::Analysis::Setup setupFor(const StreamInfo& info, const Range& range, std::size_t columns) {
  picture::Analysis::Setup setup;
  setup.channels = info.channels;
  setup.sampleRate = info.sampleRate;
  setup.frames = range.frames;
  setup.columns = columns;
  setup.clipHigh = clipHighFor(info);
  return setup;
}

}  // namespace

// ---- The entry points
// -----------------------------------------------------------------------------

std::optional<PictureFormat> pictureFormatByName(std::string_view name) {
  // Only name is lowered, and only in ASCII, so the words compared with it have to be given in
  // lower case. "PNG" and "Png" match; ".png" with its dot does not.
  auto equals = [&](std::string_view word) {
    return name.size() == word.size() &&
           std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  if (equals("png")) return PictureFormat::Png;
  if (equals("svg")) return PictureFormat::Svg;
  return std::nullopt;
}

std::optional<PictureFormat> pictureFormatForPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension, while
  // "a.b/c.PNG" gives Png.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  return pictureFormatByName(path.substr(dot + 1));
}

const char* pictureExtension(PictureFormat format) {
  return format == PictureFormat::Svg ? ".svg" : ".png";
}

// Returns the words for the first problem found, or nothing if the options are usable. It sees no
// file: whether the channel exists and the start lies before the end is decided by rangeOf().
std::optional<std::string> checkPictureOptions(const PictureOptions& options) {
  if (!options.waveform && !options.spectrogram)
    return "nothing to draw: neither the waveform nor the spectrogram";
  if (options.width < MinPictureWidth || options.width > MaxPictureSide)
    return "the width is " + std::to_string(MinPictureWidth) + " to " +
           std::to_string(MaxPictureSide) + " pixels";
  if (options.height < MinPictureHeight || options.height > MaxPictureSide)
    return "the height is " + std::to_string(MinPictureHeight) + " to " +
           std::to_string(MaxPictureSide) + " pixels";
  // NaN fails every comparison, so the negated test refuses it along with negative values;
  // infinity needs the second test.
  if (!(options.start >= 0) || !std::isfinite(options.start))
    return "the start is a number of seconds, 0 or more";
  if (options.duration && (!(*options.duration > 0) || !std::isfinite(*options.duration)))
    return "the duration is a number of seconds above 0";
  if (options.channel && *options.channel < 1) return "channels are counted from 1";
  return std::nullopt;
}

// Works in order of cost: options and range are checked first, then the plugin is loaded, the
// layout made, the sound analysed, and at last the picture drawn and written. A wrong request is
// thus refused without Cairo or FFTW being loaded.
Result<void> drawPicture(InputStream& in, const std::string& path, PictureFormat format,
                         const PictureOptions& options) {
  if (auto problem = checkPictureOptions(options)) return failWith(ErrArgument, *problem);
  const StreamInfo& info = in.info();
  auto range = rangeOf(info, options);
  if (!range) return range.failure();
  if (Result<void> loaded = loadPictureFunctions(); !loaded) return loaded;
  // One waveform row for a chosen channel, otherwise one for each. The spectrograms follow the
  // same number unless they are mixed into one.
  const unsigned rows = options.channel ? 1u : info.channels;
  const unsigned spectra = options.mixSpectrogram ? 1u : rows;
  const Layout layout = picture::layoutPicture(options.width, options.height, options.waveform,
                                               options.spectrogram, rows, spectra);
  // Two pixels are the least a row may have. front() is reached only for a part that was asked
  // for. The remedy carries the number of rows and whether a spectrogram is wanted, from which a
  // sufficient height can be worked out.
  if ((options.waveform && layout.channelRows.front().height < 2) ||
      (options.spectrogram && layout.spectrograms.front().height < 2)) {
    Remedy taller;
    taller.kind = Remedy::Kind::TallerPicture;
    taller.channels = rows;
    taller.spectrogram = options.spectrogram;
    return failWith(ErrArgument, "the picture is too low for " + std::to_string(rows) + " channels",
                    std::move(taller));
  }

  try {
    // One column for each pixel of the plot's width and one spectrum row for each pixel of height,
    // so drawing needs no resampling.
    picture::Analysis::Setup setup =
        setupFor(info, *range, static_cast<std::size_t>(layout.plots.width));
    setup.waveform = options.waveform;
    setup.spectrumRows =
        options.spectrogram ? static_cast<std::size_t>(layout.spectrograms.front().height) : 0;
    setup.logFrequency = options.logFrequency;
    setup.mixSpectrum = options.mixSpectrogram;
    if (options.channel) setup.channel = *options.channel - 1;
    Analysis analysis(setup);
    // The sound is read and analysed before a surface is made for path, so a failed read leaves
    // whatever is at that path as it was.
    if (auto streamed = streamRange(in, *range, analysis); !streamed) return streamed.failure();

    CairoPicture canvas;
    if (format == PictureFormat::Svg)
      canvas.surface = lib().cairo_svg_surface_create(path.c_str(), options.width, options.height);
    else
      canvas.surface =
          lib().cairo_image_surface_create(CAIRO_FORMAT_RGB24, options.width, options.height);
    if (auto status = lib().cairo_surface_status(canvas.surface); status != CAIRO_STATUS_SUCCESS)
      return cairoFailure(status);
    canvas.cr = lib().cairo_create(canvas.surface);
    cairo_t* cr = canvas.cr;
    lib().cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                 CAIRO_FONT_WEIGHT_NORMAL);
    fillBox(cr, Box{0, 0, options.width, options.height}, Background);

    setColour(cr, TextColour);
    lib().cairo_set_font_size(cr, TitleSize);
    text(cr, 8, TitleSize + 5, titleOf(in, *range), Align::Left);

    // The labels' channel numbers, in the same order as Analysis keeps its channels;
    // drawWaveform() pairs the two by index.
    std::vector<unsigned> numbers;
    if (options.channel)
      numbers.push_back(*options.channel);
    else
      for (unsigned c = 1; c <= info.channels; ++c) numbers.push_back(c);
    if (options.waveform) drawWaveform(cr, layout, analysis, numbers);
    if (options.spectrogram) {
      for (std::size_t k = 0; k < layout.spectrograms.size() && k < analysis.spectrumCount(); ++k) {
        drawSpectrogram(cr, layout.spectrograms[k], analysis, k);
        drawFrequencyAxis(cr, layout.spectrograms[k], analysis, k > 0);
      }
      drawColourBar(cr, layout.colourBar);
    }
    const double rate = info.sampleRate;
    drawTimeAxis(cr, layout.plots, static_cast<double>(range->first) / rate,
                 static_cast<double>(range->frames) / rate);

    // A Cairo context keeps its first error and ignores later drawing calls, so one test here
    // covers the drawing done above.
    if (auto status = lib().cairo_status(cr); status != CAIRO_STATUS_SUCCESS)
      return cairoFailure(status);
    // A PNG is drawn in memory and reaches path only with this call. An SVG is completed by
    // cairo_surface_finish(), which returns nothing, so a write error such as a full disk shows
    // only in the surface's status afterwards.
    if (format == PictureFormat::Png) {
      if (auto status = lib().cairo_surface_write_to_png(canvas.surface, path.c_str());
          status != CAIRO_STATUS_SUCCESS)
        return cairoFailure(status);
    } else {
      lib().cairo_surface_finish(canvas.surface);
      if (auto status = lib().cairo_surface_status(canvas.surface); status != CAIRO_STATUS_SUCCESS)
        return cairoFailure(status);
    }
    return {};
  } catch (const std::bad_alloc&) {
    return failWith(ErrMemory, "out of memory while drawing");
  }
}

// The same range and analysis as drawPicture(), for a caller that wants numbers: columns is free
// and need not match a picture's width. It does not load the plugin, so nothing on this path may
// call lib().
Result<Waveform> measureWaveform(InputStream& in, std::size_t columns,
                                 const PictureOptions& options) {
  if (columns == 0) return failWith(ErrArgument, "no columns to measure");
  const StreamInfo& info = in.info();
  auto range = rangeOf(info, options);
  if (!range) return range.failure();
  try {
    picture::Analysis::Setup setup = setupFor(info, *range, columns);
    if (options.channel) setup.channel = *options.channel - 1;
    Analysis analysis(setup);
    if (auto streamed = streamRange(in, *range, analysis); !streamed) return streamed.failure();
    Waveform waveform;
    waveform.channels = analysis.waveform();
    if (options.channel)
      waveform.channelNumbers.push_back(*options.channel);
    else
      for (unsigned c = 1; c <= info.channels; ++c) waveform.channelNumbers.push_back(c);
    // Times of the frames actually measured, after rounding to whole frames: a start of 0.5 s at
    // 11025 Hz is frame 5512 and is reported as about 0.49995 s.
    waveform.start = static_cast<double>(range->first) / info.sampleRate;
    waveform.duration = static_cast<double>(range->frames) / info.sampleRate;
    return waveform;
  } catch (const std::bad_alloc&) {
    return failWith(ErrMemory, "out of memory while measuring");
  }
}

}  // namespace audioprocs::app

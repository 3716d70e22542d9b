// Pictures of a sound: the waveform of each channel above a spectrogram, drawn as PNG or SVG, and
// the waveform measured per column for a text view. Both read the file once, block by block, so a
// file of any length is drawn in the same small memory. The C API's ap_view is built on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audioprocs/AudioStream.h"
#include "audioprocs/Result.h"

namespace audioprocs::app {

enum class PictureFormat { Png, Svg };

// The picture format that a name's extension gives (".png", ".svg", any case); none otherwise.
std::optional<PictureFormat> pictureFormatForPath(std::string_view path);
// "png" or "svg", any case; none otherwise.
std::optional<PictureFormat> pictureFormatByName(std::string_view name);
// ".png" or ".svg".
const char* pictureExtension(PictureFormat format);

inline constexpr int DefaultPictureWidth = 1200;
inline constexpr int DefaultPictureHeight = 600;
// The smallest and largest picture drawn, in pixels a side: room for the axes' labels below, and
// a bound on the memory of one picture above.
inline constexpr int MinPictureWidth = 240;
inline constexpr int MinPictureHeight = 120;
inline constexpr int MaxPictureSide = 8192;

// What to draw and of which part of the file.
struct PictureOptions {
  int width = DefaultPictureWidth;
  int height = DefaultPictureHeight;
  bool waveform = true;
  bool spectrogram = true;
  double start = 0;                 // seconds from the first frame
  std::optional<double> duration;   // seconds; none: to the end
  std::optional<unsigned> channel;  // counted from 1; none: every channel
  bool logFrequency = false;        // the spectrogram's frequency axis logarithmic, else linear
  bool mixSpectrogram = false;      // one spectrogram of the channels' mean, else one a channel
};

// Checks what the options alone decide (sizes, a part to draw, the range's signs); the sentence
// of the first problem, or none.
std::optional<std::string> checkPictureOptions(const PictureOptions& options);

// Draws the part of in's samples that options name into a new file at path (replaced if it
// exists: the caller decides whether it may be). in is read from where it stands to the end of the
// range; the file at path is incomplete when this fails.
Result<void> drawPicture(InputStream& in, const std::string& path, PictureFormat format,
                         const PictureOptions& options);

// One channel's waveform over columns of equal time: the lowest and highest sample, the root mean
// square, and whether a sample reached full scale (clipped), each in [-1, 1] and per column.
struct WaveformChannel {
  std::vector<float> low;
  std::vector<float> high;
  std::vector<float> rms;
  std::vector<std::uint8_t> clipped;
};
struct Waveform {
  std::vector<WaveformChannel> channels;  // the one asked for, or every channel
  std::vector<unsigned> channelNumbers;   // of each, counted from 1
  double start = 0;                       // seconds of the first frame measured
  double duration = 0;                    // seconds measured
};

// Measures the range of options (width, height and the parts are not looked at) in columns.
Result<Waveform> measureWaveform(InputStream& in, std::size_t columns,
                                 const PictureOptions& options);

}  // namespace audioprocs::app

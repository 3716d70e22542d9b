// view: pictures of sound files (waveform and spectrogram as PNG or SVG), one or a batch, and the
// waveform drawn in the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audioprocs/View.h"
#include "tools/Session.h"

namespace audioprocs::tool {

struct ViewOptions {
  // As given on the command line:
  std::vector<std::string> files;
  std::string output;     // -o: one picture
  std::string directory;  // -d: a picture of each file in this folder
  std::string to;         // --to png|svg
  unsigned jobs = 0;      // -j
  int width = app::DefaultPictureWidth;
  int height = app::DefaultPictureHeight;
  bool waveformOnly = false;
  bool spectrogramOnly = false;
  double start = 0;
  std::optional<double> duration;
  std::optional<unsigned> channel;
  bool logFrequency = false;
  bool mixSpectrogram = false;  // --mix: one spectrogram of the channels' mean
  std::uint32_t inputRate = 0;  // --input-rate: the file read at this rate; 0: its header's
  bool force = false;
  bool quiet = false;
  // Filled in by checkViewOptions:
  app::PictureOptions picture;
  app::PictureFormat format = app::PictureFormat::Png;
  bool terminal = false;  // no -o and no -d: the waveform on standard output, a terminal
};

// Checks what the command line alone decides; a usage error is reported and ExitUsage returned.
// stdoutIsTerminal: whether the terminal view may be drawn when no picture is named.
int checkViewOptions(ViewOptions& options, bool stdoutIsTerminal);
int runView(const ViewOptions& options);

// The terminal's view of a waveform: a title line, one line of width columns per channel and a
// line of time, each ending in a newline. utf8: block characters, else ASCII; colour: ANSI
// colours (clipped columns in red).
std::string terminalView(const std::string& title, const app::Waveform& waveform, std::size_t width,
                         bool utf8, bool colour);
// How many columns the text view gets: the terminal's own width when stdout is one, else
// COLUMNS, else 80.
std::size_t terminalWidth();

}  // namespace audioprocs::tool

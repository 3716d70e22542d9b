// convert: one file of any readable format to any writable one, straight through the application
// library, and the pieces a batch of them shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/Session.h"

namespace audioprocs::tool {

// What every conversion of one command line does.
struct ConvertSettings {
  const FormatDescriptor* format = nullptr;  // null: from OUT's extension
  std::optional<app::Encoding> encoding;     // none: the input's sample size, where it fits
  std::optional<app::RawLayout> rawIn;       // headerless input of this layout
  bool bits8 = false;                        // --bits 8
  std::optional<unsigned> bits;              // --bits 8|16|24
  bool dither = false;                       // --dither
  bool littleEndian = false;                 // --endian little
  bool bigEndian = false;                    // --endian big
  bool viaModule = false;                    // --via module
  bool mono = false;
  std::uint32_t rate = 0;  // resample to this rate (0: keep the input's)
  std::uint32_t inputRate =
      0;  // read the input as this rate whatever its header says (0: as it says)
  app::ResampleQuality quality = app::DefaultResampleQuality;
  std::uint16_t channels = 0;          // write this many channels (0: the input's)
  std::optional<app::ChannelMix> mix;  // through this matrix
  unsigned resampleThreads = 1;        // the channels of one file filtered on this many threads
  bool force = false;
  bool sync = false;        // flush new outputs to the disk too, not only those that replace a file
  bool noMetadata = false;  // --no-metadata: the input's names, markers, loops... left out
  std::vector<std::pair<TextKey, std::string>> sets;  // --set KEY=VALUE, in order
  bool quiet = false;                                 // errors only
  bool verbose = false;  // which handler read each file and what was converted
};

// Where the lines of a conversion go: straight to standard error, or through a batch's progress
// line, which must be cleared first. Called from the thread that converts.
class ConvertReport {
 public:
  virtual ~ConvertReport() = default;
  virtual void failure(std::string_view subject, std::string_view cause) = 0;
  virtual void note(std::string_view subject, std::string_view text) = 0;
};

// The name of an input or output in messages: "standard input" / "standard output" for "-".
std::string inputName(const std::string& input);
std::string outputName(const std::string& output);

// What a batch opens for input: inputSourceFor(input), except that a FIFO is opened without
// waiting (into fifo, which must outlive the reading) and refused when no program holds it open
// for writing.
Result<app::InputSource> openBatchInput(const std::string& input, UniqueFd& fifo);

// Converts input ("-": standard input) into output ("-": standard output) as format. ExitSuccess,
// or ExitFailure once the failure has been reported; output is then as it was. alone: the one
// file of the command, with a progress line on a terminal, and a FIFO input waits for a program
// to write to it as any reader of a FIFO does; in a batch, a FIFO that no program holds open for
// writing is refused at once, so that the other files are converted and the batch ends.
int convertFile(const ConvertSettings& settings, const FormatDescriptor& format,
                const std::string& input, const std::string& output, ConvertReport& report,
                bool alone);

}  // namespace audioprocs::tool

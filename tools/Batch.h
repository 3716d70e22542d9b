// A batch of conversions, or of pictures, into one folder, several at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/Convert.h"

namespace audioprocs::tool {

// The most conversions a batch runs at once: the signal cleanup has a fixed number of slots for
// the files being written, two for each (the temporary file and a spool).
inline constexpr unsigned MaxJobs = 64;

// Where each input goes in directory: its stem with the format's usual extension.
std::string batchOutputPath(const std::string& directory, const std::string& input,
                            const FormatDescriptor& format);
// The same with any extension (".png"); an empty one keeps the input's own name.
std::string batchOutputPath(const std::string& directory, const std::string& input,
                            const std::string& extension);

// What the progress line and the summary say the batch does: "converting into DIR: 2 of 5
// files", "1 of 5 files failed, 4 converted into DIR", "converted 5 files into DIR".
struct BatchWords {
  const char* verb = "convert";
  const char* doing = "converting";
  const char* done = "converted";
  const char* did = "converted";
};

// Makes output from input, reporting through report; ExitSuccess or ExitFailure. Called on the
// batch's worker threads, one file at a time on each.
using BatchTask =
    std::function<int(const std::string& input, const std::string& output, ConvertReport& report)>;

// Runs task for every input with its output in directory (named after its stem with extension),
// jobs at once (0: one for each core), with the progress line on a terminal (unless quiet) and
// the summary. Two inputs that would land on the same name are refused before anything is
// written (ExitUsage). replace false: an output that exists is skipped, the skipped ones counted
// in one line. ExitSuccess when every file was done, else ExitFailure.
int runBatchTasks(const std::vector<std::string>& inputs, const std::string& directory,
                  const std::string& extension, unsigned jobs, bool quiet, bool verbose,
                  const BatchWords& words, const BatchTask& task, bool replace = true);

// Converts every input into directory as settings.format, jobs at once (0: one for each core).
// A file that fails does not stop the others; each failure names its file, and a summary follows.
// Two inputs that would land on the same name are refused before anything is written (ExitUsage).
// ExitSuccess when every file was converted, else ExitFailure.
int runBatch(const ConvertSettings& settings, const std::vector<std::string>& inputs,
             const std::string& directory, unsigned jobs);

}  // namespace audioprocs::tool

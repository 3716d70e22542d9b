// A batch of conversions into one folder, several at once.
#pragma once

#include <string>
#include <vector>

#include "tools/Convert.h"

namespace audioprocs::tool {

// Where each input goes in directory: its stem with the format's usual extension.
std::string batchOutputPath(const std::string& directory, const std::string& input,
                            const FormatDescriptor& format);

// Converts every input into directory as settings.format, jobs at once (0: one for each core).
// A file that fails does not stop the others; each failure names its file, and a summary follows.
// Two inputs that would land on the same name are refused before anything is written (ExitUsage).
// ExitSuccess when every file was converted, else ExitFailure.
int runBatch(const ConvertSettings& settings, const std::vector<std::string>& inputs,
             const std::string& directory, unsigned jobs);

}  // namespace audioprocs::tool

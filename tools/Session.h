// What every command shares: exit statuses, one-line messages and the module, found once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audioprocs/AudioStream.h"

namespace audioprocs::tool {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;  // a file could not be read or written
inline constexpr int ExitUsage = 2;    // the command line is wrong

// Prints "audioprocs: subject: cause" as one line on standard error.
void reportFailure(std::string_view subject, std::string_view cause);
// Prints "audioprocs: cause" as one line on standard error.
void reportFailure(std::string_view cause);

// Loads the module: from path when one is named (--module, AUDIOPROCS_MODULE), else where the
// application library looks for it.
Result<const Module*> startModule(const std::string& path);

// Opens a file of one of the module's formats for info and decode, which read nothing else: a
// regular file, a FIFO or device by name, or standard input for "-"; a failure is the sentence for
// the file's message.
Result<std::unique_ptr<app::InputStream>> openModuleInput(const std::string& path);
// Any file the library reads (only through the module with viaModule).
Result<std::unique_ptr<app::InputStream>> openInput(const std::string& path, bool viaModule);
// What the library opens for an input named on the command line: standard input for "-".
app::InputSource inputSourceFor(const std::string& path);

// The format that OUT's extension names when it is not the one written ("-" and names with no
// format's extension name none): a file must never carry one format's name and another's bytes.
const FormatDescriptor* mismatchedExtension(const std::string& output,
                                            const FormatDescriptor& written);

// The bytes of a frame as the library delivers it, from the channels and the sample size: the
// 16-bit blockAlign cannot hold that of 32768 or more channels of 16-bit samples (it wraps to 0).
std::uint64_t frameBytesOf(const app::StreamInfo& info);

// "cannot write AIFF: why".
std::string cannotWrite(const FormatDescriptor& format, const std::string& why);
// The message for a layout the format cannot hold (problem: checkLayout(plan)'s), naming every
// reduction the input needs and the options that make them (--bits 8, --mono), in one line.
std::string layoutRefusal(const app::OutputPlan& plan, const app::LayoutProblem& problem);

// The names of the module's formats in alphabetical order, for choices and messages.
std::vector<std::string> moduleFormatNameList();
// The same as text, "8svx, aiff or au".
std::string moduleFormatNames();

}  // namespace audioprocs::tool

// audioprocs: inspect, decode, encode, convert and draw audio files through the handler module.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Batch.h"
#include "Commands.h"
#include "Signals.h"
#include "Suggest.h"

#ifndef AUDIOPROCS_VERSION
// Stands in when the build defines no version, so that --version still has something to print.
#define AUDIOPROCS_VERSION "unknown"
#endif

namespace {

constexpr std::uint64_t MaxRate = 2147483647;  // the host's rates are signed 32-bit

// Shown as the value of convert's --encoding in its help. The bar goes before every name but the
// first.
std::string encodingChoices() {
  std::string text;
  for (const char* name : audioprocs::EncodingNames)
    text += (text.empty() ? "" : "|") + std::string(name);
  return text;
}

using namespace audioprocs::tool;
using audioprocs::formatByName;
using audioprocs::FormatDescriptor;
using audioprocs::interchangeFormat;
using audioprocs::moduleFormats;

// CLI11's messages can span lines; the tool's errors are one line each.
std::string firstLine(const std::string& text) {
  // Text without a newline is kept whole, since find then gives npos. Blanks and carriage returns
  // at the end are dropped because more words follow on the same line.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The module's formats alone, for encode, which writes through the module; convert shows
// allFormatChoices instead.
std::string formatChoices() {
  std::string text;
  for (const std::string& name : moduleFormatNameList()) {
    if (!text.empty()) text += '|';
    text += name;
  }
  return text;
}

// Every format that can be written, the application's own too: "8svx|au|aiff|wav|raw".
std::string allFormatChoices() {
  std::string text;
  for (const FormatDescriptor& format : audioprocs::Formats) {
    if (!text.empty()) text += '|';
    text += format.name;
  }
  return text;
}

std::string inQuotes(const std::string& text) {
  return "'" + text + "'";
}

// Every name an option of the command (or of the tool, which a command accepts too) goes by.
std::vector<std::string> optionNames(const CLI::App& scope) {
  // CLI11 keeps names without their dashes, so they are put back to compare with a word as typed.
  // Climbing to the parent adds the tool's own options, such as --module, which may also stand
  // after a command.
  std::vector<std::string> names;
  for (const CLI::App* app = &scope; app; app = app->get_parent())
    for (const CLI::Option* option : app->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
      for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
  return names;
}

// Looks in the command first and then in the tool, as optionNames does. Positionals are passed
// over, so a word is not taken for an option by matching one of their names; null means that no
// scope has it.
const CLI::Option* findOption(const CLI::App& scope, const std::string& name) {
  for (const CLI::App* app = &scope; app; app = app->get_parent())
    if (const CLI::Option* option = app->get_option_no_throw(name);
        option && option->nonpositional())
      return option;
  return nullptr;
}

// The filter that accepts everything is needed: without one, get_subcommands gives just the
// commands the parser has met.
std::vector<std::string> commandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

std::string commandList(const CLI::App& app) {
  std::string text;
  for (const std::string& name : commandNames(app)) {
    if (!text.empty()) text += ' ';
    text += name;
  }
  return text;
}

// The first word of the command line that names no command or option, said as a usage error with
// the name it is closest to; empty when every word is known (the parser's own message stands).
// *within: the command whose option it is not (null: the tool's own options).
std::string unknownWord(const CLI::App& app, int argc, char** argv, const CLI::App** within) {
  // Walks the words again after the parser has failed, judging options against the tool until a
  // command is met and against that command (and its parent) afterwards. It stops at the first
  // unknown word.
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Words after -- are operands, whatever they look like.
    if (arg == "--") break;
    const CLI::App& scope = command ? *command : app;
    // A lone "-" stands for a standard stream, so it must not be judged as an option; hence the
    // test for more than one character.
    if (arg.size() > 1 && arg[0] == '-') {
      // Short flags run together (-fq) and short options with their value (-oOUT) are the
      // parser's to judge.
      if (arg[1] != '-' && arg.size() > 2) continue;
      // Cuts "--to=wav" to "--to"; without '=' the whole word is the name.
      const std::string name = arg.substr(0, arg.find('='));
      if (const CLI::Option* option = findOption(scope, name)) {
        // In "--to wav" the name is the whole word, so the value follows and is skipped; otherwise
        // a value before the command would be taken for a command's name. In "--to=wav" the name
        // is 4 characters of 8: the value is in the same word and nothing more is skipped.
        if (option->get_type_size_max() > 0 && name.size() == arg.size()) ++i;  // its value
        continue;
      }
      *within = command;
      // The message names the command whose options were searched, and the suggestion comes from
      // that same scope, so it cannot offer an option of another command.
      std::string message = "unknown option " + inQuotes(name);
      if (command) message += " for " + command->get_name();
      if (auto close = closestName(name, optionNames(scope)))
        message += "; did you mean " + inQuotes(*close) + "?";
      return message;
    }
    if (command) continue;  // an operand of the command
    const std::vector<const CLI::App*> subcommands =
        app.get_subcommands([](const CLI::App*) { return true; });
    // check_name is the parser's own comparison, so this walk and the parser agree on what names a
    // command.
    auto named = std::find_if(subcommands.begin(), subcommands.end(),
                              [&](const CLI::App* sub) { return sub->check_name(arg); });
    if (named != subcommands.end()) {
      command = *named;
      continue;
    }
    // When no name is close enough, or two are equally close, closestName gives none and the whole
    // list of commands is shown instead.
    std::string message = "unknown command " + inQuotes(arg);
    if (auto close = closestName(arg, commandNames(app)))
      message += "; did you mean " + inQuotes(*close) + "?";
    else
      message += " (commands: " + commandList(app) + ")";
    return message;
  }
  // All words were known but none was a command, as with --module PATH alone.
  if (!command) return "no command given (commands: " + commandList(app) + ")";
  return {};
}

// A list as a person reads it: "a, b and c" (joined by "and" or "or").
std::string spokenList(const std::vector<std::string>& items, const char* last) {
  // The word in last replaces the comma before the final item: three items A, B, C with "or" give
  // "A, B or C". One item stands alone, and an empty list gives empty text.
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? std::string(" ") + last + " " : std::string(", ");
    text += items[i];
  }
  return text;
}

// The module's formats by their labels, in the table's order.
std::string moduleLabels(const char* last) {
  std::vector<std::string> labels;
  for (const FormatDescriptor& format : moduleFormats()) labels.emplace_back(format.label);
  return spokenList(labels, last);
}

// The extensions that name each of the module's formats: ".au .snd / .aif .aiff / ...".
std::string moduleExtensions() {
  // The text begins with a space, because one goes before each extension; the help of encode cuts
  // it off with substr(1). Null entries in a format's extensions are passed over.
  std::string text;
  for (const FormatDescriptor& format : moduleFormats()) {
    if (!text.empty()) text += " /";
    for (const char* extension : format.extensions)
      if (extension) {
        text += ' ';
        text += extension;
      }
  }
  return text;
}

// Which of the module's formats store an encoding, with a remark: "" when all do and there is no
// remark, else " (AU only; remark)".
std::string storedOnlyIn(std::uint32_t encoding, const std::string& remark = {}) {
  // encodings is a set of bits, so & tells whether a format stores the one asked about. The result
  // starts with its own space, so that it can follow the encoding's name directly: a remark alone
  // gives " (remark)", and neither a limit nor a remark gives nothing.
  std::vector<std::string> labels;
  for (const FormatDescriptor& format : moduleFormats())
    if (format.encodings & encoding) labels.emplace_back(format.label);
  std::string text =
      labels.size() == moduleFormats().size() ? "" : spokenList(labels, "or") + " only";
  if (!remark.empty()) text += (text.empty() ? "" : "; ") + remark;
  return text.empty() ? text : " (" + text + ")";
}

// Builds the part of the tool's footer that tells which environment switch turns on the module's
// writing of each format.
std::string writeSwitches() {
  std::vector<std::string> switches;
  for (const FormatDescriptor& format : moduleFormats())
    switches.push_back(std::string(format.writeSwitch) + "=YES (" + format.label + ")");
  return spokenList(switches, "and");
}

// A new file is named without a flush, as a copy is; one that replaces a file is flushed first.
constexpr const char* SyncHelp =
    "Flush OUT to the disk before it gets its name even when it is new (one that replaces a file "
    "is always flushed)";

// An empty OUT names no file: refused with the other usage errors, before any work.
const CLI::Validator NamesAFile(
    [](const std::string& value) {
      // CLI11 takes empty text from a validator as acceptance and other text as the error, so the
      // two strings here are "refused" and "accepted" in that order.
      return value.empty() ? std::string("an empty name is not a file") : std::string();
    },
    "");

// A value given empty (--to '') is a usage error naming the option, never taken as absent.
CLI::Validator namesA(const std::string& what) {
  // The validator is kept by the parser and runs long after this call, so it holds its own copy of
  // what.
  return CLI::Validator(
      [what](const std::string& value) {
        return value.empty() ? "an empty value names no " + what : std::string();
      },
      "");
}

// A numeric option's value, checked as given, before the parser converts it: a bad one is said in
// one line with the option's name (the parser puts it first), the range and the value given.
// what: "a whole number of Hz".
// range: how the range is said, " from LEAST to MOST" unless given.
CLI::Validator wholeNumber(const std::string& what, std::uint64_t least, std::uint64_t most,
                           std::string range = {}) {
  // --channel passes its own wording for the range; the others get this one, built from the same
  // limits that are tested.
  if (range.empty()) range = " from " + std::to_string(least) + " to " + std::to_string(most);
  return CLI::Validator(
      [what, least, most, range](const std::string& value) {
        // Parsed as unsigned 64-bit, wider than the limits given in this file, so a value above
        // most is still read and then refused by the comparison. One too long even for 64 bits
        // comes back as an error.
        std::uint64_t number = 0;
        const char* end = value.data() + value.size();
        auto [stop, error] = std::from_chars(value.data(), end, number);
        // The whole value must be read: with the limits of --rate, "44.1k" stops at the point and
        // is answered "a whole number of Hz from 1 to 2147483647, not '44.1k'".
        if (!value.empty() && error == std::errc() && stop == end && number >= least &&
            number <= most)
          return std::string();
        return what + range + ", not '" + value + "'";
      },
      "");
}

// One of a few whole numbers: "8, 16 or 24, not '7'".
CLI::Validator oneOf(const std::vector<std::string>& choices, const std::string& what) {
  return CLI::Validator(
      [choices, what](const std::string& value) {
        // Choices are compared as text, so "08" is not "8".
        if (std::find(choices.begin(), choices.end(), value) != choices.end()) return std::string();
        std::string text;
        // The first choice gets no separator, so a list of one reads "8 (the size 16-bit input is
        // reduced to), not '7'".
        for (std::size_t i = 0; i < choices.size(); ++i)
          text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
        return text + " (" + what + "), not '" + value + "'";
      },
      "");
}

// A number of seconds: 0 or more, or above 0 (positive).
CLI::Validator seconds(bool positive) {
  return CLI::Validator(
      [positive](const std::string& value) {
        // from_chars also reads "inf" and "nan" as numbers, which is why isfinite is tested too.
        // "0" passes for --start and is refused for --duration, which asks for positive.
        double number = 0;
        const char* end = value.data() + value.size();
        auto [stop, error] = std::from_chars(value.data(), end, number);
        if (!value.empty() && error == std::errc() && stop == end && std::isfinite(number) &&
            (positive ? number > 0 : number >= 0))
          return std::string();
        return std::string(positive ? "a number of seconds above 0"
                                    : "a number of seconds, 0 or more") +
               ", not '" + value + "'";
      },
      "");
}

// Help as a person writes it: a command's usage lines and positionals as given here, and a
// positional shown by its name alone ("FILE..."), without its type or "REQUIRED".
class ToolFormatter final : public CLI::Formatter {
 public:
  struct Row {
    std::string name;
    std::string description;
  };
  // Stores the help text under the command's address. Commands that were not described here fall
  // back to CLI11's own usage and positionals, so a call is needed just where those would mislead.
  void describe(const CLI::App* command, std::vector<std::string> usages, std::vector<Row> rows) {
    usages_[command] = std::move(usages);
    rows_[command] = std::move(rows);
  }

  // The first line begins with "Usage: " and later ones with seven spaces, so that the command's
  // name lines up under itself. The stored lines leave out the name, which is added here.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    auto usage = usages_.find(app);
    if (usage == usages_.end()) return CLI::Formatter::make_usage(app, std::move(name));
    std::string text;
    for (const std::string& line : usage->second)
      text.append(text.empty() ? "Usage: " : "       ")
          .append(name)
          .append(" ")
          .append(line)
          .append("\n");
    return text;
  }
  // Prints the stored rows in place of the parser's positionals, because convert has one parser
  // positional, FILES, that stands for IN, OUT or IN... depending on -d.
  std::string make_positionals(const CLI::App* app) const override {
    auto rows = rows_.find(app);
    if (rows == rows_.end()) return CLI::Formatter::make_positionals(app);
    std::stringstream out;
    out << "\nPositionals:\n";
    for (const Row& row : rows->second)
      CLI::detail::format_help(out, row.name, row.description, column_width_);
    return out.str();
  }
  // Ordinary options keep CLI11's text. A positional gets just "..." when it takes more than one
  // value, so info shows "FILE..." and decode "FILE".
  std::string make_option_opts(const CLI::Option* option) const override {
    if (!option->get_positional()) return CLI::Formatter::make_option_opts(option);
    return option->get_items_expected_max() > 1 ? "..." : "";
  }

 private:
  std::map<const CLI::App*, std::vector<std::string>> usages_;
  std::map<const CLI::App*, std::vector<Row>> rows_;
};

// Where a usage error's reader finds help: the command's own, once one was named.
std::string helpFor(const CLI::App* command) {
  return command ? "audioprocs " + command->get_name() + " --help" : "audioprocs --help";
}

// The command the parser had reached when it stopped, if any.
const CLI::App* commandParsed(const CLI::App& app) {
  // Called without a filter, get_subcommands gives the commands met while parsing. Null when
  // parsing stopped before one was reached, and helpFor then points to the tool's own help.
  for (const CLI::App* command : app.get_subcommands())
    if (command->parsed()) return command;
  return nullptr;
}

// Help and the version go to standard output like any result: a write that fails is a failure.
int finishHelp(int status) {
  // Flushing first makes a failed write of buffered text show in the stream's error flag, which is
  // read next.
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    reportFailure("standard output", "write failed");
    return ExitFailure;
  }
  return status;
}

// Every command's options as the parser fills them, and the parser's record of each command.
struct CommandLine {
  // The parser's options keep references to these fields and fill them while parsing, so the
  // struct has to stay in place and outlive the parser.
  std::string modulePath;
  FormatsOptions formatsOptions;
  InfoOptions infoOptions;
  // Receives the text of --via for info; what the command reads is infoOptions.viaModule, set when
  // the option is met.
  std::string infoVia;
  DecodeOptions decodeOptions;
  EncodeOptions encodeOptions;
  std::string formatName;
  std::string encodingName;
  // 0 while --bits is not given; checkCommand turns 8 into encodeOptions.bits8.
  int bits = 0;
  ConvertOptions convertOptions;
  RepairOptions repairOptions;
  ViewOptions viewOptions;
  // Plain values for the parser to fill. checkCommand copies them into the optional fields of
  // viewOptions just when the option was given, so "not given" stays distinct from a value.
  double viewDuration = 0;
  unsigned viewChannel = 0;
  // Kept for their count(), which tells whether the option was on the command line.
  CLI::Option* durationOption = nullptr;
  CLI::Option* channelOption = nullptr;
  // Owned by the CLI::App they were added to. Used as a condition, a command is true when it was
  // parsed; checkCommand and runCommand choose by that.
  CLI::App* formats = nullptr;
  CLI::App* info = nullptr;
  CLI::App* decode = nullptr;
  CLI::App* encode = nullptr;
  CLI::App* convert = nullptr;
  CLI::App* repair = nullptr;
  CLI::App* view = nullptr;
  TagOptions tagOptions;
  // 0 is a MIDI note too, so baseNoteOption's count decides whether this was given, not the value.
  int baseNote = 0;
  CLI::Option* baseNoteOption = nullptr;
  CLI::App* tag = nullptr;
};

// formats: the handlers' table.
CLI::App* addFormats(CLI::App& app, CommandLine& c) {
  FormatsOptions& formatsOptions = c.formatsOptions;
  CLI::App* formats = app.add_subcommand(
      "formats", "List the module's handlers: name, four-character code, extension, writing");
  formats->add_flag("--json", formatsOptions.json, "Print one JSON array");
  return formats;
}

// info: what each file is.
CLI::App* addInfo(CLI::App& app, CommandLine& c) {
  InfoOptions& infoOptions = c.infoOptions;
  CLI::App* info = app.add_subcommand(
      "info", "Show what each file is: format, channels, rate, bits, sizes, duration");
  info->add_flag("--json", infoOptions.json, "Print one JSON array with one object per file");
  std::string& infoVia = c.infoVia;
  // The one accepted value is "module", and meeting it sets viaModule. The check's description is
  // emptied because type_name already shows the value in the help.
  info->add_option("--via", infoVia, "Read only through the handler module, as a host does")
      ->check(CLI::IsMember({"module"}).description(""))
      ->type_name("module")
      ->each([&c](const std::string&) { c.infoOptions.viaModule = true; });
  info->add_option("FILE", infoOptions.files, "Audio files to inspect")->required();
  return info;
}

// decode: a file's samples in the host's form.
CLI::App* addDecode(CLI::App& app, CommandLine& c) {
  DecodeOptions& decodeOptions = c.decodeOptions;
  CLI::App* decode = app.add_subcommand(
      "decode",
      std::string("Write a file's samples in the host's PCM form (8-bit unsigned or 16-bit "
                  "signed little-endian) as a ") +
          interchangeFormat().label + " file, or headerless with --raw");
  decode->add_flag(
      "--raw", decodeOptions.raw,
      std::string("Write the samples without a ") + interchangeFormat().label + " header");
  decode->add_flag("-f,--force", decodeOptions.force, "Replace OUT if it exists");
  decode->add_flag("--sync", decodeOptions.sync, SyncHelp);
  // required() leaves it to the parser to report a missing -o. NamesAFile covers the other case,
  // -o '' from an unset shell variable for instance.
  decode->add_option("-o,--output", decodeOptions.output, "Output file; - is standard output")
      ->required()
      ->check(NamesAFile)
      ->type_name("OUT");
  decode->add_option("FILE", decodeOptions.input, "Audio file to decode")->required();
  return decode;
}

// encode: a PCM file written through the module.
CLI::App* addEncode(CLI::App& app, CommandLine& c) {
  EncodeOptions& encodeOptions = c.encodeOptions;
  std::string& formatName = c.formatName;
  int& bits = c.bits;
  CLI::App* encode = app.add_subcommand(
      "encode", std::string("Write a PCM ") + interchangeFormat().label +
                    " file (8-bit unsigned or 16-bit signed) through the module as " +
                    moduleLabels("or"));
  // The name is kept as text and its case is ignored here; checkCommand looks the format up once
  // parsing is done. The list is the module's formats alone, because encode writes through the
  // module.
  encode
      ->add_option(
          "--format", formatName,
          "Output format; default: from OUT's extension (" + moduleExtensions().substr(1) + ")")
      ->check(namesA("format"))
      ->check(CLI::IsMember(moduleFormatNameList(), CLI::ignore_case).description(""))
      ->type_name(formatChoices());
  std::string& encodingName = c.encodingName;
  // The remarks about which formats hold an encoding are worked out from the module's format
  // table, so the help follows a change in that table.
  encode
      ->add_option("--encoding", encodingName,
                   "Stored samples: pcm8" + storedOnlyIn(audioprocs::EncodingPcm8) + ", pcm16" +
                       storedOnlyIn(audioprocs::EncodingPcm16) + " or mulaw" +
                       storedOnlyIn(audioprocs::EncodingMuLaw, "compressed by the tool") +
                       "; default: the input's size")
      ->check(namesA("encoding"))
      ->check(CLI::IsMember({"pcm8", "pcm16", "mulaw"}, CLI::ignore_case).description(""))
      ->type_name("pcm8|pcm16|mulaw");
  // 8 is the single accepted value; the field stays 0 without the option.
  encode->add_option("--bits", bits, "Reduce 16-bit input to 8 bits")
      ->check(oneOf({"8"}, "the size 16-bit input is reduced to"))
      ->type_name("8");
  encode->add_flag("--mono", encodeOptions.mono, "Mix the input's channels down to one");
  encode->add_flag("-f,--force", encodeOptions.force, "Replace OUT if it exists");
  encode->add_flag("--sync", encodeOptions.sync, SyncHelp);
  encode->add_option("-o,--output", encodeOptions.output, "Output file; - is standard output")
      ->required()
      ->check(NamesAFile)
      ->type_name("OUT");
  encode
      ->add_option("IN", encodeOptions.input,
                   std::string("PCM ") + interchangeFormat().label + " file; - is standard input")
      ->required();
  return encode;
}

// convert: one file to another, or a batch into a folder.
CLI::App* addConvert(CLI::App& app, CommandLine& c, ToolFormatter& formatter) {
  ConvertOptions& convertOptions = c.convertOptions;
  CLI::App* convert = app.add_subcommand(
      "convert",
      "Convert IN (any " + moduleLabels("or") + " file, AIFF-C, " + interchangeFormat().label +
          ", or raw samples with --raw-in) to OUT in any writable format, or with -d DIR many "
          "files into DIR; - is standard input or output");
  // The parser refuses just an empty value here. The text reaches checkConvertOptions as typed, as
  // do those of --encoding, --raw-in, --endian, --via, --quality and --mix.
  convert->add_option("--to", convertOptions.to, "Output format; default: from OUT's extension")
      ->check(namesA("format"))
      ->type_name(allFormatChoices());
  convert
      ->add_option("--encoding", convertOptions.encoding,
                   "Stored samples; default: the input's size where the format holds it")
      ->check(namesA("encoding"))
      ->type_name(encodingChoices());
  convert
      ->add_option("--raw-in", convertOptions.rawIn,
                   "IN is headerless samples of ENCODING, little-endian unless big follows, pcm8 "
                   "unsigned unless signed follows")
      ->check(namesA("layout (RATE,CHANNELS,ENCODING)"))
      ->type_name("RATE,CHANNELS,ENCODING[,big|little][,signed|unsigned]");
  // Limited to three sizes as text before the parser converts it, so the field holds 8, 16 or 24
  // once the option is given.
  convert
      ->add_option("--bits", convertOptions.bits,
                   "Reduce the samples to 8, 16 or 24 bits, rounded to nearest")
      ->check(oneOf({"8", "16", "24"}, "the size the samples are rounded to"))
      ->type_name("8|16|24");
  convert->add_flag("--dither", convertOptions.settings.dither,
                    "Add triangular dither before a reduction");
  convert
      ->add_option("--endian", convertOptions.endian,
                   "Byte order where the format has a choice (AIFF-C 'sowt', raw)")
      ->check(namesA("byte order"))
      ->type_name("big|little");
  convert
      ->add_option("--via", convertOptions.via,
                   "Read and write only through the handler module, as a host does")
      ->check(namesA("way (module)"))
      ->type_name("module");
  convert->add_flag("--mono", convertOptions.settings.mono, "Mix the input's channels down to one");
  // The range starts at 1, so a rate of 0 on the command line is a usage error.
  convert
      ->add_option(
          "--rate", convertOptions.rate,
          "Resample to N Hz (soxr, at --quality); the length at the new rate, no frame lost")
      ->type_name("N")
      ->check(wholeNumber("a whole number of Hz", 1, MaxRate));
  convert
      ->add_option("--quality", convertOptions.quality,
                   "How --rate filters: soxr's recipes as sox names them; default: high")
      ->check(namesA("quality"))
      ->type_name("quick|low|medium|high|very-high");
  // 65535 is the largest count that 16 bits hold.
  convert
      ->add_option("--channels", convertOptions.channels,
                   "Write N channels: mono copied to each, the mean to mono, stereo to the front "
                   "pair, 5.1 and others folded to stereo")
      ->type_name("N")
      ->check(wholeNumber("a whole number of channels", 1, 65535));
  convert
      ->add_option("--mix", convertOptions.mix,
                   "Mix by a matrix: one row of gains per output channel, one gain per input "
                   "channel (0.5,0.5 is stereo to mono; rows separated by :)")
      ->check(namesA("channel matrix"))
      ->type_name("GAINS[:GAINS...]");
  convert
      ->add_option("--input-rate", convertOptions.inputRate,
                   "Read IN as N Hz whatever its header says, without resampling (a damaged "
                   "rate field)")
      ->type_name("N")
      ->check(wholeNumber("a whole number of Hz", 1, MaxRate));
  convert->add_flag("--no-metadata", convertOptions.settings.noMetadata,
                    "Write none of the input's names, comments, markers, loops, instrument or "
                    "other chunks");
  // An option that fills a list would otherwise go on taking words: in "--set title=A in.wav
  // out.aiff" both file names would be read as further fields. With allow_extra_args(false) one
  // --set takes one value, and take_all keeps the values of repeated ones.
  convert
      ->add_option("--set", convertOptions.sets,
                   "Set a text field of OUT: title, artist, copyright, comment, software, date, "
                   "album, license, tracknumber, genre (where the format holds it)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false)
      ->take_all();
  convert->add_flag("-f,--force", convertOptions.settings.force, "Replace outputs that exist");
  convert->add_flag(
      "--sync", convertOptions.settings.sync,
      "Flush every output to the disk before it gets its name, new ones too (one that "
      "replaces a file is always flushed)");
  convert->add_flag("-q,--quiet", convertOptions.settings.quiet, "Print nothing but errors");
  convert->add_flag("-v,--verbose", convertOptions.settings.verbose,
                    "Say which handler read each file and what was converted");
  convert
      ->add_option("-d", convertOptions.directory,
                   "Convert every IN into DIR, named after its stem (needs --to)")
      ->check(namesA("folder"))
      ->type_name("DIR");
  // Kept as text and refused here just when empty, unlike view's -j, whose range the parser
  // checks.
  convert
      ->add_option("-j", convertOptions.jobsText,
                   "Conversions at once in a batch, 1 to " + std::to_string(MaxJobs) +
                       "; default: one for each core")
      ->check(namesA("number of workers"))
      ->type_name("N");
  // One list takes all the operands, since the parser cannot tell IN OUT from a batch's IN files;
  // that depends on -d.
  convert->add_option("FILES", convertOptions.files, "IN OUT, or with -d the IN files")->required();
  // Replaces the help for FILES by the two ways the command is used, with a row for each operand a
  // reader would type.
  formatter.describe(convert, {"[OPTIONS] IN OUT", "[OPTIONS] --to FORMAT -d DIR IN..."},
                     {{"IN", "The file to convert; - is standard input"},
                      {"OUT", "The file to write; - is standard output"},
                      {"IN...", "With -d: the files to convert into DIR"}});
  return convert;
}

// repair: headers made to say what their files hold.
CLI::App* addRepair(CLI::App& app, CommandLine& c) {
  RepairOptions& repairOptions = c.repairOptions;
  CLI::App* repair = app.add_subcommand(
      "repair",
      "Make each FILE's header say what the file holds (sizes, frame count, a damaged rate, pad "
      "bytes, duplicate chunks), the samples copied unchanged; one line per file says each fix");
  // -o, -d, --in-place and --dry-run are accepted together by the parser. checkRepairOptions is
  // called on the result in runCommand, before the repair starts.
  repair->add_option("-o,--output", repairOptions.output, "The repaired file (also of a sound one)")
      ->check(NamesAFile)
      ->type_name("OUT");
  repair
      ->add_option("-d", repairOptions.directory,
                   "Write every repaired FILE into DIR under its own name")
      ->check(namesA("folder"))
      ->type_name("DIR");
  repair->add_flag("--in-place", repairOptions.inPlace,
                   "Replace each FILE by its repair in one rename, owner and mode kept (a sound "
                   "file is left as it is)");
  repair->add_flag("--dry-run", repairOptions.dryRun, "Say what would be fixed; write nothing");
  // The value goes into the rate field of the repaired header; it is a whole number from 1 to the
  // largest signed 32-bit one.
  repair
      ->add_option("--input-rate", repairOptions.inputRate,
                   "The rate a damaged rate field gets, in Hz; default: the rate it holds "
                   "sign-extended, where it holds one")
      ->type_name("N")
      ->check(wholeNumber("a whole number of Hz", 1, MaxRate));
  repair->add_flag("--keep-trailing", repairOptions.keepTrailing,
                   "Keep the bytes after the last chunk (after AU's samples) after it");
  repair->add_flag("-f,--force", repairOptions.force,
                   "Replace an OUT, or files in DIR, that exist");
  repair
      ->add_option("-j", repairOptions.jobsText,
                   "Repairs at once with -d, 1 to " + std::to_string(MaxJobs) +
                       "; default: one for each core")
      ->check(namesA("number of workers"))
      ->type_name("N");
  repair->add_flag("--json", repairOptions.json, "Print one JSON array with one object per file");
  repair->add_option("FILE", repairOptions.files, "Audio files to repair")->required();
  return repair;
}

// view: pictures of the files, or a waveform in the terminal.
CLI::App* addView(CLI::App& app, CommandLine& c) {
  // The references are short names for fields of c, not copies, so what the parser stores through
  // them is seen by checkCommand.
  ViewOptions& viewOptions = c.viewOptions;
  double& viewDuration = c.viewDuration;
  unsigned& viewChannel = c.viewChannel;
  CLI::App* view = app.add_subcommand(
      "view",
      "Draw each FILE's waveform above its spectrogram into a PNG or SVG picture (-o, or -d DIR "
      "for many), or its waveform in the terminal");
  view->add_option("-o,--output", viewOptions.output,
                   "The picture: PNG or SVG by its extension; - is standard output (with --to)")
      ->check(NamesAFile)
      ->type_name("OUT");
  view->add_option("-d", viewOptions.directory,
                   "Draw a picture of every FILE into DIR, named after its stem")
      ->type_name("DIR");
  view->add_option("--to", viewOptions.to,
                   "Picture format; default: from OUT's extension, png with -d")
      ->type_name("png|svg");
  // The least value is 1, which leaves 0 to mean "not given". checkViewOptions relies on that when
  // it refuses -j without -d.
  view->add_option("-j", viewOptions.jobs,
                   "Pictures at once in a batch, 1 to " + std::to_string(MaxJobs) +
                       "; default: one for each core")
      ->type_name("N")
      ->check(wholeNumber("a whole number of workers", 1, MaxJobs));
  // The limits come from the application library's constants, so the message and the test both
  // follow them.
  view->add_option("--width", viewOptions.width, "Width of the picture in pixels; default: 1200")
      ->check(wholeNumber("a whole number of pixels", audioprocs::app::MinPictureWidth,
                          audioprocs::app::MaxPictureSide))
      ->type_name("PIXELS");
  view->add_option("--height", viewOptions.height, "Height of the picture in pixels; default: 600")
      ->check(wholeNumber("a whole number of pixels", audioprocs::app::MinPictureHeight,
                          audioprocs::app::MaxPictureSide))
      ->type_name("PIXELS");
  view->add_flag("--waveform-only", viewOptions.waveformOnly, "Draw the waveform alone");
  view->add_flag("--spectrogram-only", viewOptions.spectrogramOnly, "Draw the spectrogram alone");
  view->add_flag("--log", viewOptions.logFrequency, "Logarithmic frequency axis (default: linear)");
  view->add_flag("--mix", viewOptions.mixSpectrogram,
                 "One spectrogram of the channels' mean (default: one a channel)");
  // Zero is allowed, the beginning of the file, where --duration below asks for more than zero.
  view->add_option("--start", viewOptions.start, "Begin this many seconds into the file")
      ->check(seconds(false))
      ->type_name("SECONDS");
  // The number goes into c.viewDuration, not into the optional in viewOptions; checkCommand moves
  // it over.
  c.durationOption =
      view->add_option("--duration", viewDuration, "Draw this many seconds; default: to the end")
          ->check(seconds(true))
          ->type_name("SECONDS");
  // Given its own wording for the range, so the error reads "a channel counted from 1 (1 to
  // 65535), not '0'" instead of saying "from" twice.
  c.channelOption =
      view->add_option("--channel", viewChannel, "Draw one channel, counted from 1; default: all")
          ->check(wholeNumber("a channel counted from 1", 1, 65535, " (1 to 65535)"))
          ->type_name("N");
  // Starting the range at 1 keeps 0 free for its meaning in ViewOptions: the rate in the file's
  // header.
  view->add_option("--input-rate", viewOptions.inputRate,
                   "Read FILE as N Hz whatever its header says (a damaged rate field)")
      ->type_name("N")
      ->check(wholeNumber("a whole number of Hz", 1, MaxRate));
  view->add_flag("-f,--force", viewOptions.force, "Replace pictures that exist");
  view->add_flag("-q,--quiet", viewOptions.quiet, "Print nothing but errors");
  view->add_option("FILE", viewOptions.files, "Audio files to draw; - is standard input")
      ->required();
  return view;
}

// tag: a file's metadata shown or changed where it lies.
CLI::App* addTag(CLI::App& app, CommandLine& c) {
  TagOptions& tagOptions = c.tagOptions;
  CLI::App* tag = app.add_subcommand(
      "tag",
      "Show FILE's names, comments, markers, loops and instrument, or change them where the file "
      "lies: the samples untouched, every other chunk kept in its order");
  // One value for each --set, --unset and --marker, so that the FILE after it is not taken as
  // another; the options can be repeated to give more.
  tag->add_option("--set", tagOptions.sets,
                  "Set a text field: title, artist, copyright, comment, software, date, album, "
                  "license, tracknumber, genre (where the format holds it)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  tag->add_option("--unset", tagOptions.unsets, "Take a text field out")
      ->type_name("KEY")
      ->allow_extra_args(false);
  tag->add_option("--marker", tagOptions.markers,
                  "A marker at FRAME, named NAME; the markers given replace the file's")
      ->type_name("FRAME[:NAME]")
      ->allow_extra_args(false);
  // END is exclusive: 0-44100 covers frames 0 to 44099. The text is taken apart in runTag, which
  // reports a malformed one as a usage error.
  tag->add_option("--loop", tagOptions.loop,
                  "The sustain loop from START to END (the frame after its last), played "
                  "forward, pingpong, backward or none; default: forward")
      ->type_name("START-END[:MODE]");
  // The handle is kept because note 0 cannot be told from the default by its value. The check's
  // description is emptied so that the help does not give the range twice.
  c.baseNoteOption =
      tag->add_option("--base-note", c.baseNote, "The MIDI note the samples sound at, 0 to 127")
          ->type_name("N")
          ->check(CLI::Range(0, 127).description(""));
  tag->add_flag("--clear", tagOptions.clear,
                "Take out every text field, comment, marker and loop and the instrument first");
  tag->add_flag("--json", tagOptions.json, "Print the metadata (after the change) as JSON");
  tag->add_option("FILE", tagOptions.file, "The audio file")->required();
  return tag;
}

// Parses the command line; the exit status when it ends there (help, the version, a usage error).
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
  // CLI11 leaves parse by an exception for help and the version as well as for errors. Those types
  // derive from ParseError, so their handlers must stand before it to be reached.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return finishHelp(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return finishHelp(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return finishHelp(app.exit(e));
  } catch (const CLI::ParseError& e) {
    // Other endings that CLI11 counts as success are treated like help.
    if (e.get_exit_code() == 0) return finishHelp(app.exit(e));
    const CLI::App* scope = nullptr;
    // The parser's message may be about a consequence of a mistyped word, such as a missing
    // operand, so the words are searched first and its message is used just when all are known.
    std::string problem = unknownWord(app, argc, argv, &scope);
    // unknownWord sets scope when it finds an unknown option. If it found nothing, the command the
    // parser reached decides which help is named.
    if (problem.empty()) scope = commandParsed(app);
    reportFailure((problem.empty() ? firstLine(e.what()) : problem) + " (see " + helpFor(scope) +
                  ")");
    // CLI11 has its own exit codes for its errors; returning ExitUsage keeps to the status the
    // footer promises.
    return ExitUsage;
  }
  return std::nullopt;
}

// The checks of the command's options that the parser does not make.
int checkCommand(CommandLine& c) {
  if (*c.encode) {
    // Fills in what the parser left as text or a plain number, which checkEncodeOptions then gets
    // to see. A name not given leaves its field as it was.
    c.encodeOptions.bits8 = c.bits == 8;
    if (!c.formatName.empty()) c.encodeOptions.format = audioprocs::formatByName(c.formatName);
    if (!c.encodingName.empty())
      c.encodeOptions.encoding = audioprocs::app::encodingByName(c.encodingName);
    int status = checkEncodeOptions(c.encodeOptions);
    if (status != ExitSuccess) return status;
  }

  if (*c.decode)
    if (int status = checkDecodeOptions(c.decodeOptions); status != ExitSuccess) return status;
  if (*c.convert) {
    int status = checkConvertOptions(c.convertOptions);
    if (status != ExitSuccess) return status;
  }
  if (*c.view) {
    // Copied just when given: without the option the duration stays empty and the picture runs to
    // the end of the file.
    if (c.durationOption->count() > 0) c.viewOptions.duration = c.viewDuration;
    if (c.channelOption->count() > 0) c.viewOptions.channel = c.viewChannel;
    // Whether standard output is a terminal is found out here and handed in, as it decides if a
    // view without -o and -d is possible.
    int status = checkViewOptions(c.viewOptions, ::isatty(STDOUT_FILENO) == 1);
    if (status != ExitSuccess) return status;
  }
  // formats, info and tag have nothing checked here; tag's values are read in runTag, and repair
  // is checked in runCommand.
  return ExitSuccess;
}

// The command run: a repair without the module, the others with it.
int runCommand(CommandLine& c) {
  // A repair reads headers through the library's codecs alone: no module is needed.
  if (*c.repair) {
    if (int status = checkRepairOptions(c.repairOptions); status != ExitSuccess) return status;
    int status = runRepair(c.repairOptions);
    // A failed write becomes the result just where the command itself succeeded, so its own
    // failure status is not overwritten.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == ExitSuccess) {
      reportFailure("standard output", "write failed");
      status = ExitFailure;
    }
    return status;
  }

  // Started after the option checks, so a usage error found by them does not depend on the module
  // loading. It stays in this scope until the command has run; runFormats is handed it, while the
  // others get just their options.
  auto module = startModule(c.modulePath);
  if (!module) {
    reportFailure(module.failure().message);
    return ExitFailure;
  }

  // Failure stands unless a command below replaces it; the parser's demand for one command means
  // that one branch is taken.
  int status = ExitFailure;
  if (*c.formats)
    status = runFormats(**module, c.formatsOptions);
  else if (*c.info)
    status = runInfo(c.infoOptions);
  else if (*c.decode)
    status = runDecode(c.decodeOptions);
  else if (*c.encode)
    status = runEncode(c.encodeOptions);
  else if (*c.convert)
    status = runConvert(c.convertOptions);
  else if (*c.view)
    status = runView(c.viewOptions);
  else if (*c.tag) {
    // Tested by count, so that --base-note 0 is passed on and an absent option leaves the optional
    // empty.
    if (c.baseNoteOption->count() > 0) c.tagOptions.baseNote = c.baseNote;
    status = runTag(c.tagOptions);
  }
  // A command may have flushed already; the error flag keeps a failed write.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == ExitSuccess) {
    reportFailure("standard output", "write failed");
    status = ExitFailure;
  }
  return status;
}

int run(int argc, char** argv) {
  // Done first, before a command can make a temporary file that a signal would leave behind.
  installSignalCleanup();
  // Declared before the parser, whose options refer to its fields, so it is destroyed after it.
  CommandLine c;
  CLI::App app{"Convert, inspect, draw, decode and encode " + moduleLabels("and") +
                   " audio files through the audioprocs handler module.",
               "audioprocs"};
  auto formatter = std::make_shared<ToolFormatter>();
  // Set before the commands are added: a CLI11 subcommand takes its parent's formatter when it is
  // created, and one added earlier would print the default help.
  app.formatter(formatter);
  app.set_version_flag("--version", std::string("audioprocs ") + AUDIOPROCS_VERSION);
  // Exactly one command has to be given; without one the parser fails and unknownWord words the
  // error.
  app.require_subcommand(1);
  // Lets the tool's options follow a command, as in "audioprocs info --module PATH FILE". Commands
  // inherit this when they are created, so it too comes before they are added.
  app.fallthrough();
  app.footer(
      "The library writes every format itself; the module's own writing (--via module, and "
      "encode) needs its switch set in the environment: " +
      writeSwitches() +
      ".\n"
      "Exit status, the same for every command: 0 all done, 1 some file could not be read "
      "or written, 2 usage error (nothing was done).\n");

  // The environment variable is read when the option is absent; the option wins over it.
  app.add_option("--module", c.modulePath,
                 "Load the handler module from PATH instead of the one installed with the tool")
      ->envname("AUDIOPROCS_MODULE")
      ->type_name("PATH");
  c.formats = addFormats(app, c);
  c.info = addInfo(app, c);
  c.decode = addDecode(app, c);
  c.encode = addEncode(app, c);
  // convert alone is passed the formatter, because it describes its own usage lines and operands.
  c.convert = addConvert(app, c, *formatter);
  c.repair = addRepair(app, c);
  c.view = addView(app, c);
  c.tag = addTag(app, c);
  // A value here means that the command line ended the run, with help, the version or a usage
  // error; empty means go on to the checks and the command.
  if (std::optional<int> status = parseCommandLine(app, argc, argv)) return *status;
  if (int status = checkCommand(c); status != ExitSuccess) return status;
  return runCommand(c);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig, which Cairo asks for the pictures' font, keeps its configuration and font cache
// for the life of the process by design: not a leak of ours for LeakSanitizer to report at exit.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this function by its name at start, and a suppression matches leaks whose
  // stack passes through the library named.
  return "leak:libfontconfig.so\n";
}
// Quietly: standard error carries the tool's own lines only.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

// Anything thrown unwinds here, so a temporary output file is removed on the way and the failure
// is one line like every other.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    reportFailure(e.what());
  } catch (...) {
    // Catches what is not a std::exception and so has no message of its own; both handlers then
    // end in ExitFailure.
    reportFailure("unexpected failure");
  }
  return ExitFailure;
}

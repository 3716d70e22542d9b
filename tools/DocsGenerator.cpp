// Fills the man page and the bash completion in from the format table, so that neither keeps a
// list of formats of its own: every @NAME@ marker of the template is replaced by text made from
// the table's rows. Usage: audioprocs_docgen TEMPLATE OUTPUT VERSION
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "audioprocs/Formats.h"

namespace {

using audioprocs::FormatDescriptor;

// The names the command line gives the sample encodings, in the order of their bits.
constexpr std::pair<std::uint32_t, const char*> EncodingNames[] = {
    {audioprocs::EncodingPcm8, "pcm8"},
    {audioprocs::EncodingPcm16, "pcm16"},
    {audioprocs::EncodingMuLaw, "mulaw"},
};

template <typename Rows>
std::string joinNames(const Rows& rows, std::string_view separator) {
  std::string text;
  for (const FormatDescriptor& format : rows) {
    if (!text.empty()) text += separator;
    text += format.name;
  }
  return text;
}

// Text as roff prints it: a hyphen is a minus sign in names and options, and a word that starts
// with a dot cannot be taken for a request.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// A name or a variable in bold, never broken across lines by hyphenation.
std::string bold(std::string_view text) {
  return "\\fB\\%" + roff(text) + "\\fP";
}

// A sentence from a table's description: its first letter in upper case.
std::string sentence(std::string_view text) {
  std::string out = roff(text);
  std::size_t first = out.find_first_not_of("\\&");
  if (first != std::string::npos && out[first] >= 'a' && out[first] <= 'z')
    out[first] = static_cast<char>(out[first] - 32);
  return out;
}

template <typename Rows>
std::string boldNames(const Rows& rows) {
  std::string text;
  for (const FormatDescriptor& format : rows) {
    if (!text.empty()) text += ", ";
    text += bold(format.name);
  }
  return text;
}

std::string encodingList(std::uint32_t encodings) {
  std::string text;
  for (const auto& [bit, name] : EncodingNames)
    if (encodings & bit) text += (text.empty() ? "" : ", ") + bold(name);
  return text;
}

// One tagged paragraph per format: its name, what it is, its extensions, what it stores, and who
// reads and writes it.
std::string formatsRoff() {
  std::ostringstream out;
  for (const FormatDescriptor& format : audioprocs::Formats) {
    out << ".TP\n.B " << roff(format.name) << '\n' << sentence(format.description) << ".\n";
    out << "Extensions:";
    for (const char* extension : format.extensions)
      if (extension) out << ' ' << bold(extension);
    out << " (new files: " << bold(format.fileExtension) << ").\n";
    out << "Encodings: " << encodingList(format.encodings) << "; ";
    if (format.maxChannels == 0)
      out << "any number of channels.\n";
    else if (format.maxChannels == 1)
      out << "one channel only.\n";
    else
      out << "at most " << format.maxChannels << " channels.\n";
    if (format.inModule())
      out << "Read and written by the module's " << bold(format.entryName)
          << " handler; writing needs " << bold(std::string(format.writeSwitch) + "=YES") << ".\n";
    else
      out << "Read and written by the tool itself.\n";
  }
  std::string text = out.str();
  if (!text.empty()) text.pop_back();
  return text;
}

std::string writeSwitchesRoff() {
  std::ostringstream out;
  for (const FormatDescriptor& format : audioprocs::moduleFormats())
    out << ".TP\n.B \\%" << roff(format.writeSwitch) << '\n'
        << "The module creates and writes " << roff(format.label)
        << " files only when this variable is \\fBYES\\fP (letters in any case) in the "
           "environment when the module is loaded.\n"
        << "The tool never sets it.\n";
  std::string text = out.str();
  if (!text.empty()) text.pop_back();
  return text;
}

std::map<std::string, std::string> markers(const std::string& version) {
  return {
      {"VERSION", version},
      {"FORMAT_NAMES", joinNames(audioprocs::Formats, " ")},
      {"MODULE_FORMAT_NAMES", joinNames(audioprocs::moduleFormats(), " ")},
      {"FORMAT_NAMES_ROFF", boldNames(audioprocs::Formats)},
      {"MODULE_FORMAT_NAMES_ROFF", boldNames(audioprocs::moduleFormats())},
      {"ENCODING_NAMES",
       [] {
         std::string text;
         for (const auto& entry : EncodingNames) {
           if (!text.empty()) text += ' ';
           text += entry.second;
         }
         return text;
       }()},
      {"FORMATS_ROFF", formatsRoff()},
      {"WRITE_SWITCHES_ROFF", writeSwitchesRoff()},
  };
}

// Replaces each @NAME@ by its text; a marker the generator does not know is an error, so a typo in
// a template fails the build instead of reaching the installed file.
bool expand(const std::string& in, const std::map<std::string, std::string>& values,
            std::string& out, std::string& error) {
  std::size_t position = 0;
  while (true) {
    std::size_t open = in.find('@', position);
    if (open == std::string::npos) break;
    std::size_t close = in.find('@', open + 1);
    std::string name = close == std::string::npos ? "" : in.substr(open + 1, close - open - 1);
    bool isMarker =
        !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
    if (!isMarker) {
      out.append(in, position, open + 1 - position);
      position = open + 1;
      continue;
    }
    auto value = values.find(name);
    if (value == values.end()) {
      error = "unknown marker @" + name + "@";
      return false;
    }
    out.append(in, position, open - position);
    out += value->second;
    position = close + 1;
  }
  out.append(in, position);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: audioprocs_docgen TEMPLATE OUTPUT VERSION\n";
    return 2;
  }
  try {
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
      std::cerr << argv[1] << ": cannot open\n";
      return 1;
    }
    std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    std::string expanded;
    std::string error;
    if (!expand(text, markers(argv[3]), expanded, error)) {
      std::cerr << argv[1] << ": " << error << '\n';
      return 1;
    }
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output << expanded;
    output.close();
    if (!output) {
      std::cerr << argv[2] << ": write failed\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "audioprocs_docgen: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

// The audioprocs tool as a user runs it: a separate process, real files in a temporary directory,
// the module it finds beside itself; every command, the error paths and the exit statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <set>
#include <thread>

#include "audioprocs/Formats.h"
#include "common/PeerTools.h"
#include "core/G711Tables.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

using Json = nlohmann::json;

// Every failure is one line on standard error, starting with the tool's name.
void expectOneErrorLine(const ToolRun& run, const std::string& mentions) {
  // An ASSERT in a helper returns from the helper only, so the calling test goes on after a
  // failure. It is needed here because the lines below use lines[0]. Warnings are checked with
  // this function too, as they have the same form.
  auto lines = run.errLines();
  ASSERT_EQ(lines.size(), 1u) << run.err;
  // rfind with position 0 can match only at the start of the line, so this is a test of the
  // prefix.
  EXPECT_EQ(lines[0].rfind("audioprocs: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(mentions), std::string::npos) << lines[0];
}

// ---- command line ----------------------------------------------------------------------------

TEST(ToolCommandLine, HelpAndVersionGoToStandardOutput) {
  // The cases are told apart by their first argument only, so a failure in one of the two encode
  // rows is known by the text it looked for.
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const Case cases[] = {
      {{"--help"}, "encode"},
      {{"--version"}, "audioprocs "},
      {{"formats", "--help"}, "--json"},
      {{"info", "--help"}, "FILE"},
      {{"decode", "--help"}, "--raw"},
      {{"encode", "--help"}, "--encoding"},
      {{"encode", "--help"}, "--mono"},
  };
  for (const Case& c : cases) {
    ToolRun run = runTool(dir, c.args);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_NE(run.out.find(c.mentions), std::string::npos) << c.args[0] << ": " << run.out;
    EXPECT_EQ(run.err, "");
    // What the switches gate, as it is: convert writes every format without one.
    if (c.args[0] == "--version") continue;
    // Both texts are looked for in the main help and in that of each command listed, because each
    // of them explains the switches.
    EXPECT_EQ(run.out.find("Writing a format needs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The library writes every format itself; the module's own writing "
                           "(--via module, and encode) needs its switch"),
              std::string::npos)
        << run.out;
  }
}

// An option that does not apply to the command, the target or the input is a usage error that
// names it and what it applies to: exit 2, one line, nothing written; beside each, a command where
// the same option applies is carried out.
TEST(ToolCommandLine, AnOptionThatDoesNotApplyIsRefused) {
  // The input is 16-bit stereo, and cases below rest on that: --dither is refused where 16 bits
  // are kept, and accepted with --mono because averaging two channels gives values that have to be
  // rounded again.
  TempDir dir;
  writeFile(dir / "in.wav", makeWav(WavLayout{}.withChannels(2).withBits(16), testBytes(400)));
  writeFile(dir / "in.raw", testBytes(400));
  const std::string in = (dir / "in.wav").string(), raw = (dir / "in.raw").string();
  const std::string out = (dir / "o.wav").string(), png = (dir / "o.png").string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;  // in the one line
    std::vector<std::string> applies;  // the same option where it applies: status 0
  };
  // Each row has the refused command, the words its one line must hold and a command in which the
  // same option has something to act on. A row with an empty third list has no such counterpart
  // and ends after the refusal.
  const std::vector<Case> cases = {
      {{"convert", "--endian", "big", in, out}, {"--endian big applies to", "WAV files hold one"},
       {"convert", "--endian", "big", in, (dir / "o.raw").string()}},
      {{"convert", "--bits", "16", "--encoding", "float32", in, out}, {"--bits 16", "stores floats"},
       {"convert", "--bits", "16", "--encoding", "pcm16", in, out}},
      {{"convert", "--bits", "16", "--encoding", "mulaw", in, out}, {"--bits 16", "mulaw stores its own codes"},
       {"convert", "--bits", "8", in, out}},
      {{"convert", "--bits", "16", "--encoding", "ima_adpcm", in, out}, {"--bits 16", "ima_adpcm"}, {}},
      {{"convert", "--quality", "high", in, out}, {"--quality high applies to --rate"},
       {"convert", "--quality", "high", "--rate", "16000", in, out}},
      {{"convert", "--dither", "--encoding", "float32", in, out}, {"--dither", "float32 stores floats"},
       {"convert", "--dither", "--bits", "8", in, out}},
      {{"convert", "--dither", "--bits", "16", in, out}, {"--dither", "16-bit and keep 16"},
       {"convert", "--dither", "--bits", "16", "--rate", "11025", in, out}},
      {{"convert", "--dither", "--encoding", "pcm24", in, out}, {"--dither", "16-bit and keep 24"},
       {"convert", "--dither", "--bits", "16", "--mono", in, out}},
      {{"convert", "--input-rate", "16000", "--raw-in", "8000,1,pcm16", raw, out},
       {"--input-rate", "RATE of --raw-in"},
       {"convert", "--input-rate", "16000", in, out}},
      {{"convert", "-f", in, "--to", "wav", "-"}, {"-f replaces an OUT file", "standard output is a stream"},
       {"convert", "-f", in, out}},
      {{"convert", "--sync", in, "--to", "wav", "-"}, {"--sync flushes OUT", "standard output is a stream"},
       {"convert", "--sync", in, out}},
      {{"decode", "-f", "-o", "-", in}, {"-f replaces an OUT file"}, {}},
      {{"decode", "--sync", "-o", "-", in}, {"--sync flushes OUT"}, {}},
      {{"encode", "--format", "au", "-f", "-o", "-", in}, {"-f replaces an OUT file"}, {}},
      {{"view", "--log", "--waveform-only", "-o", png, in}, {"--log applies to the spectrogram", "--waveform-only"},
       {"view", "--log", "-o", png, in}},
      {{"view", "--mix", "--waveform-only", "-o", png, in}, {"--mix applies to the spectrogram"},
       {"view", "--mix", "-o", png, in}},
      {{"view", "--mix", "--channel", "1", "-o", png, in}, {"--mix draws", "--channel 1 draws one channel"},
       {"view", "--channel", "1", "-o", png, in}},
      {{"view", "-f", "--to", "png", "-o", "-", in}, {"-f replaces a picture", "standard output is a stream"},
       {"view", "-f", "-o", png, in}},
      {{"repair", "-f", "--in-place", in}, {"-f replaces an OUT", "--in-place writes the file itself"},
       {"repair", "-f", "-o", out, in}},
  };
  // The folder's content before the first run is the measure for all cases: a refusal must leave
  // it as it was, and each accepted command is cleaned up to get back to it.
  const std::vector<std::string> before = dir.names();
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    // No write switch is set for either run. The usage errors come first even for encode, and the
    // commands that are carried out (convert, view and repair) do not write through the module.
    ToolRun run = runTool(dir, c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    for (const std::string& word : c.words)
      EXPECT_NE(run.err.find(word), std::string::npos) << word << " in: " << run.err;
    EXPECT_TRUE(run.outBytes.empty());
    EXPECT_EQ(dir.names(), before);
    if (c.applies.empty()) continue;
    ToolRun applied = runTool(dir, c.applies);
    EXPECT_EQ(applied.status, 0) << applied.err;
    // What the accepted command made is removed. Several rows write the same o.wav or o.png
    // without -f, so a file left here would make a later one fail with "already exists" and would
    // break the comparison with the first listing.
    for (const std::string& name : dir.names())
      if (std::find(before.begin(), before.end(), name) == before.end()) fs::remove(dir / name);
  }
}


// Status 2 is for a command line that is wrong in itself, and status 1 for one that is right but
// cannot be carried out. Standard output must stay empty, so that a script reading it gets nothing
// it could take for a result.
TEST(ToolCommandLine, UsageErrorsExitWith2AndOneLine) {
  TempDir dir;
  writeFile(dir / "in.wav", makeWav({}, testBytes(10)));
  const std::string in = (dir / "in.wav").string();
  const std::string out = (dir / "out.au").string();
  // This file is never made. Opening it would end in "no such file" with status 1, so status 2 in
  // the cases that use it proves that the check of the names came first.
  const std::string missing = (dir / "missing.au").string();
  struct Case {
    std::vector<std::string> args;
    std::string mentions;  // the line's key words
  };
  const std::vector<Case> cases = {
      {{}, "no command given (commands: formats info decode encode"},
      {{"play"}, "unknown command 'play' (commands: formats info decode encode"},
      {{"decod", in}, "unknown command 'decod'; did you mean 'decode'?"},
      {{"ifno", in}, "did you mean 'info'?"},
      {{"--bogus", "formats"}, "unknown option '--bogus'"},
      {{"--modul", "x", "formats"}, "unknown option '--modul'; did you mean '--module'?"},
      {{"info", "--jsn", in}, "unknown option '--jsn' for info; did you mean '--json'?"},
      {{"decode", "--forse", "-o", out, in}, "for decode; did you mean '--force'?"},
      {{"info"}, "FILE is required"},
      {{"decode", in}, "--output is required"},
      {{"decode", "-o"}, "--output"},
      {{"encode", in}, "--output is required"},
      {{"encode", "--format", "wav", "-o", out, in}, "--format"},
      {{"encode", "--encoding", "pcm24", "-o", out, in}, "--encoding"},
      {{"encode", "--bits", "16", "-o", out, in}, "--bits"},
      {{"encode", "--encoding", "mulaw", "-o", (dir / "out.aiff").string(), in}, "mu-law"},
      {{"encode", "--encoding", "pcm16", "--format", "8svx", "-o", (dir / "out.8svx").string(), in},
       "16-bit"},
      {{"encode", "--bits", "8", "--encoding", "pcm16", "-o", out, in}, "contradict"},
      {{"encode", "-o", (dir / "out.xyz").string(), in}, "cannot tell the format"},
      {{"encode", "-o", "-", in}, "cannot tell the format"},
      // An OUT named for another format than the one written: refused before the input (which
      // need not exist) is opened, with the fix.
      {{"decode", "-o", (dir / "out.aiff").string(), missing},
       "out.aiff: the extension names AIFF, but decode writes WAV; use convert, or --raw / .wav"},
      {{"decode", "--raw", "-o", (dir / "out.wav").string(), missing},
       "out.wav: the extension names WAV, but decode --raw writes headerless samples"},
      {{"encode", "--format", "au", "-o", (dir / "out.aiff").string(), in},
       "the extension names AIFF, but --format au writes AU; name the file .au"},
      // Values that name nothing, or more than the tool takes.
      {{"convert", "--mix", "", in, out}, "--mix: an empty value names no channel matrix"},
      {{"convert", "--rate", "8000", "--quality", "", in, out},
       "--quality: an empty value names no quality"},
      {{"convert", "--raw-in", "8000,1,ima4", in, out}, "--raw-in: raw samples are not read as ima4"},
      {{"view", "-j", "1000", "-d", dir.path().string(), in},
       "-j: a whole number of workers from 1 to 64, not '1000'"},
      {{"convert", "-j", "65", "--to", "au", "-d", dir.path().string(), in}, "from 1 to 64"},
      // An empty OUT names no file: refused before the input is opened.
      {{"decode", "-o", "", missing}, "empty"},
      {{"encode", "--format", "au", "-o", "", (dir / "missing.wav").string()}, "empty"},
  };
  for (const Case& c : cases) {
    // All write switches are on, so an encode case cannot be stopped by a handler that is turned
    // off instead of by the error it is about.
    ToolRun run = runTool(dir, c.args, RunOptions().withEnv(allWritesEnabled()));
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    expectOneErrorLine(run, c.mentions);
  }
  // One listing after all the cases is enough: any output or temporary file that one of them left
  // would still be there.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
}

// A numeric option's bad value, of every command: one line with the option's name, the range it
// takes and the value given, in the tool's own words.
TEST(ToolCommandLine, ANumericOptionsBadValueIsOneLineWithNameRangeAndValue) {
  // The input is a good file and the other arguments are right, so the bad number is the one thing
  // a command can complain about.
  TempDir dir;
  writeFile(dir / "in.wav", makeWav({}, testBytes(10)));
  const std::string in = (dir / "in.wav").string();
  const std::string out = (dir / "out.au").string();
  const std::string picture = (dir / "out.png").string();
  struct Case {
    std::vector<std::string> command;  // before the option
    const char* option;
    const char* value;
    const char* range;
  };
  const std::vector<std::string> convert{"convert"}, view{"view", "-o", picture},
      repair{"repair", "--dry-run"}, encode{"encode", "-o", out};
  // The values stand just outside the ranges or are written in a form that is not taken:
  // 2147483648 is one more than a signed 32-bit number holds, the row of nines does not fit in 64
  // bits either, 1e4 is not written as a whole number, 1e400 is too large for a double, and nan is
  // neither above nor below 0.
  const Case cases[] = {
      {convert, "--rate", "0", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--rate", "44100.5", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--rate", "-8000", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--rate", "2147483648", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--rate", "99999999999999999999", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--rate", "fast", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--input-rate", "0", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--input-rate", "1e4", "a whole number of Hz from 1 to 2147483647"},
      {convert, "--channels", "0", "a whole number of channels from 1 to 65535"},
      {convert, "--channels", "65536", "a whole number of channels from 1 to 65535"},
      {convert, "--channels", "2.5", "a whole number of channels from 1 to 65535"},
      {convert, "--bits", "7", "8, 16 or 24"},
      {convert, "--bits", "sixteen", "8, 16 or 24"},
      {convert, "-j", "0", "a whole number of workers from 1 to 64"},
      {encode, "--bits", "7", "8 (the size 16-bit input is reduced to)"},
      {repair, "--input-rate", "0", "a whole number of Hz from 1 to 2147483647"},
      {repair, "--input-rate", "44100.5", "a whole number of Hz from 1 to 2147483647"},
      {view, "--width", "50", "a whole number of pixels from 240 to 8192"},
      {view, "--width", "1e9", "a whole number of pixels from 240 to 8192"},
      {view, "--height", "9000", "a whole number of pixels from 120 to 8192"},
      {view, "-j", "0", "a whole number of workers from 1 to 64"},
      {view, "--start", "-1", "a number of seconds, 0 or more"},
      {view, "--start", "soon", "a number of seconds, 0 or more"},
      {view, "--start", "1e400", "a number of seconds, 0 or more"},
      {view, "--duration", "0", "a number of seconds above 0"},
      {view, "--duration", "nan", "a number of seconds above 0"},
      {view, "--channel", "0", "a channel counted from 1 (1 to 65535)"},
      {view, "--input-rate", "0", "a whole number of Hz from 1 to 2147483647"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {c.option, c.value, in});
    // convert takes OUT as a second plain argument, so it is added after the input. view and
    // encode have theirs behind -o in the command, and repair with --dry-run needs none.
    if (args[0] == "convert") args.push_back(out);
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const ToolRun run = runTool(dir, args);
    EXPECT_EQ(run.status, 2) << run.err;
    const std::vector<std::string> lines = run.errLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find(c.option), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.range), std::string::npos) << lines[0];
    // The value is looked for together with its quotes. A bare 0 would also be found in the digits
    // of the range, and the check would then prove nothing.
    EXPECT_NE(lines[0].find(std::string("'") + c.value + "'"), std::string::npos) << lines[0];
    // Nothing of the parser's own wording, which names neither in a person's terms.
    for (const char* parser : {"Value ", "Could not convert", "not in {", "0.000000"})
      EXPECT_EQ(lines[0].find(parser), std::string::npos) << lines[0];
    // The bound keeps the message to a line that can be read at a glance; with a long temporary
    // path among the arguments it also fails if the line starts to repeat the command.
    EXPECT_LT(lines[0].size(), 200u) << lines[0];
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
}

// What a person sees when an option's value is wrong or empty, or an option unknown: one line
// that names the option and points to the command's own help; and help whose usage lines are
// written as a person writes them.
TEST(ToolCommandLine, UsageErrorsNameTheOptionAndTheCommandsHelp) {
  TempDir dir;
  // The input is an AU file here, and its samples do not matter: each case must end before they
  // are converted.
  writeFile(dir / "in.au", makeAu(2, 8000, 1, testBytes(10)));
  const std::string in = (dir / "in.au").string();
  const std::string out = (dir / "out.wav").string(), into = (dir / "d").string();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::string convertHelp = " (see audioprocs convert --help)";
  // An empty value and an unknown option end with a pointer to the help of the command, or to the
  // tool's own help when no command came before the option. A wrong number of workers gets the
  // range instead, since that already says what to write.
  const std::vector<Case> cases = {
      {{"convert", "--raw-in", "", in, out},
       "--raw-in: an empty value names no layout (RATE,CHANNELS,ENCODING)" + convertHelp},
      {{"convert", "--encoding", "", in, out},
       "--encoding: an empty value names no encoding" + convertHelp},
      {{"convert", "--to", "", in, out}, "--to: an empty value names no format" + convertHelp},
      {{"convert", "--to", "au", "-d", "", in}, "-d: an empty value names no folder" + convertHelp},
      {{"encode", "--format", "", "-o", out, in},
       "--format: an empty value names no format (see audioprocs encode --help)"},
      {{"encode", "--encoding", "", "-o", out, in},
       "--encoding: an empty value names no encoding (see audioprocs encode --help)"},
      {{"convert", "--to", "wav", "-j", "0", "-d", into, in},
       "-j takes a whole number of workers from 1 to 64 (not '0')"},
      {{"convert", "--to", "wav", "-j", "-1", "-d", into, in},
       "-j takes a whole number of workers from 1 to 64 (not '-1')"},
      {{"convert", "--to", "wav", "-j", "abc", "-d", into, in},
       "-j takes a whole number of workers from 1 to 64 (not 'abc')"},
      {{"convert", "--bogus", in, out}, "unknown option '--bogus' for convert" + convertHelp},
      {{"info", "--jsn", in},
       "unknown option '--jsn' for info; did you mean '--json'? (see audioprocs info --help)"},
      {{"--bogus", "formats"}, "unknown option '--bogus' (see audioprocs --help)"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " '" + arg + "'";
    SCOPED_TRACE(shown);
    ToolRun run = runTool(dir, c.args, RunOptions().withEnv(allWritesEnabled()));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The line is compared whole, unlike in the tests above, so a changed word, a second sentence
    // or a missing line end fails here. A change of wording in the tool has to be made in this
    // table as well.
    EXPECT_EQ(run.err, "audioprocs: " + c.line + "\n");
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"in.au"});

  struct Help {
    std::string command;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  };
  // The second list holds the words an argument parser puts into usage lines by itself, such as a
  // type name or REQUIRED. convert has two usage lines because OUT is an argument in the first
  // form and is replaced by -d in the second.
  const Help helps[] = {
      {"convert",
       {"Usage: audioprocs convert [OPTIONS] IN OUT\n"
        "       audioprocs convert [OPTIONS] --to FORMAT -d DIR IN...\n",
        "\n  IN ", "\n  OUT ", "\n  IN... "},
       {"FILES", "REQUIRED", "[OUT]"}},
      {"info",
       {"Usage: audioprocs info [OPTIONS] FILE...\n", "\n  FILE... "},
       {"TEXT", "REQUIRED"}},
      {"decode", {"Usage: audioprocs decode [OPTIONS] FILE\n", "\n  FILE "}, {"TEXT"}},
  };
  for (const Help& help : helps) {
    SCOPED_TRACE(help.command);
    ToolRun run = runTool(dir, {help.command, "--help"});
    EXPECT_EQ(run.status, 0);
    for (const std::string& text : help.shown)
      EXPECT_NE(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;
    for (const std::string& text : help.notShown)
      EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;
  }
}

// ---- module ----------------------------------------------------------------------------------

TEST(ToolModule, FoundBesideTheToolOrNamedByOptionOrEnvironment) {
  // Three ways to the same module have to work: with nothing said, with the option and with the
  // environment variable. The failures after them show which of these the tool really followed,
  // because the error names the path it tried.
  TempDir dir;
  EXPECT_EQ(runTool(dir, {"formats"}).status, 0);
  EXPECT_EQ(runTool(dir, {"--module", AUDIOPROCS_MODULE_FILE, "formats"}).status, 0);
  EXPECT_EQ(runTool(dir, {"formats"},
                    RunOptions().withEnv({{"AUDIOPROCS_MODULE", AUDIOPROCS_MODULE_FILE}}))
                .status,
            0);

  const std::string missing = (dir / "no-such-module.so").string();
  ToolRun byOption = runTool(dir, {"--module", missing, "formats"});
  // Status 1 and not 2: the command line is well formed, and it is the loading of the module that
  // fails.
  EXPECT_EQ(byOption.status, 1);
  expectOneErrorLine(byOption, missing);
  ToolRun byEnv = runTool(dir, {"formats"}, RunOptions().withEnv({{"AUDIOPROCS_MODULE", missing}}));
  EXPECT_EQ(byEnv.status, 1);
  expectOneErrorLine(byEnv, missing);
  // The option wins over the environment.
  EXPECT_EQ(runTool(dir, {"--module", AUDIOPROCS_MODULE_FILE, "formats"},
                    RunOptions().withEnv({{"AUDIOPROCS_MODULE", missing}}))
                .status,
            0);
  // Something that is not a module at all.
  writeFile(dir / "fake.so", {'n', 'o', 't'});
  // This file exists, so the failure comes from loading it and not from looking it up. The message
  // must still name the file.
  ToolRun fake = runTool(dir, {"--module", (dir / "fake.so").string(), "formats"});
  EXPECT_EQ(fake.status, 1);
  expectOneErrorLine(fake, "fake.so");
}

// Through the module a file of a format its handlers do not read, raw samples, and a target no
// handler writes are each refused in one line by every command that reads or writes that way,
// with nothing written.
TEST(ToolModule, ViaModuleReadsAndWritesTheModulesFormatsOnly) {
  // The AU file is one the module reads. It serves as the source of the files it does not read and
  // later as the good input for the targets it does not write.
  TempDir dir;
  writeFile(dir / "in.au", makeAu(3, 8000, 1, testBytes(400)));
  const std::string in = (dir / "in.au").string();
  struct Made {
    const char* name;
    std::vector<std::string> options;
    const char* words;
  };
  // The words are those of the reading side. An AIFF-C file is known to the AIFF handler and
  // refused for its compression, while the other three are refused as formats without a handler.
  const Made inputs[] = {
      {"x.wav", {}, "WAV is not a format the module reads (8svx, aiff or au)"},
      {"x.rf64", {}, "RF64 is not a format the module reads (8svx, aiff or au)"},
      {"x.aifc", {"--encoding", "float32"}, "AIFF-C with compression 'fl32' is not read"},
      {"x.16sv", {}, "16SV is not a format the module reads (8svx, aiff or au)"},
  };
  for (const Made& made : inputs) {
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), made.options.begin(), made.options.end());
    args.insert(args.end(), {in, (dir / made.name).string()});
    // The tool makes its own test files: convert without --via writes them through the library,
    // and the extension picks the format. An ASSERT is used because the refusals below mean
    // nothing if the file is missing.
    ASSERT_EQ(runTool(dir, args).status, 0) << made.name;
  }
  const std::string out = (dir / "out.au").string();
  for (const Made& made : inputs) {
    SCOPED_TRACE(made.name);
    const std::string path = (dir / made.name).string();
    const std::string decoded = (dir / "out.wav").string();
    // The target is AU and the switches are on, so the input is the only reason to refuse. decode
    // has no --via here and must still answer in the module's words, because it reads through the
    // module anyway.
    const std::vector<std::vector<std::string>> commands = {
        {"info", "--via", "module", path},
        {"convert", "--via", "module", path, out},
        {"decode", "-o", decoded, path},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0]);
      const ToolRun run = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()));
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.out, "");
      expectOneErrorLine(run, path + ": " + made.words);
      // Both outputs are looked for after each command. The input is refused before OUT gets its
      // name, so neither may appear, whichever of the three ran.
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(decoded));
    }
    // With --json a failure is also an entry on standard output, beside the status of 1. accept is
    // asked first because parse throws on text that is not JSON, which would end the test without
    // showing what was printed.
    const ToolRun json = runTool(dir, {"info", "--via", "module", "--json", path});
    EXPECT_EQ(json.status, 1);
    ASSERT_TRUE(Json::accept(json.out)) << json.out;
    EXPECT_NE(Json::parse(json.out)[0]["error"].get<std::string>().find(made.words),
              std::string::npos)
        << json.out;
  }

  struct Case {
    std::vector<std::string> args;
    const char* words;
  };
  // The input is readable by the module in all these rows, so what is refused is the target or, in
  // the first row, the request to read the file as headerless samples.
  const Case cases[] = {
      {{"convert", "--via", "module", "--raw-in", "8000,1,pcm16", in, out},
       "in.au: headerless samples are not read by the module (it reads 8svx, aiff or au files)"},
      {{"convert", "--via", "module", in, (dir / "out.wav").string()},
       "out.wav: cannot write WAV: the module writes no WAV files (it writes 8SVX, AU and AIFF)"},
      {{"convert", "--via", "module", in, (dir / "out.raw").string()},
       "cannot write raw: the module writes no raw files"},
      {{"convert", "--via", "module", in, (dir / "out.aifc").string()},
       "cannot write AIFF-C: the module writes no AIFF-C files"},
      {{"convert", "--via", "module", in, (dir / "out.rf64").string()},
       "cannot write RF64: the module writes no RF64 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = runTool(dir, c.args, RunOptions().withEnv(allWritesEnabled()));
    EXPECT_EQ(run.status, 1) << run.err;
    expectOneErrorLine(run, c.words);
  }
  // Only the source and the four files made from it are left: none of the refused runs left an
  // output or a temporary file.
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"in.au", "x.16sv", "x.aifc", "x.rf64", "x.wav"}));
}

// ---- formats ---------------------------------------------------------------------------------

TEST(ToolFormats, ListsEachHandlerWithItsWriteSwitch) {
  // Without switches each handler must still be listed, with the variable that would turn its
  // writing on, so a user can learn the name from the tool.
  TempDir dir;
  ToolRun off = runTool(dir, {"formats"});
  ASSERT_EQ(off.status, 0) << off.err;
  for (const char* text : {"8svx", "aiff", "au", "'IFF '", "'AIFF'", "'SND '", "ENABLEIFFWRITE",
                           "ENABLEAIFFWRITE", "ENABLEAUWRITE", ".8svx", ".aif", ".snd"})
    EXPECT_NE(off.out.find(text), std::string::npos) << text;
  // The word "disabled (" does not contain "enabled (", so this search finds only a handler that
  // is really turned on.
  EXPECT_EQ(off.out.find("enabled ("), std::string::npos) << off.out;

  // The value is given in small letters and still counts. One switch must turn on its own handler
  // only, which the line about AIFF shows.
  ToolRun au = runTool(dir, {"formats"}, RunOptions().withEnv({{"ENABLEAUWRITE", "yes"}}));
  ASSERT_EQ(au.status, 0);
  EXPECT_NE(au.out.find("enabled (ENABLEAUWRITE=YES)"), std::string::npos) << au.out;
  EXPECT_NE(au.out.find("disabled (set ENABLEAIFFWRITE=YES"), std::string::npos) << au.out;
}

TEST(ToolFormats, JsonFollowsTheSwitches) {
  TempDir dir;
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, bool> writable;
  };
  // Yes and YES both turn writing on, and no is the same as not set. The names do not follow the
  // formats in one case: the 8svx handler listens to ENABLEIFFWRITE.
  const Case cases[] = {
      {{}, {{"8svx", false}, {"aiff", false}, {"au", false}}},
      {{{"ENABLEAIFFWRITE", "YES"}}, {{"8svx", false}, {"aiff", true}, {"au", false}}},
      {{{"ENABLEIFFWRITE", "Yes"}, {"ENABLEAUWRITE", "no"}},
       {{"8svx", true}, {"aiff", false}, {"au", false}}},
      {allWritesEnabled(), {{"8svx", true}, {"aiff", true}, {"au", true}}},
  };
  for (const Case& c : cases) {
    ToolRun run = runTool(dir, {"formats", "--json"}, RunOptions().withEnv(c.env));
    ASSERT_EQ(run.status, 0) << run.err;
    Json list = Json::parse(run.out);
    ASSERT_EQ(list.size(), audioprocs::Formats.size());
    // The library writes every format whatever the switches; the module's handlers as they say.
    std::map<std::string, bool> writable;
    // Entries without a "module" object are formats that only the library handles, and they are
    // left out of the map. The comparison after the loop therefore also proves that exactly three
    // formats have a handler.
    for (const Json& entry : list) {
      EXPECT_TRUE(entry.at("writable").get<bool>()) << entry.dump();
      EXPECT_FALSE(entry.at("writes").empty()) << entry.dump();
      if (entry.contains("module")) writable[entry.at("name")] = entry.at("module").at("writable");
    }
    EXPECT_EQ(writable, c.writable);
  }
}

// ---- info ------------------------------------------------------------------------------------

struct SampleFile {
  std::string name;
  Bytes bytes;
  std::string format;
  // These are the values the tool should report, so bits is the size of a sample in hostForm. For
  // mu-law that is 8, both for the stored code and for the sample it expands to.
  unsigned channels, rate, bits;
  Bytes hostForm;  // the samples as the module hands them out
};

std::vector<SampleFile> sampleFiles() {
  // 600 bytes make whole frames in every layout used here: 150 of 16-bit stereo, 300 of 8-bit
  // stereo or 16-bit mono, and 600 of 8-bit mono.
  const Bytes data = testBytes(600);
  // The mu-law file holds each of the 256 codes once and in order, so its expected samples are the
  // module's table itself.
  Bytes muLaw(256);
  Bytes expanded(256);
  for (int i = 0; i < 256; ++i) {
    muLaw[i] = static_cast<std::uint8_t>(i);
    expanded[i] = MuLawTable[static_cast<std::size_t>(i)];
  }
  // The files store 8-bit samples signed and 16-bit samples with the high byte first. The module
  // hands out the form WAV uses, unsigned and low byte first, so the expected bytes are the stored
  // ones with the sign bit flipped or with each pair swapped.
  return {
      {"pcm8.au", makeAu(2, 8000, 1, data), "au", 1, 8000, 8, flipSign(data)},
      {"pcm16.au", makeAu(3, 22050, 2, data), "au", 2, 22050, 16, swapPairs(data)},
      {"mulaw.snd", makeAu(1, 8000, 1, muLaw), "au", 1, 8000, 8, expanded},
      {"stereo.aiff", makeAiff(2, 11025, data), "aiff", 2, 11025, 8, flipSign(data)},
      {"mono16.aiff", makeAiff(1, 22050, data, std::nullopt, 16), "aiff", 1, 22050, 16,
       swapPairs(data)},
      {"voice.8svx", make8svx(16000, data), "8svx", 1, 16000, 8, flipSign(data)},
  };
}

// All files go into one run, and the list must have an entry for each in the order of the
// arguments. The loop relies on that when it pairs list[i] with files[i].
TEST(ToolInfo, JsonHasExactlyTheHeaderValues) {
  TempDir dir;
  std::vector<std::string> args{"info", "--json"};
  auto files = sampleFiles();
  for (const auto& f : files) {
    writeFile(dir / f.name, f.bytes);
    args.push_back((dir / f.name).string());
  }
  ToolRun run = runTool(dir, args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Json list = Json::parse(run.out);
  ASSERT_EQ(list.size(), files.size());
  // The sets must be equal, so an extra key fails as much as a missing one. Keys that appear only
  // when there is something to say, such as warnings and compression, must be absent for these
  // plain files.
  const std::set<std::string> keys{
      "path",   "format",     "channels",       "samplesPerSec", "bitsPerSample",   "encoding",
      "frames", "blockAlign", "avgBytesPerSec", "dataLength",    "durationSeconds", "reader"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& e = list[i];
    const SampleFile& f = files[i];
    std::set<std::string> got;
    for (const auto& item : e.items()) got.insert(item.key());
    EXPECT_EQ(got, keys) << f.name;
    EXPECT_EQ(e["path"], (dir / f.name).string());
    EXPECT_EQ(e["format"], f.format) << f.name;
    EXPECT_EQ(e["channels"], f.channels) << f.name;
    EXPECT_EQ(e["samplesPerSec"], f.rate) << f.name;
    EXPECT_EQ(e["bitsPerSample"], f.bits) << f.name;
    // For pcm16.au this is 2 * 16 / 8 = 4 bytes, which gives 600 / 4 = 150 frames and 22050 * 4 =
    // 88200 bytes per second.
    unsigned frame = f.channels * f.bits / 8;
    // The size alone cannot tell mu-law from 8-bit PCM, since both have 8 bits, so the file's name
    // decides.
    const char* encoding = f.bits == 16 ? "pcm16" : f.name.starts_with("mulaw") ? "mulaw" : "pcm8";
    EXPECT_EQ(e["encoding"], encoding) << f.name;
    EXPECT_EQ(e["frames"], f.hostForm.size() / frame) << f.name;
    // The bytes of a frame, also where the module's AIFF reader gives the channel count there.
    EXPECT_EQ(e["blockAlign"], frame) << f.name;
    EXPECT_EQ(e["avgBytesPerSec"], f.rate * frame) << f.name;
    EXPECT_EQ(e["dataLength"], f.hostForm.size()) << f.name;
    // The time is a quotient of two integers and is compared with a tolerance: 600 bytes at 88200
    // bytes per second are about 0.0068 s.
    EXPECT_NEAR(e["durationSeconds"].get<double>(),
                static_cast<double>(f.hostForm.size()) / (f.rate * frame), 1e-9)
        << f.name;
  }
}

// Block align and bytes per second are those of the samples as stored, in full: past the 16 and
// 32 bits of the header record (65535 channels of 32-bit samples), and for samples coded in
// packets the packet's bytes and the byte rate sndfile-info reads from the header.
TEST(ToolInfo, BlockAlignAndByteRateAreTheStoredOnesInFull) {
  // The expected text is built from numbers wider than the fields of a WAV header, so a value that
  // was cut to 16 bits on its way to the output does not match.
  TempDir dir;
  struct Case {
    std::string name;
    std::uint64_t blockAlign, bytesPerSecond;  // 0: as sndfile-info reads them
  };
  // 65535 channels of 4 bytes are 262140 bytes per frame, and 262140 * 6000 is 1572840000 per
  // second. Eight-byte samples give 524280 and 3145680000, which is above the 2147483647 of a
  // signed 32-bit number.
  std::vector<Case> cases = {{"pcm32.au", 262140, 1572840000}, {"pcm24.au", 196605, 1179630000},
                             {"double.au", 524280, 3145680000}, {"mono16.au", 2, 12000}};
  // These three files have no samples at all: both values follow from the header, so no file with
  // a full frame of 65535 channels is needed.
  writeFile(dir / "pcm32.au", makeAu(5, 6000, 65535, {}));
  writeFile(dir / "pcm24.au", makeAu(4, 6000, 65535, {}));
  writeFile(dir / "double.au", makeAu(7, 6000, 65535, {}));
  writeFile(dir / "mono16.au", makeAu(3, 6000, 1, Bytes(20)));
  // These cases are added only if both programs are there: sox to make the files and sndfile-info
  // to say what their headers hold. Without them the AU cases still run.
  if (peers::toolPresent("sox") && peers::toolPresent("sndfile-info"))
    for (const char* made : {"-c 2 -e ima-adpcm ima.wav", "-c 1 -e ms-adpcm ms.wav",
                             "-c 1 -e gsm-full-rate gsm.wav"}) {
      const std::string options(made);
      // The last word is the name of the file and everything before it is options for sox, so an
      // entry must end with a name that has no space in it.
      const std::string name = options.substr(options.rfind(' ') + 1);
      ASSERT_TRUE(peers::runQuiet("sox -n -r 8000 " + options.substr(0, options.rfind(' ')) + " " +
                                  peers::shellQuoted((dir / name).string()) +
                                  " synth 0.2 sine 440"));
      cases.push_back({name, 0, 0});
    }
  // The loop takes the cases by reference and not as const, because the two numbers of a sox file
  // are filled in here.
  for (Case& c : cases) {
    if (c.blockAlign == 0) {
      peers::Bytes said;
      ASSERT_TRUE(peers::runCapture("sndfile-info " + peers::shellQuoted((dir / c.name).string()), said));
      const std::string text(said.begin(), said.end());
      // Finds the label, then the next colon, and reads the number behind it; stoull passes over
      // the blanks and stops at the first character that is no digit. A label that is not there
      // gives 0, which also marks a value not yet known.
      auto field = [&](const std::string& label) -> std::uint64_t {
        const std::size_t at = text.find(label);
        if (at == std::string::npos) return 0;
        return std::stoull(text.substr(text.find(':', at) + 1));
      };
      c.blockAlign = field("Block Align");
      c.bytesPerSecond = field("Bytes/sec");
      // Zero means that the label was not found in the output. Stopping here shows that output,
      // instead of failing later on a search for a block align of 0.
      ASSERT_NE(c.blockAlign, 0u) << text;
    }
    ToolRun run = runTool(dir, {"info", (dir / c.name).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The label with its padding and the line end are part of the search, so the number is matched
    // whole: an expected 2 is not found in a line that says 26.
    EXPECT_NE(run.out.find("block align      " + std::to_string(c.blockAlign) + "\n"),
              std::string::npos)
        << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("bytes per second " + std::to_string(c.bytesPerSecond) + "\n"),
              std::string::npos)
        << c.name << "\n" << run.out;
  }
}

// A file that the user may not read says so, the system's reason, through every command and for
// every format: not that it is malformed or in no format a handler reads. As root, which reads
// every file, the tool is run as the user nobody (setpriv).
// A rate field that holds no rate: the duration is unknown, said with why and, where the likely
// rate is known, the duration at it; the warning names the option that reads the file at that
// rate. A compressed 8SVX names its compression beside the encoding its samples decode to.
TEST(ToolInfo, ADamagedRateAndACompressionAreSaidAsTheyAre) {
  // The four files come from two kinds of damage and two readers. The text and the remedy must not
  // depend on whether the module or the codec reads the samples.
  TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t encoding;  // AU's: 3 pcm16 (the module reads it), 6 float32 (the codec)
    std::uint32_t rate;
    const char* duration;
    const char* remedy;
  };
  // The low half of 0xFFFFAC44 is 0xAC44, which is 44100; with the upper half all ones it is what
  // sign extension of that 16-bit value gives. The 800 bytes are 400 frames of pcm16 or 200 of
  // float32, so at 44100 Hz they last 0.009 s or 0.005 s. A rate of 0 gives no such hint, so no
  // duration is offered.
  const Case cases[] = {
      {"likely-pcm16.au", 3, 0xFFFFAC44,
       "unknown (the rate field is damaged; 0.009 s at the likely 44100 Hz)",
       "; --input-rate 44100 reads it at that rate (convert, view, repair)"},
      {"likely-float.au", 6, 0xFFFFAC44,
       "unknown (the rate field is damaged; 0.005 s at the likely 44100 Hz)",
       "; --input-rate 44100 reads it at that rate (convert, view, repair)"},
      {"zero-pcm16.au", 3, 0, "unknown (the rate field holds 0 Hz, no rate)",
       "; --input-rate RATE reads it at the rate it should have (convert, view, repair)"},
      {"zero-float.au", 6, 0, "unknown (the rate field holds 0 Hz, no rate)",
       "; --input-rate RATE reads it at the rate it should have (convert, view, repair)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    writeFile(path, makeAu(c.encoding, c.rate, 1, testBytes(800)));
    const ToolRun text = runTool(dir, {"info", path});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(std::string("  duration         ") + c.duration + "\n"),
              std::string::npos)
        << text.out;
    // A damaged rate is a warning: the header is still shown and the status stays 0. The line ends
    // with the remedy, which the next check ties to the end of the output.
    expectOneErrorLine(text, "warning: damaged sample rate");
    EXPECT_TRUE(text.err.ends_with(std::string(c.remedy) + "\n")) << text.err;

    const ToolRun json = runTool(dir, {"info", "--json", path});
    const Json entry = Json::parse(json.out)[0];
    // An unknown duration is null in JSON. A 0 would look like a file without samples to a program
    // that reads it.
    EXPECT_TRUE(entry["durationSeconds"].is_null()) << entry.dump();
    ASSERT_EQ(entry["warnings"].size(), 1u) << entry.dump();
    EXPECT_TRUE(entry["warnings"][0].get<std::string>().ends_with(c.remedy)) << entry.dump();
  }

  // Fibonacci-delta data start with two bytes, a pad and the first value, and each later byte
  // holds two 4-bit steps. So 402 bytes decode to (402 - 2) * 2 = 800 samples, the count expected
  // below.
  Bytes fibonacci = make8svx(8000, testBytes(402));
  // The field lies 12 bytes of FORM, 8 of chunk header and 15 of VHDR into the file. The check
  // stops the test if makeSvx files come to have another layout, before the next line would change
  // some other byte.
  ASSERT_EQ(fibonacci[35], 0);  // VHDR's sCompression
  fibonacci[35] = 1;
  writeFile(dir / "fibonacci.8svx", fibonacci);
  const ToolRun text = runTool(dir, {"info", (dir / "fibonacci.8svx").string()});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  encoding         pcm8, Fibonacci-delta compressed\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  frames           800\n"), std::string::npos) << text.out;
  const ToolRun json = runTool(dir, {"info", "--json", (dir / "fibonacci.8svx").string()});
  const Json entry = Json::parse(json.out)[0];
  // The encoding is that of the decoded samples, so it stays pcm8; what the file does to them is
  // told by the separate compression key.
  EXPECT_EQ(entry["encoding"], "pcm8");
  EXPECT_EQ(entry["compression"], "Fibonacci-delta");
  // A plain one says nothing of compression.
  writeFile(dir / "plain.8svx", make8svx(8000, testBytes(400)));
  const ToolRun plain = runTool(dir, {"info", "--json", (dir / "plain.8svx").string()});
  EXPECT_FALSE(Json::parse(plain.out)[0].contains("compression")) << plain.out;
}

TEST(ToolInfo, AFileThatCannotBeReadSaysPermissionDenied) {
  std::vector<std::string> prefix;
  // File modes do not keep root from reading, so the test would see the files read without
  // trouble. The prefix hands the run to user and group 65534 and drops the other groups, which
  // could still give access.
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) {
      std::cout << "[  SKIPPED ] setpriv (to run the tool as another user) is not installed\n";
      return;
    }
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  std::string tool;
  // The command is a text for the shell here, with each word quoted by itself. When the test is
  // not run by root the prefix is empty and only the tool's path remains.
  for (const std::string& word : prefix) tool += peers::shellQuoted(word) + " ";
  tool += peers::shellQuoted(AUDIOPROCS_TOOL_FILE);
  if (!prefix.empty()) {
    // A build in a folder only root may enter (a clone in mktemp -d's) cannot be run as nobody.
    if (!peers::runQuiet(tool + " --version")) {
      std::cout << "[  SKIPPED ] the user nobody cannot run the tool where it was built\n";
      return;
    }
  }
  TempDir dir;
  // Other users need to be able to enter the folder, so that it is the mode of the file alone that
  // stops the reading.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::pair<const char*, Bytes> files[] = {
      {"b.au", makeAu(2, 8000, 1, testBytes(100))},
      {"b.wav", makeWav({}, testBytes(100))},
      {"b.aiff", makeAiff(1, 8000, testBytes(100))},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path file = dir / name;
    writeFile(file, bytes);
    // Write permission for the owner and nothing else: even the user who made the file may not
    // read it.
    fs::permissions(file, fs::perms::owner_write);
    // The outputs are /dev/null or none, so no command can fail on its target first. Each must
    // give the same sentence for each format, even though the three go through different readers.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", file.string()},
          std::vector<std::string>{"convert", "--to", "wav", file.string(), "/dev/null"},
          std::vector<std::string>{"decode", "-o", "/dev/null", file.string()}}) {
      SCOPED_TRACE(args[0] + " " + name);
      std::string command = tool;
      for (const std::string& word : args) {
        command += ' ';
        command += peers::shellQuoted(word);
      }
      // Standard error into the pipe, standard output away.
      peers::Bytes err;
      // The order of the redirections matters: 2>&1 first ties standard error to the pipe, and
      // only then is standard output sent away. The other way round both would go to /dev/null.
      // The false result is the tool's failing status.
      EXPECT_FALSE(
          peers::runCapture("sh -c " + peers::shellQuoted(command + " 2>&1 >/dev/null"), err));
      const std::string text(err.begin(), err.end());
      EXPECT_EQ(text, "audioprocs: " + file.string() + ": permission denied\n");
    }
  }
}

TEST(ToolInfo, TextNamesEveryField) {
  TempDir dir;
  // 11025 frames of 8-bit stereo at 11025 Hz last exactly one second. Bytes per second and data
  // length are therefore both 22050, and the second is told apart by the word "bytes" behind it.
  writeFile(dir / "a.aiff", makeAiff(2, 11025, testBytes(11025 * 2)));
  ToolRun run = runTool(dir, {"info", (dir / "a.aiff").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* text :
       {"aiff", "channels         2", "11025 Hz", "bits per sample  8", "encoding         pcm8",
        "frames           11025", "block align      2", "22050", "22050 bytes", "1.000 s"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}

// Two files carry each other's extension and the third has none, so a reader that trusted the name
// would get all of them wrong or give up.
TEST(ToolInfo, TheContentDecidesNotTheExtension) {
  TempDir dir;
  writeFile(dir / "really-au.aiff", makeAu(2, 8000, 1, testBytes(10)));
  writeFile(dir / "really-aiff.au", makeAiff(1, 8000, testBytes(10)));
  writeFile(dir / "no-extension", make8svx(8000, testBytes(10)));
  ToolRun run = runTool(dir, {"info", "--json", (dir / "really-au.aiff").string(),
                              (dir / "really-aiff.au").string(), (dir / "no-extension").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  Json list = Json::parse(run.out);
  EXPECT_EQ(list[0]["format"], "au");
  EXPECT_EQ(list[1]["format"], "aiff");
  EXPECT_EQ(list[2]["format"], "8svx");
}

// A file is identified from its first 64 KiB: one they hold whole, one of exactly their size and
// one whose header lies past them (a large chunk before COMM) are all read alike.
TEST(ToolInfo, FilesAroundTheFirstBytesReadAtOnceAreReadAlike) {
  struct Case {
    const char* name;
    std::size_t applBytes;  // an APPL chunk before COMM
  };
  // COMM starts right behind the added chunk: at byte 65194 in the second file, inside the first
  // 65536, and at 12 + 8 + 70000 = 70020 in the third, outside them.
  const Case cases[] = {
      {"small.aiff", 0},
      {"exactly-64k.aiff", 65174},  // 12 + (8 + 65174) + 26 + (16 + 300) bytes
      {"header-past.aiff", 70000},
  };
  TempDir dir;
  const Bytes data = testBytes(300);
  for (const Case& c : cases) {
    Bytes file = makeAiff(1, 8000, data);
    if (c.applBytes > 0) {
      const Bytes appl =
          chunktest::ChunkBuilder().chunk("APPL", chunktest::ramp(c.applBytes)).bytes();
      // Byte 12 is where the first chunk begins, after FORM, its size and the type AIFF, so the
      // new chunk comes before COMM.
      file.insert(file.begin() + 12, appl.begin(), appl.end());
      // FORM's size counts everything after its own first 8 bytes and was written before the chunk
      // was added. It is stored high byte first, so the shifts are 24, 16, 8 and 0; the 65536-byte
      // file gets 65528.
      const auto formSize = static_cast<std::uint32_t>(file.size() - 8);
      for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(formSize >> (24 - 8 * i));
    }
    if (c.applBytes == 65174) {
      // The case is about the exact boundary, so the sum beside the table is checked: one byte
      // more or less, for instance after a change in makeAiff, and the file would no longer test
      // it.
      ASSERT_EQ(file.size(), 65536u);
    }
    writeFile(dir / c.name, file);

    ToolRun info = runTool(dir, {"info", "--json", (dir / c.name).string()});
    ASSERT_EQ(info.status, 0) << c.name << ": " << info.err;
    const Json entry = Json::parse(info.out)[0];
    EXPECT_EQ(entry["format"], "aiff") << c.name;
    EXPECT_EQ(entry["dataLength"], data.size()) << c.name;

    // info can answer from the header alone. Decoding shows that the samples are found as well,
    // when they lie past what was read first.
    ToolRun raw = runTool(dir, {"decode", "--raw", "-o", "-", (dir / c.name).string()});
    ASSERT_EQ(raw.status, 0) << c.name << ": " << raw.err;
    EXPECT_EQ(raw.outBytes, flipSign(data)) << c.name;
  }
}

// Files that can and cannot be read are given to one run. The loop over them must not stop at the
// first failure, and each failure must be told twice: as an entry in the JSON list and as a line
// on standard error.
TEST(ToolInfo, EachFailingFileIsReportedAndTheRestShown) {
  TempDir dir;
  writeFile(dir / "good.au", makeAu(2, 8000, 1, testBytes(10)));
  writeFile(dir / "text.au", {'h', 'e', 'l', 'l', 'o', '\n'});
  writeFile(dir / "float.au", makeAu(6, 8000, 1, testBytes(16)));  // 32-bit float: refused
  writeFile(dir / "aifc.aiff", chunktest::ChunkBuilder().form("AIFC").bytes());
  fs::create_directory(dir / "folder.au");
  struct Case {
    std::string name;
    std::string cause;
  };
  // The order is that of the arguments, which the checks below rely on. The folder has the
  // extension of an AU file and must still be reported as a directory.
  const Case cases[] = {
      {"text.au", "no AU header"},
      {"float.au", "AU with 32-bit float samples (encoding 6) is not read"},
      {"aifc.aiff", "AIFF-C (FORM type 'AIFC') is not read"},
      {"missing.au", "no such file"},
      {"folder.au", "directory"},
  };
  // Through the module: its refusals, each said as the module's view has it.
  std::vector<std::string> args{"info", "--via", "module", "--json", (dir / "good.au").string()};
  for (const Case& c : cases) args.push_back((dir / c.name).string());
  ToolRun run = runTool(dir, args);
  // One failing file is enough for a status of 1, although good.au is listed as usual.
  EXPECT_EQ(run.status, 1);
  Json list = Json::parse(run.out);
  ASSERT_EQ(list.size(), 1 + std::size(cases));
  EXPECT_EQ(list[0]["format"], "au");
  auto lines = run.errLines();
  ASSERT_EQ(lines.size(), std::size(cases)) << run.err;
  // The list has good.au in front and so is one entry ahead of the cases, while the error lines
  // start with the first case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& e = list[i + 1];
    const std::string path = (dir / cases[i].name).string();
    // A failed entry has its path and its error and nothing more, so no half-filled header values
    // can be taken for real ones.
    EXPECT_EQ(e.size(), 2u) << e.dump();
    EXPECT_EQ(e["path"], path);
    EXPECT_NE(e["error"].get<std::string>().find(cases[i].cause), std::string::npos) << e.dump();
    EXPECT_EQ(lines[i].rfind("audioprocs: " + path + ": ", 0), 0u) << lines[i];
  }

  // Without --json a file that fails leaves standard output empty; the error line is all there is.
  ToolRun text = runTool(dir, {"info", "--via", "module", (dir / "text.au").string()});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "");
  expectOneErrorLine(text, "text.au");
  // The library reads it as the old systems stored such files, and says so.
  ToolRun headerless = runTool(dir, {"info", (dir / "text.au").string()});
  EXPECT_EQ(headerless.status, 0) << headerless.err;
  EXPECT_NE(headerless.out.find("mulaw"), std::string::npos) << headerless.out;
  expectOneErrorLine(headerless, "8000 Hz mono mu-law");
}

// AIFF with 16-bit samples whose COMM chunk declares numChannels as given, whatever that holds.
Bytes aiffDeclaringChannels(std::uint16_t numChannels) {
  // COMM is put together by hand so that the channel count can be any 16 bits: 2 bytes of count, 4
  // of frames, 2 of sample size and 10 of rate. The 16 frames fit the 32 bytes of samples below
  // for one channel, and the samples are not resized for other counts.
  Bytes comm;
  comm.push_back(static_cast<std::uint8_t>(numChannels >> 8));
  comm.push_back(static_cast<std::uint8_t>(numChannels));
  be32(comm, 16);  // numSampleFrames
  comm.push_back(0);
  comm.push_back(16);  // sampleSize
  const Bytes rate = extended80(8000);
  comm.insert(comm.end(), rate.begin(), rate.end());
  Bytes ssnd(8, 0);  // offset and block size
  const Bytes data = testBytes(32);
  ssnd.insert(ssnd.end(), data.begin(), data.end());
  return chunktest::ChunkBuilder().form("AIFF").chunk("COMM", comm).chunk("SSND", ssnd).bytes();
}

// A channel count that no file holds: the module reads the file and its header's count is shown
// as the module gives it, with a warning that names the field in the words of the library's
// codec, which refuses the file when the module is not asked for. The exit status is that of any
// other warning (a damaged sample rate): success.
TEST(ToolInfo, ThroughTheModuleAnImpossibleChannelCountIsShownWithAWarning) {
  struct Case {
    const char* name;
    Bytes file;
    unsigned shown;     // the count in the module's header
    const char* words;  // of the warning and of the codec's refusal alike
  };
  // The module's header keeps 16 bits of the count: 65536 is shown as 0 and 0xFFFFFFFF as 65535.
  // AIFF's field has just 16 bits, so 0xFFFF is shown as 65535 while the codec reads the same bits
  // as -1, and 0x8000 as 32768 against -32768.
  const Case cases[] = {
      {"au-0.au", makeAu(3, 8000, 0, testBytes(64)), 0,
       "AU declaring 0 channels (bytes 20 to 23) is damaged"},
      {"au-65536.au", makeAu(3, 8000, 65536, testBytes(64)), 0,
       "AU declaring 65536 channels (bytes 20 to 23) is damaged"},
      {"au-all-ones.au", makeAu(3, 8000, 0xFFFFFFFF, testBytes(64)), 65535,
       "AU declaring 4294967295 channels (bytes 20 to 23) is damaged"},
      {"aiff-0.aiff", aiffDeclaringChannels(0), 0, "AIFF whose COMM chunk declares 0 channels"},
      {"aiff-minus-1.aiff", aiffDeclaringChannels(0xFFFF), 65535,
       "AIFF whose COMM chunk declares -1 channels (numChannels is a signed 16-bit field)"},
      {"aiff-minus-32768.aiff", aiffDeclaringChannels(0x8000), 32768,
       "AIFF whose COMM chunk declares -32768 channels (numChannels is a signed 16-bit field)"},
  };
  TempDir dir;
  // Another warning of the module's view, for its exit status.
  writeFile(dir / "rate-0.au", makeAu(3, 0, 1, testBytes(64)));
  // This run sets the status that the cases below are held to, so all warnings are treated alike.
  // The check after it, for status 0, fixes what that common value is.
  const ToolRun rate = runTool(dir, {"info", "--via", "module", (dir / "rate-0.au").string()});
  expectOneErrorLine(rate, "warning: damaged sample rate");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    writeFile(path, c.file);
    const std::string warning = "warning: " + std::string(c.words);

    const ToolRun text = runTool(dir, {"info", "--via", "module", path});
    EXPECT_EQ(text.status, rate.status) << text.err;
    EXPECT_EQ(text.status, 0) << text.err;
    // The path is part of the search, so that with several files a reader can tell which one the
    // warning is about.
    expectOneErrorLine(text, path + ": " + warning);
    EXPECT_NE(text.out.find("channels         " + std::to_string(c.shown) + "\n"),
              std::string::npos)
        << text.out;

    const ToolRun json = runTool(dir, {"info", "--via", "module", "--json", path});
    EXPECT_EQ(json.status, 0) << json.err;
    expectOneErrorLine(json, path + ": " + warning);
    const Json entry = Json::parse(json.out)[0];
    EXPECT_EQ(entry["channels"], c.shown);
    ASSERT_EQ(entry["warnings"].size(), 1u) << entry.dump();
    // In JSON the warning stands without the path and without the word "warning", since the entry
    // has the path and the key says what it is. It must begin with the very words of the refusal.
    EXPECT_EQ(entry["warnings"][0].get<std::string>().rfind(c.words, 0), 0u) << entry.dump();

    // Without the module's view the library's codec refuses the file, in the same words.
    const ToolRun library = runTool(dir, {"info", path});
    EXPECT_EQ(library.status, 1);
    EXPECT_EQ(library.out, "");
    expectOneErrorLine(library, path + ": " + c.words);

    // Nothing is converted from the module's reading of it either, to any target.
    const std::string raw = (dir / "out.raw").string();
    const std::string wav = (dir / "out.wav").string();
    const std::string aiff = (dir / "out.aiff").string();
    // decode reads through the module without being asked, and convert needs --via module for it.
    // The raw, WAV and AIFF targets show that the refusal comes from the input and not from what
    // one target can hold.
    const std::pair<std::vector<std::string>, std::string> conversions[] = {
        {{"decode", "--raw", "-o", raw, path}, raw},
        {{"decode", "-o", wav, path}, wav},
        {{"convert", "--via", "module", path, aiff}, aiff},
        {{"convert", "--via", "module", path, raw}, raw},
    };
    for (const auto& [args, written] : conversions) {
      SCOPED_TRACE(args[0] + " to " + written);
      const ToolRun refused = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()));
      EXPECT_EQ(refused.status, 1);
      expectOneErrorLine(refused, path + ": " + c.words);
      EXPECT_FALSE(fs::exists(written));
    }
  }

  // Counts that files do hold are shown with nothing said.
  writeFile(dir / "au-2.au", makeAu(3, 8000, 2, testBytes(64)));
  // 32767 is the highest count a signed 16-bit field can state. It is accepted even though the
  // file has 32 bytes of samples, fewer than one such frame.
  writeFile(dir / "aiff-32767.aiff", aiffDeclaringChannels(32767));
  for (const char* name : {"au-2.au", "aiff-32767.aiff"}) {
    const ToolRun run = runTool(dir, {"info", "--via", "module", (dir / name).string()});
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

// ---- decode ----------------------------------------------------------------------------------

TEST(ToolDecode, EachFormatAsWavAndRaw) {
  TempDir dir;
  // The same files serve info and decode. Each goes out once as WAV and once as bare samples, and
  // the data must be equal, so the header is the only difference between the two.
  for (const SampleFile& f : sampleFiles()) {
    SCOPED_TRACE(f.name);
    writeFile(dir / f.name, f.bytes);
    const fs::path wav = dir / (f.name + ".wav");
    ToolRun run = runTool(dir, {"decode", "-o", wav.string(), (dir / f.name).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ParsedWav w = parseCanonicalWav(readFile(wav));
    EXPECT_TRUE(w.ok);
    // Tag 1 is PCM, for mulaw.snd too: the samples are written expanded and not as mu-law codes.
    EXPECT_EQ(w.tag, 1);
    EXPECT_EQ(w.channels, f.channels);
    EXPECT_EQ(w.rate, f.rate);
    EXPECT_EQ(w.bits, f.bits);
    EXPECT_EQ(w.blockAlign, f.channels * f.bits / 8);
    EXPECT_EQ(w.byteRate, f.rate * f.channels * f.bits / 8);
    EXPECT_EQ(w.data, f.hostForm);

    ToolRun raw = runTool(dir, {"decode", "--raw", "-o", "-", (dir / f.name).string()});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.outBytes, f.hostForm);
  }
}

// The length of the output follows the smaller of two numbers: what the header declares and what
// the file has. The first file has more bytes than declared, the second fewer.
TEST(ToolDecode, DeliversTheDeclaredLengthOrWhatTheFileHolds) {
  TempDir dir;
  const Bytes data = testBytes(301);  // odd: the WAV data chunk gets a pad byte
  // Samples followed by another chunk: only the declared bytes come out.
  Bytes trailing = makeAiff(1, 8000, data);
  Bytes appl = chunktest::ChunkBuilder().chunk("APPL", chunktest::ramp(40, 7)).bytes();
  trailing.insert(trailing.end(), appl.begin(), appl.end());
  writeFile(dir / "trailing.aiff", trailing);
  // The SSND chunk declares 200 bytes more than the file holds.
  writeFile(dir / "cut.aiff", makeAiff(1, 8000, data, 501));

  // An APPL chunk follows the samples directly. Reading on to the end of the file would add its
  // bytes to the sound.
  ToolRun full =
      runTool(dir, {"decode", "-o", (dir / "t.wav").string(), (dir / "trailing.aiff").string()});
  ASSERT_EQ(full.status, 0) << full.err;
  ParsedWav w = parseCanonicalWav(readFile(dir / "t.wav"));
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.data, flipSign(data));

  ToolRun cut =
      runTool(dir, {"decode", "-o", (dir / "c.wav").string(), (dir / "cut.aiff").string()});
  // A file that is cut short is decoded with a warning and not refused. The WAV has to state and
  // hold the 301 bytes there are, with nothing filled in for the missing 200.
  ASSERT_EQ(cut.status, 0) << cut.err;
  expectOneErrorLine(cut, "declares 501 bytes of samples, the file holds 301");
  ParsedWav c = parseCanonicalWav(readFile(dir / "c.wav"));
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.data, flipSign(data));

  // The raw output goes through the same limit, and having no header it shows the number of bytes
  // delivered directly.
  ToolRun raw = runTool(dir, {"decode", "--raw", "-o", "-", (dir / "cut.aiff").string()});
  ASSERT_EQ(raw.status, 0);
  EXPECT_EQ(raw.outBytes, flipSign(data));
}

// The refusal must leave the old content alone, and the forced run must replace it completely; the
// 3 old bytes and the longer WAV make the two easy to tell apart.
TEST(ToolDecode, AnExistingOutIsReplacedOnlyWithForce) {
  TempDir dir;
  writeFile(dir / "in.au", makeAu(2, 8000, 1, testBytes(100)));
  const Bytes old{'o', 'l', 'd'};
  writeFile(dir / "out.wav", old);
  const std::string out = (dir / "out.wav").string(), in = (dir / "in.au").string();

  ToolRun refused = runTool(dir, {"decode", "-o", out, in});
  EXPECT_EQ(refused.status, 1);
  expectOneErrorLine(refused, out + ": already exists");
  EXPECT_EQ(readFile(out), old);

  ToolRun forced = runTool(dir, {"decode", "--force", "-o", out, in});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(parseCanonicalWav(readFile(out)).data, flipSign(testBytes(100)));
  // Only the input and OUT are left after a refused and a successful run, so the temporary file is
  // gone in both.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.au", "out.wav"}));
}

// The output is first written beside OUT and takes its name only when complete. A failure part-way
// must therefore neither show new.wav nor touch kept.wav, even though --force allows it to be
// replaced.
TEST(ToolDecode, AWriteFailureInTheMiddleLeavesNoPartialFile) {
  TempDir dir;
  writeFile(dir / "big.au", makeAu(3, 44100, 2, testBytes(3 << 20)));
  const Bytes old{'k', 'e', 'e', 'p'};
  writeFile(dir / "kept.wav", old);
  // Writes past 1 MiB fail with EFBIG: the samples are cut off part-way.
  for (const std::string name : {"new.wav", "kept.wav"}) {
    SCOPED_TRACE(name);
    // The samples are 3 MiB and the limit is 1 MiB, so the header and the first part are written
    // without trouble and the failure comes in the middle.
    ToolRun run =
        runTool(dir, {"decode", "--force", "-o", (dir / name).string(), (dir / "big.au").string()},
                RunOptions().limitFileSize(1 << 20));
    EXPECT_EQ(run.status, 1);
    expectOneErrorLine(run, name);
    // The same list is right for both names: new.wav must not exist, kept.wav was there before,
    // and no temporary file may remain.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.au", "kept.wav"}));
    EXPECT_EQ(readFile(dir / "kept.wav"), old);
  }
}

// A device or a pipe cannot be replaced by renaming a file over it, so the tool has to write into
// it. No --force is needed for /dev/null although it exists, because nothing is replaced.
TEST(ToolDecode, OutputsThatAreNoRegularFileAreWrittenDirectly) {
  TempDir dir;
  writeFile(dir / "in.aiff", makeAiff(1, 8000, testBytes(1000)));
  const std::string in = (dir / "in.aiff").string();
  EXPECT_EQ(runTool(dir, {"decode", "-o", "/dev/null", in}).status, 0);

  // A pipe cannot be rewound to fill in the sizes afterwards, so the header has to be right when
  // it is first written.
  ToolRun piped = runTool(dir, {"decode", "-o", "-", in});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(parseCanonicalWav(piped.outBytes).data, flipSign(testBytes(1000)));

  // On Linux /dev/full can be opened, but each write to it fails for lack of space. The error
  // therefore arises while writing and must name the output.
  if (fs::exists("/dev/full")) {
    ToolRun full = runTool(dir, {"decode", "-o", "/dev/full", in});
    EXPECT_EQ(full.status, 1);
    expectOneErrorLine(full, "/dev/full");
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"in.aiff"});
}

TEST(ToolOutput, APipeNamedAsOutIsWrittenDirectly) {
  TempDir dir;
  writeFile(dir / "in.aiff", makeAiff(1, 8000, testBytes(3000)));
  writeFile(dir / "in.wav", makeWav({}, testBytes(3000)));
  // A FIFO makes each side wait in open until the other side has come, so the reader has to run
  // beside the tool, in a thread of its own.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {{"decode", "--raw", "-o", (dir / "fifo").string(), (dir / "in.aiff").string()}, {}},
      // The module writes a spool file; the pipe gets it when it is complete.
      {{"encode", "-o", (dir / "fifo").string(), "--format", "au", (dir / "in.wav").string()},
       allWritesEnabled()},
  };
  std::vector<Bytes> received;
  for (const Case& c : cases) {
    Bytes got;
    // The thread starts before the tool and reads until the writer closes. It writes into got,
    // which must not be looked at before the join.
    std::thread reader([&] { got = readFile(dir / "fifo"); });
    ToolRun run = runTool(dir, c.args, RunOptions().withEnv(c.env));
    // Should the tool have failed before opening the pipe, the reader still waits: let it go.
    int release = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    // In the usual case the reader has finished, and a non-blocking open for writing then fails
    // instead of waiting, so there is nothing to close. If the reader still waits, the open lets
    // it go on, and the close gives it the end of the data.
    if (release >= 0) ::close(release);
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    received.push_back(got);
  }
  EXPECT_EQ(received[0], flipSign(testBytes(3000)));
  // The file from the pipe must be the complete AU file, header included. AU keeps 8-bit samples
  // signed and WAV keeps them unsigned, hence the flipped sign.
  EXPECT_EQ(received[1], makeAu(2, 8000, 1, flipSign(testBytes(3000))));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"fifo", "in.aiff", "in.wav"}));
}

TEST(ToolDecode, AReadOnlyDirectoryGetsNothing) {
  // Root can create files in a folder whatever its mode, so the failure this test waits for would
  // not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  writeFile(dir / "in.au", makeAu(2, 8000, 1, testBytes(100)));
  fs::create_directory(dir / "ro");
  // Read and enter, but not write: the tool can reach the folder and look for OUT, and fails only
  // when it creates its temporary file there.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  ToolRun run =
      runTool(dir, {"decode", "-o", (dir / "ro/out.wav").string(), (dir / "in.au").string()});
  fs::permissions(dir / "ro", fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  expectOneErrorLine(run, "ro/out.wav: cannot create a file in");
  EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// Every channel count an AIFF header can state, through every command: a file is converted or
// refused in one line, never a crash (32768 channels of 16-bit samples made a frame of 65536
// bytes, which the 16-bit block align wrapped to 0: a division by zero). WAV's block-align field
// cannot hold such a frame: it is refused by name.
TEST(ToolDecode, EveryChannelCountIsConvertedOrRefusedInOneLine) {
  TempDir dir;
  // 32767 is the last count that is positive in a signed 16-bit field, and 32768 the first that is
  // negative. The same step decides for WAV: 32767 * 2 = 65534 bytes fit its 16-bit block align
  // and 65536 do not.
  for (const std::uint32_t channels : {1u, 2u, 32767u, 32768u, 65535u}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    // COMM as AIFF has it, for 16-bit samples: one frame.
    Bytes comm;
    comm.push_back(static_cast<std::uint8_t>(channels >> 8));
    comm.push_back(static_cast<std::uint8_t>(channels));
    be32(comm, 1);
    comm.push_back(0);
    comm.push_back(16);
    const Bytes rate = extended80(8000);
    comm.insert(comm.end(), rate.begin(), rate.end());
    Bytes ssnd(8, 0);
    // The first 8 bytes are the offset and block size; after them comes exactly one frame of 2
    // bytes per channel, so the file agrees with its own header for every count.
    ssnd.resize(8 + std::size_t{channels} * 2, 0x11);
    writeFile(
        dir / "in.aiff",
        chunktest::ChunkBuilder().form("AIFF").chunk("COMM", comm).chunk("SSND", ssnd).bytes());
    const std::string in = (dir / "in.aiff").string();
    const bool wavHoldsIt = channels * 2 <= 0xFFFF;
    struct Run {
      std::vector<std::string> args;
      bool refusedByWav;
    };
    // The files are written again for each channel count, so -f is given wherever there is an OUT;
    // without it the second round would stop at "already exists".
    const Run runs[] = {
        {{"decode", "-f", "--raw", "-o", (dir / "out.raw").string(), in}, false},
        {{"decode", "-f", "-o", (dir / "out.wav").string(), in}, true},
        {{"convert", "-f", in, (dir / "out.wav").string()}, true},
        {{"convert", "-f", in, (dir / "out.au").string()}, false},
        {{"info", in}, false},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(run.args[0] + " " + run.args[run.args.size() - 1 - (run.args[0] == "convert")]);
      ToolRun done = runTool(dir, run.args, RunOptions().withEnv(allWritesEnabled()));
      ASSERT_LT(done.status, 128) << "ended by a signal: " << done.err;
      // Apart from the WAV rule below, either outcome is accepted for a count, as long as a
      // failure is told in one line. A run that succeeds may have a warning to give, so its lines
      // are not counted.
      if (done.status != 0) {
        EXPECT_EQ(done.errLines().size(), 1u) << done.err;
      }
      if (run.refusedByWav && !wavHoldsIt) {
        EXPECT_EQ(done.status, 1);
        // The module's view takes the count as it comes and WAV refuses the frame; the library's
        // codec reads numChannels as the signed field it is, and 32768 or more as damaged.
        EXPECT_TRUE(done.err.find("block-align") != std::string::npos ||
                    done.err.find("numChannels is a signed 16-bit field") != std::string::npos)
            << done.err;
      }
    }
  }
}

// These command lines are all complete, so the failures are of status 1. The input cases name the
// input and the output cases name OUT, because with two paths on the line the user has to know
// which is meant.
TEST(ToolDecode, InputAndOutputProblemsNameTheFile) {
  TempDir dir;
  writeFile(dir / "in.au", makeAu(2, 8000, 1, testBytes(10)));
  writeFile(dir / "junk.bin", testBytes(100));
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const Case cases[] = {
      {{"-o", (dir / "x.wav").string(), (dir / "junk.bin").string()},
       "junk.bin: not a file any handler reads"},
      {{"-o", (dir / "x.wav").string(), (dir / "gone.au").string()}, "gone.au: no such file"},
      {{"-o", (dir / "no/dir/x.wav").string(), (dir / "in.au").string()}, "no/dir/x.wav"},
      {{"-o", dir.path().string(), (dir / "in.au").string()}, "is a directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"decode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = runTool(dir, args);
    EXPECT_EQ(run.status, 1) << c.mentions;
    expectOneErrorLine(run, c.mentions);
  }
  // No x.wav and no temporary file is there, so a bad input is noticed before an output is left
  // behind.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.au", "junk.bin"}));
}

TEST(ToolOutput, AStandardOutputThatTakesNothingIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  writeFile(dir / "in.au", makeAu(2, 8000, 1, testBytes(10)));
  const std::string in = (dir / "in.au").string();
  RunOptions full;
  // Standard output itself is /dev/full here, so the commands that have no OUT option are put to
  // the same test as decode with -o -.
  full.stdoutPath = "/dev/full";
  // A short text can stay in the stream's buffer, so its write may fail only when the stream is
  // flushed. A tool that does not look at the result would end with status 0 and print nothing,
  // which is why even --help and --version are in the list.
  for (const auto& args : std::vector<std::vector<std::string>>{{"formats"},
                                                                {"formats", "--json"},
                                                                {"info", in},
                                                                {"info", "--json", in},
                                                                {"decode", "-o", "-", in},
                                                                {"--help"},
                                                                {"--version"},
                                                                {"decode", "--help"},
                                                                {"encode", "-h"}}) {
    ToolRun run = runTool(dir, args, full);
    EXPECT_EQ(run.status, 1) << args[0] << " " << args.back();
    expectOneErrorLine(run, "standard output");
  }
}

// ---- encode ----------------------------------------------------------------------------------

TEST(ToolEncode, WritingNeedsTheModuleSwitch) {
  // The input is 8-bit mono, which all three formats take, so the switch is the only thing that
  // can stop the writing.
  TempDir dir;
  writeFile(dir / "in.wav", makeWav({}, testBytes(100)));
  struct Case {
    std::string out, message, variable;
  };
  const Case cases[] = {
      {"o.au", "writing AU files is not enabled (set ENABLEAUWRITE=YES)", "ENABLEAUWRITE"},
      {"o.aiff", "writing AIFF files is not enabled (set ENABLEAIFFWRITE=YES)", "ENABLEAIFFWRITE"},
      {"o.8svx", "writing 8SVX files is not enabled (set ENABLEIFFWRITE=YES)", "ENABLEIFFWRITE"},
  };
  for (const Case& c : cases) {
    // The second environment has every switch but the one needed. It shows that a format is not
    // turned on by another format's switch, which the empty environment alone could not show.
    auto others = allWritesEnabled();
    others.erase(c.variable);
    for (const auto& env : {std::map<std::string, std::string>{}, others}) {
      ToolRun run =
          runTool(dir, {"encode", "-o", (dir / c.out).string(), (dir / "in.wav").string()},
                  RunOptions().withEnv(env));
      EXPECT_EQ(run.status, 1);
      // The path of OUT comes first in the message, and the variable to set is in it, so the line
      // tells the user what to do next.
      expectOneErrorLine(run, (dir / c.out).string() + ": " + c.message);
    }
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"in.wav"});
}

// The first three cases are refused for what the target can hold and the others for the input.
// Where an option would help, the message names it, and the second case uses the first one's
// advice to get to the next obstacle.
TEST(ToolEncode, SaysWhatTheFormatOrTheReaderCannotTake) {
  TempDir dir;
  writeFile(dir / "s16.wav", makeWav(WavLayout().withChannels(2).withBits(16), testBytes(400)));
  // 8SVX keeps its rate in 16 bits, so 65535 Hz is the most it can state and 96000 does not fit.
  writeFile(dir / "m8.wav", makeWav(WavLayout().withRate(96000), testBytes(100)));
  writeFile(dir / "float.wav", makeWav(WavLayout().withBits(32).withTag(3), testBytes(400)));
  // Tag 0xFFFE moves the real encoding into the sub-format. The tag does not say float here, so
  // the reader has to look further to give the same answer as for tag 3.
  writeFile(
      dir / "xfloat.wav",
      makeWav(WavLayout().withBits(32).withTag(0xFFFE).withPcmSubFormat(false), testBytes(400)));
  writeFile(dir / "s24.wav", makeWav(WavLayout().withBits(24), testBytes(300)));
  writeFile(dir / "notwav.wav", testBytes(100));
  struct Case {
    std::string in, out;
    std::vector<std::string> extra;
    std::string mentions;
  };
  const Case cases[] = {
      {"s16.wav", "o.aiff", {}, "16-bit samples are not supported (only 8-bit; add --bits 8"},
      {"s16.wav", "o.8svx", {"--bits", "8"}, "2 channels are not supported (only mono; add --mono"},
      {"m8.wav", "o.8svx", {}, "96000 Hz"},
      {"float.wav", "o.au", {}, "holds float32 samples; encode writes through the module"},
      {"xfloat.wav", "o.au", {}, "holds float32 samples"},
      {"s24.wav", "o.au", {}, "holds pcm24 samples"},
      {"notwav.wav", "o.au", {}, "not a WAV file"},
      {"missing.wav", "o.au", {}, "missing.wav: no such file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"encode", "-o", (dir / c.out).string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back((dir / c.in).string());
    // The switches are on, so a refusal cannot be the one about writing that is not enabled.
    ToolRun run = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()));
    EXPECT_EQ(run.status, 1) << c.in << " -> " << c.out;
    expectOneErrorLine(run, c.mentions);
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"float.wav", "m8.wav", "notwav.wav", "s16.wav",
                                                   "s24.wav", "xfloat.wav"}));
}

// Mono 8-bit: the average of the channels, rounded down.
Bytes mixed8(const Bytes& stereo) {
  // The sum is taken as an int and is never negative, so plain division rounds down: 10 and 15
  // give 12. A single byte left at the end is no frame and is dropped.
  Bytes mono;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
    mono.push_back(static_cast<std::uint8_t>((stereo[i] + stereo[i + 1]) / 2));
  return mono;
}

// 16-bit LE to 8-bit unsigned: the high byte, sign flipped.
Bytes high8(const Bytes& pcm16) {
  // The samples have the low byte first, so the high byte is at i + 1. The bytes 0x34 0x12 give
  // 0x12 ^ 0x80 = 0x92; the low byte has no influence, as nothing is rounded.
  Bytes out;
  for (std::size_t i = 0; i + 1 < pcm16.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(pcm16[i + 1] ^ 0x80));
  return out;
}

// Each case goes from WAV to the target and back to WAV. The expected bytes are worked out here
// without the tool's own functions, so an error in its mixing or reducing is not repeated on the
// other side.
TEST(ToolEncode, RoundTripsGiveBackTheSamples) {
  TempDir dir;
  const Bytes bytes8 = testBytes(2000);
  const Bytes bytes16 = testBytes(4000);
  struct Case {
    std::string name;
    WavLayout layout;
    Bytes input;
    std::vector<std::string> options;
    std::string out;
    // The layout after the conversion, which differs from that of the input where --mono, --bits
    // or --encoding is given. The rate is not listed, because encode keeps it.
    unsigned channels, bits;
    Bytes expected;
  };
  const Case cases[] = {
      {"8-bit mono 8SVX", WavLayout().withRate(16000), bytes8, {}, "a.8svx", 1, 8, bytes8},
      {"8-bit mono AIFF", {}, bytes8, {}, "b.aiff", 1, 8, bytes8},
      {"8-bit stereo AIFF",
       WavLayout().withChannels(2),
       bytes8,
       {"--format", "aiff"},
       "b2.aif",
       2,
       8,
       bytes8},
      {"8-bit AU", WavLayout().withChannels(2), bytes8, {}, "c.au", 2, 8, bytes8},
      {"16-bit AU",
       WavLayout().withChannels(2).withRate(44100).withBits(16),
       bytes16,
       {},
       "d.snd",
       2,
       16,
       bytes16},
      {"8-bit to 16-bit AU",
       {},
       bytes8,
       {"--encoding", "pcm16"},
       "e.au",
       1,
       16,
       [&] {
         // An 8-bit sample becomes the high byte of a 16-bit one, with a low byte of 0. 200 (0xC8)
         // gives 0x48 and so 0x4800 = 18432, which is (200 - 128) * 256.
         Bytes wide;
         for (auto b : bytes8) {
           wide.push_back(0);
           wide.push_back(static_cast<std::uint8_t>(b ^ 0x80));
         }
         return wide;
       }()},
      {"16-bit reduced for AIFF",
       WavLayout().withBits(16),
       bytes16,
       {"--bits", "8"},
       "f.aiff",
       1,
       8,
       high8(bytes16)},
      {"16-bit stereo reduced, mixed for 8SVX",
       WavLayout().withChannels(2).withBits(16),
       bytes16,
       {"--bits", "8", "--mono"},
       "g.iff",
       1,
       8,
       [&] {
         Bytes mono;
         for (std::size_t i = 0; i + 3 < bytes16.size(); i += 4) {
           // The two bytes together make a number from 0 to 65535; the cast turns the upper half
           // into negative values, which the mean needs.
           int l = static_cast<std::int16_t>(bytes16[i] | bytes16[i + 1] << 8);
           int r = static_cast<std::int16_t>(bytes16[i + 2] | bytes16[i + 3] << 8);
           // The channels are mixed in 16 bits and reduced afterwards, and the order shows: 384
           // and 128 have the mean 256, which becomes 129. Reduced first they are 129 and 128, and
           // their mean rounds down to 128.
           int mean = (l + r) >> 1;  // floor
           mono.push_back(static_cast<std::uint8_t>(((mean >> 8) & 0xFF) ^ 0x80));
         }
         return mono;
       }()},
      {"8-bit stereo mixed for 8SVX",
       WavLayout().withChannels(2),
       bytes8,
       {"--mono"},
       "h.svx",
       1,
       8,
       mixed8(bytes8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input, the target and the way back have names built from c.out, which is different in
    // each case, so no run needs --force.
    const fs::path in = dir / (c.out + ".in.wav");
    writeFile(in, makeWav(c.layout, c.input));
    std::vector<std::string> args{"encode"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", (dir / c.out).string(), in.string()});
    ToolRun enc = runTool(dir, args, RunOptions().withEnv(allWritesEnabled()));
    ASSERT_EQ(enc.status, 0) << enc.err;
    // A conversion that was asked for is not commented on: standard error stays empty even when
    // samples are reduced or mixed.
    EXPECT_EQ(enc.err, "");

    // info looks at the stored file before it is decoded, so a wrong header is told apart from a
    // wrong decoding.
    ToolRun info = runTool(dir, {"info", "--json", (dir / c.out).string()});
    ASSERT_EQ(info.status, 0) << info.err;
    Json e = Json::parse(info.out)[0];
    EXPECT_EQ(e["channels"], c.channels);
    EXPECT_EQ(e["bitsPerSample"], c.bits);
    EXPECT_EQ(e["samplesPerSec"], c.layout.rate);
    EXPECT_EQ(e["dataLength"], c.expected.size());

    const fs::path back = dir / (c.out + ".back.wav");
    ToolRun dec = runTool(dir, {"decode", "-o", back.string(), (dir / c.out).string()});
    ASSERT_EQ(dec.status, 0) << dec.err;
    ParsedWav w = parseCanonicalWav(readFile(back));
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.bits, c.bits);
    EXPECT_EQ(w.rate, c.layout.rate);
    // The data are compared in WAV's form, so the changes of sign and byte order made for the
    // target have to be undone exactly.
    EXPECT_EQ(w.data, c.expected);
  }
}

// The 16-bit magnitude step of the mu-law segment that holds an 8-bit sample value.
int muLawHalfStep8(int sample8) {
  // Works as the encoder's search does: add the bias of 132, then look for the segment whose upper
  // end is above the sum. 130 gives 512 + 132 = 644, which is below 1024, so the exponent is 2 and
  // the result 16. For 0 the sum of 32900 is beyond the last segment, and the limit of 7 keeps the
  // result at 512.
  int magnitude = std::abs((sample8 - 128) * 256) + 0x84;
  int exponent = 0;
  while (exponent < 7 && magnitude >= (0x100 << exponent)) ++exponent;
  return 4 << exponent;
}

// The way through the tool loses twice: mu-law rounds within its segment, and the module expands
// to 8 bits. The allowed distance is therefore worked out for each sample.
TEST(ToolEncode, MuLawStaysWithinTheCodecStep) {
  TempDir dir;
  // Every 16-bit value of the high byte, with varying low bytes.
  Bytes pcm16;
  for (int i = 0; i < 4096; ++i) {
    // i * 16 steps evenly through all 65536 values, and i % 16 is added so that the low four bits
    // vary. Each high byte comes up 16 times; i = 17 gives 273, and the last i gives 65535.
    auto v = static_cast<std::uint16_t>(i * 16 + (i % 16));
    pcm16.push_back(static_cast<std::uint8_t>(v));
    pcm16.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  writeFile(dir / "in16.wav", makeWav(WavLayout().withBits(16), pcm16));
  ToolRun enc = runTool(dir,
                        {"encode", "--encoding", "mulaw", "-o", (dir / "mu.au").string(),
                         (dir / "in16.wav").string()},
                        RunOptions().withEnv(allWritesEnabled()));
  ASSERT_EQ(enc.status, 0) << enc.err;
  Bytes stored = readFile(dir / "mu.au");
  // The file has 28 bytes before the samples and then one code for each sample, half of what the
  // 16-bit input took.
  ASSERT_EQ(stored.size(), 28u + 4096u);
  // The encoding field is bytes 12 to 15 with the high byte first, so its value is in the last of
  // them.
  EXPECT_EQ(stored[15], 1) << "AU encoding 1 (mu-law)";

  ToolRun dec = runTool(dir, {"decode", "--raw", "-o", "-", (dir / "mu.au").string()});
  ASSERT_EQ(dec.status, 0) << dec.err;
  ASSERT_EQ(dec.outBytes.size(), 4096u);
  for (std::size_t i = 0; i < 4096; ++i) {
    int linear = static_cast<std::int16_t>(pcm16[2 * i] | pcm16[2 * i + 1] << 8);
    // The decoded samples are unsigned 8-bit ones; this brings them to the 16-bit scale of the
    // input.
    int back = (dec.outBytes[i] - 128) * 256;
    // The clip comes before the bias, as in the encoder, so the sum is at most 32767 and the
    // segment found is one of the eight.
    int magnitude = std::min(std::abs(linear), 32635) + 0x84;
    int exponent = 0;
    while (exponent < 7 && magnitude >= (0x100 << exponent)) ++exponent;
    // Half the segment's step, the 8-bit rounding of the expansion, and the clip at 32635.
    int allowed = (4 << exponent) + 256 + (std::abs(linear) > 32635 ? std::abs(linear) - 32635 : 0);
    // For -32768 the segment is 7, so the limit is 512 + 256 + 133 = 901. Near zero it is 4 + 256
    // = 260, nearly all of it from the 8-bit samples.
    EXPECT_LE(std::abs(back - linear), allowed) << "sample " << i << " value " << linear;
  }
}

// Compressing an already expanded sample must not change it any more, so that a file does not get
// worse each time it passes through mu-law.
TEST(ToolEncode, MuLawOfEveryCodeComesBackThroughTheModule) {
  TempDir dir;
  // All 256 codes, expanded by the module...
  Bytes codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<std::uint8_t>(i);
  writeFile(dir / "codes.au", makeAu(1, 8000, 1, codes));
  ToolRun first =
      runTool(dir, {"decode", "-o", (dir / "expanded.wav").string(), (dir / "codes.au").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  Bytes expanded = parseCanonicalWav(readFile(dir / "expanded.wav")).data;
  // The size is checked before the samples are used as a reference: an empty result on both sides
  // would also compare as equal.
  ASSERT_EQ(expanded.size(), 256u);
  // ...compressed by the tool and expanded again give the same samples.
  ToolRun enc = runTool(dir,
                        {"encode", "--encoding", "mulaw", "-o", (dir / "again.au").string(),
                         (dir / "expanded.wav").string()},
                        RunOptions().withEnv(allWritesEnabled()));
  ASSERT_EQ(enc.status, 0) << enc.err;
  ToolRun second = runTool(dir, {"decode", "--raw", "-o", "-", (dir / "again.au").string()});
  ASSERT_EQ(second.status, 0) << second.err;
  // The samples are compared and not the codes. Several codes expand to the same 8-bit sample, and
  // the tool can give only one of them back.
  EXPECT_EQ(second.outBytes, expanded);

  // Any 8-bit sample lands within half a step of the segment it falls in.
  Bytes all(256);
  // This time every possible 8-bit value goes in, also those that no mu-law code expands to, so a
  // small difference has to be allowed.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  writeFile(dir / "all8.wav", makeWav({}, all));
  ASSERT_EQ(runTool(dir,
                    {"encode", "--encoding", "mulaw", "-o", (dir / "all8.au").string(),
                     (dir / "all8.wav").string()},
                    RunOptions().withEnv(allWritesEnabled()))
                .status,
            0);
  ToolRun back = runTool(dir, {"decode", "--raw", "-o", "-", (dir / "all8.au").string()});
  ASSERT_EQ(back.outBytes.size(), 256u);
  // The difference is scaled to 16 bits to match the limit. For 130 the limit is 16 + 256 = 272,
  // so the sample may be off by 1; for 0 it is 512 + 256 = 768, so by 3.
  for (int i = 0; i < 256; ++i)
    EXPECT_LE(std::abs(back.outBytes[i] - i) * 256, muLawHalfStep8(i) + 256) << i;
}

// A wrong size in the header does not stop the encoding: the samples that are there are used in
// all four runs. What differs is what the tool can know about the size and so what it says.
TEST(ToolEncode, ACutOffOrStreamedWavEncodesWhatItHolds) {
  TempDir dir;
  const Bytes data = testBytes(3000);
  // The data chunk declares 5000 bytes but the file holds 3000.
  writeFile(dir / "cut.wav", makeWav(WavLayout().withDeclaredData(5000), data));
  // A writer on a pipe cannot go back: no size at all.
  writeFile(dir / "stream.wav", makeWav(WavLayout().withDeclaredData(0xFFFFFFFF), data));
  const auto env = allWritesEnabled();

  ToolRun file =
      runTool(dir, {"encode", "-o", (dir / "cut.aiff").string(), (dir / "cut.wav").string()},
              RunOptions().withEnv(env));
  // The status is 0 in spite of the missing 2000 bytes. The warning gives both numbers, so the
  // user can judge how much is lost.
  EXPECT_EQ(file.status, 0);
  expectOneErrorLine(
      file,
      "cut.wav: warning: the file ends before the declared data: WAV declares 5000 bytes of "
      "samples, the file holds 3000");

  // Through a pipe the tool cannot tell a cut-off file from a stream, and says nothing of the
  // first; the second says that it declares no size.
  for (const std::string name : {"cut", "stream"}) {
    // A shell builds a real pipe in front of the tool. The module variable is taken out, since it
    // would name another module than the one beside the tool, and only the AIFF switch is set, as
    // AIFF is the only target.
    const std::string command =
        "cat " + (dir / (name + ".wav")).string() +
        " | env -u AUDIOPROCS_MODULE ENABLEAIFFWRITE=YES " + AUDIOPROCS_TOOL_FILE + " encode -o " +
        (dir / (name + "-pipe.aiff")).string() + " - 2>" + (dir / "err.txt").string();
    // The status of a pipeline is that of its last command, here the tool, so a failure of the
    // encoding is seen and one of cat is not.
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
    const std::string said = readText(dir / "err.txt");
    if (name == "cut")
      EXPECT_EQ(said, "") << name;
    else
      EXPECT_NE(said.find("declares an unknown size"), std::string::npos) << said;
  }
  ToolRun stream =
      runTool(dir, {"encode", "-o", (dir / "stream.aiff").string(), (dir / "stream.wav").string()},
              RunOptions().withEnv(env));
  EXPECT_EQ(stream.status, 0);
  expectOneErrorLine(stream, "declares an unknown size (0xFFFFFFFF, as written to a pipe)");

  // Two files and two ways of reading them must end in the same AIFF samples.
  for (const std::string name : {"cut.aiff", "cut-pipe.aiff", "stream-pipe.aiff", "stream.aiff"}) {
    SCOPED_TRACE(name);
    ToolRun info = runTool(dir, {"info", "--json", (dir / name).string()});
    ASSERT_EQ(info.status, 0) << info.err;
    // The size in the AIFF header has to be the 3000 bytes that were read: neither the 5000
    // declared nor the largest 32-bit number.
    EXPECT_EQ(Json::parse(info.out)[0]["dataLength"], 3000);
    ToolRun raw = runTool(dir, {"decode", "--raw", "-o", "-", (dir / name).string()});
    EXPECT_EQ(raw.outBytes, data);
  }
}

// The first run fails while writing and the second before it. OUT must have its old bytes after
// both.
TEST(ToolEncode, AFailureInTheMiddleLeavesOutUntouched) {
  TempDir dir;
  const Bytes old{'o', 'l', 'd'};
  writeFile(dir / "out.au", old);

  // A file that the size limit cuts off while the module writes it.
  writeFile(dir / "big.wav", makeWav(WavLayout().withChannels(2).withBits(16), testBytes(3 << 20)));
  // --force is needed to get as far as the writing, since out.au exists. The 3 MiB of samples then
  // run into the limit of 1 MiB inside the module, and the tool has to notice that the module
  // failed.
  ToolRun limited = runTool(
      dir, {"encode", "--force", "-o", (dir / "out.au").string(), (dir / "big.wav").string()},
      RunOptions().withEnv(allWritesEnabled()).limitFileSize(1 << 20));
  EXPECT_EQ(limited.status, 1);
  // The message names OUT, the path the user gave, although the file being written at that moment
  // was a temporary one.
  expectOneErrorLine(limited, "out.au");
  EXPECT_EQ(readFile(dir / "out.au"), old);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.wav", "out.au"}));

  // Without --force an existing OUT stops the command before anything is written.
  writeFile(dir / "ok.wav", makeWav({}, testBytes(10)));
  // The input is small and the switches are on, so the existing OUT is the only reason to stop.
  ToolRun exists =
      runTool(dir, {"encode", "-o", (dir / "out.au").string(), (dir / "ok.wav").string()},
              RunOptions().withEnv(allWritesEnabled()));
  EXPECT_EQ(exists.status, 1);
  expectOneErrorLine(exists, "already exists");
  EXPECT_EQ(readFile(dir / "out.au"), old);
}

// All four ways have the same samples, so they must give the same AU file byte for byte. The first
// result is the reference for the other three.
TEST(ToolEncode, StandardInputAndOutputAndWavVariants) {
  TempDir dir;
  const Bytes data = testBytes(501);
  writeFile(dir / "plain.wav", makeWav(WavLayout().withChannels(1).withBits(8), data));
  // Extensible PCM with an odd-sized chunk before the data.
  Bytes list;
  text(list, "LIST");
  // The size of 5 counts INFO and the x but not the pad byte after them. A reader that jumps 5
  // bytes and forgets the pad would look for the data chunk one byte too early.
  le32(list, 5);
  list.insert(list.end(), {'I', 'N', 'F', 'O', 'x', 0});
  writeFile(dir / "ext.wav",
            makeWav(WavLayout().withBits(8).withTag(0xFFFE).withExtraChunkBeforeData(list), data));
  const auto env = allWritesEnabled();

  ASSERT_EQ(
      runTool(dir, {"encode", "-o", (dir / "plain.au").string(), (dir / "plain.wav").string()},
              RunOptions().withEnv(env))
          .status,
      0);
  const Bytes reference = readFile(dir / "plain.au");
  // 501 bytes of samples follow the 28 of the header, and AU adds no pad byte to an odd number.
  EXPECT_EQ(reference.size(), 28u + data.size());

  ToolRun ext =
      runTool(dir, {"encode", "-o", (dir / "ext.au").string(), (dir / "ext.wav").string()},
              RunOptions().withEnv(env));
  ASSERT_EQ(ext.status, 0) << ext.err;
  EXPECT_EQ(readFile(dir / "ext.au"), reference);

  // Standard output has no extension, so --format has to say what to write. The module writes to a
  // path and goes back for its header, so the bytes must come from a finished file.
  ToolRun toStdout =
      runTool(dir, {"encode", "--format", "au", "-o", "-", (dir / "plain.wav").string()},
              RunOptions().withEnv(env));
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(toStdout.outBytes, reference);

  // The extensible file is used for standard input as well, so the odd LIST chunk has to be passed
  // over there too. The name for OUT gives the format again, and no --format is needed.
  ToolRun fromStdin = runTool(dir, {"encode", "-o", (dir / "stdin.au").string(), "-"},
                              RunOptions().withEnv(env).readFrom(dir / "ext.wav"));
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(readFile(dir / "stdin.au"), reference);
}

}  // namespace
}  // namespace audioprocs::tooltest

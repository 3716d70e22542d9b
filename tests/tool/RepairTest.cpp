// audioprocs repair on files damaged as they are in the field (written into a pipe by ffmpeg and
// sox, sizes of 0 after a recorder was killed, cut mid-frame, an 8SVX BODY past the end, a rate
// stored sign-extended, an odd SSND without its pad byte, a frame count off): after the repair
// every peer reads the file without a word and the samples are those read from the damaged file.
// Dry runs and sound files change nothing; a refused repair leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/PeerTools.h"
#include "tool/ToolTestSupport.h"

namespace audioprocs::tooltest {
namespace {

constexpr const char* Python = "/usr/bin/python3";

// Quoting comes before a path joins a command line, as a space or quote in a temporary folder's
// name would otherwise split the word. A suffix may follow the quoted text: the shell joins
// OUT.aiff into one word.
std::string q(const std::string& text) {
  return peers::shellQuoted(text);
}

// What a command prints on standard error (its standard output dropped).
std::string stderrOf(const std::string& command) {
  Bytes said;
  // The order of the redirections matters: standard error is pointed at the captured pipe first,
  // and only then is standard output dropped. The other way round both would go to /dev/null and
  // the result would be empty.
  peers::runCapture("(" + command + " 2>&1 >/dev/null)", said);
  return std::string(said.begin(), said.end());
}

std::string stdoutOf(const std::string& command) {
  Bytes said;
  peers::runCapture(command, said);
  return std::string(said.begin(), said.end());
}

// Unlike the two helpers above, this one fails the test when the command fails, so a comparison of
// samples does not rest on half an output unnoticed. What was captured is still returned.
Bytes samplesBy(const std::string& command) {
  Bytes out;
  EXPECT_TRUE(peers::runCapture(command, out)) << command;
  return out;
}

// A byte patch of a file in Python: the script sees the bytes as b and writes back what b is then.
std::string patch(const std::string& file, const std::string& script) {
  // The path travels as an argument and not inside the script, so Python needs no escaping for it.
  // The file is read whole before it is opened for writing, which empties it. A script may assign
  // slices of b, or bind b to a new value of another length, since the last line writes whatever b
  // then is.
  return std::string(Python) + " -c " +
         q("import sys, struct\np = sys.argv[1]\nb = bytearray(open(p, 'rb').read())\n" + script +
           "\nopen(p, 'wb').write(b)") +
         " " + q(file);
}

// One kind of damage, the command that makes it and the fix the tool must report. The texts T, OUT
// and EXT in the command are filled in by the test.
struct FieldCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  // Also chooses the format: sox goes by the extension when it writes OUT, and SoxPipe takes it
  // through EXT.
  const char* extension;
  // Makes the damaged file OUT from the tone T (16-bit stereo, 44100 Hz, half a second).
  std::string make;
  std::vector<std::string> args;  // more options of repair
  std::string fix;                // a part of the line that names a fix
};

// Without this googletest would print the raw bytes of the struct, pointers included, as the
// parameter's value.
void PrintTo(const FieldCase& c, std::ostream* out) {
  *out << c.name;
}

// The detour through raw samples takes the length away from the second sox, which must then be
// told rate, encoding and channels. The final cat makes its output a pipe, so it cannot seek back
// to correct the sizes in the header; a plain redirection into OUT would allow that.
const std::string SoxPipe =
    "sox T -t raw - | sox -t raw -r 44100 -e signed -b 16 -c 2 - -t EXT - 2>/dev/null | cat > OUT";

// The expected numbers follow from the tone: 22050 frames of 4 bytes are 88200 bytes, and SSND
// counts 8 more for its offset and block size, 88208. Cutting 3 bytes leaves 88197, of which 88196
// are whole frames. The rate 0xFFFFAC44 reads as 4294945860, and its low 16 bits are 44100. The
// odd SSND holds 1001 one-byte samples plus 8, so 1009 bytes, and ANNO follows it directly.
std::vector<FieldCase> fieldCases() {
  return {
      {"FfmpegWavIntoAPipe", "wav", "ffmpeg -v error -i T -f wav - | cat > OUT", {},
       "'data' size 4294967295 \u2192 88200 bytes"},
      {"FfmpegAiffIntoAPipe", "aiff", "ffmpeg -v error -i T -f aiff - | cat > OUT", {},
       "'SSND' size 0 \u2192 88208 bytes"},
      {"SoxWavIntoAPipe", "wav", SoxPipe, {}, "'data' size 2147479552 \u2192 88200 bytes"},
      {"SoxAiffIntoAPipe", "aiff", SoxPipe, {}, "'SSND' size 2130706440 \u2192 88208 bytes"},
      {"WavSizesZeroAfterAKill", "wav",
       "cp T OUT && " + patch("OUT", "b[4:8] = bytes(4); d = b.find(b'data'); b[d+4:d+8] = bytes(4)"),
       {}, "'data' size 0 \u2192 88200 bytes"},
      {"WavCutMidFrame", "wav", "head -c -3 T > OUT", {}, "'data' size 88200 \u2192 88196 bytes"},
      {"AiffCutMidFrame", "aiff", "sox T OUT.aiff && head -c -3 OUT.aiff > OUT", {},
       "'SSND' size 88208 \u2192 88204 bytes"},
      {"SvxBodyPastTheEnd", "8svx", "sox T -c 1 -b 8 OUT.8svx && head -c -101 OUT.8svx > OUT", {},
       "'BODY' size 22050 \u2192 21949 bytes"},
      {"AuRateSignExtended", "au",
       "sox T OUT && " + patch("OUT", "b[16:20] = bytes([0xFF, 0xFF, 0xAC, 0x44])"), {},
       "sample rate 4294945860 \u2192 44100 Hz"},
      {"AuRateGiven", "au", "sox T OUT && " + patch("OUT", "b[16:20] = bytes(4)"),
       {"--input-rate", "22050"}, "sample rate 0 \u2192 22050 Hz"},
      {"AiffOddSsndWithoutItsPad", "aiff",
       "sox -n -r 8000 -b 8 -c 1 OUT synth 1001s sine 440 && " +
           patch("OUT",
                 "s = b.find(b'SSND'); n = struct.unpack('>I', b[s+4:s+8])[0]\n"
                 "b = b[:s+8+n] + b'ANNO' + struct.pack('>I', 6) + b'hello!'\n"
                 "b[4:8] = struct.pack('>I', len(b) - 8)"),
       {}, "pad byte after 'SSND' none \u2192 added"},
      {"AiffFrameCountOff", "aiff",
       "sox T OUT && " + patch("OUT", "c = b.find(b'COMM'); b[c+10:c+14] = struct.pack('>I', 1234)"),
       {}, "numSampleFrames 1234 \u2192 22050"},
  };
}

class RepairFieldDamage : public ::testing::TestWithParam<FieldCase> {};

// One tone is damaged and repaired, then judged in two ways: sndfile-info, sox, ffprobe and the
// tool's own info must have no complaint, and the decoded samples must agree between the damaged
// file, the repair and sox's reading of the repair.
TEST_P(RepairFieldDamage, PeersReadTheRepairWithoutAWordAndTheSamplesStay) {
  const FieldCase& c = GetParam();
  const std::string missing =
      peers::firstMissingTool({"sox", "ffmpeg", "ffprobe", "sndfile-info", Python});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  TempDir dir;
  const std::string tone = dir.file("tone.wav");
  // The channels carry different tones, so samples shifted by one channel would not compare equal.
  ASSERT_TRUE(peers::runQuiet("sox -n -r 44100 -c 2 -b 16 " + q(tone) +
                              " synth 0.5 sine 440 sine 660"));
  const std::string damaged = dir.file(std::string("damaged.") + c.extension);
  const std::string repaired = dir.file(std::string("repaired.") + c.extension);
  std::string make = c.make;
  auto replace = [&make](const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a path that contains the pattern itself is
    // not replaced again and the loop ends.
    for (std::size_t at = make.find(from); at != std::string::npos; at = make.find(from, at + to.size()))
      make.replace(at, from.size(), to);
  };
  // The order matters: EXT and OUT both end in T, so they must be gone before "T " is replaced.
  // The space in that pattern keeps other capital Ts in the commands out of it.
  replace("EXT", c.extension);
  replace("OUT", q(damaged));
  replace("T ", q(tone) + " ");
  // In a subshell: its own redirections stand against runQuiet's.
  ASSERT_TRUE(peers::runQuiet("(" + make + ")")) << make;

  std::vector<std::string> args = {"repair", "-o", repaired};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(damaged);
  const ToolRun run = runTool(dir, args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(c.fix), std::string::npos) << run.out;
  // One line for the one file, however many fixes it lists.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;

  const ToolRun info = runTool(dir, {"info", repaired});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "");
  // sndfile-info prints its report on standard output even for a good file, so the test looks for
  // its "should be" remarks, leaving out the first letter to match either case.
  EXPECT_EQ(stdoutOf("sndfile-info " + q(repaired)).find("hould be"), std::string::npos);
  // At -V2 sox reports warnings as well as failures; -n takes the sound without writing a file.
  EXPECT_EQ(stderrOf("sox -V2 " + q(repaired) + " -n"), "");
  EXPECT_EQ(stderrOf("ffprobe -v error " + q(repaired)), "");

  // The samples as ours read the damaged file, byte for byte, and as sox reads the repair.
  const std::string tool = q(AUDIOPROCS_TOOL_FILE);
  // A common form for all formats, so 8-bit and big-endian files can be compared with sox's output
  // below byte for byte.
  const std::string asPcm16 = " convert --to raw --encoding pcm16 --endian little ";
  // Warnings about the damage are expected here and dropped, but the conversion must still
  // succeed.
  const Bytes before = samplesBy(tool + asPcm16 + q(damaged) + " - 2>/dev/null");
  const Bytes after = samplesBy(tool + asPcm16 + q(repaired) + " -");
  // Two empty outputs would be equal too and prove nothing.
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(before, after);
  EXPECT_EQ(samplesBy("sox " + q(repaired) + " -t raw -e signed -b 16 -L -"), after);
}

INSTANTIATE_TEST_SUITE_P(Field, RepairFieldDamage, ::testing::ValuesIn(fieldCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A damaged WAV of its own making: the tone's header with sizes of 0, as a killed recorder leaves.
std::string makeDamaged(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  // A quarter of a second at 8000 Hz is 2000 frames of 2 bytes, hence the 4000 data bytes and the
  // RIFF size of 4036 expected below. The data chunk is searched for, and its size is the 4 bytes
  // after its name.
  EXPECT_TRUE(peers::runQuiet("sox -n -r 8000 -c 1 -b 16 " + q(path) + " synth 0.25 sine 300 && " +
                              patch(path, "b[4:8] = bytes(4); d = b.find(b'data'); b[d+4:d+8] = bytes(4)")));
  return path;
}

// The time is kept beside the bytes because a file rewritten with the same content would pass a
// comparison of bytes alone.
struct Stamp {
  Bytes bytes;
  timespec mtime{};
};

Stamp stampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {readFile(path), st.st_mtim};
}

// Seconds and nanoseconds are compared apart, as timespec has no equality of its own; the
// nanoseconds catch a rewrite within the same second.
void expectUnchanged(const std::string& path, const Stamp& before) {
  const Stamp now = stampOf(path);
  EXPECT_EQ(now.bytes, before.bytes) << path;
  EXPECT_EQ(now.mtime.tv_sec, before.mtime.tv_sec) << path;
  EXPECT_EQ(now.mtime.tv_nsec, before.mtime.tv_nsec) << path;
}

// Names are sorted because a directory iterator gives them in no set order. Hidden files are
// listed too, so a leftover temporary file would show.
std::vector<std::string> filesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Repair, DryRunsAndSoundFilesChangeNothing) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string damaged = makeDamaged(dir, "killed.wav");
  const std::string sound = dir.file("sound.aiff");
  ASSERT_TRUE(peers::runQuiet("sox -n -r 8000 -c 1 -b 16 " + q(sound) + " synth 0.25 sine 300"));
  const Stamp damagedBefore = stampOf(damaged);
  const Stamp soundBefore = stampOf(sound);

  // With both options given, --dry-run must win over --in-place. The report is still the full one,
  // a line for each file in the order of the arguments.
  const ToolRun dry = runTool(dir, {"repair", "--dry-run", "--in-place", damaged, sound});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, damaged + ": 'data' size 0 \u2192 4000 bytes; RIFF size 0 \u2192 4036 bytes\n" +
                         sound + ": nothing to repair\n");
  // This time nothing holds the tool back from writing, so the unchanged time below shows that a
  // sound file is not even rewritten.
  const ToolRun inPlace = runTool(dir, {"repair", "--in-place", sound});
  EXPECT_EQ(inPlace.status, 0) << inPlace.err;
  EXPECT_EQ(inPlace.out, sound + ": nothing to repair\n");
  expectUnchanged(damaged, damagedBefore);
  expectUnchanged(sound, soundBefore);

  // -o writes a copy of a sound file all the same.
  const std::string copy = dir.file("copy.aiff");
  const ToolRun copied = runTool(dir, {"repair", "-o", copy, sound});
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(readFile(copy), soundBefore.bytes);
}

TEST(Repair, InPlaceKeepsModeAndLeavesNothingBeside) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string damaged = makeDamaged(dir, "killed.wav");
  // A mode unlike the usual 0644 or 0600 of a newly created file, so a replacement that did not
  // take over the old mode would be noticed.
  ASSERT_EQ(::chmod(damaged.c_str(), 0640), 0);
  const ToolRun run = runTool(dir, {"repair", "--in-place", damaged});
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat st {};
  ASSERT_EQ(::stat(damaged.c_str(), &st), 0);
  // The mask drops the bits for the file type and keeps the permissions with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"killed.wav"});
  // A second look must find nothing left, so repairing is complete after one run.
  const ToolRun again = runTool(dir, {"repair", "--dry-run", damaged});
  EXPECT_EQ(again.out, damaged + ": nothing to repair\n");
}

// The disk fills (a file size limit in the child) or the folder is read-only: the file stays.
TEST(Repair, AFullDiskLeavesTheFileAsItWas) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string damaged = makeDamaged(dir, "killed.wav");
  const Stamp before = stampOf(damaged);
  // The limit of 1000 bytes is well below the 4044 of the whole file, so the write breaks off
  // partway.
  const ToolRun full = runTool(dir, {"repair", "--in-place", damaged}, RunOptions().limitFileSize(1000));
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("killed.wav"), std::string::npos) << full.err;
  expectUnchanged(damaged, before);
  // The part written before the failure must be cleared away as well.
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"killed.wav"});
}

TEST(Repair, AReadOnlyFolderLeavesTheFileAsItWas) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string damaged = makeDamaged(dir, "killed.wav");
  const Stamp before = stampOf(damaged);
  // Without write permission on the folder no file can be created or renamed in it, while the
  // damaged file itself stays writable. Writing straight into it would therefore succeed and show
  // in the stamp.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Asked while the folder is still locked: root may write regardless of the mode, and then the
  // run proves nothing.
  const bool enforced = ::access(dir.path().c_str(), W_OK) != 0;
  const ToolRun locked = runTool(dir, {"repair", "--in-place", damaged});
  // Permission comes back before any check or skip can end the test, so the temporary folder can
  // be cleaned up.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  if (!enforced) GTEST_SKIP() << "permissions are not enforced for this user (root)";
  EXPECT_EQ(locked.status, 1);
  expectUnchanged(damaged, before);
}

struct StatusCase {
  const char* name;
  std::vector<std::string> args;  // DAMAGED, SOUND, TEXT and BAD stand for files made here
  // 0 when all went well, 1 when a file could not be repaired, even if another one was, and 2 when
  // the options do not fit together.
  int status;
  std::string said;  // a part of standard error
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

class RepairStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RepairStatus, SaysWhyAndExitsAsEveryCommandDoes) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  const StatusCase& c = GetParam();
  TempDir dir;
  // Each case gets its own fresh set of files, whether it uses them or not. OUT is only a path;
  // nothing is written there beforehand.
  const std::map<std::string, std::string> files = {
      {"DAMAGED", makeDamaged(dir, "killed.wav")},
      {"TEXT", dir.file("notes.txt")},
      {"BAD", dir.file("nochannels.au")},
      {"OUT", dir.file("out.wav")}};
  writeFile(files.at("TEXT"), Bytes(100, 'x'));
  Bytes au;
  text(au, ".snd");
  // After the 4 bytes of magic come the data offset 28, the data size 8, the encoding, the rate,
  // the channel count 0 at bytes 20 to 23 and 4 bytes of annotation. Padding to 36 supplies the 8
  // data bytes, so the channel count is what stops the repair.
  for (std::uint32_t word : {28u, 8u, 3u, 8000u, 0u, 0u}) be32(au, word);
  au.resize(36, 0);
  writeFile(files.at("BAD"), au);
  std::vector<std::string> args = {"repair"};
  // Only an argument that equals a key as a whole is replaced; options and numbers pass as they
  // stand.
  for (const std::string& arg : c.args) args.push_back(files.count(arg) ? files.at(arg) : arg);
  const ToolRun run = runTool(dir, args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairStatus,
    ::testing::Values(
        StatusCase{"Repaired", {"--in-place", "DAMAGED"}, 0, ""},
        StatusCase{"NotAudio", {"--dry-run", "TEXT"}, 1, "notes.txt: cannot repair: "},
        StatusCase{"NoChannels", {"--dry-run", "BAD"}, 1,
                   "cannot repair: AU declaring 0 channels (bytes 20 to 23) is damaged"},
        StatusCase{"OneOfTwoFails", {"--in-place", "DAMAGED", "BAD"}, 1, "nochannels.au"},
        StatusCase{"NowhereToGo", {"DAMAGED"}, 2, "say where the repaired files go"},
        StatusCase{"TwoPlaces", {"--in-place", "-o", "OUT", "DAMAGED"}, 2, "give one"},
        StatusCase{"OutForTwo", {"-o", "OUT", "DAMAGED", "TEXT"}, 2, "-o names the one"},
        StatusCase{"JobsWithoutAFolder", {"-j", "2", "--in-place", "DAMAGED"}, 2, "needs -d"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Repair, ABatchIntoAFolderKeepsEachName) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::vector<std::string> inputs = {makeDamaged(dir, "a.wav"), makeDamaged(dir, "b.wav"),
                                           makeDamaged(dir, "c.wav")};
  // The test only names this folder and does not create it, so the run also needs the tool to make
  // it.
  const std::string into = dir.file("fixed");
  std::vector<std::string> args = {"repair", "-d", into, "-j", "2", "--json"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const ToolRun run = runTool(dir, args);
  ASSERT_EQ(run.status, 0) << run.err;
  // With exceptions turned off, output that is not JSON gives a discarded value, which is no
  // array; the next line then fails and shows the output.
  const nlohmann::json said = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(said.is_array()) << run.out;
  EXPECT_EQ(said.size(), 3u);
  for (const auto& one : said) {
    // The size of the data chunk and the RIFF size, both zeroed by makeDamaged.
    EXPECT_EQ(one["fixes"].size(), 2u) << one.dump();
    const std::string written = one["written"];
    EXPECT_EQ(fs::path(written).parent_path(), fs::path(into));
    EXPECT_EQ(runTool(dir, {"info", written}).err, "");
  }
}

TEST(Repair, TrailingBytesGoUnlessKept) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string path = dir.file("tail.wav");
  ASSERT_TRUE(peers::runQuiet("sox -n -r 8000 -c 1 -b 16 " + q(path) + " synth 0.25 sine 300"));
  Bytes bytes = readFile(path);
  // The length before the tail is added, used below to cut the expected result out of the same
  // bytes.
  const std::size_t sound = bytes.size();
  // The RIFF size in the header is left alone, so these 100 bytes lie behind the end it declares.
  bytes.insert(bytes.end(), 100, 0xEE);
  writeFile(path, bytes);
  const ToolRun dropped = runTool(dir, {"repair", "-o", dir.file("dropped.wav"), path});
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_NE(dropped.out.find("bytes after the RIFF 100 \u2192 0"), std::string::npos) << dropped.out;
  EXPECT_EQ(readFile(dir.file("dropped.wav")), Bytes(bytes.begin(), bytes.begin() + sound));
  const ToolRun kept = runTool(dir, {"repair", "--keep-trailing", "-o", dir.file("kept.wav"), path});
  EXPECT_EQ(kept.status, 0) << kept.err;
  // Apart from the tail the file is sound, so keeping it means a copy equal to the input in every
  // byte.
  EXPECT_EQ(readFile(dir.file("kept.wav")), bytes);
}

}  // namespace
}  // namespace audioprocs::tooltest

// The tool's pieces on linked objects: the mu-law encoder against the module's expansion, the WAV
// reader on good and bad headers (from a seekable file and from a pipe), the sample reductions,
// the names of the formats, and the temporary-file handling of the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/ByteSource.h"
#include "app/MuLaw.h"
#include "app/Samples.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/Formats.h"
#include "core/G711Tables.h"
#include "tool/ToolTestSupport.h"
#include "tools/Output.h"
#include "tools/Session.h"

namespace audioprocs::tooltest {
namespace {

using namespace audioprocs::tool;
using namespace audioprocs::app;

// ---- mu-law ----------------------------------------------------------------------------------

TEST(MuLawEncoder, EveryCodeSurvivesExpansionAndCompression) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int code = 0; code < 256; ++code) {
    // Codes 0x7F and 0xFF both expand to 0, so the sign of the first is lost here and the encoder
    // has one code to give for the two.
    int linear = g711::muLawToLinear16(static_cast<std::uint8_t>(code));
    std::uint8_t again = encodeMuLaw(static_cast<std::int16_t>(linear));
    // 0x7F is negative zero; it comes back as positive zero, 0xFF.
    EXPECT_EQ(again, code == 0x7F ? 0xFF : code) << "code " << code;
  }
}

TEST(MuLawEncoder, EverySixteenBitValueLandsWithinHalfAStep) {
  for (int value = -32768; value <= 32767; ++value) {
    std::uint8_t code = encodeMuLaw(static_cast<std::int16_t>(value));
    // Mu-law codes are stored inverted. Bits 4 to 6 of the inverted code are the segment, whose
    // steps are 8 << exponent wide, so 4 << exponent is half a step: 4 in the lowest segment, 512
    // in the highest.
    int u = static_cast<std::uint8_t>(~code);
    int exponent = (u >> 4) & 7;
    int expanded = g711::muLawToLinear16(code);
    // 32635 is the largest magnitude to which mu-law's bias of 132 can be added within 15 bits
    // (32767). Values beyond it are clipped, so they are compared as if they were that value.
    int target = std::clamp(value, -32635, 32635);
    ASSERT_LE(std::abs(expanded - target), 4 << exponent) << "value " << value;
    // The sign is kept, except that the smallest magnitudes expand to zero.
    ASSERT_EQ(expanded < 0, value < 0 && expanded != 0) << "value " << value;
  }
}

TEST(MuLawEncoder, EightBitSamplesMatchTheModuleTable) {
  // Each sample the module's table can produce compresses to a code that expands to it again.
  for (int code = 0; code < 256; ++code) {
    // The table holds 8-bit samples, and several codes of the low segments round to the same one.
    // The test therefore compares what the codes expand to and not the codes.
    std::uint8_t sample = MuLawTable[static_cast<std::size_t>(code)];
    std::uint8_t buffer = sample;
    compressToMuLaw8(&buffer, 1);
    EXPECT_EQ(MuLawTable[buffer], sample) << "code " << code;
  }
  // And no 8-bit sample is further from its expansion than the step of its segment allows.
  for (int sample = 0; sample < 256; ++sample) {
    std::uint8_t buffer = static_cast<std::uint8_t>(sample);
    compressToMuLaw8(&buffer, 1);
    int u = static_cast<std::uint8_t>(~buffer);
    // Half a step in 16-bit units, brought to 8 bits and rounded up: 4 gives (4 + 255) / 256 = 1
    // and 512 gives (512 + 255) / 256 = 2. The 1 added in the check leaves room for the table's
    // own rounding to 8 bits.
    int halfStep8 = ((4 << ((u >> 4) & 7)) + 255) / 256;
    EXPECT_LE(std::abs(MuLawTable[buffer] - sample), halfStep8 + 1) << "sample " << sample;
  }
}

TEST(MuLawEncoder, CompressesSixteenBitBuffersInPlace) {
  const std::int16_t samples[] = {0, 1, -1, 100, -100, 32767, -32768, 8000, -8000};
  Bytes buffer;
  for (auto s : samples) le16(buffer, static_cast<std::uint16_t>(s));
  // The nine codes take the first nine of the buffer's 18 bytes; what the other half holds
  // afterwards is not looked at. The samples include -32768, whose magnitude does not fit in 16
  // signed bits.
  compressToMuLaw16(buffer.data(), std::size(samples));
  for (std::size_t i = 0; i < std::size(samples); ++i)
    EXPECT_EQ(buffer[i], encodeMuLaw(samples[i])) << i;
}

// ---- sample shaping --------------------------------------------------------------------------

TEST(PcmShaping, MonoMixAveragesRoundingDown) {
  // The sums are 285, 255 and 263, so the means are 95, 85 and 87 (87.67 rounded down). The last
  // two bytes, 8 and 9, lie beyond the three frames asked for.
  Bytes eight{10, 20, 255, 254, 0, 1, 128, 128, 7, 8, 9};  // three channels: 10,20,255 | ...
  mixToMono(eight.data(), 3, 3, 8);
  EXPECT_EQ((Bytes{eight[0], eight[1], eight[2]}), (Bytes{95, 85, 87}));

  // Rounding down differs from C++ division for negative sums: -1 and -2 give -2, not -1. The sum
  // of -32768 and -32767 needs more than 16 bits, and its half, -32767.5, goes down to -32768.
  const std::int16_t frames[][2] = {
      {100, 200}, {-1, -2}, {-32768, -32767}, {32767, 32767}, {-3, 0}};
  Bytes sixteen;
  for (const auto& f : frames)
    for (auto s : f) le16(sixteen, static_cast<std::uint16_t>(s));
  mixToMono(sixteen.data(), std::size(frames), 2, 16);
  const std::int16_t expected[] = {150, -2, -32768, 32767, -2};
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(static_cast<std::int16_t>(sixteen[2 * i] | sixteen[2 * i + 1] << 8), expected[i])
        << i;
}

TEST(PcmShaping, WidthChangesKeepTheSignConvention) {
  Bytes wide;
  for (std::int16_t s : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{255}, std::int16_t{256},
                         std::int16_t{-32768}, std::int16_t{32767}})
    le16(wide, static_cast<std::uint16_t>(s));
  // The high byte is kept with its top bit flipped, and the low byte is dropped without rounding:
  // 255 (0x00FF) becomes 128, 256 (0x0100) becomes 129 and -1 (0xFFFF) becomes 127.
  reduceTo8Bits(wide.data(), 6);
  EXPECT_EQ((Bytes(wide.begin(), wide.begin() + 6)), (Bytes{128, 127, 128, 129, 0, 255}));

  // The buffer grows in place, so the caller must give room for twice the samples: four bytes of
  // input, then four spare ones. The sample 255 becomes the bytes 0x00 0x7F, which is 32512.
  Bytes narrow{0, 127, 128, 255, 0, 0, 0, 0};
  widenTo16Bits(narrow.data(), 4);
  EXPECT_EQ(narrow, (Bytes{0, 0x80, 0, 0xFF, 0, 0x00, 0, 0x7F}));
}

// ---- format names ----------------------------------------------------------------------------

TEST(FormatNames, ExtensionsAndNames) {
  // Only what follows the last dot of the file name counts, in upper or lower case. A name that is
  // nothing but an extension, a dot in the folder's name and a known extension before another one
  // all give no format.
  const std::pair<std::string, const char*> byExtension[] = {
      {"a.au", "au"},     {"b.SND", "au"},   {"dir.x/c.aif", "aiff"}, {"d.AIFF", "aiff"},
      {"e.8svx", "8svx"}, {"f.svx", "8svx"}, {"g.iff", "8svx"},       {"h.wav", "wav"},
      {"au", nullptr},    {".au", nullptr},  {"dir.au/x", nullptr},   {"x.aiff.bak", nullptr},
  };
  for (const auto& [path, name] : byExtension) {
    const FormatDescriptor* format = formatByExtension(path);
    if (name)
      EXPECT_TRUE(format && std::string(format->name) == name) << path;
    else
      EXPECT_EQ(format, nullptr) << path;
  }
  EXPECT_EQ(formatByName("AIFF"), formatByName("aiff"));
  EXPECT_EQ(formatByName("flac"), nullptr);
  // WAV has a descriptor, so it is found by name and extension, but the module has no handler for
  // it: hence no entry and no place in moduleFormatNames.
  EXPECT_FALSE(formatByName("wav")->inModule());
  EXPECT_EQ(formatByEntry("SNDIOProc"), formatByName("au"));
  EXPECT_EQ(formatByEntry("WAV"), nullptr);
  EXPECT_EQ(moduleFormatNames(), "8svx, aiff or au");
}

// ---- output ----------------------------------------------------------------------------------

TEST(OutputFile, TheTemporaryFileReplacesOutOnlyOnCommit) {
  TempDir dir;
  const std::string out = (dir / "out.bin").string();
  {
    auto output = Output::prepare(out, false, Output::Use::Descriptor);
    ASSERT_TRUE(output) << output.failure().message;
    EXPECT_FALSE(output->direct());
    EXPECT_NE(output->writePath(), out);
    // A file in the same folder can take OUT's place by a rename, which does not work from one
    // file system to another.
    EXPECT_EQ(fs::path(output->writePath()).parent_path(), dir.path());
    ASSERT_EQ(::write(output->fd(), "abc", 3), 3);
    EXPECT_FALSE(fs::exists(out));
    // Dropped without commit: nothing is left.
  }
  EXPECT_TRUE(dir.names().empty());

  {
    // OUT is still absent here, so prepare has nothing to refuse. A file that appears later can be
    // noticed only by commit, which has to check again.
    auto output = Output::prepare(out, false, Output::Use::Descriptor);
    ASSERT_TRUE(output) << output.failure().message;
    ASSERT_EQ(::write(output->fd(), "abc", 3), 3);
    // Someone else creates OUT meanwhile: without --force it is not replaced.
    writeFile(out, {'x'});
    auto committed = output->commit();
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.failure().message.find("already exists"), std::string::npos)
        << committed.failure().message;
  }
  EXPECT_EQ(readFile(out), Bytes{'x'});
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});

  ::chmod(out.c_str(), 0640);
  {
    // With Use::Path the caller opens writePath by name, as the module does, and commit takes
    // whatever that path then holds.
    auto output = Output::prepare(out, true, Output::Use::Path);
    ASSERT_TRUE(output) << output.failure().message;
    writeFile(output->writePath(), {'n', 'e', 'w'});
    ASSERT_TRUE(output->commit());
  }
  EXPECT_EQ(readFile(out), (Bytes{'n', 'e', 'w'}));
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replacement keeps the mode of the file it replaces";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
}

// The mode of OUT must be given to the new file late: a temporary file with mode 0444 from the
// start could not be opened for writing by an ordinary user. Here it is writable after prepare and
// has 0444 after commit.
TEST(OutputFile, AReadOnlyOutIsReplacedByAFileTheModuleCanWrite) {
  TempDir dir;
  const std::string out = (dir / "ro.au").string();
  writeFile(out, {'o', 'l', 'd'});
  ::chmod(out.c_str(), 0444);
  auto output = Output::prepare(out, true, Output::Use::Path);
  ASSERT_TRUE(output) << output.failure().message;
  struct stat st {};
  ASSERT_EQ(::stat(output->writePath().c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the module opens the temporary file for writing";
  writeFile(output->writePath(), {'n', 'e', 'w'});
  ASSERT_TRUE(output->commit());
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(readFile(out), (Bytes{'n', 'e', 'w'}));
}

// Force lifts only the refusal to replace a file; a directory and a path in a missing folder are
// refused with it too. The listing at the end shows that a refused prepare leaves no temporary
// file.
TEST(OutputFile, ExistingOutAndDirectoriesAreRefused) {
  TempDir dir;
  writeFile(dir / "have", {'1'});
  struct Case {
    std::string out;
    bool force;
    std::string message;
  };
  const Case cases[] = {
      {(dir / "have").string(), false, "already exists (use --force"},
      {dir.path().string(), true, "directory"},
      {(dir / "none/x").string(), true, "no such file"},
  };
  for (const Case& c : cases) {
    auto output = Output::prepare(c.out, c.force, Output::Use::Path);
    ASSERT_FALSE(output) << c.out;
    EXPECT_NE(output.failure().message.find(c.message), std::string::npos)
        << output.failure().message;
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"have"});
}

TEST(OutputFile, DevicesAreWrittenDirectlyAndModulesGetASpoolFile) {
  auto direct = Output::prepare("/dev/null", false, Output::Use::Descriptor);
  ASSERT_TRUE(direct) << direct.failure().message;
  EXPECT_TRUE(direct->direct());
  EXPECT_EQ(direct->writePath(), "/dev/null");
  EXPECT_TRUE(direct->commit());

  // A module writes by path and seeks back for its header: it gets a file, copied on commit.
  auto spooled = Output::prepare("/dev/null", false, Output::Use::Path);
  ASSERT_TRUE(spooled) << spooled.failure().message;
  // The path is copied because it is looked up again after commit, when the spool file must be
  // gone.
  const std::string spool = spooled->writePath();
  EXPECT_NE(spool, "/dev/null");
  EXPECT_TRUE(fs::exists(spool));
  writeFile(spool, testBytes(100));
  EXPECT_TRUE(spooled->commit());
  EXPECT_FALSE(fs::exists(spool));
}

}  // namespace
}  // namespace audioprocs::tooltest

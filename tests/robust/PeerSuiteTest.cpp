// Two public suites of AIFF and AU files read through the loaded module: a file in the forms this
// system reads (plain AIFF and AU, 8-bit and 16-bit linear, mu-law AU) gives the suite's sample
// rate, channels, length and first and last samples, but for the files named below, where this
// system's own rules give another answer; every other file is refused cleanly; files that the
// suites call invalid may be read or refused; no file crashes a reader or makes it loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "audioprocs/HostIOProc.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"

namespace audioprocs {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path suitesRoot() {
  return fs::path(AUDIOPROCS_SHARED_DIR) / "peer-suites";
}

// One audio file of a suite with the results it comes with.
struct SuiteFile {
  std::string suite;     // "toisto-au" or "toisto-aiff"
  std::string relative;  // path below the suite's tests/ folder, without extension: "au/channels-1"
  fs::path audio;
  fs::path expected;  // the .json beside it
};

std::string testName(const SuiteFile& f) {
  std::string name = (f.suite == "toisto-au" ? "Au_" : "Aiff_") + f.relative;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

void PrintTo(const SuiteFile& f, std::ostream* out) {
  *out << f.suite << "/" << f.relative;
}

std::vector<SuiteFile> suiteFiles() {
  std::vector<SuiteFile> files;
  std::error_code error;
  for (const char* suite : {"toisto-au", "toisto-aiff"}) {
    const fs::path tests = suitesRoot() / suite / "tests";
    if (!fs::is_directory(tests, error)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(tests, error)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".json") continue;
      fs::path json = entry.path();
      json.replace_extension(".json");
      std::string relative = fs::relative(entry.path(), tests).replace_extension().generic_string();
      files.push_back({suite, relative, entry.path(), json});
    }
  }
  std::sort(files.begin(), files.end(), [](const SuiteFile& a, const SuiteFile& b) {
    return a.suite + a.relative < b.suite + b.relative;
  });
  return files;
}

// ---------------------------------------------------------------------------------------------
// Where this system's rules answer otherwise than a suite. Each row names what differs; the test
// checks that the difference is really there, so a row that no longer applies shows up.

enum Difference : unsigned {
  RateTruncated = 1u << 0,       // the rate is a whole number of samples per second
  FirstSamplesDiffer = 1u << 1,  // other bytes are delivered as the first samples
  LastSamplesDiffer = 1u << 2,   // other bytes are delivered as the last samples
  LengthDiffers = 1u << 3,       // another number of sample frames
  ReadThoughOutside = 1u << 4,   // the file is read although the suite's format is not one of ours
  Refused = 1u << 5,             // the file is refused although its format is one of ours
};

struct SystemRule {
  const char* file;  // suite folder and relative path
  unsigned differences;
  const char* reason;
};

const SystemRule systemRules[] = {
    {"toisto-aiff/aiff/aiff-samplerate-0.01", RateTruncated,
     "AIFF: the 80-bit rate is truncated toward zero to a whole rate; 0.01 Hz gives 0"},
    {"toisto-aiff/aiff/aiff-samplerate-5298.25", RateTruncated,
     "AIFF: the 80-bit rate is truncated toward zero to a whole rate; 5298.25 Hz gives 5298"},
    {"toisto-aiff/aiff/aiff-chunk-ssnd-missing", Refused,
     "AIFF: a file without an SSND chunk is refused, even when COMM counts no sample frames"},
};

const SystemRule* systemRuleFor(const SuiteFile& f) {
  const std::string key = f.suite + "/" + f.relative;
  for (const SystemRule& rule : systemRules)
    if (key == rule.file) return &rule;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// What a suite says of a file.

enum class Form { MuLaw8, Linear8, Linear16 };

struct Expectation {
  bool invalid = false;      // in the suite's invalid/ folder: may be read or refused
  std::optional<Form> form;  // set when the file lies within what this system reads
  double sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  double tolerance = 0;
  std::vector<std::vector<std::int32_t>> startSamples, endSamples;  // per channel, signed
};

bool loadExpectation(const SuiteFile& f, Expectation& e, std::string& why) {
  std::ifstream in(f.expected);
  if (!in) {
    why = "no results file " + f.expected.string();
    return false;
  }
  Json j = Json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "results file does not parse";
    return false;
  }
  e.invalid = f.relative.rfind("invalid/", 0) == 0 || j.value("result", "") == "ignore";
  const std::string format = j.value("format", "");
  const std::string codec =
      j.contains("codec") && j["codec"].is_string() ? j["codec"].get<std::string>() : "";
  const int sampleSize =
      j.contains("sampleSize") && j["sampleSize"].is_number() ? j["sampleSize"].get<int>() : 0;
  const bool plainContainer =
      (format == "au" && f.suite == "toisto-au") || (format == "aiff" && f.suite == "toisto-aiff");
  if (plainContainer && codec == "pcm_bei" && sampleSize == 8) e.form = Form::Linear8;
  if (plainContainer && codec == "pcm_bei" && sampleSize == 16) e.form = Form::Linear16;
  if (format == "au" && codec == "1") e.form = Form::MuLaw8;
  if (j.contains("sampleRate") && j["sampleRate"].is_number())
    e.sampleRate = j["sampleRate"].get<double>();
  if (j.contains("channels") && j["channels"].is_number_unsigned())
    e.channels = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(j["channels"].get<std::uint64_t>(), 0xFFFFFFFF));
  if (j.contains("samplesPerChannel") && j["samplesPerChannel"].is_number_unsigned())
    e.frames = j["samplesPerChannel"].get<std::uint64_t>();
  if (j.contains("tolerance") && j["tolerance"].is_number())
    e.tolerance = j["tolerance"].get<double>();
  auto samples = [&j](const char* key, std::vector<std::vector<std::int32_t>>& out) {
    if (!j.contains(key) || !j[key].is_array()) return;
    for (const auto& channel : j[key]) {
      std::vector<std::int32_t> values;
      if (channel.is_array())
        for (const auto& v : channel)
          if (v.is_number())
            values.push_back(static_cast<std::int32_t>(std::lround(v.get<double>())));
      out.push_back(std::move(values));
    }
  };
  samples("startSamples", e.startSamples);
  samples("endSamples", e.endSamples);
  return true;
}

// A suite's signed sample value in the host's form: 8-bit unsigned, or 16-bit signed; mu-law
// values are the codes' 16-bit decode v, which the host receives as (v >> 8) + 128.
std::int32_t inHostForm(Form form, std::int32_t value) {
  switch (form) {
    case Form::Linear8:
      return value + 128;
    case Form::Linear16:
      return value;
    case Form::MuLaw8:
      return (value >> 8) + 128;
  }
  return value;
}

// ---------------------------------------------------------------------------------------------
// Reading through the module.

Module* loadedModule(Failure& failure) {
  static std::unique_ptr<Module> module =
      Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  return module.get();
}

// What a handler made of a file it opened: its header, the sample bytes within the length that the
// header gives, and how many bytes followed them.
struct Reading {
  AudioHeader header{};
  std::vector<std::uint8_t> data;
  std::uintmax_t beyond = 0;
  bool endedInTime = true;
};

// Reads an open file as a host does: the header's dataLength bytes, in pieces of an odd number of
// whole frames (the byte swap of 16-bit data works on the pairs of each piece). A read is not
// bounded by the end of the sample data, so the reader then goes on to the end of the file (a pad
// byte and any later chunks come through as bytes) and must get there within the file's size.
// Then it moves about in the file. A read loop that keeps going past the file's bytes is a hang.
void readThrough(AudioFile& file, std::uintmax_t fileSize, Reading& out) {
  ASSERT_EQ(file.getHeader(out.header), 40);
  const std::size_t frameBytes = std::max<std::size_t>(
      1, std::size_t{out.header.channels} * ((out.header.bitsPerSample + 7u) / 8u));
  std::vector<std::uint8_t> piece(std::min<std::size_t>(frameBytes * 331, 1u << 20));
  const std::uintmax_t limit = fileSize / piece.size() + 3;
  const std::uintmax_t length = out.header.dataLength;
  for (std::uintmax_t calls = 0;; ++calls) {
    if (calls > limit) {
      out.endedInTime = false;
      break;
    }
    const std::uintmax_t wanted =
        out.data.size() < length ? std::min<std::uintmax_t>(piece.size(), length - out.data.size())
                                 : piece.size();
    const std::int32_t n = file.read(piece.data(), static_cast<std::int32_t>(wanted));
    ASSERT_GE(n, 0);
    ASSERT_LE(static_cast<std::uintmax_t>(n), wanted);
    if (n == 0) break;
    if (out.data.size() < length)
      out.data.insert(out.data.end(), piece.begin(), piece.begin() + n);
    else
      out.beyond += static_cast<std::uintmax_t>(n);
  }
  EXPECT_TRUE(out.endedInTime) << "reading did not come to an end";
  EXPECT_LE(out.data.size() + out.beyond, fileSize);
  // Positions are measured against the header's length, whatever the file holds; a length that
  // would take the end past the largest position ends it there.
  const std::int32_t end = file.seek(0, SeekFromEnd);
  if (length + fileSize < 0x7FFFFFFF)
    EXPECT_EQ(end, static_cast<std::int32_t>(length));
  else
    EXPECT_GT(end, 0);
  EXPECT_EQ(file.seek(end / 2, SeekFromStart), end / 2);
  EXPECT_EQ(file.seek(-1, SeekFromStart), -1);
  EXPECT_EQ(file.lastError(), ErrSeekRange);
  EXPECT_EQ(file.close(), 0);
}

// The handler that a suite file is meant for: AU files go to SND/AU, the others to AIFF.
std::string entryFor(const SuiteFile& f) {
  return f.suite == "toisto-au" ? "SNDIOProc" : "AIFFIOProc";
}

class PeerSuite : public testing::TestWithParam<SuiteFile> {};

TEST_P(PeerSuite, ReadsOrRefusesAsThisSystemsRulesSay) {
  const SuiteFile& f = GetParam();
  Expectation e;
  std::string why;
  ASSERT_TRUE(loadExpectation(f, e, why)) << why;
  Failure failure;
  Module* m = loadedModule(failure);
  ASSERT_NE(m, nullptr) << failure.message;
  const auto own = m->findHandlerByEntry(entryFor(f));
  ASSERT_TRUE(own.has_value());
  const FileSource source = FileSource::file(f.audio.string());
  std::error_code error;
  const std::uintmax_t fileSize = fs::file_size(f.audio, error);
  ASSERT_FALSE(error);

  // Every handler looks at every file; each one that claims it must read it through.
  std::optional<std::size_t> claimedBy;
  for (std::size_t h = 0; h < m->handlerCount(); ++h) {
    if (!m->identifies(h, source)) continue;
    if (!claimedBy) claimedBy = h;
    if (h == *own) continue;
    ADD_FAILURE() << m->handler(h).entryName << " claims a file meant for " << entryFor(f);
  }
  Failure openFailure;
  std::unique_ptr<AudioFile> file = m->open(*own, source, AccessMode::Read, openFailure);
  EXPECT_EQ(file != nullptr, claimedBy == own) << "identify and open disagree";
  Reading reading;
  if (file) {
    readThrough(*file, fileSize, reading);
    if (HasFatalFailure()) return;
  }
  RecordProperty("outcome", file ? "read" : "refused");
  // A refused file, and one read through and closed, leaves nothing open behind it.
  EXPECT_EQ(hostOpenFileCount(), 0u) << "a file was left open";

  if (e.invalid) return;  // either answer is right for a file the suite calls invalid

  const SystemRule* rule = systemRuleFor(f);
  const unsigned allowed = rule ? rule->differences : 0u;
  if (rule) RecordProperty("system_rule", rule->reason);
  unsigned seen = 0;

  if (!e.form) {
    // Not a form this system reads: refused, unless a rule of ours reads it all the same.
    if (file) seen |= ReadThoughOutside;
    EXPECT_TRUE(!file || (allowed & ReadThoughOutside)) << "a file outside our forms was read";
    if (!file) {
      EXPECT_FALSE(claimedBy.has_value()) << "claimed by identify, then refused";
    }
  } else {
    if (!file) seen |= Refused;
    EXPECT_TRUE(file || (allowed & Refused))
        << "a file within our forms was refused: " << openFailure.message;
    if (!file) {
      EXPECT_FALSE(claimedBy.has_value()) << "claimed by identify, then refused";
      EXPECT_EQ(seen, allowed) << "the table of this system's rules says otherwise for this file";
      return;
    }
    const AudioHeader& h = reading.header;
    EXPECT_LE(h.dataLength, fileSize) << "a length beyond the file";
    EXPECT_EQ(reading.data.size(), h.dataLength) << "the file ends before its samples do";
    const std::uint16_t hostBits = *e.form == Form::Linear16 ? 16 : 8;
    EXPECT_EQ(h.formatTag, FormatPcm);
    EXPECT_EQ(h.bitsPerSample, hostBits);
    EXPECT_EQ(h.channels, e.channels);

    const double whole = std::trunc(e.sampleRate);
    if (whole != e.sampleRate) seen |= RateTruncated;
    EXPECT_EQ(h.samplesPerSec, static_cast<std::uint32_t>(whole));
    EXPECT_TRUE(whole == e.sampleRate || (allowed & RateTruncated))
        << "the suite's rate " << e.sampleRate << " is not a whole number";

    const std::size_t sampleBytes = hostBits / 8;
    const std::size_t frameBytes = sampleBytes * h.channels;
    ASSERT_GT(frameBytes, 0u);
    const std::uint64_t frames = reading.data.size() / frameBytes;
    if (frames != e.frames) seen |= LengthDiffers;
    auto sample = [&](std::uint64_t frame, std::size_t channel) -> std::int32_t {
      const std::uint8_t* p = &reading.data[frame * frameBytes + channel * sampleBytes];
      if (hostBits == 8) return p[0];
      return static_cast<std::int16_t>(p[0] | (p[1] << 8));
    };
    auto matches = [&](const std::vector<std::vector<std::int32_t>>& expected, bool fromEnd) {
      if (expected.size() != h.channels) return false;
      for (std::size_t c = 0; c < expected.size(); ++c) {
        const std::uint64_t n = expected[c].size();
        if (n > frames) return false;
        const std::uint64_t first = fromEnd ? frames - n : 0;
        for (std::uint64_t i = 0; i < n; ++i)
          if (std::abs(sample(first + i, c) - inHostForm(*e.form, expected[c][i])) > e.tolerance)
            return false;
      }
      return true;
    };
    if (!matches(e.startSamples, false)) seen |= FirstSamplesDiffer;
    if (!matches(e.endSamples, true)) seen |= LastSamplesDiffer;
    EXPECT_TRUE(frames == e.frames || (allowed & LengthDiffers))
        << frames << " sample frames, the suite says " << e.frames;
    EXPECT_TRUE(!(seen & FirstSamplesDiffer) || (allowed & FirstSamplesDiffer))
        << "the first samples differ from the suite's";
    EXPECT_TRUE(!(seen & LastSamplesDiffer) || (allowed & LastSamplesDiffer))
        << "the last samples differ from the suite's";
  }
  EXPECT_EQ(seen, allowed) << "the table of this system's rules says otherwise for this file";
}

INSTANTIATE_TEST_SUITE_P(Suites, PeerSuite, testing::ValuesIn(suiteFiles()),
                         [](const testing::TestParamInfo<SuiteFile>& row) {
                           return testName(row.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PeerSuite);

TEST(PeerSuites, ArePresent) {
  std::error_code error;
  if (!fs::is_directory(suitesRoot(), error))
    GTEST_SKIP() << "no public test suites at " << suitesRoot().string();
  EXPECT_FALSE(suiteFiles().empty());
  // Every row of the table names a file that is there.
  for (const SystemRule& rule : systemRules) {
    const std::string key = rule.file;
    const auto files = suiteFiles();
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&key](const SuiteFile& f) {
      return f.suite + "/" + f.relative == key;
    })) << key;
  }
}

}  // namespace
}  // namespace audioprocs

// What files say besides their samples, read by the library: every AIFF file of the public suite
// whose JSON lists its chunks gives those chunks (names, comments, markers, instrument, the
// application, MIDI, recording and ID3 chunks), and damaged metadata is a warning beside samples
// that are read all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "audioprocs/AudioStream.h"
#include "formats/MetaChunks.h"

namespace audioprocs {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path aiffSuite() {
  return fs::path(AUDIOPROCS_SHARED_DIR) / "peer-suites" / "toisto-aiff" / "tests";
}

struct SuiteFile {
  fs::path audio;
  fs::path json;
};

std::vector<SuiteFile> filesWithChunks() {
  std::vector<SuiteFile> files;
  std::error_code error;
  if (!fs::is_directory(aiffSuite(), error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(aiffSuite(), error)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".json") continue;
    fs::path json = entry.path();
    json.replace_extension(".json");
    std::ifstream in(json);
    if (!in) continue;
    const Json expected = Json::parse(in, nullptr, false);
    if (expected.is_discarded() || !expected.contains("chunks")) continue;
    files.push_back({entry.path(), json});
  }
  std::sort(files.begin(), files.end(),
            [](const SuiteFile& a, const SuiteFile& b) { return a.audio < b.audio; });
  return files;
}

std::string testName(const testing::TestParamInfo<SuiteFile>& info) {
  std::string name = fs::relative(info.param.audio, aiffSuite()).replace_extension().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The suite's JSON gives text as its reference reader decoded it, which takes IFF text for
// ISO 8859-1; these files' text is read as UTF-8 where it is valid UTF-8. A value whose code
// points are all below 256 is turned back into those bytes and read by that rule.
std::string asThisReaderDecodes(const std::string& utf8) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    if (lead < 0x80) {
      bytes.push_back(lead);
      ++i;
    } else if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      bytes.push_back(static_cast<std::uint8_t>(((lead & 0x1F) << 6) |
                                                (static_cast<std::uint8_t>(utf8[i + 1]) & 0x3F)));
      i += 2;
    } else {
      return utf8;  // a code point of 256 or more: not ISO 8859-1
    }
  }
  return codec::decodeText(bytes);
}

std::vector<std::uint8_t> bytesOf(const Json& array) {
  std::vector<std::uint8_t> bytes;
  for (const Json& b : array) bytes.push_back(b.get<std::uint8_t>());
  return bytes;
}

class SuiteChunks : public testing::TestWithParam<SuiteFile> {};

TEST_P(SuiteChunks, ReadAsTheSuiteSays) {
  std::ifstream in(GetParam().json);
  const Json chunks = Json::parse(in)["chunks"];
  auto opened = app::InputStream::open(app::InputSource::file(GetParam().audio.string()));
  ASSERT_TRUE(opened) << opened.failure().message;
  const app::StreamInfo& info = (*opened)->info();
  const Metadata& m = info.metadata;

  auto text = [&](const char* name, TextKey key) {
    if (!chunks.contains(name)) return;
    EXPECT_EQ(m.get(key), asThisReaderDecodes(chunks[name].get<std::string>())) << name;
  };
  text("name", TextKey::Title);
  text("auth", TextKey::Artist);
  text("(c)", TextKey::Copyright);

  // ANNO and COMT entries are the comments, in file order.
  std::vector<std::string> commentTexts;
  for (const TimedComment& c : m.comments) commentTexts.push_back(c.text);
  for (const Json& anno : chunks.value("anno", Json::array())) {
    EXPECT_NE(std::find(commentTexts.begin(), commentTexts.end(),
                        asThisReaderDecodes(anno.get<std::string>())),
              commentTexts.end())
        << "annotation " << anno;
  }
  for (const Json& c : chunks.value("comments", Json::array())) {
    const TimedComment wanted{asThisReaderDecodes(c["text"].get<std::string>()),
                              c["timeStamp"].get<std::uint32_t>(),
                              c["marker"].get<std::uint32_t>()};
    EXPECT_NE(std::find(m.comments.begin(), m.comments.end(), wanted), m.comments.end())
        << "comment " << c;
  }

  if (chunks.contains("markers")) {
    std::vector<Marker> wanted;
    for (const Json& marker : chunks["markers"])
      wanted.push_back(Marker{marker["id"].get<std::uint32_t>(),
                              static_cast<std::uint64_t>(marker["position"].get<double>()),
                              marker["name"].get<std::string>()});
    EXPECT_EQ(m.markers, wanted);
  }

  if (chunks.contains("inst")) {
    const Json& inst = chunks["inst"];
    ASSERT_TRUE(m.instrument);
    const Instrument wanted{inst["baseNote"], inst["detune"],      inst["lowNote"],
                            inst["highNote"], inst["lowVelocity"], inst["highVelocity"],
                            inst["gain"]};
    EXPECT_EQ(*m.instrument, wanted);
    auto frameOf = [&](int id) {
      for (const Json& marker : chunks["markers"])
        if (marker["id"] == id) return static_cast<std::uint64_t>(marker["position"].get<double>());
      return std::uint64_t{0};
    };
    for (const char* kind : {"sustainLoop", "releaseLoop"}) {
      const Json& loop = inst[kind];
      if (loop["playMode"] == 0) continue;
      const Loop loopWanted{kind[0] == 's' ? LoopKind::Sustain : LoopKind::Release,
                            loop["playMode"] == 1 ? LoopMode::Forward : LoopMode::PingPong,
                            frameOf(loop["beginLoop"]), frameOf(loop["endLoop"]), 0};
      EXPECT_NE(std::find(m.loops.begin(), m.loops.end(), loopWanted), m.loops.end()) << kind;
    }
  }

  // The chunks nobody here interprets are kept as their bytes.
  auto kept = [&](const std::string& id) {
    std::vector<std::vector<std::uint8_t>> bodies;
    for (const KeptChunk& chunk : m.chunks)
      if (chunk.id == id) bodies.push_back(chunk.bytes);
    return bodies;
  };
  for (const auto& [name, id] : {std::pair{"midi", "MIDI"}, std::pair{"appl", "APPL"}}) {
    if (!chunks.contains(name)) continue;
    std::vector<std::vector<std::uint8_t>> wanted;
    for (const Json& body : chunks[name]) wanted.push_back(bytesOf(body));
    EXPECT_EQ(kept(id), wanted) << name;
  }
  using Bodies = std::vector<std::vector<std::uint8_t>>;
  for (const auto& [name, id] : {std::pair{"aesd", "AESD"}, std::pair{"hash", "hash"}}) {
    if (!chunks.contains(name)) continue;
    EXPECT_EQ(kept(id), Bodies{bytesOf(chunks[name])}) << name;
  }
  if (chunks.contains("chan")) {
    EXPECT_EQ(kept("CHAN").size(), 1u);
  }

  // ID3's frames give the fields that no text chunk gives.
  if (chunks.contains("id3")) {
    EXPECT_FALSE(kept("ID3 ").empty());
    const Json& id3 = chunks["id3"];
    auto frame = [&](const char* name, TextKey key) {
      if (!id3.contains(name) || (key == TextKey::Comment && !m.comments.empty() &&
                                  (chunks.contains("anno") || chunks.contains("comments"))))
        return;
      if ((key == TextKey::Title && chunks.contains("name")) ||
          (key == TextKey::Artist && chunks.contains("auth")))
        return;
      EXPECT_EQ(m.get(key), asThisReaderDecodes(id3[name].get<std::string>())) << name;
    };
    frame("ATT2", TextKey::Title);
    frame("TP1", TextKey::Artist);
    frame("TAL", TextKey::Album);
    frame("COM", TextKey::Comment);
    frame("TCO", TextKey::Genre);
    frame("TRK", TextKey::TrackNumber);
    frame("TYE", TextKey::Date);
  }

  // A chunk there twice is said; the samples are read all the same.
  if (GetParam().audio.filename().string().find("twice") != std::string::npos) {
    EXPECT_TRUE(std::any_of(info.warnings.begin(), info.warnings.end(), [](const std::string& w) {
      return w.find("twice") != std::string::npos;
    })) << "no warning for a chunk there twice";
  }
  std::vector<std::int16_t> frames(std::size_t{info.channels} * 64);
  auto read = (*opened)->readShort(frames.data(), 64);
  ASSERT_TRUE(read) << read.failure().message;
}

INSTANTIATE_TEST_SUITE_P(Aiff, SuiteChunks, testing::ValuesIn(filesWithChunks()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SuiteChunks);

TEST(SuiteChunksPresent, OrSkipped) {
  if (filesWithChunks().empty()) GTEST_SKIP() << "no AIFF suite at " << aiffSuite().string();
  EXPECT_GE(filesWithChunks().size(), 30u);
}

}  // namespace
}  // namespace audioprocs

namespace audioprocs {
namespace {

// An AIFF file of 10 frames of 8-bit samples with the chunks given after COMM, built field by
// field.
std::vector<std::uint8_t> aiffWith(const std::vector<std::uint8_t>& chunks) {
  std::vector<std::uint8_t> body = {'A',  'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0,    0,
                                    18,   0,   1,   0,   0,   0,   10,  0,   8, 0x40, 0x0B,
                                    0xFA, 0,   0,   0,   0,   0,   0,   0};  // 1 channel, 10
                                                                             // frames, 8000 Hz
  body.insert(body.end(), chunks.begin(), chunks.end());
  const std::vector<std::uint8_t> ssnd = {'S', 'S', 'N', 'D', 0, 0, 0, 18, 0, 0, 0, 0, 0,
                                          0,   0,   0,   1,   2, 3, 4, 5,  6, 7, 8, 9, 10};
  body.insert(body.end(), ssnd.begin(), ssnd.end());
  std::vector<std::uint8_t> file(8 + body.size());
  std::copy(std::begin("FORM"), std::begin("FORM") + 4, file.begin());
  storeBE32(&file[4], static_cast<std::uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), file.begin() + 8);
  return file;
}

struct Damage {
  const char* name;
  std::vector<std::uint8_t> chunks;
  const char* warning;  // a part of the warning said
};

std::vector<Damage> damages() {
  return {
      // MARK: one marker, ID 1 at frame 50 of 10.
      {"MarkerPastTheEnd",
       {'M', 'A', 'R', 'K', 0, 0, 0, 10, 0, 1, 0, 1, 0, 0, 0, 50, 1, 'a'},
       "past the 10 frames"},
      // INST whose sustain loop (forward) names markers 3 and 4, and no MARK.
      {"LoopWithoutItsMarkers",
       {'I', 'N', 'S', 'T', 0, 0, 0, 20, 60, 0, 0, 127, 1, 127,
        0,   0,   0,   1,   0, 3, 0, 4,  0,  0, 0, 0,   0, 0},
       "which MARK does not hold"},
      // MARK whose name claims 200 bytes of a 10-byte chunk.
      {"NamePastItsChunk",
       {'M', 'A', 'R', 'K', 0, 0, 0, 10, 0, 1, 0, 1, 0, 0, 0, 2, 200, 'a'},
       "a name runs past the chunk"},
      {"NameTwice",
       {'N', 'A', 'M', 'E', 0, 0, 0, 2, 'a', 'b', 'N', 'A', 'M', 'E', 0, 0, 0, 2, 'c', 'd'},
       "there twice"},
  };
}

class DamagedMetadata : public testing::TestWithParam<Damage> {};

TEST_P(DamagedMetadata, IsAWarningAndTheSamplesAreRead) {
  auto opened = app::InputStream::open(app::InputSource::memory(aiffWith(GetParam().chunks)));
  ASSERT_TRUE(opened) << opened.failure().message;
  const app::StreamInfo& info = (*opened)->info();
  EXPECT_TRUE(std::any_of(info.warnings.begin(), info.warnings.end(), [](const std::string& w) {
    return w.find(GetParam().warning) != std::string::npos;
  })) << testing::PrintToString(info.warnings);
  std::vector<std::int16_t> frames(10);
  auto read = (*opened)->readShort(frames.data(), 10);
  ASSERT_TRUE(read) << read.failure().message;
  EXPECT_EQ(*read, 10u);
}

// A sound file of more chunks than are kept (100,000 empty ones after SSND) keeps the first
// 1024, says the rest in one warning, and is said to be no damaged file: past the chunks that a
// walk looks at, nothing is known of the FORM's size or of bytes after the chunks.
TEST(ManyChunks, TheFirstAreKeptAndTheRestSaidOnce) {
  std::vector<std::uint8_t> file = aiffWith({});
  for (int i = 0; i < 100000; ++i) file.insert(file.end(), {'A', 'B', 'C', 'D', 0, 0, 0, 0});
  storeBE32(&file[4], static_cast<std::uint32_t>(file.size() - 8));
  auto opened = app::InputStream::open(app::InputSource::memory(file));
  ASSERT_TRUE(opened) << opened.failure().message;
  const app::StreamInfo& info = (*opened)->info();
  EXPECT_EQ(info.metadata.chunks.size(), 1024u);
  ASSERT_EQ(info.warnings.size(), 1u) << testing::PrintToString(info.warnings);
  EXPECT_NE(info.warnings[0].find("98976 more chunks than the 1024"), std::string::npos)
      << info.warnings[0];
  std::vector<std::int16_t> frames(10);
  auto read = (*opened)->readShort(frames.data(), 10);
  ASSERT_TRUE(read) << read.failure().message;
  EXPECT_EQ(*read, 10u);
}

// Samples and metadata that lie past more chunks than a chunk list holds (70,000 empty ones
// before NAME and SSND): the one walk reaches them in a file read from disk, a window at a time.
TEST(ManyChunks, WhatLiesPastThemIsRead) {
  std::vector<std::uint8_t> chunks;
  for (int i = 0; i < 70000; ++i) chunks.insert(chunks.end(), {'A', 'B', 'C', 'D', 0, 0, 0, 0});
  chunks.insert(chunks.end(), {'N', 'A', 'M', 'E', 0, 0, 0, 4, 'l', 'a', 't', 'e'});
  const std::vector<std::uint8_t> file = aiffWith(chunks);
  const fs::path path = fs::path(testing::TempDir()) / "many-chunks.aiff";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  auto opened = app::InputStream::open(app::InputSource::file(path.string()));
  fs::remove(path);
  ASSERT_TRUE(opened) << opened.failure().message;
  const app::StreamInfo& info = (*opened)->info();
  EXPECT_EQ(info.frames, 10u);
  EXPECT_EQ(info.metadata.get(TextKey::Title), "late");
  EXPECT_EQ(info.metadata.chunks.size(), 1024u);
  std::vector<std::int16_t> frames(10);
  auto read = (*opened)->readShort(frames.data(), 10);
  ASSERT_TRUE(read) << read.failure().message;
  ASSERT_EQ(*read, 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(frames[i], (i + 1) * 256) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Aiff, DamagedMetadata, testing::ValuesIn(damages()),
                         [](const testing::TestParamInfo<Damage>& row) { return row.param.name; });

}  // namespace
}  // namespace audioprocs

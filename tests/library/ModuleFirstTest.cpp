// Over a corpus of files that sox and ffmpeg write (and the public suites where they are beside the
// project): wherever a codec says that the module reads a file exactly, the module's samples equal
// the codec's, frame for frame, and the library opens the file through the module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audioprocs/AudioStream.h"
#include "common/PeerTools.h"
#include "common/TempFiles.h"
#include "formats/Codecs.h"

namespace audioprocs {
namespace {

using testfiles::TempDir;

// The samples of a file as its codec decodes them, as 32-bit integers; not read where no codec
// reads it or its samples are floats.
struct Decoded {
  codec::StreamLayout layout;
  std::vector<std::int32_t> samples;
  bool read = false;
};

Decoded decodeWithCodec(const std::string& path) {
  Decoded out;
  const std::vector<std::uint8_t> bytes = testfiles::readWholeFile(path);
  const codec::Codec* best = nullptr;
  int bestScore = 0;
  for (const FormatDescriptor& format : Formats) {
    const codec::Codec* row = codec::codecFor(format);
    if (!row || !row->probe || !row->parse) continue;
    const int score = row->probe(bytes, path);
    if (score > bestScore) {
      best = row;
      bestScore = score;
    }
  }
  if (!best) return out;
  codec::FileView view;
  view.head = bytes;
  view.size = bytes.size();
  view.path = path;
  Result<codec::StreamLayout> layout = best->parse(view);
  if (!layout) return out;
  out.layout = *layout;
  std::unique_ptr<codec::Decoder> decoder =
      best->decoder ? best->decoder(layout->samples) : nullptr;
  if (!decoder) decoder = codec::makeSampleDecoder(layout->samples);
  if (!decoder || decoder->type() != codec::SampleType::Int32) return out;
  struct Memory final : codec::DataIn {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
    Result<std::size_t> read(std::uint8_t* into, std::size_t count) override {
      const std::size_t n = std::min(count, data.size() - at);
      std::memcpy(into, data.data() + at, n);
      at += n;
      return n;
    }
    bool seekTo(std::uint64_t byte) override {
      if (byte > data.size()) return false;
      at = static_cast<std::size_t>(byte);
      return true;
    }
  } data;
  const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(layout->dataOffset, bytes.size()));
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(layout->dataBytes, bytes.size() - start));
  data.data = std::span<const std::uint8_t>(bytes).subspan(start, length);
  const std::size_t channels = layout->samples.channels;
  std::vector<std::int32_t> block(4096 * channels);
  for (;;) {
    Result<std::size_t> got = decoder->decode(data, block.data(), 4096);
    if (!got || *got == 0) break;
    out.samples.insert(out.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got * channels));
  }
  out.read = true;
  return out;
}

std::vector<std::int32_t> readThroughModule(const std::string& path, std::string& reader) {
  app::OpenOptions options;
  options.viaModule = true;
  auto opened = app::InputStream::open(app::InputSource::file(path), options);
  if (!opened) return {};
  app::InputStream& in = **opened;
  const std::size_t channels = in.info().channels;
  std::vector<std::int32_t> all, block(4096 * channels);
  for (;;) {
    Result<std::size_t> got = in.readInt(block.data(), 4096);
    if (!got || *got == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got * channels));
  }
  auto plain = app::InputStream::open(app::InputSource::file(path));
  reader = plain ? (*plain)->info().reader : plain.failure().message;
  return all;
}

// The corpus: files the peers write in the layouts the module reads, and some it does not.
std::vector<std::string> makeCorpus(const TempDir& dir) {
  std::vector<std::string> files;
  if (!peers::toolPresent("sox")) return files;
  const std::string tone = dir.file("tone.wav");
  if (!peers::runQuiet("sox -n -r 11025 -c 2 -b 16 " + peers::shellQuoted(tone) +
                       " synth 0.3 sine 300-3000 sine 440 gain -3"))
    return files;
  struct Variant {
    const char* name;
    const char* options;
  };
  const Variant variants[] = {
      {"s8.aiff", "-b 8 -e signed"},     {"s16.aiff", "-b 16"},   {"mono8.aiff", "-c 1 -b 8"},
      {"s24.aiff", "-b 24"},             {"s8.au", "-b 8 -e signed"}, {"s16.au", "-b 16"},
      {"ulaw.au", "-e u-law"},           {"mono.8svx", "-c 1 -b 8"}, {"stereo.8svx", "-b 8"},
      {"s32.au", "-b 32"},               {"aifc.aifc", "-b 16"},
  };
  for (const Variant& v : variants) {
    const std::string out = dir.file(v.name);
    if (peers::runQuiet("sox " + peers::shellQuoted(tone) + " " + v.options + " " + peers::shellQuoted(out)))
      files.push_back(out);
  }
  if (peers::toolPresent("ffmpeg")) {
    for (const char* variant : {"pcm_s16be:ff16.aiff", "pcm_s8:ff8.aiff", "pcm_s16be:ff16.au"}) {
      const std::string s = variant;
      const std::string out = dir.file(s.substr(s.find(':') + 1));
      if (peers::runQuiet("ffmpeg -v error -y -i " + peers::shellQuoted(tone) + " -c:a " +
                          s.substr(0, s.find(':')) + " " + peers::shellQuoted(out)))
        files.push_back(out);
    }
  }
  const std::filesystem::path suites = std::filesystem::path(AUDIOPROCS_SHARED_DIR) / "peer-suites";
  std::error_code ignored;
  if (std::filesystem::is_directory(suites, ignored))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(suites, ignored)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".aif" || ext == ".aiff" || ext == ".au" || ext == ".snd" ||
                                      ext == ".aifc"))
        files.push_back(entry.path().string());
    }
  return files;
}

TEST(ModuleFirst, WhatTheModuleReadsExactlyEqualsTheCodecsSamples) {
  TempDir dir;
  const std::vector<std::string> corpus = makeCorpus(dir);
  if (corpus.empty()) GTEST_SKIP() << "sox is not installed: no corpus";
  std::size_t compared = 0, libraryOnly = 0;
  for (const std::string& path : corpus) {
    SCOPED_TRACE(path);
    const Decoded decoded = decodeWithCodec(path);
    if (!decoded.read) continue;
    if (!decoded.layout.moduleReadsExactly) {
      ++libraryOnly;
      continue;
    }
    std::string reader;
    const std::vector<std::int32_t> module = readThroughModule(path, reader);
    EXPECT_EQ(module, decoded.samples);
    EXPECT_NE(reader.find("the module's"), std::string::npos) << reader;
    ++compared;
  }
  std::printf("module-first: %zu files read by the module equal the codecs' samples; %zu read by the "
              "codecs only\n",
              compared, libraryOnly);
  EXPECT_GT(compared, 5u);
  EXPECT_GT(libraryOnly, 0u);
}

}  // namespace
}  // namespace audioprocs

namespace audioprocs {
namespace {

// A file (past the first bytes read at once) cut short after it was opened delivers fewer frames than it held then, through the
// module and through a codec alike: what the tool checks to refuse a result cut short.
TEST(ShrinkingFile, ReadsFewerFramesThanItHeldWhenOpened) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  for (const char* name : {"s16.aiff", "s24.aiff", "f32.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const std::string options = std::string(name) == "s24.aiff" ? "-b 24"
                                : std::string(name) == "f32.wav" ? "-e floating-point -b 32"
                                                                 : "-b 16";
    ASSERT_TRUE(peers::runQuiet("sox -n -r 8000 -c 2 " + options + " " + peers::shellQuoted(path) +
                                " synth 10 sine 440"));
    auto opened = app::InputStream::open(app::InputSource::file(path));
    ASSERT_TRUE(opened) << opened.failure().message;
    app::InputStream& in = **opened;
    ASSERT_EQ(in.info().frames, 80000u);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    std::vector<std::int32_t> block(4096 * 2);
    std::uint64_t frames = 0;
    for (;;) {
      Result<std::size_t> got = in.readInt(block.data(), 4096);
      ASSERT_TRUE(got) << got.failure().message;
      if (*got == 0) break;
      frames += *got;
    }
    EXPECT_LT(frames, 80000u);
  }
}

}  // namespace
}  // namespace audioprocs

namespace audioprocs {
namespace {

// A frame of 40,000 16-bit channels is longer than the header's 16-bit block align can say: its
// frames are counted and read whole all the same, through the module and through the codec.
TEST(ManyChannels, AFrameLongerThanTheBlockAlignFieldIsReadWhole) {
  TempDir dir;
  const std::uint32_t channels = 40000, frames = 3;
  std::vector<std::uint8_t> file = {'.', 's', 'n', 'd'};
  auto word = [&file](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  word(28);                        // the samples' offset
  word(channels * frames * 2);     // their size
  word(3);                         // 16-bit linear
  word(8000);
  word(channels);
  word(0);                         // an empty annotation
  for (std::uint32_t i = 0; i < channels * frames * 2; ++i) file.push_back(static_cast<std::uint8_t>(i * 7));
  const std::string path = dir.file("many.au");
  ASSERT_TRUE(testfiles::writeWholeFile(path, file));
  for (bool viaModule : {false, true}) {
    SCOPED_TRACE(viaModule ? "through the module" : "by the library");
    app::OpenOptions options;
    options.viaModule = viaModule;
    auto opened = app::InputStream::open(app::InputSource::file(path), options);
    ASSERT_TRUE(opened) << opened.failure().message;
    app::InputStream& in = **opened;
    EXPECT_EQ(in.info().frames, frames);
    std::vector<std::int16_t> samples(std::size_t{channels} * frames);
    Result<std::size_t> got = in.readShort(samples.data(), frames);
    ASSERT_TRUE(got) << got.failure().message;
    EXPECT_EQ(*got, frames);
    EXPECT_EQ(static_cast<std::uint16_t>(samples.back()),
              static_cast<std::uint16_t>((((channels * frames * 2 - 2) * 7) & 0xFF) << 8 |
                                         (((channels * frames * 2 - 1) * 7) & 0xFF)));
  }
}

}  // namespace
}  // namespace audioprocs

namespace audioprocs {
namespace {

// AIFF's rate is an 80-bit float: whoever reads the samples (the module's handler, as it reads
// 16-bit PCM, or the library's codec, as it reads 24-bit), and through the module only, the rate
// is the nearest whole number of Hz (a half up) and the exact rate keeps the fraction, as sox
// wrote it.
TEST(AiffFractionalRate, IsRoundedAndKeptExactByEveryReader) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  struct Case {
    const char* rate;
    double exact;
    std::uint32_t rounded;
  };
  const Case cases[] = {
      {"44099.5", 44099.5, 44100}, {"1.5", 1.5, 2},       {"8000.25", 8000.25, 8000},
      {"11025.75", 11025.75, 11026}, {"22050", 22050.0, 22050},
  };
  for (const Case& c : cases) {
    for (const char* bits : {"16", "24"}) {
      SCOPED_TRACE(std::string(c.rate) + " Hz, " + bits + "-bit");
      const std::string path = dir.file(std::string("r") + bits + ".aiff");
      ASSERT_TRUE(peers::runQuiet("sox -n -r " + std::string(c.rate) + " -b " + bits + " " +
                                  peers::shellQuoted(path) + " synth 3 sine 440"));
      for (const bool moduleOnly : {false, true}) {
        if (moduleOnly && std::string(bits) == "24") continue;  // no handler reads it
        SCOPED_TRACE(moduleOnly ? "through the module only" : "as the library opens it");
        app::OpenOptions options;
        options.viaModule = moduleOnly;
        auto opened = app::InputStream::open(app::InputSource::file(path), options);
        ASSERT_TRUE(opened) << opened.failure().message;
        const app::StreamInfo& info = (*opened)->info();
        EXPECT_NE(info.reader.find(std::string(bits) == "16" ? "module" : "codec"),
                  std::string::npos)
            << info.reader;
        EXPECT_EQ(info.sampleRate, c.rounded);
        EXPECT_EQ(info.exactRate, c.exact);
      }
    }
  }
}

}  // namespace
}  // namespace audioprocs

// AIFF files exchanged with other audio tools through the loaded module. Files that sox,
// libsndfile, ffmpeg and audiofile write from one set of samples (8- and 16-bit, mono and stereo,
// 8000 to 48000 Hz) decode through the module to exactly what each tool's own decoder gives in
// the host's form; 8-bit files written through the module, and by this project's tool, are read by
// the tools with the same samples, rate and channels. Every tool file is made here, in a temporary
// directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "aiff/AiffFileSupport.h"
#include "audioprocs/Application.h"
#include "common/PeerTools.h"
#include "core/AudioHeader.h"
#include "core/ByteOrder.h"
#include "core/FormatTags.h"

namespace audioprocs {
namespace {

using aifftest::FileBytes;
using peers::Peer;
using peers::peerName;
using peers::shellQuoted;

constexpr std::size_t Frames = 700;

// The programs that a peer's commands need.
std::vector<std::string> peerPrograms(Peer p, bool metadata = false) {
  switch (p) {
    case Peer::Sox:
      return {"sox"};
    case Peer::Sndfile:
      if (metadata) return {"sndfile-convert", "sndfile-info", "sndfile-metadata-set"};
      return {"sndfile-convert", "sndfile-info"};
    case Peer::Ffmpeg:
      return {"ffmpeg", "ffprobe"};
    case Peer::Audiofile:
      return {"sfconvert", "sfinfo"};
  }
  return {};
}

// The peer's command that writes an AIFF file of signed samples of the given size from a WAV
// file. sox's dither is switched off, so that its files are the same on every run. With metadata
// the peers add text chunks of their own, some of odd size: sox a COMT chunk before COMM, ffmpeg
// NAME, AUTH, "(c) " and ANNO chunks before COMM and an "ID3 " chunk after SSND, libsndfile NAME,
// AUTH and ANNO chunks after SSND.
std::string peerWriteCommand(Peer p, std::uint16_t bits, const std::string& wav,
                             const std::string& aif, bool metadata = false) {
  const std::string in = shellQuoted(wav), out = shellQuoted(aif);
  const bool eight = bits == 8;
  switch (p) {
    case Peer::Sox:
      return "sox -D " + in + (metadata ? " --comment 'odd chunk'" : "") + " -t aiff -e signed " +
             (eight ? "-b 8 " : "-b 16 ") + out;
    case Peer::Sndfile:
      return std::string("sndfile-convert ") + (eight ? "-pcms8 " : "-pcm16 ") + in + " " + out +
             (metadata ? " && sndfile-metadata-set --str-title odd --str-artist abcde "
                         "--str-comment c " +
                             out
                       : "");
    case Peer::Ffmpeg:
      return "ffmpeg -nostdin -v error -y -i " + in + " -c:a " + (eight ? "pcm_s8" : "pcm_s16be") +
             (metadata ? " -metadata title=abc -metadata artist=xyz -metadata copyright=c "
                         "-metadata comment=odd -write_id3v2 1"
                       : "") +
             " -f aiff " + out;
    case Peer::Audiofile:
      return "sfconvert " + in + " " + out + " format aiff integer " + (eight ? "8" : "16") +
             " 2scomp";
  }
  return "";
}

// The peer's own decoder, into the host's form: 8-bit unsigned or 16-bit signed little-endian.
// Three write raw samples into `out`; audiofile has no raw output and writes a WAV file there.
std::string peerDecodeCommand(Peer p, std::uint16_t bits, const std::string& aif,
                              const std::string& out) {
  const std::string in = shellQuoted(aif), to = shellQuoted(out);
  const bool eight = bits == 8;
  switch (p) {
    case Peer::Sox:
      return "sox -D " + in + " -t raw " + (eight ? "-e unsigned -b 8 " : "-e signed -b 16 -L ") +
             to;
    case Peer::Sndfile:
      return std::string("sndfile-convert ") + (eight ? "-pcmu8 " : "-pcm16 -endian=little ") + in +
             " " + to;
    case Peer::Ffmpeg:
      return "ffmpeg -nostdin -v error -y -i " + in + (eight ? " -f u8 " : " -f s16le ") + to;
    case Peer::Audiofile:
      return "sfconvert " + in + " " + to + " format wave integer " +
             (eight ? "8 unsigned" : "16 2scomp byteorder little");
  }
  return "";
}

// A WAV file holding samples that are already in the host's form (8-bit unsigned, 16-bit signed
// little-endian), which is WAV's own form.
FileBytes wavFile(const FileBytes& samples, std::uint16_t channels, std::uint32_t rate,
                  std::uint16_t bits) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size());
  const std::uint16_t frameBytes = static_cast<std::uint16_t>(channels * bits / 8);
  FileBytes bytes(44 + samples.size());
  auto text = [&bytes](std::size_t at, const char* four) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(four[i]);
  };
  text(0, "RIFF");
  peers::putLE32(&bytes[4], 36 + dataBytes);
  text(8, "WAVE");
  text(12, "fmt ");
  peers::putLE32(&bytes[16], 16);
  peers::putLE16(&bytes[20], 1);  // integer PCM
  peers::putLE16(&bytes[22], channels);
  peers::putLE32(&bytes[24], rate);
  peers::putLE32(&bytes[28], rate * frameBytes);
  peers::putLE16(&bytes[32], frameBytes);
  peers::putLE16(&bytes[34], bits);
  text(36, "data");
  peers::putLE32(&bytes[40], dataBytes);
  std::copy(samples.begin(), samples.end(), bytes.begin() + 44);
  return bytes;
}

// The body of a WAV file's data chunk; empty when there is none.
FileBytes wavData(const FileBytes& wav) {
  std::size_t at = 12;
  while (wav.size() >= 12 && at + 8 <= wav.size()) {
    const std::uint32_t size = loadLE32(&wav[at + 4]);
    const bool data =
        wav[at] == 'd' && wav[at + 1] == 'a' && wav[at + 2] == 't' && wav[at + 3] == 'a';
    if (data) {
      const std::size_t end = std::min(wav.size(), at + 8 + std::size_t{size});
      return FileBytes(wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                       wav.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at += 8 + std::size_t{size} + (size & 1u);
  }
  return {};
}

// The common samples in the host's form: for 8 bits every value several times over, for 16 bits
// a pseudo-random walk over the whole range with both extremes at the start.
FileBytes sourceSamples(std::uint16_t bits, std::uint16_t channels, std::size_t frames = Frames) {
  const std::size_t count = frames * channels * (bits / 8u);
  FileBytes bytes(count);
  std::uint32_t state = 4242;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] =
        bits == 8 ? static_cast<std::uint8_t>(i * 37 + 11) : static_cast<std::uint8_t>(state >> 16);
  }
  if (bits == 16) {
    bytes[0] = 0x00, bytes[1] = 0x80;  // -32768
    bytes[2] = 0xFF, bytes[3] = 0x7F;  // 32767
  }
  return bytes;
}

class AiffInterop {
 protected:
  static Module* module(std::size_t& aiff) {
    Failure failure;
    Module* m = aifftest::realModule(failure);
    EXPECT_NE(m, nullptr) << failure.message;
    if (!m) return nullptr;
    const auto index = m->findHandlerByEntry("AIFFIOProc");
    EXPECT_TRUE(index.has_value());
    aiff = index.value_or(0);
    return m;
  }
};

// The rates a row may have; the rows go through them in turn, so every rate meets several peers,
// sample sizes and channel counts.
constexpr std::uint32_t Rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// ---------------------------------------------------------------------------------------------
// AIFF files that the peers write.

struct PeerFileCase {
  Peer peer;
  std::uint16_t bits;
  std::uint16_t channels;
  std::uint32_t rate;
  bool metadata = false;  // the peer adds text chunks around COMM and SSND
};

std::string caseName(const PeerFileCase& c) {
  return std::string(peerName(c.peer)) + "_" + std::to_string(c.bits) + "Bit_" +
         (c.channels == 1 ? "Mono_" : "Stereo_") + std::to_string(c.rate) +
         (c.metadata ? "_WithMetadata" : "");
}

void PrintTo(const PeerFileCase& c, std::ostream* out) {
  *out << caseName(c);
}

std::vector<PeerFileCase> peerFileCases() {
  std::vector<PeerFileCase> rows;
  std::size_t next = 0;
  for (Peer p : {Peer::Sox, Peer::Sndfile, Peer::Ffmpeg, Peer::Audiofile})
    for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}})
      for (std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}})
        rows.push_back({p, bits, channels, Rates[next++ % std::size(Rates)]});
  // audiofile's sfconvert writes no metadata.
  for (Peer p : {Peer::Sox, Peer::Sndfile, Peer::Ffmpeg}) {
    rows.push_back({p, 8, 1, Rates[next++ % std::size(Rates)], true});
    rows.push_back({p, 16, 2, Rates[next++ % std::size(Rates)], true});
  }
  return rows;
}

class PeerWrittenAiff : public AiffInterop, public testing::TestWithParam<PeerFileCase> {};

TEST_P(PeerWrittenAiff, DecodesAsThePeerDecodesIt) {
  const PeerFileCase& row = GetParam();
  const std::string missing = peers::firstMissingTool(peerPrograms(row.peer, row.metadata));
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  std::size_t aiff = 0;
  Module* m = module(aiff);
  ASSERT_NE(m, nullptr);
  aifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());

  const std::string wav = dir.file("source.wav"), aif = dir.file("peer.aif");
  const std::string decoded = dir.file(row.peer == Peer::Audiofile ? "decoded.wav" : "decoded.raw");
  const FileBytes source = sourceSamples(row.bits, row.channels);
  ASSERT_TRUE(aifftest::writeWholeFile(wav, wavFile(source, row.channels, row.rate, row.bits)));
  const std::string write = peerWriteCommand(row.peer, row.bits, wav, aif, row.metadata);
  ASSERT_TRUE(peers::runQuiet(write)) << write;
  const std::string decode = peerDecodeCommand(row.peer, row.bits, aif, decoded);
  ASSERT_TRUE(peers::runQuiet(decode)) << decode;
  FileBytes expected = aifftest::readWholeFile(decoded);
  if (row.peer == Peer::Audiofile) expected = wavData(expected);
  ASSERT_EQ(expected.size(), source.size()) << "the peer's decoder gave another number of samples";
  if (row.metadata) {
    // The text chunks are there: the file holds more than the 54 bytes of a bare header.
    EXPECT_GT(aifftest::readWholeFile(aif).size(), 54 + source.size() + 8) << "no text chunks";
  }
  EXPECT_EQ(expected, source) << "the peer does not keep its own samples";

  const FileSource file = FileSource::file(aif);
  EXPECT_EQ(m->identify(file), std::optional<std::size_t>(aiff));
  Failure failure;
  auto opened = m->open(aiff, file, AccessMode::Read, failure);
  ASSERT_TRUE(opened) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(opened->getHeader(header), 40);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.bitsPerSample, row.bits);
  EXPECT_EQ(header.channels, row.channels);
  EXPECT_EQ(header.samplesPerSec, row.rate);
  EXPECT_EQ(header.dataLength, expected.size());

  FileBytes samples(expected.size() + 16, 0xEE);
  const std::int32_t got = opened->read(samples.data(), static_cast<std::int32_t>(expected.size()));
  ASSERT_EQ(got, static_cast<std::int32_t>(expected.size()));
  samples.resize(expected.size());
  EXPECT_EQ(samples, expected);

  // Positions count from the peer's first sample byte, wherever its other chunks put it.
  const std::int32_t frameBytes = row.channels * row.bits / 8;
  ASSERT_EQ(opened->seek(frameBytes * 9, SeekFromStart), frameBytes * 9);
  FileBytes frame(static_cast<std::size_t>(frameBytes));
  ASSERT_EQ(opened->read(frame.data(), frameBytes), frameBytes);
  EXPECT_EQ(frame,
            FileBytes(expected.begin() + frameBytes * 9, expected.begin() + frameBytes * 10));
  EXPECT_EQ(opened->seek(0, SeekFromEnd), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(opened->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Aiff, PeerWrittenAiff, testing::ValuesIn(peerFileCases()),
                         [](const testing::TestParamInfo<PeerFileCase>& row) {
                           return caseName(row.param);
                         });

// ---------------------------------------------------------------------------------------------
// AIFF files written through the module, read by the peers.

struct OwnFileCase {
  Peer reader;
  std::uint16_t channels;
  std::uint32_t rate;
};

std::string caseName(const OwnFileCase& c) {
  return std::string(peerName(c.reader)) + (c.channels == 1 ? "_Mono_" : "_Stereo_") +
         std::to_string(c.rate);
}

void PrintTo(const OwnFileCase& c, std::ostream* out) {
  *out << caseName(c);
}

std::vector<OwnFileCase> ownFileCases() {
  std::vector<OwnFileCase> rows;
  std::size_t next = 3;
  for (Peer p : {Peer::Sox, Peer::Sndfile, Peer::Ffmpeg, Peer::Audiofile})
    for (std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}})
      rows.push_back({p, channels, Rates[next++ % std::size(Rates)]});
  return rows;
}

// Each peer's own inspector states the rate and the channels of a file: sox --i, sndfile-info,
// ffprobe (shipped with ffmpeg) and sfinfo (shipped with audiofile's tools).
bool peerStatesRateAndChannels(Peer p, const std::string& aif, std::uint32_t rate,
                               std::uint16_t channels, std::string& said) {
  FileBytes out;
  const std::string file = shellQuoted(aif);
  std::string command;
  switch (p) {
    case Peer::Sox:
      command = "sox --i -r " + file + "; sox --i -c " + file;
      break;
    case Peer::Sndfile:
      command = "sndfile-info " + file;
      break;
    case Peer::Ffmpeg:
      command =
          "ffprobe -v error -show_entries stream=sample_rate,channels -of default=nw=1 " + file;
      break;
    case Peer::Audiofile:
      command = "sfinfo " + file;
      break;
  }
  if (!peers::runCapture(command, out)) return false;
  said.assign(out.begin(), out.end());
  auto has = [&said](const std::string& text) { return said.find(text) != std::string::npos; };
  const std::string r = std::to_string(rate), c = std::to_string(channels);
  switch (p) {
    case Peer::Sox:
      return said == r + "\n" + c + "\n";
    case Peer::Sndfile:
      return has("Sample Rate : " + r + "\n") && has("Channels    : " + c + "\n");
    case Peer::Ffmpeg:
      return has("sample_rate=" + r + "\n") && has("channels=" + c + "\n");
    case Peer::Audiofile:
      return has("Sampling Rate  " + r + ".00 Hz") &&
             has(c + (channels == 1 ? " channel," : " channels,"));
  }
  return false;
}

// The peer of the row decodes an 8-bit AIFF file that this system wrote to the same samples, and
// its inspector states the row's rate and channels.
void expectPeerReadsBack(const OwnFileCase& row, const std::string& aif, const std::string& decoded,
                         const FileBytes& samples) {
  const std::string decode = peerDecodeCommand(row.reader, 8, aif, decoded);
  ASSERT_TRUE(peers::runQuiet(decode)) << decode;
  FileBytes got = aifftest::readWholeFile(decoded);
  if (row.reader == Peer::Audiofile) got = wavData(got);
  EXPECT_EQ(got, samples);
  std::string said;
  EXPECT_TRUE(peerStatesRateAndChannels(row.reader, aif, row.rate, row.channels, said)) << said;
}

class ModuleWrittenAiff : public AiffInterop, public testing::TestWithParam<OwnFileCase> {};

TEST_P(ModuleWrittenAiff, PeerReadsTheSameSamples) {
  const OwnFileCase& row = GetParam();
  const std::string missing = peers::firstMissingTool(peerPrograms(row.reader));
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  std::size_t aiff = 0;
  Module* m = module(aiff);
  ASSERT_NE(m, nullptr);
  aifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string aif = dir.file("ours.aif");
  const std::string decoded =
      dir.file(row.reader == Peer::Audiofile ? "decoded.wav" : "decoded.raw");

  // Mono files get an odd number of sample bytes, which the writer leaves without a pad byte.
  const FileBytes samples = sourceSamples(8, row.channels, row.channels == 1 ? Frames + 1 : Frames);
  {
    Failure failure;
    auto created = m->open(aiff, FileSource::file(aif), AccessMode::Create, failure);
    ASSERT_TRUE(created) << failure.message;
    AudioHeader header{};
    header.formatTag = FormatPcm;
    header.bitsPerSample = 8;
    header.channels = row.channels;
    header.samplesPerSec = row.rate;
    header.blockAlign = row.channels;
    header.dataLength = static_cast<std::uint32_t>(samples.size());
    ASSERT_EQ(created->setHeader(header), 54);
    FileBytes buffer = samples;  // converted in place on its way out
    ASSERT_EQ(created->write(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(samples.size()));
    ASSERT_EQ(created->close(), 0);
  }

  expectPeerReadsBack(row, aif, decoded, samples);
}

INSTANTIATE_TEST_SUITE_P(Aiff, ModuleWrittenAiff, testing::ValuesIn(ownFileCases()),
                         [](const testing::TestParamInfo<OwnFileCase>& row) {
                           return caseName(row.param);
                         });

// ---------------------------------------------------------------------------------------------
// AIFF files that the tool encodes from a WAV file, read by the peers.

class ToolWrittenAiff : public testing::TestWithParam<OwnFileCase> {};

TEST_P(ToolWrittenAiff, PeerReadsTheSameSamples) {
  const OwnFileCase& row = GetParam();
  const std::string missing = peers::firstMissingTool(peerPrograms(row.reader));
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  aifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string wav = dir.file("source.wav"), aif = dir.file("tool.aif");
  const std::string decoded =
      dir.file(row.reader == Peer::Audiofile ? "decoded.wav" : "decoded.raw");
  const FileBytes samples = sourceSamples(8, row.channels, row.channels == 1 ? Frames + 1 : Frames);
  ASSERT_TRUE(aifftest::writeWholeFile(wav, wavFile(samples, row.channels, row.rate, 8)));
  // The module's write switch for AIFF is read from the tool's environment.
  const std::string encode = "ENABLEAIFFWRITE=YES " + shellQuoted(AUDIOPROCS_TOOL_FILE) +
                             " --module " + shellQuoted(AUDIOPROCS_MODULE_FILE) +
                             " encode --format aiff -o " + shellQuoted(aif) + " " +
                             shellQuoted(wav);
  ASSERT_TRUE(peers::runQuiet(encode)) << encode;

  expectPeerReadsBack(row, aif, decoded, samples);
}

INSTANTIATE_TEST_SUITE_P(Aiff, ToolWrittenAiff, testing::ValuesIn(ownFileCases()),
                         [](const testing::TestParamInfo<OwnFileCase>& row) {
                           return caseName(row.param);
                         });

}  // namespace
}  // namespace audioprocs

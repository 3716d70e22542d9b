// SND/AU files exchanged with other audio tools through the loaded module: files that sox, ffmpeg
// and libsndfile write from one set of samples decode to exactly what each tool's own decoder
// gives in the host's form, and files written through the module are read by the tools with the
// same samples. Every tool file is made here, in a temporary directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "SndTestSupport.h"
#include "audioprocs/Application.h"
#include "common/PeerTools.h"
#include "core/AudioHeader.h"
#include "core/FormatTags.h"
#include "core/G711Tables.h"

namespace audioprocs {
namespace {

using peers::Bytes;
using peers::shellQuoted;

constexpr std::uint32_t Rate = 11025;
constexpr std::size_t Frames = 600;

enum class Encoding { MuLaw, Linear8, Linear16 };
enum class Peer { Sox, Ffmpeg, Sndfile };

const char* encodingName(Encoding e) {
  switch (e) {
    case Encoding::MuLaw: return "MuLaw";
    case Encoding::Linear8: return "Linear8";
    case Encoding::Linear16: return "Linear16";
  }
  return "";
}

const char* peerName(Peer p) {
  switch (p) {
    case Peer::Sox: return "Sox";
    case Peer::Ffmpeg: return "Ffmpeg";
    case Peer::Sndfile: return "Libsndfile";
  }
  return "";
}

// The program a peer's commands need.
std::string peerProgram(Peer p) {
  switch (p) {
    case Peer::Sox: return "sox";
    case Peer::Ffmpeg: return "ffmpeg";
    case Peer::Sndfile: return "sndfile-convert";
  }
  return "";
}

// Where each peer puts the first sample byte of an AU file it writes from a plain WAV file:
// behind its "Processed by SoX" annotation, behind eight bytes of empty annotation, or straight
// behind the six header words.
std::uint32_t peerDataOffset(Peer p) {
  switch (p) {
    case Peer::Sox: return 44;
    case Peer::Ffmpeg: return 32;
    case Peer::Sndfile: return 24;
  }
  return 0;
}

// The peer's command that writes an AU file of the encoding from a WAV file. sox's dither is
// switched off, so that its files are the same on every run.
std::string peerWriteCommand(Peer p, Encoding e, const std::string& wav, const std::string& au) {
  const std::string in = shellQuoted(wav), out = shellQuoted(au);
  switch (p) {
    case Peer::Sox: {
      const char* form = e == Encoding::MuLaw     ? "-e mu-law -b 8"
                         : e == Encoding::Linear8 ? "-e signed -b 8"
                                                  : "-e signed -b 16";
      return "sox -D " + in + " -t au " + form + " " + out;
    }
    case Peer::Ffmpeg: {
      const char* codec = e == Encoding::MuLaw     ? "pcm_mulaw"
                          : e == Encoding::Linear8 ? "pcm_s8"
                                                   : "pcm_s16be";
      return "ffmpeg -nostdin -v error -y -i " + in + " -c:a " + codec + " -f au " + out;
    }
    case Peer::Sndfile: {
      const char* form = e == Encoding::MuLaw     ? "-ulaw"
                         : e == Encoding::Linear8 ? "-pcms8"
                                                  : "-pcm16";
      return std::string("sndfile-convert ") + form + " " + in + " " + out;
    }
  }
  return "";
}

// The peer's own decoder: raw samples of an AU file, 8-bit unsigned for 8-bit linear data, 16-bit
// signed little-endian for 16-bit linear and mu-law data, into the file `raw` (named *.raw).
std::string peerDecodeCommand(Peer p, Encoding e, const std::string& au, const std::string& raw) {
  const bool eightBit = e == Encoding::Linear8;
  const std::string in = shellQuoted(au), out = shellQuoted(raw);
  switch (p) {
    case Peer::Sox:
      return "sox -D " + in + " -t raw " +
             (eightBit ? "-e unsigned -b 8 " : "-e signed -b 16 -L ") + out;
    case Peer::Ffmpeg:
      return "ffmpeg -nostdin -v error -y -i " + in + (eightBit ? " -f u8 " : " -f s16le ") + out;
    case Peer::Sndfile:
      return std::string("sndfile-convert ") + (eightBit ? "-pcmu8 " : "-pcm16 -endian=little ") +
             in + " " + out;
  }
  return "";
}

// A peer's decode in the host's form: linear data as it came; mu-law data from its 16-bit linear
// value v to the 8-bit unsigned sample (v >> 8) + 128, the rule the host's mu-law table follows.
Bytes inHostForm(Encoding e, const Bytes& decoded) {
  if (e != Encoding::MuLaw) return decoded;
  Bytes host(decoded.size() / 2);
  for (std::size_t i = 0; i < host.size(); ++i) {
    const auto v = static_cast<std::int16_t>(decoded[2 * i] | (decoded[2 * i + 1] << 8));
    host[i] = static_cast<std::uint8_t>((v >> 8) + 128);
  }
  return host;
}

std::uint16_t hostBits(Encoding e) { return e == Encoding::Linear16 ? 16 : 8; }

// The common samples the peers start from: a full-scale ramp, so that every mu-law segment and
// both extremes occur, and in a second channel a pseudo-random walk over the whole range.
std::vector<std::int16_t> sourceSamples(std::uint16_t channels) {
  std::vector<std::int16_t> samples;
  samples.reserve(Frames * channels);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < Frames; ++i) {
    samples.push_back(static_cast<std::int16_t>(-32768 + static_cast<std::int32_t>(i * 65535 / (Frames - 1))));
    if (channels == 2) {
      state = state * 1103515245u + 12345u;
      samples.push_back(static_cast<std::int16_t>(state >> 16));
    }
  }
  return samples;
}

class InteropFixture {
 protected:
  Module* module() {
    Failure failure;
    Module* m = sndtest::realModule(failure);
    EXPECT_NE(m, nullptr) << failure.message;
    return m;
  }
  static std::size_t sndHandler(const Module& m) {
    auto index = m.findHandlerByEntry("SNDIOProc");
    EXPECT_TRUE(index.has_value());
    return index.value_or(0);
  }
};

// ---------------------------------------------------------------------------------------------
// AU files that the peers write.

struct PeerFileCase {
  Peer peer;
  Encoding encoding;
  std::uint16_t channels;
};

std::string caseName(const PeerFileCase& c) {
  return std::string(peerName(c.peer)) + "_" + encodingName(c.encoding) + "_" +
         (c.channels == 1 ? "Mono" : "Stereo");
}

void PrintTo(const PeerFileCase& c, std::ostream* out) { *out << caseName(c); }

std::vector<PeerFileCase> peerFileCases() {
  std::vector<PeerFileCase> rows;
  for (Peer p : {Peer::Sox, Peer::Ffmpeg, Peer::Sndfile})
    for (Encoding e : {Encoding::MuLaw, Encoding::Linear8, Encoding::Linear16})
      for (std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) rows.push_back({p, e, channels});
  return rows;
}

class PeerWrittenFile : public InteropFixture, public testing::TestWithParam<PeerFileCase> {};

TEST_P(PeerWrittenFile, DecodesAsThePeerDecodesIt) {
  const PeerFileCase& row = GetParam();
  const std::string program = peerProgram(row.peer);
  if (!peers::toolPresent(program)) GTEST_SKIP() << program << " is not installed";
  Module* m = module();
  ASSERT_NE(m, nullptr);
  sndtest::TempDir dir;
  ASSERT_TRUE(dir.ok());

  const std::string wav = dir.file("source.wav"), au = dir.file("peer.au"), raw = dir.file("peer.raw");
  ASSERT_TRUE(sndtest::writeWholeFile(wav, peers::wavFile16(sourceSamples(row.channels), row.channels, Rate)));
  ASSERT_TRUE(peers::runQuiet(peerWriteCommand(row.peer, row.encoding, wav, au)))
      << peerWriteCommand(row.peer, row.encoding, wav, au);
  ASSERT_TRUE(peers::runQuiet(peerDecodeCommand(row.peer, row.encoding, au, raw)))
      << peerDecodeCommand(row.peer, row.encoding, au, raw);
  const Bytes file = sndtest::readWholeFile(au);
  const Bytes expected = inHostForm(row.encoding, sndtest::readWholeFile(raw));
  ASSERT_GE(file.size(), 28u);
  const std::size_t sampleBytes = Frames * row.channels * (row.encoding == Encoding::Linear16 ? 2 : 1);
  ASSERT_EQ(expected.size(), Frames * row.channels * hostBits(row.encoding) / 8)
      << "the peer's decoder gave another number of samples";

  // The peer placed the samples where it always does; the module must find them there.
  const std::uint32_t offsetWord = loadBE32(&file[4]);
  EXPECT_EQ(offsetWord, peerDataOffset(row.peer))
      << "this version of " << program << " places its samples elsewhere";
  EXPECT_EQ(file.size(), offsetWord + sampleBytes);

  const FileSource source = FileSource::file(au);
  const std::size_t snd = sndHandler(*m);
  EXPECT_EQ(m->identify(source), std::optional<std::size_t>(snd));
  Failure failure;
  auto opened = m->open(snd, source, AccessMode::Read, failure);
  ASSERT_TRUE(opened) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(opened->getHeader(header), 40);
  EXPECT_EQ(header.formatTag, FormatPcm);
  EXPECT_EQ(header.bitsPerSample, hostBits(row.encoding));
  EXPECT_EQ(header.channels, row.channels);
  EXPECT_EQ(header.samplesPerSec, Rate);
  EXPECT_EQ(header.dataLength, file.size() - offsetWord);

  Bytes samples(expected.size() + 16, 0xEE);
  ASSERT_EQ(opened->read(samples.data(), static_cast<std::int32_t>(samples.size())),
            static_cast<std::int32_t>(expected.size()));
  samples.resize(expected.size());
  EXPECT_EQ(samples, expected);

  // Positions count from the peer's first sample byte.
  const std::int32_t frameBytes = row.channels * hostBits(row.encoding) / 8;
  ASSERT_EQ(opened->seek(frameBytes * 7, SeekFromStart), frameBytes * 7);
  Bytes frame(static_cast<std::size_t>(frameBytes));
  ASSERT_EQ(opened->read(frame.data(), frameBytes), frameBytes);
  EXPECT_EQ(frame, Bytes(expected.begin() + frameBytes * 7, expected.begin() + frameBytes * 8));
  EXPECT_EQ(opened->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Snd, PeerWrittenFile, testing::ValuesIn(peerFileCases()),
                         [](const testing::TestParamInfo<PeerFileCase>& row) {
                           return caseName(row.param);
                         });

// ---------------------------------------------------------------------------------------------
// AU files written through the module, read by the peers.

struct OwnFileCase {
  Peer reader;
  Encoding encoding;
  std::uint16_t channels;
};

std::string caseName(const OwnFileCase& c) {
  return caseName(PeerFileCase{c.reader, c.encoding, c.channels});
}

void PrintTo(const OwnFileCase& c, std::ostream* out) { *out << caseName(c); }

std::vector<OwnFileCase> ownFileCases() {
  std::vector<OwnFileCase> rows;
  for (Peer p : {Peer::Sox, Peer::Sndfile, Peer::Ffmpeg})
    for (Encoding e : {Encoding::MuLaw, Encoding::Linear8, Encoding::Linear16})
      for (std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) rows.push_back({p, e, channels});
  return rows;
}

// What the host hands the module: every mu-law code and every 8-bit value several times over,
// 16-bit samples across the whole range, in the host's form.
Bytes hostSamples(Encoding e, std::uint16_t channels) {
  const std::size_t count = Frames * channels * (e == Encoding::Linear16 ? 2 : 1);
  Bytes bytes(count);
  std::uint32_t state = 777;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = e == Encoding::Linear16 ? static_cast<std::uint8_t>(state >> 16)
                                       : static_cast<std::uint8_t>(i * 37 + 11);
  }
  return bytes;
}

// sox --i and sndfile-info state the rate and the channels of a file; ffmpeg is asked through
// its own decode only.
bool peerStatesRateAndChannels(Peer p, const std::string& au, std::uint32_t rate,
                               std::uint16_t channels, std::string& said) {
  Bytes out;
  if (p == Peer::Sox) {
    if (!peers::runCapture("sox --i -r " + shellQuoted(au) + "; sox --i -c " + shellQuoted(au), out))
      return false;
    said.assign(out.begin(), out.end());
    return said == std::to_string(rate) + "\n" + std::to_string(channels) + "\n";
  }
  if (p == Peer::Sndfile) {
    if (!peers::runCapture("sndfile-info " + shellQuoted(au), out)) return false;
    said.assign(out.begin(), out.end());
    auto has = [&said](const std::string& line) { return said.find(line) != std::string::npos; };
    return has("Sample Rate : " + std::to_string(rate) + "\n") &&
           has("Channels    : " + std::to_string(channels) + "\n");
  }
  return true;
}

class ModuleWrittenFile : public InteropFixture, public testing::TestWithParam<OwnFileCase> {};

TEST_P(ModuleWrittenFile, PeerReadsTheSameSamples) {
  const OwnFileCase& row = GetParam();
  const std::string program = row.reader == Peer::Sndfile ? "sndfile-info" : peerProgram(row.reader);
  for (const std::string& tool : {peerProgram(row.reader), program})
    if (!peers::toolPresent(tool)) GTEST_SKIP() << tool << " is not installed";
  Module* m = module();
  ASSERT_NE(m, nullptr);
  sndtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string au = dir.file("ours.au"), raw = dir.file("decoded.raw");

  const Bytes samples = hostSamples(row.encoding, row.channels);
  const std::size_t snd = sndHandler(*m);
  {
    Failure failure;
    auto created = m->open(snd, FileSource::file(au), AccessMode::Create, failure);
    ASSERT_TRUE(created) << failure.message;
    AudioHeader header{};
    header.formatTag = row.encoding == Encoding::MuLaw ? FormatMuLaw : FormatPcm;
    header.bitsPerSample = hostBits(row.encoding);
    header.channels = row.channels;
    header.samplesPerSec = Rate;
    header.blockAlign = static_cast<std::uint16_t>(row.channels * header.bitsPerSample / 8);
    header.dataLength = static_cast<std::uint32_t>(samples.size());
    ASSERT_EQ(created->setHeader(header), 28);
    Bytes buffer = samples;  // converted in place on its way out
    ASSERT_EQ(created->write(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(samples.size()));
    ASSERT_EQ(created->close(), 0);
  }

  // In the host's form the peer must give what the host wrote: mu-law codes through the table.
  Bytes expected = samples;
  if (row.encoding == Encoding::MuLaw)
    for (auto& code : expected) code = MuLawTable[code];

  ASSERT_TRUE(peers::runQuiet(peerDecodeCommand(row.reader, row.encoding, au, raw)))
      << peerDecodeCommand(row.reader, row.encoding, au, raw);
  EXPECT_EQ(inHostForm(row.encoding, sndtest::readWholeFile(raw)), expected);

  std::string said;
  EXPECT_TRUE(peerStatesRateAndChannels(row.reader, au, Rate, row.channels, said)) << said;

  // And the module reads its own file back the same way.
  Failure failure;
  auto opened = m->open(snd, FileSource::file(au), AccessMode::Read, failure);
  ASSERT_TRUE(opened) << failure.message;
  AudioHeader header{};
  ASSERT_EQ(opened->getHeader(header), 40);
  Bytes back(expected.size());
  ASSERT_EQ(opened->read(back.data(), static_cast<std::int32_t>(back.size())),
            static_cast<std::int32_t>(back.size()));
  EXPECT_EQ(back, expected);
}

INSTANTIATE_TEST_SUITE_P(Snd, ModuleWrittenFile, testing::ValuesIn(ownFileCases()),
                         [](const testing::TestParamInfo<OwnFileCase>& row) {
                           return caseName(row.param);
                         });

}  // namespace
}  // namespace audioprocs

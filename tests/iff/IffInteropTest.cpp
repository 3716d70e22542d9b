// IFF 8SVX files exchanged with other audio tools through the loaded module: files that sox and
// libsndfile write (and ffmpeg and audiofile, where they can write 8SVX at all) decode to exactly
// what the tools' own decoders give in the host's form; files built here with chunks before VHDR,
// between VHDR and BODY or BODY first decode as every tool that reads them decodes them; files
// written through the module, and by this system's command-line tool, are read by the tools with
// the same samples, rate and channels. A stereo file that sox writes is recognised by no handler.
// Every tool file is made here, in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audioprocs/Formats.h"
#include "audioprocs/Application.h"
#include "common/PeerTools.h"
#include "core/AudioHeader.h"
#include "core/ByteOrder.h"
#include "core/FormatTags.h"
#include "iff/IffTestSupport.h"

namespace audioprocs {
namespace {

using ifftest::Bytes;
using peers::Peer;
using peers::peerName;
using peers::shellQuoted;

const Peer AllPeers[] = {Peer::Sox, Peer::Sndfile, Peer::Ffmpeg, Peer::Audiofile};

// The program that converts files for a peer.
std::string peerProgram(Peer p) {
  switch (p) {
    case Peer::Sox:
      return "sox";
    case Peer::Sndfile:
      return "sndfile-convert";
    case Peer::Ffmpeg:
      return "ffmpeg";
    case Peer::Audiofile:
      return "sfconvert";
  }
  return "";
}

// The bytes of the data chunk of a RIFF WAVE file; nothing when there is none.
std::optional<Bytes> waveData(const Bytes& wave) {
  if (wave.size() < 12 || loadLE32(wave.data()) != fourCCOf("RIFF") ||
      loadLE32(&wave[8]) != fourCCOf("WAVE"))
    return std::nullopt;
  std::size_t at = 12;
  while (at + 8 <= wave.size()) {
    const std::uint64_t size = loadLE32(&wave[at + 4]);
    const std::size_t body = at + 8;
    if (loadLE32(&wave[at]) == fourCCOf("data")) {
      if (body + size > wave.size()) return std::nullopt;
      return Bytes(wave.begin() + static_cast<std::ptrdiff_t>(body),
                   wave.begin() + static_cast<std::ptrdiff_t>(body + size));
    }
    at = static_cast<std::size_t>(body + size + (size & 1));
  }
  return std::nullopt;
}

// The peer's own decoder: the samples of an 8SVX file as 8-bit unsigned bytes, the host's form.
// audiofile has no raw output; it writes an 8-bit WAV file, whose samples are unsigned bytes.
std::optional<Bytes> peerDecode(Peer p, const std::string& svx, const ifftest::TempDir& dir) {
  const std::string in = shellQuoted(svx);
  const std::string raw = dir.file("decoded.raw"), wav = dir.file("decoded.wav");
  std::string command;
  switch (p) {
    case Peer::Sox:
      command = "sox -D " + in + " -t raw -e unsigned -b 8 " + shellQuoted(raw);
      break;
    case Peer::Sndfile:
      command = "sndfile-convert -pcmu8 " + in + " " + shellQuoted(raw);
      break;
    case Peer::Ffmpeg:
      command = "ffmpeg -nostdin -v error -y -i " + in + " -f u8 " + shellQuoted(raw);
      break;
    case Peer::Audiofile:
      command = "sfconvert " + in + " " + shellQuoted(wav) + " format wave integer 8 unsigned";
      break;
  }
  if (!peers::runQuiet(command)) return std::nullopt;
  if (p == Peer::Audiofile) return waveData(ifftest::readWholeFile(wav));
  return ifftest::readWholeFile(raw);
}

// Whether the peer can write 8SVX files at all: sox and libsndfile can; ffmpeg only with an IFF
// muxer and audiofile's converter only with an IFF output format, neither of which is common.
bool peerWrites8svx(Peer p) {
  Bytes said;
  switch (p) {
    case Peer::Sox:
    case Peer::Sndfile:
      return true;
    case Peer::Ffmpeg: {
      peers::runCapture("ffmpeg -hide_banner -muxers", said);
      const std::string text(said.begin(), said.end());
      return text.find(" E  iff ") != std::string::npos ||
             text.find(" E  8svx ") != std::string::npos;
    }
    case Peer::Audiofile: {
      // The usage text lists the output formats, one per line, indented.
      peers::runCapture("(sfconvert 2>&1)", said);
      const std::string text(said.begin(), said.end());
      return text.find("\n    iff ") != std::string::npos;
    }
  }
  return false;
}

// The peer's command that writes a mono 8SVX file of signed bytes from a WAV file; sox's dither is
// switched off, so that its files are the same on every run.
std::string peerWriteCommand(Peer p, const std::string& wav, const std::string& svx) {
  const std::string in = shellQuoted(wav), out = shellQuoted(svx);
  switch (p) {
    case Peer::Sox:
      return "sox -D " + in + " -t 8svx -e signed -b 8 " + out;
    case Peer::Sndfile:
      return "sndfile-convert -pcms8 " + in + " " + out;
    case Peer::Ffmpeg:
      return "ffmpeg -nostdin -v error -y -i " + in + " -c:a pcm_s8 -f iff " + out;
    case Peer::Audiofile:
      return "sfconvert " + in + " " + out + " format iff integer 8 2scomp";
  }
  return "";
}

std::size_t iffHandler(const Module& m) {
  auto index = m.findHandlerByEntry("IFFIOProc");
  EXPECT_TRUE(index.has_value());
  return index.value_or(0);
}

Module* module() {
  Failure failure;
  Module* m = ifftest::realModule(failure);
  EXPECT_NE(m, nullptr) << failure.message;
  return m;
}

struct ModuleDecode {
  AudioHeader header{};
  Bytes samples;
};

// Identifies and opens the file through the module and reads all of its samples, checking on the
// way that nothing is delivered past the data that the header declares.
std::optional<ModuleDecode> decodeThroughModule(Module& m, const std::string& path) {
  const FileSource source = FileSource::file(path);
  const std::size_t iff = iffHandler(m);
  EXPECT_EQ(m.identify(source), std::optional<std::size_t>(iff)) << path;
  Failure failure;
  auto file = m.open(iff, source, AccessMode::Read, failure);
  EXPECT_TRUE(file) << failure.message;
  if (!file) return std::nullopt;
  ModuleDecode out;
  EXPECT_EQ(file->getHeader(out.header), 40);
  out.samples.assign(out.header.dataLength, 0xEE);
  const auto length = static_cast<std::int32_t>(out.samples.size());
  EXPECT_EQ(file->read(out.samples.data(), length), length);
  EXPECT_EQ(file->seek(0, SeekFromEnd), length);
  EXPECT_EQ(file->close(), 0);
  return out;
}

// A full-scale ramp, repeated, with a little noise in the low byte: every 8-bit level occurs.
std::vector<std::int16_t> sourceSamples(std::size_t frames) {
  std::vector<std::int16_t> samples(frames);
  std::uint32_t state = 4242;
  for (std::size_t i = 0; i < frames; ++i) {
    state = state * 1103515245u + 12345u;
    const auto triangle = static_cast<std::int32_t>((i * 521) % 65536) - 32768;
    samples[i] =
        static_cast<std::int16_t>(triangle ^ static_cast<std::int32_t>((state >> 16) & 0xFF));
  }
  return samples;
}

const std::uint32_t Rates[] = {8000, 11025, 22050, 44100, 48000};

// ---------------------------------------------------------------------------------------------
// 8SVX files that the peers write.

struct PeerFileCase {
  Peer writer;
  std::uint32_t rate;
  std::size_t frames;
};

std::string caseName(Peer p, std::uint32_t rate, std::size_t frames) {
  return std::string(peerName(p)) + "_" + std::to_string(rate) + "Hz_" + std::to_string(frames);
}

void PrintTo(const PeerFileCase& c, std::ostream* out) {
  *out << caseName(c.writer, c.rate, c.frames);
}

std::vector<PeerFileCase> peerFileCases() {
  std::vector<PeerFileCase> rows;
  for (Peer p : AllPeers)
    for (std::uint32_t rate : Rates)
      for (std::size_t frames : {std::size_t{600}, std::size_t{601}})
        rows.push_back({p, rate, frames});
  return rows;
}

class PeerWrittenFile : public testing::TestWithParam<PeerFileCase> {};

// The writer's own decoder must give exactly what the module gives; so must every other peer
// present, which shows that the peers agree on the file as well.
TEST_P(PeerWrittenFile, DecodesAsThePeersDecodeIt) {
  const PeerFileCase& row = GetParam();
  const std::string program = peerProgram(row.writer);
  if (!peers::toolPresent(program)) GTEST_SKIP() << program << " is not installed";
  if (!peerWrites8svx(row.writer)) GTEST_SKIP() << "this " << program << " cannot write 8SVX files";
  Module* m = module();
  ASSERT_NE(m, nullptr);
  ifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());

  const std::string wav = dir.file("source.wav"), svx = dir.file("peer.svx");
  ASSERT_TRUE(
      ifftest::writeWholeFile(wav, peers::wavFile16(sourceSamples(row.frames), 1, row.rate)));
  ASSERT_TRUE(peers::runQuiet(peerWriteCommand(row.writer, wav, svx)))
      << peerWriteCommand(row.writer, wav, svx);

  const auto ours = decodeThroughModule(*m, svx);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->header.formatTag, FormatPcm);
  EXPECT_EQ(ours->header.channels, 1);
  EXPECT_EQ(ours->header.bitsPerSample, 8);
  EXPECT_EQ(ours->header.samplesPerSec, row.rate);
  EXPECT_EQ(ours->header.dataLength, row.frames);

  const auto own = peerDecode(row.writer, svx, dir);
  ASSERT_TRUE(own) << program << " cannot decode its own file";
  EXPECT_EQ(ifftest::hex(ours->samples), ifftest::hex(*own)) << "as " << program << " decodes it";

  // The tool decodes the file to the same samples.
  const std::string toolRaw = dir.file("tool.raw");
  const std::string decode = shellQuoted(AUDIOPROCS_TOOL_FILE) + " --module " +
                             shellQuoted(AUDIOPROCS_MODULE_FILE) + " decode --raw -o " +
                             shellQuoted(toolRaw) + " " + shellQuoted(svx);
  ASSERT_TRUE(peers::runQuiet(decode)) << decode;
  EXPECT_EQ(ifftest::hex(ifftest::readWholeFile(toolRaw)), ifftest::hex(ours->samples))
      << "as the tool decodes it";

  for (Peer reader : AllPeers) {
    if (reader == row.writer || !peers::toolPresent(peerProgram(reader))) continue;
    auto decoded = peerDecode(reader, svx, dir);
    ASSERT_TRUE(decoded) << peerProgram(reader) << " cannot decode the file";
    // libsndfile takes the pad byte after an odd BODY for one more sample.
    if (reader == Peer::Sndfile && row.frames % 2 == 1 && decoded->size() == row.frames + 1)
      decoded->pop_back();
    EXPECT_EQ(ifftest::hex(ours->samples), ifftest::hex(*decoded))
        << "as " << peerProgram(reader) << " decodes it";
  }
}

INSTANTIATE_TEST_SUITE_P(Iff, PeerWrittenFile, testing::ValuesIn(peerFileCases()),
                         [](const testing::TestParamInfo<PeerFileCase>& row) {
                           return caseName(row.param.writer, row.param.rate, row.param.frames);
                         });

// ---------------------------------------------------------------------------------------------
// Files built here with other chunk layouts: each peer that reads the layout decodes it as the
// module does. The peers that cannot read a layout are left out of its row.

struct LayoutCase {
  std::string name;
  Bytes file;
  std::vector<Peer> readers;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

const Bytes LayoutSamples = ifftest::ramp(300, 0x80);

std::vector<LayoutCase> layoutCases() {
  using ifftest::svxForm;
  using ifftest::vhdrAt;
  const Bytes vhdr = vhdrAt(11025);
  const Bytes& body = LayoutSamples;
  return {
      {"evenNameBeforeVhdr",
       svxForm()
           .chunk("NAME", ifftest::ramp(6, 0x61))
           .chunk("VHDR", vhdr)
           .chunk("BODY", body)
           .bytes(),
       {Peer::Sox, Peer::Sndfile, Peer::Ffmpeg, Peer::Audiofile}},
      // libsndfile does not step over the pad byte of an odd chunk.
      {"oddNameAndAuthorBeforeVhdr",
       svxForm()
           .chunk("NAME", ifftest::ramp(5, 0x61))
           .chunk("AUTH", ifftest::ramp(3, 0x41))
           .chunk("VHDR", vhdr)
           .chunk("BODY", body)
           .bytes(),
       {Peer::Sox, Peer::Ffmpeg, Peer::Audiofile}},
      {"oddAnnoAndChanBetweenVhdrAndBody",
       svxForm()
           .chunk("VHDR", vhdr)
           .chunk("ANNO", ifftest::ramp(3, 0x41))
           .chunk("CHAN", ifftest::ChunkBuilder().be32(2).bytes())
           .chunk("BODY", body)
           .bytes(),
       {Peer::Sox, Peer::Ffmpeg, Peer::Audiofile}},
      // sox and libsndfile need VHDR before BODY.
      {"bodyBeforeVhdr",
       svxForm().chunk("BODY", body).chunk("VHDR", vhdr).bytes(),
       {Peer::Ffmpeg, Peer::Audiofile}},
      // sox reads VHDR as exactly 20 bytes.
      {"oddLongerVhdr",
       svxForm().chunk("VHDR", ifftest::concat(vhdr, {1, 2, 3})).chunk("BODY", body).bytes(),
       {Peer::Ffmpeg, Peer::Audiofile}},
  };
}

class LayoutFile : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutFile, DecodesAsEveryPeerThatReadsIt) {
  const LayoutCase& row = GetParam();
  Module* m = module();
  ASSERT_NE(m, nullptr);
  ifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string svx = dir.file("layout.svx");
  ASSERT_TRUE(ifftest::writeWholeFile(svx, row.file));

  const auto ours = decodeThroughModule(*m, svx);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->header.samplesPerSec, 11025u);
  EXPECT_EQ(ours->header.channels, 1);
  EXPECT_EQ(ifftest::hex(ours->samples), ifftest::hex(ifftest::flipped(LayoutSamples)));

  int asked = 0;
  for (Peer reader : row.readers) {
    if (!peers::toolPresent(peerProgram(reader))) continue;
    ++asked;
    const auto decoded = peerDecode(reader, svx, dir);
    ASSERT_TRUE(decoded) << peerProgram(reader) << " cannot decode the file";
    EXPECT_EQ(ifftest::hex(ours->samples), ifftest::hex(*decoded))
        << "as " << peerProgram(reader) << " decodes it";
  }
  if (asked == 0) GTEST_SKIP() << "none of the tools that read this layout is installed";
}

INSTANTIATE_TEST_SUITE_P(Iff, LayoutFile, testing::ValuesIn(layoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& row) {
                           return row.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// 8SVX files written through the module, read by the peers.

struct OwnFileCase {
  Peer reader;
  std::uint32_t rate;
  std::size_t length;
};

void PrintTo(const OwnFileCase& c, std::ostream* out) {
  *out << caseName(c.reader, c.rate, c.length);
}

std::vector<OwnFileCase> ownFileCases() {
  std::vector<OwnFileCase> rows;
  for (Peer p : AllPeers)
    for (std::uint32_t rate : Rates)
      for (std::size_t length : {std::size_t{600}, std::size_t{601}})
        rows.push_back({p, rate, length});
  return rows;
}

// sox --i, sndfile-info and sfinfo state the rate and the channels of a file; ffmpeg is asked
// through its own decode only.
bool peerStatesRateAndChannels(Peer p, const std::string& svx, std::uint32_t rate,
                               std::string& said) {
  Bytes out;
  auto has = [&said](const std::string& text) { return said.find(text) != std::string::npos; };
  switch (p) {
    case Peer::Sox:
      if (!peers::runCapture("sox --i -r " + shellQuoted(svx) + "; sox --i -c " + shellQuoted(svx),
                             out))
        return false;
      said.assign(out.begin(), out.end());
      return said == std::to_string(rate) + "\n1\n";
    case Peer::Sndfile:
      if (!peers::toolPresent("sndfile-info")) return true;
      if (!peers::runCapture("sndfile-info " + shellQuoted(svx), out)) return false;
      said.assign(out.begin(), out.end());
      return has("Sample Rate : " + std::to_string(rate) + "\n") && has("Channels    : 1\n");
    case Peer::Audiofile:
      if (!peers::toolPresent("sfinfo")) return true;
      if (!peers::runCapture("sfinfo " + shellQuoted(svx), out)) return false;
      said.assign(out.begin(), out.end());
      return has("Sampling Rate  " + std::to_string(rate) + ".00 Hz") && has(" 1 channel,");
    case Peer::Ffmpeg:
      return true;
  }
  return false;
}

class ModuleWrittenFile : public testing::TestWithParam<OwnFileCase> {};

TEST_P(ModuleWrittenFile, PeerReadsTheSameSamples) {
  const OwnFileCase& row = GetParam();
  const std::string program = peerProgram(row.reader);
  if (!peers::toolPresent(program)) GTEST_SKIP() << program << " is not installed";
  Module* m = module();
  ASSERT_NE(m, nullptr);
  ifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string svx = dir.file("ours.svx");

  // Every byte value, in the host's form.
  Bytes samples(row.length);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(i * 37 + 11);
  {
    Failure failure;
    auto created = m->open(iffHandler(*m), FileSource::file(svx), AccessMode::Create, failure);
    ASSERT_TRUE(created) << failure.message;
    AudioHeader header{};
    header.formatTag = FormatPcm;
    header.channels = 1;
    header.bitsPerSample = 8;
    header.samplesPerSec = row.rate;
    header.blockAlign = 1;
    header.dataLength = static_cast<std::uint32_t>(samples.size());
    ASSERT_EQ(created->setHeader(header), 48);
    Bytes buffer = samples;  // converted in place on its way out
    ASSERT_EQ(created->write(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(samples.size()));
    ASSERT_EQ(created->close(), 0);
  }

  const auto decoded = peerDecode(row.reader, svx, dir);
  ASSERT_TRUE(decoded) << program << " cannot decode the file";
  EXPECT_EQ(ifftest::hex(*decoded), ifftest::hex(samples));
  std::string said;
  EXPECT_TRUE(peerStatesRateAndChannels(row.reader, svx, row.rate, said)) << said;

  // And the module reads its own file back the same way.
  const auto ours = decodeThroughModule(*m, svx);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->samples, samples);
}

INSTANTIATE_TEST_SUITE_P(Iff, ModuleWrittenFile, testing::ValuesIn(ownFileCases()),
                         [](const testing::TestParamInfo<OwnFileCase>& row) {
                           return caseName(row.param.reader, row.param.rate, row.param.length);
                         });

// ---------------------------------------------------------------------------------------------
// 8SVX files that the tool encodes from a WAV file of 8-bit samples, read by the peers.

// A canonical WAV file of 8-bit unsigned mono samples.
Bytes wavFile8(const Bytes& samples, std::uint32_t rate) {
  Bytes bytes = ifftest::ChunkBuilder().id("RIFF").bytes();
  Bytes word(4);
  auto le32 = [&bytes, &word](std::uint32_t v) {
    peers::putLE32(word.data(), v);
    bytes.insert(bytes.end(), word.begin(), word.end());
  };
  auto le16 = [&bytes, &word](std::uint16_t v) {
    peers::putLE16(word.data(), v);
    bytes.insert(bytes.end(), word.begin(), word.begin() + 2);
  };
  auto text = [&bytes](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
  const auto dataBytes = static_cast<std::uint32_t>(samples.size());
  le32(36 + dataBytes + (dataBytes & 1));
  text("WAVE");
  text("fmt ");
  le32(16);
  le16(1);  // integer PCM
  le16(1);  // mono
  le32(rate);
  le32(rate);
  le16(1);
  le16(8);
  text("data");
  le32(dataBytes);
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  if (dataBytes & 1) bytes.push_back(0);
  return bytes;
}

class ToolWrittenFile : public testing::TestWithParam<OwnFileCase> {};

TEST_P(ToolWrittenFile, PeerReadsTheSameSamples) {
  const OwnFileCase& row = GetParam();
  const std::string program = peerProgram(row.reader);
  if (!peers::toolPresent(program)) GTEST_SKIP() << program << " is not installed";
  ifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string wav = dir.file("source.wav"), svx = dir.file("tool.8svx");

  Bytes samples(row.length);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(i * 91 + 7);
  ASSERT_TRUE(ifftest::writeWholeFile(wav, wavFile8(samples, row.rate)));
  // The module's write switch for 8SVX is read from the tool's environment.
  const std::string encode = "ENABLEIFFWRITE=YES " + shellQuoted(AUDIOPROCS_TOOL_FILE) +
                             " --module " + shellQuoted(AUDIOPROCS_MODULE_FILE) +
                             " encode --format 8svx -o " + shellQuoted(svx) + " " +
                             shellQuoted(wav);
  ASSERT_TRUE(peers::runQuiet(encode)) << encode;
  const Bytes file = ifftest::readWholeFile(svx);
  ASSERT_EQ(file.size(), 48 + samples.size())
      << "the tool's file is the 48-byte header and the samples";

  const auto decoded = peerDecode(row.reader, svx, dir);
  ASSERT_TRUE(decoded) << program << " cannot decode the file";
  EXPECT_EQ(ifftest::hex(*decoded), ifftest::hex(samples));
  std::string said;
  EXPECT_TRUE(peerStatesRateAndChannels(row.reader, svx, row.rate, said)) << said;
}

INSTANTIATE_TEST_SUITE_P(Iff, ToolWrittenFile, testing::ValuesIn(ownFileCases()),
                         [](const testing::TestParamInfo<OwnFileCase>& row) {
                           return caseName(row.param.reader, row.param.rate, row.param.length);
                         });

// ---------------------------------------------------------------------------------------------
// Stereo 8SVX: sox stores both channels one after the other in BODY and says so in a CHAN chunk.
// Delivered as one channel it would be noise of twice the length: no handler recognises it.

TEST(StereoPeerFile, IsNotRecognised) {
  if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
  Module* m = module();
  ASSERT_NE(m, nullptr);
  ifftest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string wav = dir.file("stereo.wav"), svx = dir.file("stereo.8svx");
  ASSERT_TRUE(ifftest::writeWholeFile(wav, peers::wavFile16(sourceSamples(2000), 2, 22050)));
  const std::string command =
      "sox -D " + shellQuoted(wav) + " -t 8svx -e signed -b 8 " + shellQuoted(svx);
  ASSERT_TRUE(peers::runQuiet(command)) << command;

  // The peer's file is what it should be: a CHAN chunk of both channels before BODY.
  const Bytes file = ifftest::readWholeFile(svx);
  const Bytes chan = ifftest::ChunkBuilder().id("CHAN").be32(4).be32(6).bytes();
  const Bytes body = ifftest::ChunkBuilder().id("BODY").bytes();
  const auto chanAt = std::search(file.begin(), file.end(), chan.begin(), chan.end());
  ASSERT_NE(chanAt, file.end()) << "sox wrote no CHAN chunk of both channels";
  EXPECT_LT(chanAt, std::search(file.begin(), file.end(), body.begin(), body.end()));

  EXPECT_EQ(m->identify(FileSource::file(svx)), std::nullopt);
  Failure failure;
  EXPECT_EQ(m->open(iffHandler(*m), FileSource::file(svx), AccessMode::Read, failure), nullptr);
}

}  // namespace
}  // namespace audioprocs

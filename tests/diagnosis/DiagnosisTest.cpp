// The describer of near misses on real files: crafted bytes and files that sox writes, each
// described in the words a person needs, and each checked against the loaded module, so that what
// the describer calls unreadable no handler reads and what it warns about a handler does read
// (delivering the bytes the warning says). The tool says the same on one line of standard error,
// with the exit status that goes with it, for info and for decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/Diagnosis.h"
#include "audioprocs/Application.h"
#include "audioprocs/Formats.h"
#include "core/AudioHeader.h"
#include "tests/common/ChunkBuilder.h"
#include "tests/common/PeerTools.h"
#include "tests/common/TempFiles.h"
#include "tests/tool/ToolTestSupport.h"

namespace audioprocs {
namespace {

using app::Finding;
using chunktest::Bytes;
using chunktest::ChunkBuilder;
using chunktest::ramp;

// --- crafted files ------------------------------------------------------------------------------

// An SSND body: offset and blockSize, then the samples.
Bytes ssndBody(const Bytes& samples, std::uint32_t offset = 0) {
  return ChunkBuilder().be32(offset).be32(0).raw(samples).bytes();
}

// An 80-bit extended number: sign and exponent, then the 64-bit mantissa (integer bit on top).
Bytes extended(std::uint16_t signAndExponent, std::uint64_t mantissa) {
  return ChunkBuilder()
      .be16(signAndExponent)
      .be32(static_cast<std::uint32_t>(mantissa >> 32))
      .be32(static_cast<std::uint32_t>(mantissa))
      .bytes();
}

constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
// 22050 = 0x5622: 2^14 times 1.0101100010001 (binary).
const Bytes Rate22050 = extended(0x400D, 0xAC44ull << 48);

Bytes commBody(std::uint16_t sampleSize, std::uint16_t channels = 1,
               const Bytes& rate = Rate22050) {
  return ChunkBuilder().be16(channels).be32(100).be16(sampleSize).raw(rate).bytes();
}

// An 8-bit AIFF with 100 frames, its COMM rate field holding `rate`.
Bytes aiffRated(const Bytes& rate) {
  return ChunkBuilder()
      .form("AIFF")
      .chunk("COMM", commBody(8, 1, rate))
      .chunk("SSND", ssndBody(ramp(100)))
      .bytes();
}

// AIFF: COMM, then an SSND chunk declaring ssndSize with `present` sample bytes in it.
Bytes aiff(std::uint16_t sampleSize, std::uint32_t ssndSize, std::size_t present) {
  return ChunkBuilder()
      .form("AIFF")
      .chunk("COMM", commBody(sampleSize))
      .chunk("SSND", ssndSize, ssndBody(ramp(present)))
      .bytes();
}

Bytes aiffC(const char (&compression)[5]) {
  Bytes comm = commBody(16);
  ChunkBuilder extra;
  extra.id(compression).u8(4).id("name").u8(0);  // the compression type and its name as a pstring
  Bytes tail = extra.bytes();
  comm.insert(comm.end(), tail.begin(), tail.end());
  return ChunkBuilder()
      .form("AIFC")
      .chunk("FVER", ChunkBuilder().be32(0xA2805140).bytes())
      .chunk("COMM", comm)
      .chunk("SSND", ssndBody(ramp(64)))
      .bytes();
}

// A VHDR body with the rate and the compression code.
Bytes vhdrBody(std::uint8_t compression, std::uint16_t rate = 8000) {
  return ChunkBuilder()
      .be32(100)
      .be32(0)
      .be32(0)
      .be16(rate)
      .u8(1)
      .u8(compression)
      .be32(0x10000)
      .bytes();
}

Bytes svx(std::uint32_t bodySize, std::size_t present, std::uint8_t compression = 0,
          std::uint16_t rate = 8000) {
  return ChunkBuilder()
      .form("8SVX")
      .chunk("VHDR", vhdrBody(compression, rate))
      .chunk("BODY", bodySize, ramp(present))
      .bytes();
}

// The 28-byte AU header, then `present` bytes of samples.
Bytes au(std::uint32_t encoding, std::uint32_t dataSize, std::size_t present,
         std::uint32_t rate = 8000) {
  return ChunkBuilder()
      .id(".snd")
      .be32(28)
      .be32(dataSize)
      .be32(encoding)
      .be32(rate)
      .be32(1)
      .be32(0)
      .raw(ramp(present))
      .bytes();
}

// The little-endian variant: the same words, each stored low byte first.
Bytes auLittleEndian() {
  Bytes bytes = {'d', 'n', 's', '.'};
  for (std::uint32_t word : {28u, 64u, 1u, 8000u, 1u, 0u})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  Bytes samples = ramp(64);
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  return bytes;
}

// A 16-bit PCM WAV whose data chunk declares dataSize, with `present` bytes in it.
Bytes wavDeclaring(std::uint32_t dataSize, std::size_t present) {
  Bytes bytes = peers::wavFile16(std::vector<std::int16_t>(present / 2, 0x1234), 1, 8000);
  peers::putLE32(&bytes[40], dataSize);
  return bytes;
}

// A 16-bit PCM RF64 file: 'RF64', the ds64 chunk with the 64-bit sizes, fmt and data.
Bytes rf64File() {
  const Bytes wav = peers::wavFile16(std::vector<std::int16_t>(32, 0x1234), 1, 8000);
  Bytes bytes = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E',
                 'd', 's', '6', '4', 28,   0,    0,    0};
  for (std::uint64_t word : {std::uint64_t{wav.size() + 36 - 8}, std::uint64_t{64}, std::uint64_t{32}})
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  bytes.insert(bytes.end(), 4, 0);
  bytes.insert(bytes.end(), wav.begin() + 12, wav.end());
  peers::putLE32(&bytes[bytes.size() - 64 - 4], 0xFFFFFFFF);
  return bytes;
}

// --- the table
// ------------------------------------------------------------------------------------

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

struct Case {
  const char* name = "";
  const char* fileName = "";
  std::function<Bytes()> bytes{};  // the file, crafted; or
  const char* sox = nullptr;       // a shell command that writes it with sox to {out}
  std::uint64_t sparseSize = 0;    // then extended to this size with a hole
  Finding::Kind kind = Finding::Kind::Refused;
  std::vector<std::string> keyWords{};
  bool moduleFormat = true;                  // read by a handler (WAV: by the application)
  std::optional<std::uint64_t> delivered{};  // bytes the handler delivers, where a warning says so
  // Handlers built before stereo 8SVX was refused read it as one channel; then it is a warning.
  bool handlerMayRead = false;
  bool unwritable = false;  // a warned file whose samples are not written elsewhere (its rate)
};
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

constexpr Finding::Kind Refused = Finding::Kind::Refused;
constexpr Finding::Kind Warned = Finding::Kind::Warning;

const std::vector<Case>& cases() {
  static const std::vector<Case> rows = {
      // AIFF-C and AIFF sample sizes.
      {.name = "AiffCSowt",
       .fileName = "x.aifc",
       .bytes = [] { return aiffC("sowt"); },
       .keyWords = {"AIFF-C with compression 'sowt'", "not read", "only uncompressed AIFF"}},
      {.name = "AiffCNoneBySox",
       .fileName = "x.aifc",
       .sox = "sox -n -b 16 {out} synth 0.01 sine 440",
       .keyWords = {"AIFF-C with compression 'NONE'", "not read"}},
      {.name = "AiffCFloatBySox",
       .fileName = "x.aifc",
       .sox = "sox -n -e floating-point -b 32 {out} synth 0.01 sine 440",
       .keyWords = {"AIFF-C with compression 'fl32'"}},
      {.name = "Aiff24BitBySox",
       .fileName = "x.aiff",
       .sox = "sox -n -b 24 {out} synth 0.01 sine 440",
       .keyWords = {"AIFF with 24-bit samples", "not read", "only 8- and 16-bit"}},
      {.name = "Aiff32Bit",
       .fileName = "x.aiff",
       .bytes = [] { return aiff(32, 72, 64); },
       .keyWords = {"AIFF with 32-bit samples", "only 8- and 16-bit"}},
      {.name = "AiffWithoutSsnd",
       .fileName = "x.aiff",
       .bytes = [] { return ChunkBuilder().form("AIFF").chunk("COMM", commBody(8)).bytes(); },
       .keyWords = {"AIFF without an SSND chunk"}},
      {.name = "AiffOffsetPastSamples",
       .fileName = "x.aiff",
       .bytes =
           [] {
             return ChunkBuilder()
                 .form("AIFF")
                 .chunk("COMM", commBody(8))
                 .chunk("SSND", ssndBody(ramp(16), 100))
                 .bytes();
           },
       .keyWords = {"SSND offset (100 bytes)", "beyond its 16 bytes"}},

      // AU encodings, magic and size.
      {.name = "AuALawBySox",
       .fileName = "x.au",
       .sox = "sox -n -e a-law {out} synth 0.01 sine 440",
       .keyWords = {"AU with 8-bit A-law samples (encoding 27)", "not read",
                    "only 8-bit mu-law, 8- and 16-bit linear"}},
      {.name = "AuFloatBySox",
       .fileName = "x.au",
       .sox = "sox -n -e floating-point -b 32 {out} synth 0.01 sine 440",
       .keyWords = {"32-bit float samples (encoding 6)", "not read"}},
      {.name = "Au24Bit",
       .fileName = "x.au",
       .bytes = [] { return au(4, 96, 96); },
       .keyWords = {"24-bit linear samples (encoding 4)"}},
      {.name = "Au32BitBySox",
       .fileName = "x.au",
       .sox = "sox -n -b 32 {out} synth 0.01 sine 440",
       .keyWords = {"32-bit linear samples (encoding 5)"}},
      {.name = "AuAdpcm",
       .fileName = "x.au",
       .bytes = [] { return au(23, 64, 64); },
       .keyWords = {"G.721 ADPCM", "encoding 23"}},
      {.name = "AuOtherEncodingNumber",
       .fileName = "x.au",
       .bytes = [] { return au(99, 64, 64); },
       .keyWords = {"AU with encoding 99", "only 8-bit mu-law"}},
      {.name = "AuLittleEndian",
       .fileName = "x.au",
       .bytes = auLittleEndian,
       .keyWords = {"little-endian AU (magic 'dns.')", "not read", "only big-endian '.snd'"}},
      {.name = "AuHeaderCutShort",
       .fileName = "x.au",
       .bytes = [] { return Bytes{'.', 's', 'n', 'd', 0, 0, 0, 28, 0, 0}; },
       .keyWords = {"header is cut short", "10 of its 28 bytes"}},
      {.name = "AuBeyond2GiB",
       .fileName = "x.au",
       .bytes = [] { return au(1, static_cast<std::uint32_t>(3 * GiB - 28), 64); },
       .sparseSize = 3 * GiB,
       .keyWords = {"AU with 3221225444 bytes of samples", "2 GiB limit"}},

      // 8SVX.
      {.name = "SvxCompressed",
       .fileName = "x.8svx",
       .bytes = [] { return svx(64, 64, 1); },
       .keyWords = {"8SVX with a compressed BODY (compression 1, Fibonacci-delta)", "not read",
                    "only uncompressed 8SVX"}},
      {.name = "SvxStereoBySox",
       .fileName = "x.8svx",
       .sox = "sox -n -c 2 {out} synth 0.01 sine 440",
       .keyWords = {"8SVX declaring stereo (CHAN 6)", "not read", "only mono"},
       .handlerMayRead = true},
      {.name = "SvxWithoutBody",
       .fileName = "x.8svx",
       .bytes = [] { return ChunkBuilder().form("8SVX").chunk("VHDR", vhdrBody(0)).bytes(); },
       .keyWords = {"8SVX without a BODY chunk"}},

      // No header, other files.
      {.name = "HeaderlessAu",
       .fileName = "voice.au",
       .bytes = [] { return ramp(800, 0x80); },
       .keyWords = {"no AU header", "8 kHz mono mu-law", "--raw-in 8000,1,mulaw"}},
      {.name = "HeaderlessSnd",
       .fileName = "VOICE.SND",
       .bytes = [] { return ramp(800, 0x80); },
       .keyWords = {"no AU header", "--raw-in 8000,1,mulaw"}},
      {.name = "UnknownBytes",
       .fileName = "voice.raw",
       .bytes = [] { return ramp(800, 0x80); },
       .keyWords = {"not a file any handler reads (", "--raw-in RATE,CHANNELS,ENCODING"}},
      {.name = "IffOfAnotherType",
       .fileName = "x.iff",
       .bytes = [] { return ChunkBuilder().form("16SV").chunk("BODY", ramp(32)).bytes(); },
       .keyWords = {"IFF file of type '16SV'", "not a file any handler reads"}},
      {.name = "Empty",
       .fileName = "x.aiff",
       .bytes = [] { return Bytes{}; },
       .keyWords = {"the file is empty"}},

      // WAV that is not 8- or 16-bit PCM: read by the application, by no handler.
      {.name = "WavFloatBySox",
       .fileName = "x.wav",
       .sox = "sox -n -e floating-point -b 32 {out} synth 0.01 sine 440",
       .keyWords = {"WAV with 32-bit float samples (format tag 0x0003)", "not read",
                    "only 8- and 16-bit PCM"},
       .moduleFormat = false},
      {.name = "Wav24BitExtensibleBySox",
       .fileName = "x.wav",
       .sox = "sox -n -b 24 {out} synth 0.01 sine 440",
       .keyWords = {"WAV (extensible) with 24-bit PCM samples", "only 8- and 16-bit PCM"},
       .moduleFormat = false},
      {.name = "WavImaAdpcmBySox",
       .fileName = "x.wav",
       .sox = "sox -n -e ima-adpcm {out} synth 0.01 sine 440",
       .keyWords = {"IMA ADPCM samples (format tag 0x0011)"},
       .moduleFormat = false},

      {.name = "Rf64",
       .fileName = "x.rf64",
       .bytes = rf64File,
       .keyWords = {"RF64 (a WAV with 64-bit sizes", "read by the library's own codec",
                    "not by the module's handlers"},
       .moduleFormat = false},

      // Read, with a warning.
      {.name = "AiffEndsEarly",
       .fileName = "x.aiff",
       .bytes = [] { return aiff(8, 10008, 4000); },
       .kind = Warned,
       .keyWords = {"ends before the declared data", "10000 bytes", "holds 4000",
                    "4000 bytes there are delivered"},
       .delivered = 4000},
      {.name = "AiffSsndSizeZero",
       .fileName = "x.aiff",
       .bytes = [] { return aiff(8, 0, 500); },
       .kind = Warned,
       .keyWords = {"SSND chunk declares a size of 0", "pipe", "none"},
       .delivered = 0},
      {.name = "AiffSsndSizeUnknown",
       .fileName = "x.aiff",
       .bytes = [] { return aiff(16, 0xFFFFFFFF, 500); },
       .kind = Warned,
       .keyWords = {"unknown size (0xFFFFFFFF", "pipe", "500 bytes to the end"},
       .delivered = 500},
      {.name = "AiffThroughPipeBySox",
       .fileName = "x.aiff",
       .sox = "sox -n -b 16 -t aiff - synth 0.01 sine 440 | cat > {out}",
       .kind = Warned,
       .keyWords = {"ends before the declared data", "pipe"}},
      {.name = "AiffBeyond2GiB",
       .fileName = "x.aiff",
       .bytes = [] { return aiff(8, static_cast<std::uint32_t>(3 * GiB + 8), 64); },
       .sparseSize = 3 * GiB + GiB / 2,
       .kind = Warned,
       .keyWords = {"3221225472 bytes of samples", "2 GiB limit", "first 2147483593 bytes"}},
      {.name = "AuSizeUnknownThroughPipeBySox",
       .fileName = "x.au",
       .sox = "sox -n -b 16 -t au - synth 0.01 sine 440 | cat > {out}",
       .kind = Warned,
       .keyWords = {"unknown size (0xFFFFFFFF", "pipe", "to the end of the file"}},
      {.name = "AuSizeZero",
       .fileName = "x.au",
       .bytes = [] { return au(2, 0, 300); },
       .kind = Warned,
       .keyWords = {"size of 0 although 300 bytes follow", "all 300"},
       .delivered = 300},
      {.name = "AuEndsEarly",
       .fileName = "x.au",
       .bytes = [] { return au(1, 1000, 400); },
       .kind = Warned,
       .keyWords = {"ends before", "1000 bytes", "holds 400"},
       .delivered = 400},
      {.name = "SvxEndsEarly",
       .fileName = "x.8svx",
       .bytes = [] { return svx(3000, 1200); },
       .kind = Warned,
       .keyWords = {"ends before", "8SVX declares 3000", "holds 1200"},
       .delivered = 1200},
      {.name = "SvxBodySizeZero",
       .fileName = "x.8svx",
       .bytes = [] { return svx(0, 700); },
       .kind = Warned,
       .keyWords = {"BODY chunk declares a size of 0", "700 bytes follow"},
       .delivered = 0},
      {.name = "WavEndsEarly",
       .fileName = "x.wav",
       .bytes = [] { return wavDeclaring(2000, 800); },
       .kind = Warned,
       .keyWords = {"ends before", "WAV declares 2000", "holds 800"},
       .moduleFormat = false},

      // Read, with a damaged sample rate: shown as it stands, with a warning; never written.
      {.name = "AuRateZero",
       .fileName = "x.au",
       .bytes = [] { return au(2, 64, 64, 0); },
       .kind = Warned,
       .keyWords = {"damaged sample rate", "AU's sample-rate word (bytes 16 to 19) holds 0",
                    "1 to 2147483647 Hz"},
       .unwritable = true},
      {.name = "AuRateAbove2To31",
       .fileName = "x.au",
       .bytes = [] { return au(2, 64, 64, 0x80000000); },
       .kind = Warned,
       .keyWords = {"sample-rate word (bytes 16 to 19) holds 2147483648"},
       .unwritable = true},
      {.name = "AiffRateZero",
       .fileName = "x.aiff",
       .bytes = [] { return aiffRated(extended(0, 0)); },
       .kind = Warned,
       .keyWords = {"damaged sample rate", "AIFF's COMM rate field (80-bit extended) holds 0"},
       .unwritable = true},
      {.name = "AiffRateNotANumber",
       .fileName = "x.aiff",
       .bytes = [] { return aiffRated(extended(0x7FFF, IntegerBit | (IntegerBit >> 1))); },
       .kind = Warned,
       .keyWords = {"COMM rate field (80-bit extended) holds not a number"},
       .unwritable = true},
      {.name = "AiffRateInfinite",
       .fileName = "x.aiff",
       .bytes = [] { return aiffRated(extended(0x7FFF, IntegerBit)); },
       .kind = Warned,
       .keyWords = {"holds infinity"},
       .unwritable = true},
      {.name = "AiffRateHalf",
       .fileName = "x.aiff",
       .bytes = [] { return aiffRated(extended(0x3FFE, IntegerBit)); },
       .kind = Warned,
       .keyWords = {"holds a number below 1"},
       .unwritable = true},
      {.name = "AiffRateDenormal",
       .fileName = "x.aiff",
       .bytes = [] { return aiffRated(extended(0, 1)); },
       .kind = Warned,
       .keyWords = {"holds a denormal number"},
       .unwritable = true},
      {.name = "AiffRateNegative",
       .fileName = "x.aiff",
       .bytes = [] { return aiffRated(extended(0xC00B, 8000ull << 51)); },
       .kind = Warned,
       .keyWords = {"holds -8000"},
       .unwritable = true},
      {.name = "AiffRate2To32",
       .fileName = "x.aiff",
       .bytes = [] { return aiffRated(extended(0x401F, IntegerBit)); },
       .kind = Warned,
       .keyWords = {"holds 4294967296"},
       .unwritable = true},
      {.name = "SvxRateZero",
       .fileName = "x.8svx",
       .bytes = [] { return svx(64, 64, 0, 0); },
       .kind = Warned,
       .keyWords = {"8SVX's VHDR rate field (samplesPerSec) holds 0"},
       .unwritable = true},
      {.name = "WavRateZero",
       .fileName = "x.wav",
       .bytes = [] { return peers::wavFile16(std::vector<std::int16_t>(32, 0x1234), 1, 0); },
       .kind = Warned,
       .keyWords = {"WAV's fmt rate field (nSamplesPerSec) holds 0"},
       .moduleFormat = false,
       .unwritable = true},
  };
  return rows;
}

// --- files on disk and the module
// -----------------------------------------------------------------

Module* realModule(Failure& failure) {
  static std::unique_ptr<Module> module =
      Module::load(AUDIOPROCS_MODULE_FILE, failure, moduleEntries());
  return module.get();
}

struct OnDisk {
  std::vector<std::uint8_t> head;
  std::uint64_t size = 0;
};

OnDisk readHead(const std::string& path) {
  OnDisk file;
  file.size = std::filesystem::file_size(path);
  file.head.resize(app::DiagnosisHeadSize);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(file.head.data()),
          static_cast<std::streamsize>(file.head.size()));
  file.head.resize(static_cast<std::size_t>(in.gcount()));
  return file;
}

// The command with the file's path in place of {out}, in a subshell of its own so that a pipe's
// last redirection stays its own.
std::string fill(std::string command, const std::string& path) {
  const std::string placeholder = "{out}";
  command.replace(command.find(placeholder), placeholder.size(), peers::shellQuoted(path));
  return "(" + command + ")";
}

// The sample bytes that reach an application: those the handler reads, up to the data length
// that its header gives (reads past it would hand over whatever chunk follows).
std::uint64_t bytesDelivered(const Module& module, std::size_t handler, const std::string& path) {
  Failure failure;
  std::unique_ptr<AudioFile> file =
      module.open(handler, FileSource::file(path), AccessMode::Read, failure);
  EXPECT_NE(file, nullptr) << failure.message;
  if (!file) return 0;
  AudioHeader header{};
  EXPECT_EQ(file->getHeader(header), static_cast<std::int32_t>(sizeof header));
  std::vector<std::uint8_t> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const std::int32_t got = file->read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (got <= 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  return std::min<std::uint64_t>(total, header.dataLength);
}

class Diagnosis : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    Failure failure;
    module = realModule(failure);
    ASSERT_NE(module, nullptr) << failure.message;
    ASSERT_TRUE(dir.ok());
  }

  // The row's file in the temporary directory; empty when sox is needed and missing.
  std::string make(const Case& row) {
    const std::string path = dir.file(row.fileName);
    if (row.sox) {
      if (!peers::toolPresent("sox")) return {};
      EXPECT_TRUE(peers::runQuiet(fill(row.sox, path))) << row.sox;
    } else {
      EXPECT_TRUE(testfiles::writeWholeFile(path, row.bytes()));
    }
    if (row.sparseSize) {
      EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(row.sparseSize)), 0);
    }
    return path;
  }

  Module* module = nullptr;
  testfiles::TempDir dir{"audioprocs-diagnosis"};
};

void expectKeyWords(const std::string& text, const std::vector<std::string>& keyWords) {
  for (const std::string& word : keyWords) {
    EXPECT_NE(text.find(word), std::string::npos) << "'" << word << "' not in: " << text;
  }
  // Lower-case, but for the name of a format ("AIFF-C with ...").
  ASSERT_GE(text.size(), 2u);
  const bool capitalised = text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z';
  EXPECT_FALSE(capitalised) << "starts like a sentence: " << text;
}

// The row's words, in the finding of the row's kind, and the module agrees: no handler reads a
// refused file, a handler reads a warned one and delivers what the warning says.
TEST_P(Diagnosis, SaysWhatTheFileIsAndTheHandlersAgree) {
  const Case& row = GetParam();
  const std::string path = make(row);
  if (path.empty()) GTEST_SKIP() << "sox is not installed";
  const OnDisk file = readHead(path);
  const std::optional<std::size_t> handler = module->identify(FileSource::file(path));

  if (row.kind == Refused && handler && row.handlerMayRead) {
    // An older handler reads it: the describer must then say how it is read, and still say what
    // the file is for a caller whose handlers refuse it.
    std::string said;
    for (const Finding& finding : app::describeRead(file.head, file.size).warnings) {
      said += finding.text() + "\n";
    }
    EXPECT_NE(said.find("read as one channel"), std::string::npos) << said;
    const std::optional<Finding> finding = app::describeUnreadable(file.head, file.size, path);
    ASSERT_TRUE(finding);
    expectKeyWords(finding->text(), row.keyWords);
    GTEST_SKIP() << "this module still reads " << row.name << ": its refusal is not checked";
  }

  if (row.kind == Refused) {
    EXPECT_FALSE(handler) << "a handler reads a file described as unreadable";
    const std::optional<Finding> finding = app::describeUnreadable(file.head, file.size, path);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->kind, Refused);
    expectKeyWords(finding->text(), row.keyWords);
    return;
  }

  if (row.moduleFormat) {
    ASSERT_TRUE(handler) << "no handler reads a file the describer warns about";
    if (row.delivered) {
      EXPECT_EQ(bytesDelivered(*module, *handler, path), *row.delivered);
    }
  } else {
    EXPECT_FALSE(handler);
  }
  const std::vector<Finding> findings = app::describeRead(file.head, file.size).warnings;
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, Warned);
  expectKeyWords(findings[0].text(), row.keyWords);

  // The reason not to write, where there is one, names the same field.
  const std::optional<Finding> unwritable = app::describeRead(file.head, file.size).unwritable;
  ASSERT_EQ(unwritable.has_value(), row.unwritable) << (unwritable ? unwritable->text() : "");
  if (!unwritable) return;
  EXPECT_EQ(unwritable->kind, Refused);
  expectKeyWords(unwritable->text(), row.keyWords);
}

// The same row through the tool: one line "audioprocs: FILE: ..." with the row's words for info
// and for decode; a refused file fails both (status 1, nothing written), a warned one is shown and
// decoded (status 0) unless its rate is damaged: then info shows the header's value beside the
// warning and decode writes nothing (status 1).
TEST_P(Diagnosis, TheToolSaysItOnOneLineWithTheExitStatus) {
  const Case& row = GetParam();
  if (!row.moduleFormat)
    GTEST_SKIP() << "the module's view holds the module's formats only; the library's codecs read "
                    "and describe the others";
  const std::string path = make(row);
  if (path.empty()) GTEST_SKIP() << "sox is not installed";
  const std::optional<std::size_t> handler = module->identify(FileSource::file(path));
  if (row.kind == Refused && handler && row.handlerMayRead)
    GTEST_SKIP() << "this module still reads " << row.name;
  const std::string prefix = "audioprocs: " + path + ": " + (row.kind == Warned ? "warning: " : "");
  auto expectLine = [&](const tooltest::ToolRun& run, const std::string& start) {
    const std::vector<std::string> lines = run.errLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
    expectKeyWords(lines[0].substr(std::min(start.size(), lines[0].size())), row.keyWords);
  };

  // The module's view of the file: what a host is told.
  const tooltest::ToolRun info =
      tooltest::runTool(dir, {"info", "--via", "module", "--json", path});
  expectLine(info, prefix);
  EXPECT_EQ(info.status, row.kind == Refused ? 1 : 0) << info.err;
  if (row.kind == Warned) {
    // The same words for scripts, beside the values.
    const nlohmann::json warnings = nlohmann::json::parse(info.out).at(0).at("warnings");
    ASSERT_EQ(warnings.size(), 1u) << warnings.dump();
    expectKeyWords(warnings.at(0).get<std::string>(), row.keyWords);
  }
  if (row.unwritable) {
    // Shown as the header says: the value the handler hands over.
    Failure failure;
    std::unique_ptr<AudioFile> file =
        module->open(*handler, FileSource::file(path), AccessMode::Read, failure);
    ASSERT_NE(file, nullptr) << failure.message;
    AudioHeader header{};
    ASSERT_EQ(file->getHeader(header), static_cast<std::int32_t>(sizeof header));
    const nlohmann::json shown = nlohmann::json::parse(info.out);
    EXPECT_EQ(shown.at(0).at("samplesPerSec"), header.samplesPerSec);
  }

  // A file beyond 2 GiB is not decoded here: the test would write 2 GiB.
  if (row.sparseSize) return;
  const std::string out = dir.file("out.wav");
  const tooltest::ToolRun decode = tooltest::runTool(dir, {"decode", "-o", out, path});
  const bool refused = row.kind == Refused || row.unwritable;
  expectLine(decode, refused ? "audioprocs: " + path + ": " : prefix);
  EXPECT_EQ(decode.status, refused ? 1 : 0) << decode.err;
  EXPECT_EQ(std::filesystem::exists(out), !refused);
  if (row.unwritable) {
    EXPECT_NE(decode.err.find("no file is written"), std::string::npos) << decode.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Diagnosis, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& test) {
                           return std::string(test.param.name);
                         });

// The list of formats that no handler reads is the table's: every format known by its content.
TEST(DiagnosisList, NamesEveryFormatOfTheTableThatHasAHeader) {
  const std::vector<std::uint8_t> bytes = ramp(100, 0x80);
  const std::optional<Finding> finding = app::describeUnreadable(bytes, bytes.size(), "x.bin");
  ASSERT_TRUE(finding);
  const FormatDescriptor* headerless = formatByName("raw");
  for (const FormatDescriptor& format : Formats) {
    const bool named = finding->message.find(format.label) != std::string::npos;
    EXPECT_EQ(named, &format != headerless) << format.label << ": " << finding->message;
  }
}

// Files that the handlers read as they declare: nothing to warn about, and nothing that would
// explain a refusal.
struct CleanCase {
  const char* name = "";
  const char* fileName = "";
  std::function<Bytes()> bytes{};
  const char* sox = nullptr;
  bool moduleFormat = true;  // read by a handler (WAV: by the application)
};
void PrintTo(const CleanCase& row, std::ostream* out) {
  *out << row.name;
}

class Clean : public testing::TestWithParam<CleanCase> {};

TEST_P(Clean, NothingToSay) {
  const CleanCase& row = GetParam();
  Failure failure;
  Module* module = realModule(failure);
  ASSERT_NE(module, nullptr) << failure.message;
  testfiles::TempDir dir("audioprocs-diagnosis");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file(row.fileName);
  if (row.sox) {
    if (!peers::toolPresent("sox")) GTEST_SKIP() << "sox is not installed";
    ASSERT_TRUE(peers::runQuiet(fill(row.sox, path))) << row.sox;
  } else {
    ASSERT_TRUE(testfiles::writeWholeFile(path, row.bytes()));
  }
  EXPECT_EQ(module->identify(FileSource::file(path)).has_value(), row.moduleFormat);
  const OnDisk file = readHead(path);
  for (const Finding& finding : app::describeRead(file.head, file.size).warnings) {
    ADD_FAILURE() << finding.text();
  }
  const std::optional<Finding> finding = app::describeUnreadable(file.head, file.size, path);
  EXPECT_FALSE(finding) << finding->text();
  const std::optional<Finding> unwritable = app::describeRead(file.head, file.size).unwritable;
  EXPECT_FALSE(unwritable) << unwritable->text();
  if (!row.moduleFormat) return;
  // The tool shows it with nothing on standard error.
  const tooltest::ToolRun info = tooltest::runTool(dir, {"info", path});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Clean,
    testing::Values(
        CleanCase{"Aiff8BitBySox", "x.aiff", nullptr, "sox -n -b 8 {out} synth 0.01 sine 440"},
        CleanCase{"Aiff16BitBySox", "x.aiff", nullptr, "sox -n -b 16 {out} synth 0.01 sine 440"},
        CleanCase{"AuMuLawBySox", "x.au", nullptr, "sox -n -e mu-law {out} synth 0.01 sine 440"},
        CleanCase{"Au16BitBySox", "x.au", nullptr, "sox -n -b 16 {out} synth 0.01 sine 440"},
        CleanCase{"SvxBySox", "x.8svx", nullptr, "sox -n {out} synth 0.01 sine 440"},
        CleanCase{"WavBySox", "x.wav", nullptr, "sox -n -b 16 {out} synth 0.01 sine 440", false},
        // A BODY of size 0 followed only by other chunks: no samples follow it.
        CleanCase{"SvxEmptyBodyThenAnno", "x.8svx",
                  [] {
                    return ChunkBuilder()
                        .form("8SVX")
                        .chunk("VHDR", vhdrBody(0))
                        .chunk("BODY", Bytes{})
                        .chunk("ANNO", Bytes{'h', 'i', '!'})
                        .bytes();
                  }},
        // An AU whose data size is smaller than what follows: the samples run to the end.
        CleanCase{"AuFileLongerThanDeclared", "x.au", [] { return au(1, 100, 300); }}),
    [](const testing::TestParamInfo<CleanCase>& test) { return std::string(test.param.name); });

// Only the first bytes of a file handed over: chunks beyond them are not called missing.
TEST(DiagnosisHead, ChunksBeyondTheBytesHandedOverAreNotCalledMissing) {
  const Bytes file = ChunkBuilder()
                         .form("AIFF")
                         .chunk("APPL", ramp(5000))
                         .chunk("COMM", commBody(24))
                         .chunk("SSND", ssndBody(ramp(64)))
                         .bytes();
  const std::span<const std::uint8_t> head(file.data(), 1000);
  EXPECT_FALSE(app::describeUnreadable(head, file.size(), "x.aiff"));
  // Handed over whole, the 24-bit samples are found.
  const std::optional<Finding> whole = app::describeUnreadable(file, file.size(), "x.aiff");
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->message.find("24-bit"), std::string::npos) << whole->message;
}

}  // namespace
}  // namespace audioprocs

// Writes a sine tone as a PCM WAV file: 8-bit unsigned or 16-bit signed, mono or stereo (the
// second channel a fifth above the first). Sample input for the demo and the tests.
//
//   make-tone [--bits 8|16] [--channels 1|2] [--rate HZ] [--seconds S] [--freq HZ] OUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Builds the whole WAV image in one byte vector and writes it out in a single call at the end.
// main parses the options, checks their ranges together, appends the header fields in file order
// and then the interleaved samples. The put helpers append low byte first by shifting, so the
// result doesn't depend on the host's byte order. The output is opened only after that, so a
// rejected option leaves an existing file untouched. Bad usage exits with 2, a failed write with
// 1.
void put16(std::vector<unsigned char>& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}
void put32(std::vector<unsigned char>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
// Copies exactly four characters without the terminating NUL, so tag must hold at least four; "fmt
// " needs its trailing space.
void putTag(std::vector<unsigned char>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

int usage() {
  std::fprintf(stderr,
               "usage: make-tone [--bits 8|16] [--channels 1|2] [--rate HZ] [--seconds S] "
               "[--freq HZ] OUT.wav\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned bits = 16;
  unsigned channels = 1;
  unsigned rate = 22050;
  double seconds = 1.0;
  double freq = 440.0;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last, without its value, fails this test and falls through to the dash
    // branch, which prints the usage.
    const bool hasValue = i + 1 < argc;
    if (arg == "--bits" && hasValue) {
      bits = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--channels" && hasValue) {
      channels = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--rate" && hasValue) {
      rate = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--seconds" && hasValue) {
      seconds = std::strtod(argv[++i], nullptr);
    } else if (arg == "--freq" && hasValue) {
      freq = std::strtod(argv[++i], nullptr);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage();
    } else if (!out) {
      out = argv[i];
    } else {
      return usage();
    }
  }
  // Text that strtoul or strtod can't parse yields 0, which every one of these ranges rejects. The
  // negated form of the two double checks also turns away NaN, for which each comparison is false.
  if (!out || (bits != 8 && bits != 16) || (channels != 1 && channels != 2) || rate < 1000 ||
      rate > 192000 || !(seconds > 0 && seconds <= 60) || !(freq > 0 && freq < rate / 2.0))
    return usage();

  const std::uint32_t frames = static_cast<std::uint32_t>(std::lround(seconds * rate));
  const unsigned blockAlign = channels * bits / 8;
  // Can't overflow 32 bits: the limits allow at most 60 * 192000 frames of 4 bytes, 46080000 in
  // all.
  const std::uint32_t dataLength = frames * blockAlign;

  std::vector<unsigned char> wav;
  wav.reserve(44 + dataLength);
  putTag(wav, "RIFF");
  put32(wav, 36 + dataLength);
  putTag(wav, "WAVE");
  putTag(wav, "fmt ");
  put32(wav, 16);
  put16(wav, 1);  // PCM
  put16(wav, channels);
  put32(wav, rate);
  put32(wav, rate * blockAlign);
  put16(wav, blockAlign);
  put16(wav, bits);
  putTag(wav, "data");
  put32(wav, dataLength);
  for (std::uint32_t n = 0; n < frames; ++n) {
    for (unsigned c = 0; c < channels; ++c) {
      const double f = c == 0 ? freq : freq * 1.5;
      // Half amplitude keeps 8-bit samples within 64 to 192 and 16-bit ones within -16384 to
      // 16384.
      const double v = 0.5 * std::sin(2 * std::numbers::pi * f * n / rate);
      if (bits == 8) {
        wav.push_back(static_cast<unsigned char>(128 + std::lround(v * 127)));
      } else {
        // Converting to unsigned wraps negatives modulo a power of two, so the mask leaves the
        // 16-bit two's complement: -2 becomes 0xFFFE.
        put16(wav, static_cast<unsigned>(std::lround(v * 32767)) & 0xFFFF);
      }
    }
  }
  if (dataLength % 2) wav.push_back(0);  // RIFF chunks are padded to an even length

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  file.close();
  // A failed open, write or close each leaves the stream in a failed state, so one test after
  // close covers all three.
  if (!file) {
    std::fprintf(stderr, "make-tone: %s: cannot write the file\n", out);
    return 1;
  }
  return 0;
}

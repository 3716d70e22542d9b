// The writer's mix of input channels over any frames: ap_set_input_channels(N) on a mono file in
// memory, then frames of N channels of every sample type in one to three calls. Each call writes
// all its frames or refuses with a code; the closed file reads back with the frames written, and
// 16-bit frames into 16-bit samples come back as their mean, rounded down.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzTargets.h"
#include "audioprocs/audioprocs.h"
#include "harness/FuzzCheck.h"

namespace audioprocs::robust {
namespace {

struct Target {
  const char* format;
  const char* encoding;
};
constexpr std::array<Target, 6> Targets = {{{"au", "pcm16"},
                                            {"wav", "pcm16"},
                                            {"wav", "float32"},
                                            {"wav", "pcm24"},
                                            {"aiff", "pcm8"},
                                            {"au", "mulaw"}}};

enum class Kind : std::uint8_t { Short, Int, Float, Double, Raw };
constexpr std::size_t Kinds = 5;

// The most samples (frames x input channels) one input writes: past the writer's blocks many
// times over, and quick to run.
constexpr std::size_t MostSamples = std::size_t{1} << 18;
constexpr std::size_t HeadBytes = 7;

std::int64_t writeFrames(ap_file* file, Kind kind, const std::vector<std::int16_t>& shorts,
                         std::size_t from, std::size_t frames, std::size_t channels) {
  const std::size_t at = from * channels, count = frames * channels;
  const auto n = static_cast<std::int64_t>(frames);
  switch (kind) {
    case Kind::Short:
      return ap_writef_short(file, shorts.data() + at, n);
    case Kind::Raw:
      return ap_writef_raw(file, shorts.data() + at, n);
    case Kind::Int: {
      std::vector<std::int32_t> ints(count);
      for (std::size_t i = 0; i < count; ++i) ints[i] = std::int32_t{shorts[at + i]} * 65536;
      return ap_writef_int(file, ints.data(), n);
    }
    case Kind::Float: {
      std::vector<float> floats(count);
      for (std::size_t i = 0; i < count; ++i)
        floats[i] = static_cast<float>(shorts[at + i]) / 32768.0f;
      return ap_writef_float(file, floats.data(), n);
    }
    case Kind::Double: {
      std::vector<double> doubles(count);
      for (std::size_t i = 0; i < count; ++i) doubles[i] = shorts[at + i] / 32768.0;
      return ap_writef_double(file, doubles.data(), n);
    }
  }
  return -1;
}

}  // namespace

int fuzzWriteMix(const std::uint8_t* data, std::size_t size) {
  if (size < HeadBytes) return 0;
  const Target& target = Targets[data[0] % Targets.size()];
  const auto kind = static_cast<Kind>(data[1] % Kinds);
  const std::size_t channels = 1 + (data[2] | data[3] << 8) % 0xFFFF;
  std::size_t frames = data[4] | data[5] << 8;
  frames = std::min(frames, MostSamples / channels);
  const std::size_t calls = 1 + data[6] % 3;
  // The frames' samples: the rest of the input as 16-bit values, over and over.
  std::vector<std::int16_t> shorts(frames * channels);
  const std::uint8_t* bytes = data + HeadBytes;
  const std::size_t byteCount = size - HeadBytes;
  for (std::size_t i = 0; i < shorts.size(); ++i) {
    const std::size_t b = byteCount ? 2 * i % byteCount : 0;
    const std::uint8_t low = byteCount ? bytes[b] : 0;
    const std::uint8_t high = byteCount > 1 ? bytes[(b + 1) % byteCount] : 0;
    shorts[i] = static_cast<std::int16_t>(low | high << 8);
  }
  // Raw frames are the host's form: 16-bit samples, except bytes for 8-bit files.
  if (kind == Kind::Raw && std::strcmp(target.encoding, "pcm8") == 0) return 0;

  ap_file* file = ap_open_write_memory(target.format, target.encoding, 1, 8000);
  FUZZ_CHECK(file != nullptr);
  if (ap_set_input_channels(file, static_cast<std::int32_t>(channels)) != AP_OK) {
    FUZZ_CHECK(ap_last_error(file) < 0);
    void* refused = nullptr;
    std::size_t refusedSize = 0;
    (void)ap_close_memory(file, &refused, &refusedSize);
    ap_free(refused);
    return 0;
  }
  std::size_t written = 0;
  for (std::size_t c = 0; c < calls && written < frames; ++c) {
    const std::size_t step = c + 1 == calls ? frames - written : (frames - written) / 2;
    const std::int64_t got = writeFrames(file, kind, shorts, written, step, channels);
    if (got < 0) {
      FUZZ_CHECK(got >= AP_ERR_HANDLER);
      break;
    }
    FUZZ_CHECK(static_cast<std::size_t>(got) == step);
    written += step;
  }
  void* bytesOut = nullptr;
  std::size_t sizeOut = 0;
  const int closed = ap_close_memory(file, &bytesOut, &sizeOut);
  FUZZ_CHECK(closed == AP_OK);
  ap_info info{};
  ap_file* back = ap_open_memory(bytesOut, sizeOut, &info);
  FUZZ_CHECK(back != nullptr);
  FUZZ_CHECK(info.channels == 1);
  FUZZ_CHECK(info.frames == static_cast<std::int64_t>(written));
  if (kind == Kind::Short && std::strcmp(target.encoding, "pcm16") == 0 && written > 0) {
    std::vector<std::int16_t> mono(written);
    FUZZ_CHECK(ap_readf_short(back, mono.data(), static_cast<std::int64_t>(written)) ==
               static_cast<std::int64_t>(written));
    for (std::size_t f = 0; f < written; ++f) {
      std::int64_t sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += shorts[f * channels + c];
      const auto n = static_cast<std::int64_t>(channels);
      const std::int64_t mean = sum >= 0 ? sum / n : -((-sum + n - 1) / n);
      FUZZ_CHECK(mono[f] == mean);
    }
  }
  ap_close(back);
  ap_free(bytesOut);
  return 0;
}

}  // namespace audioprocs::robust

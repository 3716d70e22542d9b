// Running the audio tools that other projects ship (sox, ffmpeg, libsndfile's programs) from a
// test: finding them, quoting paths for the shell, capturing what they print, and a plain WAV
// file to hand them as the common source of samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace audioprocs::peers {

using Bytes = std::vector<std::uint8_t>;

// The programs that read and write IFF files beside ours: sox, libsndfile's, ffmpeg's and
// audiofile's.
enum class Peer { Sox, Sndfile, Ffmpeg, Audiofile };

// A peer's name as it stands in a test's name.
inline const char* peerName(Peer p) {
  switch (p) {
    case Peer::Sox:
      return "Sox";
    case Peer::Sndfile:
      return "Libsndfile";
    case Peer::Ffmpeg:
      return "Ffmpeg";
    case Peer::Audiofile:
      return "Audiofile";
  }
  return "";
}

// Single-quoted for the shell.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

inline bool toolPresent(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The first of the named tools that is missing, or an empty string when all are there.
inline std::string firstMissingTool(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (!toolPresent(name)) return name;
  return {};
}

// Runs a shell command with its output discarded; true when it exits with 0.
inline bool runQuiet(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and collects its standard output byte for byte (standard error is
// discarded); false when it cannot be started or exits with anything but 0.
inline bool runCapture(const std::string& command, Bytes& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return false;
  std::uint8_t chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.insert(output.end(), chunk, chunk + n);
  return pclose(pipe) == 0;
}

inline void putLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void putLE32(std::uint8_t* p, std::uint32_t v) {
  putLE16(p, static_cast<std::uint16_t>(v));
  putLE16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// A canonical WAV file of 16-bit signed little-endian samples, interleaved by frame.
inline Bytes wavFile16(const std::vector<std::int16_t>& samples, std::uint16_t channels,
                       std::uint32_t rate) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  Bytes bytes(44 + dataBytes);
  auto text = [&bytes](std::size_t at, const char* four) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(four[i]);
  };
  text(0, "RIFF");
  putLE32(&bytes[4], 36 + dataBytes);
  text(8, "WAVE");
  text(12, "fmt ");
  putLE32(&bytes[16], 16);
  putLE16(&bytes[20], 1);  // integer PCM
  putLE16(&bytes[22], channels);
  putLE32(&bytes[24], rate);
  putLE32(&bytes[28], rate * channels * 2);
  putLE16(&bytes[32], static_cast<std::uint16_t>(channels * 2));
  putLE16(&bytes[34], 16);
  text(36, "data");
  putLE32(&bytes[40], dataBytes);
  for (std::size_t i = 0; i < samples.size(); ++i)
    putLE16(&bytes[44 + 2 * i], static_cast<std::uint16_t>(samples[i]));
  return bytes;
}

}  // namespace audioprocs::peers

// What a file says besides its samples, in one model for every family: text fields, timed
// comments, markers, loops, an instrument, an 8SVX voice and the chunks nobody here interprets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audioprocs {

// The text fields, under the keys python-soundfile gives them.
enum class TextKey : std::uint8_t {
  Title,
  Artist,
  Copyright,
  Comment,  // the first of the comments
  Software,
  Date,
  Album,
  License,
  TrackNumber,
  Genre,
};
inline constexpr std::size_t TextKeyCount = 10;
inline constexpr std::array<TextKey, TextKeyCount> TextKeys = {
    TextKey::Title, TextKey::Artist, TextKey::Copyright, TextKey::Comment,     TextKey::Software,
    TextKey::Date,  TextKey::Album,  TextKey::License,   TextKey::TrackNumber, TextKey::Genre,
};
inline constexpr std::array<const char*, TextKeyCount> TextKeyNames = {
    "title", "artist", "copyright", "comment",     "software",
    "date",  "album",  "license",   "tracknumber", "genre",
};
constexpr const char* textKeyName(TextKey key) {
  return TextKeyNames[static_cast<std::size_t>(key)];
}
// The key of a name as textKeyName() gives it; none for any other.
constexpr std::optional<TextKey> textKeyByName(std::string_view name) {
  for (TextKey key : TextKeys)
    if (name == textKeyName(key)) return key;
  return std::nullopt;
}
constexpr std::uint32_t textKeyBit(TextKey key) {
  return std::uint32_t{1} << static_cast<unsigned>(key);
}

// A comment as AIFF's COMT holds one: its text, when it was made (seconds since 1 January 1904;
// 0 where the file says none) and the marker it is about (0: none). ANNO chunks, WAV's ICMT and
// AU's annotation are comments without time or marker.
struct TimedComment {
  std::string text;
  std::uint32_t time = 0;
  std::uint32_t marker = 0;
  bool operator==(const TimedComment&) const = default;
};

// A named position in the samples (AIFF MARK, WAV cue + labl), in frames from the first.
struct Marker {
  std::uint32_t id = 0;
  std::uint64_t frame = 0;
  std::string name;
  bool operator==(const Marker&) const = default;
};

enum class LoopKind : std::uint8_t { Sustain, Release };
enum class LoopMode : std::uint8_t { None, Forward, PingPong, Backward };
constexpr const char* loopKindName(LoopKind kind) {
  return kind == LoopKind::Sustain ? "sustain" : "release";
}
constexpr const char* loopModeName(LoopMode mode) {
  switch (mode) {
    case LoopMode::Forward:
      return "forward";
    case LoopMode::PingPong:
      return "pingpong";
    case LoopMode::Backward:
      return "backward";
    case LoopMode::None:
      break;
  }
  return "none";
}
constexpr std::optional<LoopMode> loopModeByName(std::string_view name) {
  for (LoopMode mode : {LoopMode::None, LoopMode::Forward, LoopMode::PingPong, LoopMode::Backward})
    if (name == loopModeName(mode)) return mode;
  return std::nullopt;
}

// A part of the samples played over and over: from start to end (frames, end excluded as AIFF's
// end marker and WAV's last sample + 1 say it), count times (0: for as long as the note sounds).
struct Loop {
  LoopKind kind = LoopKind::Sustain;
  LoopMode mode = LoopMode::Forward;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t count = 0;
  bool operator==(const Loop&) const = default;
};

// How a sampler plays the samples: the MIDI note they sound at, detuned in cents (-50 to 50), the
// notes and velocities they are played for (0 to 127) and a gain in dB.
struct Instrument {
  int baseNote = 60;
  int detune = 0;
  int lowNote = 0;
  int highNote = 127;
  int lowVelocity = 1;
  int highVelocity = 127;
  int gain = 0;
  bool operator==(const Instrument&) const = default;
};

// A point of an 8SVX envelope: a duration in milliseconds and the volume reached then (a 16.16
// fixed-point factor, 0x10000 the full volume).
struct EnvelopePoint {
  std::uint16_t duration = 0;
  std::uint32_t volume = 0;
  bool operator==(const EnvelopePoint&) const = default;
};

// An 8SVX (and 16SV) voice as its VHDR, ATAK and RLSE say it. The repeat part is also given as
// a forward sustain loop in Metadata::loops.
struct Voice {
  std::uint32_t oneShotHiSamples = 0;
  std::uint32_t repeatHiSamples = 0;
  std::uint32_t samplesPerHiCycle = 0;
  std::uint8_t octaves = 1;
  std::uint32_t volume = 0x10000;  // 16.16 fixed point
  std::vector<EnvelopePoint> attack;
  std::vector<EnvelopePoint> release;
  bool operator==(const Voice&) const = default;
};

// A chunk kept as its bytes: its four-character ID, its body (without the pad byte), where it lay
// in the file read and whether it came after the samples.
struct KeptChunk {
  std::string id;
  std::vector<std::uint8_t> bytes;
  std::uint64_t offset = 0;
  bool afterData = false;
  bool operator==(const KeptChunk&) const = default;
};

// Everything a file says besides its samples. Positions are frames of the file's own rate.
struct Metadata {
  // The text fields other than the comment (which is comments.front()); empty: not there.
  std::array<std::string, TextKeyCount> text{};
  std::vector<TimedComment> comments;  // in file order
  std::vector<Marker> markers;
  std::vector<Loop> loops;
  std::optional<Instrument> instrument;
  std::optional<Voice> voice;
  std::vector<KeptChunk> chunks;  // in file order
  // The family whose chunks these are ("aiff", "wav", "8svx", "au"), which decides whether they
  // can be written again as they are; empty: none.
  std::string chunkFamily;

  // The text of a field; the comment is the first comment's.
  std::string get(TextKey key) const {
    if (key == TextKey::Comment) return comments.empty() ? std::string() : comments.front().text;
    return text[static_cast<std::size_t>(key)];
  }
  // Sets a field (an empty value removes it); the comment replaces the first comment's text.
  void set(TextKey key, std::string value) {
    if (key != TextKey::Comment) {
      text[static_cast<std::size_t>(key)] = std::move(value);
      return;
    }
    if (value.empty()) {
      if (!comments.empty()) comments.erase(comments.begin());
      return;
    }
    if (comments.empty()) comments.emplace_back();
    comments.front().text = std::move(value);
  }
  bool has(TextKey key) const { return !get(key).empty(); }
  // The keys that are set, as textKeyBit()s.
  std::uint32_t textKeysSet() const {
    std::uint32_t bits = 0;
    for (TextKey key : TextKeys)
      if (has(key)) bits |= textKeyBit(key);
    return bits;
  }
  bool empty() const {
    return textKeysSet() == 0 && comments.empty() && markers.empty() && loops.empty() &&
           !instrument && !voice && chunks.empty();
  }
  bool operator==(const Metadata&) const = default;
};

// What a format holds of the model.
struct MetadataHolds {
  std::uint32_t textKeys = 0;  // textKeyBit()s
  bool comments = false;       // several comments (one comment only: textKeys has Comment)
  bool markers = false;
  bool loops = false;       // sustain and release loops
  bool manyLoops = false;   // any number of each (else one sustain and one release loop)
  bool firstLoop = false;   // one forward loop that runs to the end of the samples (8SVX)
  bool instrument = false;  // base note and the ranges
  bool voice = false;
  bool chunks = false;  // chunks of its own family, kept as they are
  // The family whose chunks it keeps (Metadata::chunkFamily): "aiff" for AIFF and AIFF-C.
  const char* family = "";
};

}  // namespace audioprocs

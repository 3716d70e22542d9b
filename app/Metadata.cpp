// The metadata model across formats: what each holds, positions at another rate, and what is left
// out when a file is written in a format that holds less.
#include <cmath>
#include <string>

#include "audioprocs/AudioStream.h"
#include "formats/Codecs.h"

namespace audioprocs::app {

namespace {

std::uint64_t atRate(std::uint64_t frame, double ratio) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(frame) * ratio));
}

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The repeat part of an 8SVX voice: a forward sustain loop that runs to the end of the samples.
bool isRepeatPart(const Loop& loop, std::uint64_t frames) {
  return loop.kind == LoopKind::Sustain && loop.mode == LoopMode::Forward &&
         (loop.end == frames || frames == UnknownLength) && loop.start < loop.end;
}

}  // namespace

MetadataHolds metadataHolds(const FormatDescriptor& format) {
  const codec::Codec* row = codec::codecFor(format);
  return row ? row->holds : MetadataHolds{};
}

Metadata metadataAtRate(Metadata metadata, double fromRate, double toRate) {
  if (!(fromRate > 0) || !(toRate > 0) || fromRate == toRate) return metadata;
  const double ratio = toRate / fromRate;
  for (Marker& marker : metadata.markers) marker.frame = atRate(marker.frame, ratio);
  for (Loop& loop : metadata.loops) {
    loop.start = atRate(loop.start, ratio);
    loop.end = atRate(loop.end, ratio);
  }
  if (metadata.voice) {
    Voice& voice = *metadata.voice;
    voice.oneShotHiSamples = static_cast<std::uint32_t>(atRate(voice.oneShotHiSamples, ratio));
    voice.repeatHiSamples = static_cast<std::uint32_t>(atRate(voice.repeatHiSamples, ratio));
    voice.samplesPerHiCycle = static_cast<std::uint32_t>(atRate(voice.samplesPerHiCycle, ratio));
  }
  return metadata;
}

std::string fitMetadata(Metadata& metadata, const FormatDescriptor& format, std::uint64_t frames) {
  const MetadataHolds holds = metadataHolds(format);
  std::vector<std::string> out;
  std::string fields;
  for (TextKey key : TextKeys) {
    if (key == TextKey::Comment || !metadata.has(key) || (holds.textKeys & textKeyBit(key)))
      continue;
    if (!fields.empty()) fields += ", ";
    fields += textKeyName(key);
    metadata.set(key, {});
  }
  if (!fields.empty()) out.push_back("no " + fields);
  if (!metadata.comments.empty()) {
    if (!(holds.textKeys & textKeyBit(TextKey::Comment))) {
      out.push_back("no comments: " + count(metadata.comments.size(), "left out", "left out"));
      metadata.comments.clear();
    } else if (!holds.comments && metadata.comments.size() > 1) {
      out.push_back("one comment only: " +
                    count(metadata.comments.size() - 1, "more left out", "more left out"));
      metadata.comments.resize(1);
    }
  }
  if (!metadata.markers.empty() && !holds.markers) {
    out.push_back("no markers: " + std::to_string(metadata.markers.size()) + " left out");
    metadata.markers.clear();
  }
  if (!metadata.loops.empty()) {
    if (holds.firstLoop) {
      // One forward loop to the end of the samples is the repeat part; the others have no place.
      std::vector<Loop> kept;
      for (const Loop& loop : metadata.loops)
        if (kept.empty() && isRepeatPart(loop, frames)) kept.push_back(loop);
      const std::size_t left = metadata.loops.size() - kept.size();
      if (left > 0)
        out.push_back("no loop but a forward one to the end of the samples: " +
                      std::to_string(left) + " left out");
      metadata.loops = std::move(kept);
    } else if (!holds.loops) {
      out.push_back("no loops: " + std::to_string(metadata.loops.size()) + " left out");
      metadata.loops.clear();
    }
  }
  if (metadata.instrument && !holds.instrument) {
    out.push_back("no instrument");
    metadata.instrument.reset();
  }
  if (metadata.voice && !holds.voice) {
    // The voice's repeat part went into the loops; only its envelopes are lost.
    const Voice& voice = *metadata.voice;
    if (!voice.attack.empty() || !voice.release.empty()) out.push_back("no envelopes (ATAK, RLSE)");
    metadata.voice.reset();
  }
  if (!metadata.chunks.empty() && (!holds.chunks || metadata.chunkFamily != holds.family)) {
    std::string ids;
    for (const KeptChunk& chunk : metadata.chunks) {
      if (!ids.empty()) ids += ", ";
      ids += "'" + chunk.id + "'";
    }
    out.push_back("no chunks of other formats: " + ids + " left out");
    metadata.chunks.clear();
  }
  // A headerless format holds nothing besides its samples, and says so by being one.
  if (out.empty() || holds.family[0] == '\0') return {};
  std::string line = std::string(format.label) + " keeps ";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) line += "; ";
    line += out[i];
  }
  return line;
}

}  // namespace audioprocs::app

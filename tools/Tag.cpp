// audioprocs tag: a file's names, comments, markers, loops and base note shown, or changed where
// the file lies without its samples being touched.
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/Commands.h"
#include "tools/MetadataText.h"

namespace audioprocs::tool {

namespace {

using Json = nlohmann::ordered_json;

// True just when the whole text is a number: from_chars takes no sign or blank for an unsigned
// value and fails on overflow, and "12x" stops before the end. That last case has already stored
// 12, so value means nothing unless the result is true.
bool parseNumber(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Names the accepted keys in usage errors, taken from TextKeys so the message follows the table.
std::string keyList() {
  std::string keys;
  for (TextKey k : TextKeys) {
    if (!keys.empty()) keys += ", ";
    keys += textKeyName(k);
  }
  return keys;
}

// The change the options ask for of a file whose metadata is now; a usage error reported (and
// ExitUsage returned) for an option that does not read.
int changeOf(const TagOptions& options, const Metadata& now, app::TagChange& change) {
  // Options are turned into a TagChange without touching the file. The fields for markers, loops
  // and instrument are assigned just when their option was given.
  change.clear = options.clear;
  for (const std::string& set : options.sets) {
    const std::size_t equals = set.find('=');
    const std::optional<TextKey> key =
        equals == std::string::npos ? std::nullopt : textKeyByName(set.substr(0, equals));
    if (!key) {
      reportFailure("--set takes KEY=VALUE with a KEY of " + keyList() + " (not '" + set + "')");
      return ExitUsage;
    }
    // The first '=' splits, so "comment=a=b" sets comment to "a=b".
    change.sets.emplace_back(*key, set.substr(equals + 1));
  }
  for (const std::string& unset : options.unsets) {
    const std::optional<TextKey> key = textKeyByName(unset);
    if (!key) {
      reportFailure("--unset takes a KEY of " + keyList() + " (not '" + unset + "')");
      return ExitUsage;
    }
    // An unset is passed on as a set to empty text, placed after the --set entries in the list.
    change.sets.emplace_back(*key, std::string());
  }
  if (!options.markers.empty()) {
    std::vector<Marker> markers;
    for (const std::string& text : options.markers) {
      const std::size_t colon = text.find(':');
      Marker marker;
      // Without a colon, find gives npos and substr takes the whole text, so "4410" and
      // "4410:Intro" both give frame 4410.
      if (!parseNumber(std::string_view(text).substr(0, colon), marker.frame)) {
        reportFailure("--marker takes FRAME[:NAME], a frame from 0 (not '" + text + "')");
        return ExitUsage;
      }
      if (colon != std::string::npos) marker.name = text.substr(colon + 1);
      // Ids count from 1 in the order given, since the size is read before the marker is added.
      marker.id = static_cast<std::uint32_t>(markers.size() + 1);
      markers.push_back(std::move(marker));
    }
    change.markers = std::move(markers);
  }
  if (!options.loop.empty()) {
    const std::string& text = options.loop;
    const std::size_t dash = text.find('-');
    const std::size_t colon = text.find(':');
    Loop loop;
    std::optional<LoopMode> mode = LoopMode::Forward;
    // An unknown mode name leaves mode empty, which the check below refuses.
    if (colon != std::string::npos) mode = loopModeByName(text.substr(colon + 1));
    // npos is the largest value, so a missing colon passes "dash > colon" and the end runs to the
    // end of the text. In "0-100:pingpong" the dash is at 1 and the colon at 5, so END is the 3
    // characters after the dash. A dash found after the colon belongs to the mode and is refused.
    if (dash == std::string::npos || dash > colon ||
        !parseNumber(std::string_view(text).substr(0, dash), loop.start) ||
        !parseNumber(std::string_view(text).substr(dash + 1, colon - dash - 1), loop.end) ||
        !mode) {
      reportFailure(
          "--loop takes START-END[:MODE], frames from 0 and a MODE of forward, pingpong, "
          "backward or none (not '" +
          text + "')");
      return ExitUsage;
    }
    loop.mode = *mode;
    // The sustain loop is replaced; a release loop stays.
    std::vector<Loop> loops = {loop};
    // With --clear the file's release loops go too.
    if (!options.clear)
      for (const Loop& other : now.loops)
        if (other.kind == LoopKind::Release) loops.push_back(other);
    change.loops = std::move(loops);
  }
  if (options.baseNote) {
    // Starting from the file's present instrument changes its base note alone; with --clear, or
    // where the file has none, the other fields are defaults.
    Instrument instrument = options.clear ? Instrument{} : now.instrument.value_or(Instrument{});
    instrument.baseNote = *options.baseNote;
    change.instrument = instrument;
  }
  return ExitSuccess;
}

// baseNote is tested for presence, so note 0 counts as a change.
bool changes(const TagOptions& options) {
  return options.clear || !options.sets.empty() || !options.unsets.empty() ||
         !options.markers.empty() || !options.loop.empty() || options.baseNote;
}

}  // namespace

int runTag(const TagOptions& options) {
  const std::string& path = options.file;
  auto input = openInput(path, false);
  if (!input) {
    reportFailure(path, input.failure().message);
    return ExitFailure;
  }
  if (changes(options)) {
    const app::StreamInfo& info = (*input)->info();
    app::TagChange change;
    if (int status = changeOf(options, info.metadata, change); status != ExitSuccess) return status;
    // The refusal is asked for while the file is still untouched; empty text means the change can
    // go ahead.
    if (std::string why = app::tagRefusal(*info.format, info.frames, info.metadata, change);
        !why.empty()) {
      reportFailure(path, why);
      return ExitUsage;
    }
    // Ends the reading stream before the file is changed. The info reference above points into
    // that stream and must not be used from here on.
    input->reset();
    Result<app::TagOutcome> done = app::tagFile(path, change);
    if (!done) {
      reportFailure(path, "cannot change its metadata: " + done.failure().message);
      return ExitFailure;
    }
    if (!options.json) return ExitSuccess;
    // Opened again so that the JSON shows what the file holds after the change.
    input = openInput(path, false);
    if (!input) {
      reportFailure(path, input.failure().message);
      return ExitFailure;
    }
  }
  const app::StreamInfo& info = (*input)->info();
  for (const std::string& warning : info.warnings) reportFailure(path, "warning: " + warning);
  if (options.json) {
    Json out = {{"path", path}, {"format", info.format->name}};
    const Json metadata = metadataJson(info.metadata);
    // The metadata's members are laid beside path and format at the top level, not nested under a
    // key.
    for (auto it = metadata.begin(); it != metadata.end(); ++it) out[it.key()] = it.value();
    std::printf("%s\n", out.dump(2).c_str());
    return ExitSuccess;
  }
  std::string text = path + ":\n";
  if (info.metadata.empty())
    text += "  no metadata\n";
  else
    appendMetadataText(text, info);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return ExitSuccess;
}

}  // namespace audioprocs::tool

// formats and info: what the module offers and what each file is, as text or JSON.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "MetadataText.h"

namespace audioprocs::tool {

namespace {

using Json = nlohmann::ordered_json;

// Text is handed to standard output in pieces of about this size.
constexpr std::size_t OutputChunk = std::size_t{64} * 1024;

std::string extensionList(const FormatDescriptor& format) {
  std::string text;
  for (const char* extension : format.extensions) {
    if (!extension) continue;
    if (!text.empty()) text += ' ';
    text += extension;
  }
  return text;
}

std::vector<std::string> encodingNames(std::uint32_t encodings) {
  std::vector<std::string> names;
  for (Encoding encoding : EncodingListOrder)
    if (encodings & encodingBit(encoding)) names.emplace_back(encodingName(encoding));
  return names;
}

std::string encodingText(std::uint32_t encodings) {
  std::string text;
  for (const std::string& name : encodingNames(encodings)) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "nothing" : text;
}

// Seconds of the frames there are, or a negative value where the frames or the rate are unknown
// (a rate field that holds no rate, 0 among them, gives no duration).
double durationOf(const app::StreamInfo& info) {
  if (info.frames == app::UnknownLength || !info.sampleRateProblem().empty()) return -1.0;
  return static_cast<double>(info.frames) / static_cast<double>(info.sampleRate);
}

// Why the duration is unknown, after "unknown": the rate field, and the duration at the likely
// rate where there is one; empty for a stream whose length comes at its end.
std::string unknownDuration(const app::StreamInfo& info) {
  if (info.frames == app::UnknownLength) return {};
  if (!info.likelyRate)
    return " (the rate field holds " + std::to_string(info.header.samplesPerSec) + " Hz, no rate)";
  char seconds[32];
  const auto end =
      std::to_chars(seconds, seconds + sizeof seconds,
                    static_cast<double>(info.frames) / info.likelyRate, std::chars_format::fixed, 3)
          .ptr;
  return " (the rate field is damaged; " + std::string(seconds, end) + " s at the likely " +
         std::to_string(info.likelyRate) + " Hz)";
}

// A warning as info says it: a damaged rate with the option that reads the file at its rate.
std::string infoWarning(const app::StreamInfo& info, const std::string& warning) {
  if (!warning.starts_with("damaged sample rate:")) return warning;
  return warning + "; " +
         (info.likelyRate
              ? "--input-rate " + std::to_string(info.likelyRate) + " reads it at that rate"
              : std::string("--input-rate RATE reads it at the rate it should have")) +
         " (convert, view, repair)";
}

// Bytes of sample data there are (the header's figure when a stream's are unknown).
std::uint64_t presentBytes(const app::StreamInfo& info) {
  return info.dataBytes == app::UnknownLength ? info.header.dataLength : info.dataBytes;
}

void appendNumber(std::string& text, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// One file's lines, written straight into the text: the formatting of a few numbers must not
// cost more than the reading of a small file.
void appendInfoText(std::string& text, const std::string& path, const app::StreamInfo& info) {
  const AudioHeader& h = info.header;
  const std::string_view name = info.format->name, description = info.format->description;
  const std::string_view encoding = app::encodingName(info.encoding);
  // Eleven lines of labels and numbers of at most 20 digits, and the names.
  constexpr std::size_t LinesRoom = std::size_t{12} * 48;
  const std::size_t start = text.size();
  const std::string unknown = unknownDuration(info);
  text.resize(start + LinesRoom + path.size() + name.size() + description.size() + encoding.size() +
              info.reader.size() + info.compression.size() + unknown.size());
  char* at = text.data() + start;
  auto put = [&](std::string_view words) {
    if (words.empty()) return;
    std::memcpy(at, words.data(), words.size());
    at += words.size();
  };
  auto line = [&](std::string_view label, std::uint64_t value, std::string_view unit = {}) {
    put(label);
    at = std::to_chars(at, at + 20, value).ptr;
    put(unit);
    *at++ = '\n';
  };
  put(path);
  put("\n  format           ");
  put(name);
  put(" (");
  put(description);
  put(")\n");
  line("  channels         ", h.channels);
  line("  sample rate      ", h.samplesPerSec, " Hz");
  line("  bits per sample  ", h.bitsPerSample);
  put("  encoding         ");
  put(encoding);
  if (!info.compression.empty()) {
    put(", ");
    put(info.compression);
    put(" compressed");
  }
  *at++ = '\n';
  line("  frames           ", info.frames);
  line("  block align      ", info.storedBlockAlign);
  line("  bytes per second ", info.storedBytesPerSecond);
  line("  data length      ", presentBytes(info), " bytes");
  const double seconds = durationOf(info);
  if (seconds < 0) {
    put("  duration         unknown");
    put(unknown);
    *at++ = '\n';
  } else {
    put("  duration         ");
    // Bytes over bytes a second: at most 2^32 seconds, eleven digits before the point.
    at = std::to_chars(at, at + 24, seconds, std::chars_format::fixed, 3).ptr;
    put(" s\n");
  }
  put("  read by          ");
  put(info.reader);
  *at++ = '\n';
  text.resize(static_cast<std::size_t>(at - text.data()));
}

// A position in frames and in seconds at the file's rate: "1050 (0.024 s)".
std::string framesAndSeconds(std::uint64_t frame, std::uint32_t rate) {
  std::string text = std::to_string(frame);
  if (rate == 0) return text;
  char seconds[32];
  const auto end = std::to_chars(seconds, seconds + sizeof seconds,
                                 static_cast<double>(frame) / rate, std::chars_format::fixed, 3)
                       .ptr;
  return text + " (" + std::string(seconds, end) + " s)";
}

// info's JSON array as the JSON library prints it with an indent of 2, written one object at a
// time: the array of 10,000 objects is never built. Strings of printable ASCII are written as
// they are; any other goes through the JSON library for its escapes and its replacement of bytes
// that are not UTF-8.
class InfoJson {
 public:
  void beginObject() {
    text_ += count_++ == 0 ? "[\n  {" : ",\n  {";
    fields_ = 0;
  }
  void endObject() { text_ += "\n  }"; }
  void field(const char* name, std::string_view value) {
    key(name);
    string(value);
  }
  void field(const char* name, std::uint64_t value) {
    key(name);
    appendNumber(text_, value);
  }
  void literal(const char* name, const Json& value) {
    key(name);
    text_ += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  void list(const char* name, const std::vector<std::string>& values) {
    key(name);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      text_ += i == 0 ? "\n      " : ",\n      ";
      string(values[i]);
    }
    text_ += "\n    ]";
  }
  // Writes what is held to standard output.
  void flush() {
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
  }
  void end() {
    text_ += count_ == 0 ? "[]\n" : "\n]\n";
    flush();
  }

 private:
  void key(const char* name) {
    text_ += fields_++ == 0 ? "\n    \"" : ",\n    \"";
    text_ += name;
    text_ += "\": ";
  }
  void string(std::string_view value) {
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
      return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
      text_ += Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
    }
    text_ += '"';
    text_ += value;
    text_ += '"';
  }

  std::string text_;
  std::size_t count_ = 0;
  std::size_t fields_ = 0;
};

}  // namespace

// What the file says besides its samples, one line a field, after the lines of its layout.
void appendMetadataText(std::string& text, const app::StreamInfo& info) {
  const Metadata& m = info.metadata;
  auto line = [&text](std::string label, const std::string& value) {
    label.resize(std::max<std::size_t>(label.size() + 1, 17), ' ');
    text += "  " + label + value + "\n";
  };
  for (TextKey key : TextKeys)
    if (key != TextKey::Comment && m.has(key)) line(textKeyName(key), m.get(key));
  for (const TimedComment& comment : m.comments) {
    std::string about;
    if (comment.marker != 0) about += " (on marker " + std::to_string(comment.marker) + ")";
    line("comment", comment.text + about);
  }
  for (const Marker& marker : m.markers)
    line("marker " + std::to_string(marker.id),
         "frame " + framesAndSeconds(marker.frame, info.sampleRate) +
             (marker.name.empty() ? "" : " \"" + marker.name + "\""));
  for (const Loop& loop : m.loops)
    line(std::string(loopKindName(loop.kind)) + " loop",
         std::string(loopModeName(loop.mode)) + " from frame " +
             framesAndSeconds(loop.start, info.sampleRate) + " to " +
             framesAndSeconds(loop.end, info.sampleRate) +
             (loop.count ? ", " + std::to_string(loop.count) + " times" : ""));
  if (m.instrument) {
    const Instrument& i = *m.instrument;
    line("instrument", "base note " + std::to_string(i.baseNote) + ", detune " +
                           std::to_string(i.detune) + " cents, notes " + std::to_string(i.lowNote) +
                           " to " + std::to_string(i.highNote) + ", velocities " +
                           std::to_string(i.lowVelocity) + " to " + std::to_string(i.highVelocity) +
                           ", gain " + std::to_string(i.gain) + " dB");
  }
  if (m.voice) {
    const Voice& v = *m.voice;
    line("voice", std::to_string(v.oneShotHiSamples) + " one-shot and " +
                      std::to_string(v.repeatHiSamples) + " repeat samples, " +
                      std::to_string(v.octaves) + (v.octaves == 1 ? " octave" : " octaves") + ", " +
                      std::to_string(v.samplesPerHiCycle) + " samples a cycle, volume " +
                      std::to_string(v.volume * 100 / 0x10000) + "%, " +
                      std::to_string(v.attack.size()) + " attack and " +
                      std::to_string(v.release.size()) + " release points");
  }
  for (const KeptChunk& chunk : m.chunks)
    line("chunk '" + chunk.id + "'", std::to_string(chunk.bytes.size()) + " bytes");
}

// The metadata of info --json: the text fields, the comments, markers, loops, instrument and the
// chunks kept as bytes.
Json metadataJson(const Metadata& m) {
  Json fields = Json::object();
  for (TextKey key : TextKeys)
    if (m.has(key)) fields[textKeyName(key)] = m.get(key);
  Json comments = Json::array();
  for (const TimedComment& c : m.comments)
    comments.push_back({{"text", c.text}, {"time", c.time}, {"marker", c.marker}});
  Json markers = Json::array();
  for (const Marker& marker : m.markers)
    markers.push_back({{"id", marker.id}, {"frame", marker.frame}, {"name", marker.name}});
  Json loops = Json::array();
  for (const Loop& loop : m.loops)
    loops.push_back({{"kind", loopKindName(loop.kind)},
                     {"mode", loopModeName(loop.mode)},
                     {"start", loop.start},
                     {"end", loop.end},
                     {"count", loop.count}});
  Json instrument = nullptr;
  if (m.instrument) {
    const Instrument& i = *m.instrument;
    instrument = {
        {"baseNote", i.baseNote}, {"detune", i.detune},           {"lowNote", i.lowNote},
        {"highNote", i.highNote}, {"lowVelocity", i.lowVelocity}, {"highVelocity", i.highVelocity},
        {"gain", i.gain}};
  }
  Json chunks = Json::array();
  for (const KeptChunk& chunk : m.chunks)
    chunks.push_back({{"id", chunk.id}, {"bytes", chunk.bytes.size()}});
  Json out = {{"metadata", fields}, {"comments", comments},     {"markers", markers},
              {"loops", loops},     {"instrument", instrument}, {"chunks", chunks}};
  if (m.voice) {
    const Voice& v = *m.voice;
    Json attack = Json::array();
    Json release = Json::array();
    for (const EnvelopePoint& p : v.attack)
      attack.push_back({{"duration", p.duration}, {"volume", p.volume}});
    for (const EnvelopePoint& p : v.release)
      release.push_back({{"duration", p.duration}, {"volume", p.volume}});
    out["voice"] = {{"oneShotHiSamples", v.oneShotHiSamples},
                    {"repeatHiSamples", v.repeatHiSamples},
                    {"samplesPerHiCycle", v.samplesPerHiCycle},
                    {"octaves", v.octaves},
                    {"volume", v.volume},
                    {"attack", attack},
                    {"release", release}};
  }
  return out;
}

int runFormats(const Module& module, const FormatsOptions& options) {
  // Each format of the table: what the library reads and writes, and where the module has a
  // handler for it, what that reads and writes and whether its switch lets it.
  Json list = Json::array();
  for (const FormatDescriptor& format : Formats) {
    const std::string extensions = extensionList(format);
    std::optional<std::size_t> index =
        format.inModule() ? module.findHandlerByEntry(format.entryName) : std::nullopt;
    const HandlerInfo* handler = index ? &module.handler(*index) : nullptr;
    if (options.json) {
      Json entry = {{"name", format.name},
                    {"label", format.label},
                    {"description", format.description},
                    {"extensions", extensions},
                    {"reads", encodingNames(format.reads)},
                    {"writes", encodingNames(format.encodings)},
                    {"writable", format.encodings != 0}};
      // What the library's writer keeps of what a file says besides its samples.
      const MetadataHolds holds = app::metadataHolds(format);
      Json fields = Json::array();
      for (TextKey key : TextKeys)
        if (holds.textKeys & textKeyBit(key)) fields.push_back(textKeyName(key));
      entry["holds"] = {{"metadata", fields},
                        {"comments", holds.comments},
                        {"markers", holds.markers},
                        {"loops", holds.loops || holds.firstLoop},
                        {"instrument", holds.instrument},
                        {"voice", holds.voice},
                        {"chunks", holds.chunks}};
      if (handler)
        entry["module"] = {{"entryPoint", handler->entryName},
                           {"fourCC", handler->fourCCText()},
                           {"extension", handler->extension},
                           {"reads", encodingNames(format.moduleEncodings)},
                           {"writes", encodingNames(format.moduleWrites)},
                           {"writeSwitch", handler->writeSwitch},
                           {"writable", handler->writable()}};
      list.push_back(std::move(entry));
      continue;
    }
    std::printf("%s  %s (%s)\n", format.name, format.description, extensions.c_str());
    std::printf("  library  reads %s; writes %s\n", encodingText(format.reads).c_str(),
                encodingText(format.encodings).c_str());
    if (!handler) continue;
    const std::string writing =
        handler->writable() ? "writing enabled (" + handler->writeSwitch + "=YES)"
                            : "writing disabled (set " + handler->writeSwitch + "=YES to enable)";
    std::printf("  module   %s '%s' (%s): reads %s; writes %s; %s\n", handler->entryName.c_str(),
                handler->fourCCText().c_str(), handler->extension.c_str(),
                encodingText(format.moduleEncodings).c_str(),
                encodingText(format.moduleWrites).c_str(), writing.c_str());
  }
  if (options.json) std::cout << list.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
  return ExitSuccess;
}

int runInfo(const InfoOptions& options) {
  InfoJson json;
  std::string text;
  int status = ExitSuccess;
  bool first = true;
  for (const std::string& path : options.files) {
    auto input = openInput(path, options.viaModule);
    if (!input) {
      const std::string& error = input.failure().message;
      // What came before the failure goes out first, so that the lines keep their order.
      std::fwrite(text.data(), 1, text.size(), stdout);
      text.clear();
      std::fflush(stdout);
      reportFailure(path, error);
      status = ExitFailure;
      if (options.json) {
        json.beginObject();
        json.field("path", path);
        json.field("error", error);
        json.endObject();
      }
      continue;
    }
    const app::StreamInfo& info = (*input)->info();
    const AudioHeader& h = info.header;
    // The values stay as the header gives them; what is off about them is said beside.
    if (!info.warnings.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      text.clear();
      std::fflush(stdout);
    }
    std::vector<std::string> warnings;
    for (const std::string& warning : info.warnings) warnings.push_back(infoWarning(info, warning));
    for (const std::string& warning : warnings) reportFailure(path, "warning: " + warning);
    if (options.json) {
      const double seconds = durationOf(info);
      json.beginObject();
      json.field("path", path);
      json.field("format", info.format->name);
      json.field("channels", h.channels);
      json.field("samplesPerSec", h.samplesPerSec);
      json.field("bitsPerSample", h.bitsPerSample);
      json.field("encoding", app::encodingName(info.encoding));
      if (!info.compression.empty()) json.field("compression", info.compression);
      json.field("frames", info.frames);
      json.field("blockAlign", info.storedBlockAlign);
      json.field("avgBytesPerSec", info.storedBytesPerSecond);
      json.field("dataLength", presentBytes(info));
      if (info.declaredBytes != presentBytes(info) && info.declaredBytes != app::UnknownLength)
        json.field("declaredDataLength", info.declaredBytes);
      json.literal("durationSeconds", seconds < 0 ? Json(nullptr) : Json(seconds));
      json.field("reader", info.reader);
      if (!warnings.empty()) json.list("warnings", warnings);
      if (!info.metadata.empty()) {
        const Json metadata = metadataJson(info.metadata);
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
          json.literal(it.key().c_str(), it.value());
      }
      json.endObject();
      if (options.files.size() > 1) json.flush();
      continue;
    }
    if (!first) text += '\n';
    first = false;
    appendInfoText(text, path, info);
    if (!info.metadata.empty()) appendMetadataText(text, info);
    if (text.size() >= OutputChunk) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      text.clear();
    }
  }
  if (options.json) json.end();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace audioprocs::tool

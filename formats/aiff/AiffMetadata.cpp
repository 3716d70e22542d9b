// AIFF and AIFF-C metadata: NAME, AUTH, "(c) ", ANNO, COMT, MARK, INST and the software string
// of APPL 'm3ga' read into the model and written back; ID3 gives what no text chunk says; every
// other chunk that is no part of the samples' layout is kept as its bytes.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/IffLayout.h"
#include "formats/MetaChunks.h"
#include "formats/aiff/AiffLayout.h"

namespace audioprocs::codec {

namespace {

constexpr std::uint32_t InstSize = 20;
// The application signature under which the software that wrote a file is named.
constexpr FourCC SoftwareSignature = "m3ga";
// The chunks of the samples' layout, which a writer makes anew.
constexpr std::array<FourCC, 3> LayoutChunks = {{aiff::IdComm, aiff::IdSsnd, aiff::IdFver}};

// INST's playMode: no looping, forward, forward and backward.
LoopMode loopModeOf(std::int16_t playMode) {
  switch (playMode) {
    case 1:
      return LoopMode::Forward;
    case 2:
      return LoopMode::PingPong;
    default:
      return LoopMode::None;
  }
}
std::int16_t playModeOf(LoopMode mode) {
  switch (mode) {
    case LoopMode::Forward:
    case LoopMode::Backward:  // AIFF has no backward loop: the nearest is forward
      return 1;
    case LoopMode::PingPong:
      return 2;
    case LoopMode::None:
      break;
  }
  return 0;
}

// A byte read as the signed char it is in INST.
int signedByte(std::uint8_t byte) {
  return byte < 0x80 ? int{byte} : int{byte} - 0x100;
}

struct LoopRefs {
  std::int16_t playMode = 0;
  std::int16_t begin = 0;
  std::int16_t end = 0;
};

struct Reading {
  const FileView& file;
  StreamLayout& layout;
  std::string label;
  std::map<std::string, unsigned> seen;
  std::optional<std::array<LoopRefs, 2>> loopRefs;
  std::optional<std::array<std::string, TextKeyCount>> id3;
  // Each marker read (its index), with the number of warnings said before it.
  std::vector<std::pair<std::size_t, std::size_t>> markersAt;

  void warn(std::string text) { layout.metadataWarnings.push_back(std::move(text)); }
  // The first chunk of an ID that may be there once; a later one is said and stepped over.
  bool first(FourCC id) {
    if (seen[id.text()]++ == 0) return true;
    warn(label + "'s " + id.text() + " chunk is there twice; the first is read");
    return false;
  }
};

void readText(Reading& r, FourCC id, std::span<const std::uint8_t> body, TextKey key) {
  if (!r.first(id)) return;
  r.layout.metadata.set(key, decodeText(body));
}

void readComments(Reading& r, std::span<const std::uint8_t> body) {
  if (!r.first("COMT")) return;
  ByteReader in(body);
  const std::uint16_t count = in.be16();
  for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
    TimedComment comment;
    comment.time = in.be32();
    comment.marker = static_cast<std::uint16_t>(in.be16());
    const std::uint16_t length = in.be16();
    const std::span<const std::uint8_t> text = in.span(length);
    if (!in.ok()) {
      r.warn(r.label + "'s COMT chunk ends inside its comment " + std::to_string(i + 1) + " of " +
             std::to_string(count) + "; the comments before it are read");
      return;
    }
    if (length % 2 != 0) in.skip(1);
    in = ByteReader(in.bytes().subspan(std::min(in.offset(), in.bytes().size())));
    comment.text = decodeText(text);
    r.layout.metadata.comments.push_back(std::move(comment));
  }
}

void readMarkers(Reading& r, std::span<const std::uint8_t> body) {
  if (!r.first("MARK")) return;
  ByteReader in(body);
  const std::uint16_t count = in.be16();
  for (std::uint16_t i = 0; i < count; ++i) {
    Marker marker;
    marker.id = static_cast<std::uint16_t>(in.be16());
    marker.frame = in.be32();
    const std::uint8_t length = in.u8();
    const std::span<const std::uint8_t> name = in.span(length);
    if (!in.ok()) {
      r.warn(r.label + "'s MARK chunk ends inside its marker " + std::to_string(i + 1) + " of " +
             std::to_string(count) + " (a name runs past the chunk); the markers before it are " +
             "read");
      return;
    }
    if ((1 + length) % 2 != 0 && in.remaining() > 0) in.skip(1);
    marker.name = decodeText(name);
    // Whether it lies past the samples is said once the walk has found them (sayMarkersPast).
    r.markersAt.emplace_back(r.layout.metadataWarnings.size(), r.layout.metadata.markers.size());
    r.layout.metadata.markers.push_back(std::move(marker));
  }
}

// The markers that lie past the samples, each said where it was read among the warnings.
void sayMarkersPast(Reading& r) {
  StreamLayout& layout = r.layout;
  if (layout.frames == Unknown) return;
  std::vector<std::string>& warnings = layout.metadataWarnings;
  for (auto at = r.markersAt.rbegin(); at != r.markersAt.rend(); ++at) {
    const Marker& marker = layout.metadata.markers[at->second];
    if (marker.frame <= layout.frames) continue;
    warnings.insert(warnings.begin() + static_cast<std::ptrdiff_t>(at->first),
                    r.label + "'s marker " + std::to_string(marker.id) + " lies at frame " +
                        std::to_string(marker.frame) + ", past the " +
                        std::to_string(layout.frames) + " frames of the samples");
  }
}

void readInstrument(Reading& r, std::span<const std::uint8_t> body) {
  if (!r.first("INST")) return;
  ByteReader in(body);
  Instrument inst;
  inst.baseNote = signedByte(in.u8());
  inst.detune = signedByte(in.u8());
  inst.lowNote = signedByte(in.u8());
  inst.highNote = signedByte(in.u8());
  inst.lowVelocity = signedByte(in.u8());
  inst.highVelocity = signedByte(in.u8());
  inst.gain = static_cast<std::int16_t>(in.be16());
  std::array<LoopRefs, 2> loops{};
  for (LoopRefs& loop : loops) {
    loop.playMode = static_cast<std::int16_t>(in.be16());
    loop.begin = static_cast<std::int16_t>(in.be16());
    loop.end = static_cast<std::int16_t>(in.be16());
  }
  if (!in.ok()) {
    r.warn(r.label + "'s INST chunk holds " + std::to_string(body.size()) + " of its " +
           std::to_string(InstSize) + " bytes; it is not read");
    return;
  }
  r.layout.metadata.instrument = inst;
  r.loopRefs = loops;
}

// The loops of INST, from the positions of the markers they name (read once the walk is done:
// MARK may follow INST).
void resolveLoops(Reading& r) {
  if (!r.loopRefs) return;
  const std::vector<Marker>& markers = r.layout.metadata.markers;
  auto at = [&markers](std::int16_t id) -> std::optional<std::uint64_t> {
    for (const Marker& marker : markers)
      if (id != 0 && marker.id == static_cast<std::uint32_t>(static_cast<std::uint16_t>(id)))
        return marker.frame;
    return std::nullopt;
  };
  for (std::size_t k = 0; k < 2; ++k) {
    const LoopRefs& refs = (*r.loopRefs)[k];
    const LoopKind kind = k == 0 ? LoopKind::Sustain : LoopKind::Release;
    if (refs.playMode == 0 && refs.begin == 0 && refs.end == 0) continue;
    const std::optional<std::uint64_t> begin = at(refs.begin);
    const std::optional<std::uint64_t> end = at(refs.end);
    if (!begin || !end) {
      if (refs.playMode != 0)
        r.warn(r.label + "'s " + loopKindName(kind) + " loop names marker " +
               std::to_string(begin ? refs.end : refs.begin) +
               ", which MARK does not hold; the loop is left out");
      continue;
    }
    r.layout.metadata.loops.push_back(
        Loop{kind, loopModeOf(refs.playMode), std::min(*begin, *end), std::max(*begin, *end), 0});
  }
}

}  // namespace

namespace {

class AiffMetadataReader final : public ChunkMetadataReader {
 public:
  AiffMetadataReader(const FileView& file, StreamLayout& layout)
      : r_{file, layout, layout.format->label, {}, {}, {}, {}} {
    layout.metadata.chunkFamily = "aiff";
  }

  void take(const ChunkEntry& chunk) override {
    if (stopped_) return;
    const FileView& file = r_.file;
    StreamLayout& layout = r_.layout;
    const FourCC id = chunk.id;
    const std::uint32_t size = chunk.sizeWord;
    // A stream read as it comes is not read past its samples.
    if (id == FourCC(aiff::IdSsnd) && file.size == Unknown) {
      stopped_ = true;
      return;
    }
    if (std::find(LayoutChunks.begin(), LayoutChunks.end(), id) != LayoutChunks.end()) return;
    if (size > LargestKeptChunk) {
      r_.warn(r_.label + "'s " + id.text() + " chunk of " + std::to_string(size) +
              " bytes is too large to keep; it is left out");
      return;
    }
    // Past what a file keeps, a chunk that would only be counted is counted unread.
    if (!chunk.cutShort && onlyCounted(id)) {
      ++leftOut_;
      return;
    }
    // A chunk cut short by the end of the file gives what is there.
    const auto held = static_cast<std::uint32_t>(chunk.cutShort ? chunk.bytes : size);
    ByteReader reader = file.at(chunk.body, held, bodyStore_);
    const std::span<const std::uint8_t> bytes = reader.span(held);
    if (!reader.ok()) {
      stopped_ = true;
      return;
    }
    if (held < size)
      r_.warn(r_.label + "'s " + id.text() + " chunk declares " + std::to_string(size) +
              " bytes, the file holds " + std::to_string(held));
    if (id == FourCC("NAME")) {
      readText(r_, id, bytes, TextKey::Title);
    } else if (id == FourCC("AUTH")) {
      readText(r_, id, bytes, TextKey::Artist);
    } else if (id == FourCC("(c) ")) {
      readText(r_, id, bytes, TextKey::Copyright);
    } else if (id == FourCC("ANNO")) {
      if (layout.metadata.comments.size() < MostKeptChunks)
        layout.metadata.comments.push_back(TimedComment{decodeText(bytes), 0, 0});
      else
        ++leftOut_;
    } else if (id == FourCC("COMT")) {
      readComments(r_, bytes);
    } else if (id == FourCC("MARK")) {
      readMarkers(r_, bytes);
    } else if (id == FourCC("INST")) {
      readInstrument(r_, bytes);
    } else if (id == FourCC("APPL") && bytes.size() >= 4 &&
               FourCC::at(bytes.data()) == SoftwareSignature) {
      if (r_.first(SoftwareSignature))
        layout.metadata.set(TextKey::Software, decodeText(bytes.subspan(4)));
    } else {
      // The last ID3 tag gives the fields, as readers of these files take it.
      if (id == FourCC("ID3 ") || id == FourCC("id3 ")) {
        std::array<std::string, TextKeyCount> fields{};
        if (readId3(bytes, fields)) {
          if (r_.id3)
            r_.warn(r_.label + "'s ID3 chunk is there twice; the fields of the last are read");
          r_.id3 = fields;
        }
      }
      // Whether it follows the samples is known once the walk is done (finish).
      keepChunk(layout.metadata, id, bytes, chunk.header, false, leftOut_);
    }
  }

  void finish() override {
    StreamLayout& layout = r_.layout;
    const std::uint64_t dataEnd = layout.dataOffset + layout.dataBytes;
    for (KeptChunk& kept : layout.metadata.chunks)
      kept.afterData = layout.dataBytes != Unknown && kept.offset >= dataEnd;
    sayMarkersPast(r_);
    sayChunksLeftOut(r_.label, leftOut_, layout);
    resolveLoops(r_);
    // A text chunk gives the field where it says one; the ID3 tag gives the others.
    if (r_.id3)
      for (TextKey key : TextKeys)
        if (!layout.metadata.has(key) && !(*r_.id3)[static_cast<std::size_t>(key)].empty())
          layout.metadata.set(key, (*r_.id3)[static_cast<std::size_t>(key)]);
  }

 private:
  // A chunk that the file's kept comments or chunks have no room for: read, it would only be
  // counted in leftOut_ (interpreted chunks and ID3 tags are read whatever is kept).
  bool onlyCounted(FourCC id) const {
    const Metadata& metadata = r_.layout.metadata;
    if (id == FourCC("ANNO")) return metadata.comments.size() >= MostKeptChunks;
    static constexpr std::array<FourCC, 10> Interpreted = {
        {FourCC("NAME"), FourCC("AUTH"), FourCC("(c) "), FourCC("ANNO"), FourCC("COMT"),
         FourCC("MARK"), FourCC("INST"), FourCC("APPL"), FourCC("ID3 "), FourCC("id3 ")}};
    return metadata.chunks.size() >= MostKeptChunks &&
           std::find(Interpreted.begin(), Interpreted.end(), id) == Interpreted.end();
  }

  Reading r_;
  std::vector<std::uint8_t> bodyStore_;
  std::uint64_t leftOut_ = 0;
  bool stopped_ = false;  // a stream's samples, or bytes that could not be read, were reached
};

}  // namespace

std::unique_ptr<ChunkMetadataReader> aiffMetadataReader(const FileView& file,
                                                        StreamLayout& layout) {
  return std::make_unique<AiffMetadataReader>(file, layout);
}

namespace {

void appendBE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.resize(out.size() + 2);
  storeBE16(&out[out.size() - 2], v);
}
void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  storeBE32(&out[out.size() - 4], v);
}
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The markers written: the model's, and one for each loop end that none of them stands at (INST
// names its loops by markers). Marker IDs are positive 16-bit numbers.
std::vector<Marker> markersWithLoops(const Metadata& metadata, std::array<LoopRefs, 2>& refs) {
  std::vector<Marker> markers;
  std::uint32_t nextId = 1;
  for (const Marker& marker : metadata.markers) {
    if (marker.id == 0 || marker.id > 0x7FFF || marker.frame > 0xFFFFFFFFu) continue;
    markers.push_back(marker);
    nextId = std::max(nextId, marker.id + 1);
  }
  auto markerAt = [&](std::uint64_t frame, const char* name) -> std::int16_t {
    for (const Marker& marker : markers)
      if (marker.frame == frame) return static_cast<std::int16_t>(marker.id);
    if (nextId > 0x7FFF || frame > 0xFFFFFFFFu) return 0;
    markers.push_back(Marker{nextId, frame, name});
    return static_cast<std::int16_t>(nextId++);
  };
  bool sustain = false;
  bool release = false;
  for (const Loop& loop : metadata.loops) {
    bool& taken = loop.kind == LoopKind::Sustain ? sustain : release;
    if (taken) continue;
    taken = true;
    LoopRefs& ref = refs[loop.kind == LoopKind::Sustain ? 0 : 1];
    ref.playMode = playModeOf(loop.mode);
    ref.begin = markerAt(loop.start, "loop start");
    ref.end = markerAt(loop.end, "loop end");
  }
  return markers;
}

}  // namespace

std::vector<std::uint8_t> aiffMetadataChunks(const WriteLayout& layout, bool before) {
  std::vector<std::uint8_t> out;
  if (!layout.metadata) return out;
  const Metadata& metadata = *layout.metadata;
  // Everything follows the samples, where the container's size tells a reader where they end; a
  // file whose length is not known when it is written takes it all before them.
  if (before != layout.lengthUnknown) return out;
  auto text = [&](const char* id, TextKey key) {
    if (metadata.has(key)) appendChunk(out, id, bytesOf(metadata.get(key)), true);
  };
  text("NAME", TextKey::Title);
  text("AUTH", TextKey::Artist);
  text("(c) ", TextKey::Copyright);
  if (metadata.has(TextKey::Software)) {
    std::vector<std::uint8_t> appl(SoftwareSignature.bytes, SoftwareSignature.bytes + 4);
    const std::string software = metadata.get(TextKey::Software);
    appl.insert(appl.end(), software.begin(), software.end());
    appendChunk(out, "APPL", appl, true);
  }
  // Comments with neither a time nor a marker are annotations; the others go in COMT.
  std::vector<const TimedComment*> timed;
  for (const TimedComment& comment : metadata.comments) {
    if (comment.time == 0 && comment.marker == 0)
      appendChunk(out, "ANNO", bytesOf(comment.text), true);
    else
      timed.push_back(&comment);
  }
  if (!timed.empty()) {
    std::vector<std::uint8_t> comt;
    appendBE16(comt, static_cast<std::uint16_t>(std::min<std::size_t>(timed.size(), 0xFFFF)));
    for (std::size_t i = 0; i < timed.size() && i < 0xFFFF; ++i) {
      const std::size_t length = std::min<std::size_t>(timed[i]->text.size(), 0xFFFF);
      appendBE32(comt, timed[i]->time);
      appendBE16(comt, static_cast<std::uint16_t>(timed[i]->marker));
      appendBE16(comt, static_cast<std::uint16_t>(length));
      comt.insert(comt.end(), timed[i]->text.begin(),
                  timed[i]->text.begin() + static_cast<std::ptrdiff_t>(length));
      if (length % 2 != 0) comt.push_back(0);
    }
    appendChunk(out, "COMT", comt, true);
  }
  std::array<LoopRefs, 2> refs{};
  const std::vector<Marker> markers = markersWithLoops(metadata, refs);
  if (!markers.empty()) {
    std::vector<std::uint8_t> mark;
    appendBE16(mark, static_cast<std::uint16_t>(std::min<std::size_t>(markers.size(), 0x7FFF)));
    for (std::size_t i = 0; i < markers.size() && i < 0x7FFF; ++i) {
      const Marker& marker = markers[i];
      const std::size_t length = std::min<std::size_t>(marker.name.size(), 255);
      appendBE16(mark, static_cast<std::uint16_t>(marker.id));
      appendBE32(mark, static_cast<std::uint32_t>(marker.frame));
      mark.push_back(static_cast<std::uint8_t>(length));
      mark.insert(mark.end(), marker.name.begin(),
                  marker.name.begin() + static_cast<std::ptrdiff_t>(length));
      if ((1 + length) % 2 != 0) mark.push_back(0);
    }
    appendChunk(out, "MARK", mark, true);
  }
  if (metadata.instrument || !metadata.loops.empty()) {
    const Instrument inst = metadata.instrument.value_or(Instrument{});
    std::vector<std::uint8_t> body;
    auto clampChar = [](int v, int lo, int hi) {
      return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(v, lo, hi)));
    };
    body.push_back(clampChar(inst.baseNote, 0, 127));
    body.push_back(clampChar(inst.detune, -50, 50));
    body.push_back(clampChar(inst.lowNote, 0, 127));
    body.push_back(clampChar(inst.highNote, 0, 127));
    body.push_back(clampChar(inst.lowVelocity, 0, 127));
    body.push_back(clampChar(inst.highVelocity, 0, 127));
    appendBE16(body, static_cast<std::uint16_t>(std::clamp(inst.gain, -32768, 32767)));
    for (const LoopRefs& ref : refs) {
      appendBE16(body, static_cast<std::uint16_t>(ref.playMode));
      appendBE16(body, static_cast<std::uint16_t>(ref.begin));
      appendBE16(body, static_cast<std::uint16_t>(ref.end));
    }
    appendChunk(out, "INST", body, true);
  }
  if (metadata.chunkFamily == "aiff")
    for (const KeptChunk& chunk : metadata.chunks)
      if (chunk.id.size() == 4) appendChunk(out, chunk.id.c_str(), chunk.bytes, true);
  return out;
}

MetadataRewrite aiffRewrite(const Metadata& old, const Metadata& next, const WriteLayout& target) {
  MetadataRewrite out;
  auto remove = [&](bool changed, std::initializer_list<const char*> keys) {
    if (changed) out.remove.insert(out.remove.end(), keys.begin(), keys.end());
  };
  const bool commentsChanged = old.comments != next.comments;
  remove(textChanged(old, next, TextKey::Title), {"NAME"});
  remove(textChanged(old, next, TextKey::Artist), {"AUTH"});
  remove(textChanged(old, next, TextKey::Copyright), {"(c) "});
  remove(textChanged(old, next, TextKey::Software), {"APPLm3ga"});
  remove(commentsChanged, {"ANNO", "COMT"});
  remove(
      old.markers != next.markers || old.loops != next.loops || old.instrument != next.instrument,
      {"MARK", "INST"});
  out.chunks = aiffMetadataChunks(target, false);
  return out;
}

}  // namespace audioprocs::codec

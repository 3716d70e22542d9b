// WAV metadata: LIST/INFO text, cue points named by LIST/adtl labels, smpl (unity note, pitch
// fraction, loops) and inst read into the model and written back; every other chunk that is no
// part of the samples' layout (bext among them) is kept as its bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "formats/MetaChunks.h"
#include "formats/wav/WavLayout.h"

namespace audioprocs::codec {

namespace {

using wav::ChunkHeaderSize;
// Six fields of four bytes each, which readCue takes as 4 + 16 + 4.
constexpr std::uint32_t CuePointSize = 24;
constexpr std::uint32_t SmplFieldsSize = 36;
constexpr std::uint32_t SmplLoopSize = 24;
constexpr std::uint32_t InstSize = 7;
constexpr std::array<FourCC, 3> LayoutChunks = {{wav::IdFmt, wav::IdFact, wav::IdData}};

struct InfoField {
  FourCC id;
  TextKey key;
};
// One table serves three uses: readList looks entries up in it, wavMetadataChunks writes them in
// this order, and wavListUninterpreted passes them over. A row added here takes effect in all
// three.
constexpr std::array<InfoField, 8> InfoFields = {{
    {"INAM", TextKey::Title},
    {"IART", TextKey::Artist},
    {"ICOP", TextKey::Copyright},
    {"ISFT", TextKey::Software},
    {"ICRD", TextKey::Date},
    {"IPRD", TextKey::Album},
    {"IGNR", TextKey::Genre},
    {"ITRK", TextKey::TrackNumber},
}};

// smpl's loop types: 0 forward, 1 alternating, 2 backward.
LoopMode loopModeOf(std::uint32_t type) {
  // A type other than these three plays forward rather than dropping the loop, so such a type is
  // written back as 0.
  switch (type) {
    case 0:
      return LoopMode::Forward;
    case 1:
      return LoopMode::PingPong;
    case 2:
      return LoopMode::Backward;
    default:
      return LoopMode::Forward;
  }
}
std::uint32_t loopTypeOf(LoopMode mode) {
  switch (mode) {
    case LoopMode::PingPong:
      return 1;
    case LoopMode::Backward:
      return 2;
    default:
      return 0;
  }
}

// Two's complement without a narrowing cast: 0x32 gives 50, and 0xCE, which is 206, gives 206 -
// 256 = -50.
int signedByte(std::uint8_t byte) {
  return byte < 0x80 ? int{byte} : int{byte} - 0x100;
}

// What the chunk readers share during one walk. Markers, loops and text go straight into the
// layout; labels, the ID3 text and the two instruments wait here, because their use depends on
// chunks that may come later, and finish() settles them.
struct Reading {
  StreamLayout& layout;
  std::map<std::string, unsigned> seen;
  std::map<std::uint32_t, std::string> labels;
  std::optional<std::array<std::string, TextKeyCount>> id3;
  std::optional<Instrument> fromSmpl;
  std::optional<Instrument> fromInst;

  void warn(std::string text) { layout.metadataWarnings.push_back(std::move(text)); }
  // Counts the chunk as well as testing it, so call it once per chunk. LIST chunks do not go
  // through it: a file may hold several, and each one is read.
  bool first(const std::string& id) {
    if (seen[id]++ == 0) return true;
    warn("WAV's " + id + " chunk is there twice; the first is read");
    return false;
  }
};

// Walks the entries behind the list's four-byte type. A text key that already has a value keeps
// it, so the first entry wins, also across several INFO lists; for labels of the same cue point
// the last one wins.
void readList(Reading& r, std::span<const std::uint8_t> body) {
  ByteReader in(body);
  const FourCC type = in.fourCC();
  if (!in.ok()) return;
  const bool info = type == FourCC("INFO");
  while (in.has(ChunkHeaderSize)) {
    const FourCC id = in.fourCC();
    const std::uint32_t size = in.le32();
    // The declared size is cut to what is left: an entry that claims 100 bytes with 20 remaining
    // yields those 20 and a warning, and the walk then ends.
    const std::size_t held = std::min<std::size_t>(size, in.remaining());
    const std::span<const std::uint8_t> bytes = in.span(held);
    if (held < size)
      r.warn("WAV's LIST/" + type.text() + " entry " + id.text() + " runs past its chunk");
    // Entries are padded to even length and the size does not count the pad: size 5 takes 6 bytes.
    // The last entry may lack its pad, so running out here is no error.
    if (size % 2 != 0 && in.remaining() > 0) in.skip(1);
    if (info) {
      // Comments are a list in the model, not a text key, so ICMT stands outside InfoFields and
      // each entry is added, repeats included.
      if (id == FourCC("ICMT")) {
        r.layout.metadata.comments.push_back(TimedComment{decodeText(bytes), 0, 0});
        continue;
      }
      for (const InfoField& field : InfoFields)
        if (field.id == id && !r.layout.metadata.has(field.key))
          r.layout.metadata.set(field.key, decodeText(bytes));
    } else if (type == FourCC("adtl") && id == FourCC("labl") && bytes.size() >= 4) {
      // The first four bytes are the cue point's id, the text follows: 02 00 00 00 'A' 00 is the
      // label of point 2. The size test before this keeps the load and the subspan inside the
      // entry.
      r.labels[loadLE32(bytes.data())] = decodeText(bytes.subspan(4));
    }
  }
}

void readCue(Reading& r, std::span<const std::uint8_t> body) {
  if (!r.first("cue ")) return;
  ByteReader in(body);
  const std::uint32_t count = in.le32();
  // The count is only an upper bound: the loop leaves at the first point the body cannot supply,
  // and nothing is reserved from the count beforehand.
  for (std::uint32_t i = 0; i < count; ++i) {
    ByteReader point = in.sub(CuePointSize);
    if (!in.ok()) {
      r.warn("WAV's cue chunk ends inside its cue point " + std::to_string(i + 1) + " of " +
             std::to_string(count) + "; the points before it are read");
      return;
    }
    Marker marker;
    marker.id = point.le32();
    point.skip(16);  // the position in the playlist, the chunk, its start and the block start
    marker.frame = point.le32();
    // A marker past the end is reported but still kept. One exactly at the frame count is accepted
    // as the end of the samples, and with an unknown length there is nothing to compare.
    if (r.layout.frames != Unknown && marker.frame > r.layout.frames)
      r.warn("WAV's cue point " + std::to_string(marker.id) + " lies at frame " +
             std::to_string(marker.frame) + ", past the " + std::to_string(r.layout.frames) +
             " frames of the samples");
    r.layout.metadata.markers.push_back(std::move(marker));
  }
}

void readSmpl(Reading& r, std::span<const std::uint8_t> body) {
  if (!r.first("smpl")) return;
  ByteReader in(body);
  // The reads must follow the chunk's field order: 12 + 4 + 4 + 8 + 4 + 4 makes the 36 bytes of
  // SmplFieldsSize. The single ok() test after them covers the whole run.
  in.skip(12);  // manufacturer, product, sample period
  const std::uint32_t note = in.le32();
  const std::uint32_t fraction = in.le32();
  in.skip(8);  // SMPTE format and offset
  const std::uint32_t count = in.le32();
  in.le32();  // the sampler's own data, after the loops
  if (!in.ok()) {
    r.warn("WAV's smpl chunk holds " + std::to_string(body.size()) + " of its " +
           std::to_string(SmplFieldsSize) + " bytes of fields; it is not read");
    return;
  }
  Instrument inst;
  inst.baseNote = static_cast<int>(std::min<std::uint32_t>(note, 127));
  // The pitch fraction is a part of a semitone above the note: 0x80000000 is 50 cents.
  inst.detune = static_cast<int>(std::lround(fraction * 100.0 / 4294967296.0));
  // The model keeps detune within -50 to 50, so a larger fraction counts down from the next note:
  // note 59 with 70 cents becomes note 60 with -30.
  if (inst.detune > 50) {
    inst.detune -= 100;
    inst.baseNote = std::min(inst.baseNote + 1, 127);
  }
  // Stored before the loops are read, so a chunk that breaks off among its loops still gives its
  // note.
  r.fromSmpl = inst;
  for (std::uint32_t i = 0; i < count; ++i) {
    ByteReader loop = in.sub(SmplLoopSize);
    if (!in.ok()) {
      r.warn("WAV's smpl chunk ends inside its loop " + std::to_string(i + 1) + " of " +
             std::to_string(count) + "; the loops before it are read");
      return;
    }
    loop.le32();  // the cue point it names
    const std::uint32_t type = loop.le32();
    const std::uint32_t start = loop.le32();
    const std::uint32_t last = loop.le32();  // the last frame played
    loop.le32();                             // a fraction of a frame
    const std::uint32_t plays = loop.le32();
    // Equal values are valid: they make a loop of one frame.
    if (last < start) {
      r.warn("WAV's smpl loop " + std::to_string(i + 1) + " ends (frame " + std::to_string(last) +
             ") before it starts (" + std::to_string(start) + "); it is left out");
      continue;
    }
    // The model's end is exclusive: a last frame of 99 becomes 100. The sum is made in 64 bits, as
    // 0xFFFFFFFF + 1 would wrap to 0 in 32. The chunk has no field for the loop's kind, so its
    // position decides.
    r.layout.metadata.loops.push_back(Loop{i == 0 ? LoopKind::Sustain : LoopKind::Release,
                                           loopModeOf(type), start, std::uint64_t{last} + 1,
                                           plays});
  }
}

void readInst(Reading& r, std::span<const std::uint8_t> body) {
  if (!r.first("inst")) return;
  // Only a shorter body is refused; bytes after the seventh are ignored.
  if (body.size() < InstSize) {
    r.warn("WAV's inst chunk holds " + std::to_string(body.size()) + " of its " +
           std::to_string(InstSize) + " bytes; it is not read");
    return;
  }
  Instrument inst;
  inst.baseNote = body[0];
  inst.detune = signedByte(body[1]);
  inst.gain = signedByte(body[2]);
  inst.lowNote = body[3];
  inst.highNote = body[4];
  inst.lowVelocity = body[5];
  inst.highVelocity = body[6];
  r.fromInst = inst;
}

}  // namespace

namespace {

// Takes the file's chunks one at a time through take(), then needs one finish() after the last,
// which joins what depends on several chunks. It holds references to the file and the layout, so
// both must outlive it.
class WavMetadataReader final : public ChunkMetadataReader {
 public:
  WavMetadataReader(const FileView& file, StreamLayout& layout)
      : file_(file), r_{layout, {}, {}, {}, {}, {}} {
    // Marks the kept chunks as WAV's own; wavMetadataChunks writes them back only under this name.
    layout.metadata.chunkFamily = "wav";
  }

  void take(const ChunkEntry& chunk) override {
    if (stopped_) return;
    StreamLayout& layout = r_.layout;
    const FourCC id = chunk.id;
    const std::uint32_t size = chunk.sizeWord;
    // A stream read as it comes is not read past its samples, nor a data chunk of no size.
    if (id == FourCC(wav::IdData) && (file_.size == Unknown || layout.declaredBytes == Unknown)) {
      stopped_ = true;
      return;
    }
    if (std::find(LayoutChunks.begin(), LayoutChunks.end(), id) != LayoutChunks.end()) return;
    // The limit is held against the declared size and before any byte is read, so a huge size word
    // leads to no huge read. It applies to the interpreted chunks too.
    if (size > LargestKeptChunk) {
      r_.warn("WAV's " + id.text() + " chunk of " + std::to_string(size) +
              " bytes is too large to keep; it is left out");
      return;
    }
    // Past what a file keeps, a chunk that would only be counted is counted unread.
    if (!chunk.cutShort && onlyCounted(id)) {
      // A chunk that is cut short does not end here: it is read on, so that the warning about its
      // missing bytes is still given.
      ++leftOut_;
      return;
    }
    const auto held = static_cast<std::uint32_t>(chunk.cutShort ? chunk.bytes : size);
    ByteReader reader = file_.at(chunk.body, held, bodyStore_);
    const std::span<const std::uint8_t> bytes = reader.span(held);
    if (!reader.ok()) {
      stopped_ = true;
      return;
    }
    if (held < size)
      r_.warn("WAV's " + id.text() + " chunk declares " + std::to_string(size) +
              " bytes, the file holds " + std::to_string(held));
    // The size test must come first, as the type is read from the first four bytes. A LIST of
    // another type, or one too short to have a type, is kept as bytes.
    const bool interpretedList =
        id == FourCC("LIST") && bytes.size() >= 4 &&
        (FourCC::at(bytes.data()) == FourCC("INFO") || FourCC::at(bytes.data()) == FourCC("adtl"));
    if (interpretedList) {
      readList(r_, bytes);
    } else if (id == FourCC("cue ")) {
      readCue(r_, bytes);
    } else if (id == FourCC("smpl")) {
      readSmpl(r_, bytes);
    } else if (id == FourCC("inst")) {
      readInst(r_, bytes);
    } else {
      // An ID3 tag is both read for its text and kept as bytes. If there are several, the last one
      // that can be read supplies the text.
      if (id == FourCC("id3 ") || id == FourCC("ID3 ")) {
        std::array<std::string, TextKeyCount> fields{};
        if (readId3(bytes, fields)) r_.id3 = fields;
      }
      keepChunk(layout.metadata, id, bytes, chunk.header, false, leftOut_);
    }
  }

  void finish() override {
    StreamLayout& layout = r_.layout;
    // Has no meaning while dataBytes is Unknown, which is why the loop tests that first. With data
    // at 44 and 1000 bytes long, a chunk at 1044 or later counts as after it.
    const std::uint64_t dataEnd = layout.dataOffset + layout.dataBytes;
    for (KeptChunk& kept : layout.metadata.chunks)
      kept.afterData = layout.dataBytes != Unknown && kept.offset >= dataEnd;
    sayChunksLeftOut("WAV", leftOut_, layout);
    // Joined only now because the adtl list may stand before or after the cue chunk. A label
    // without a cue point is dropped, and a marker without a label keeps its empty name.
    for (Marker& marker : layout.metadata.markers)
      if (auto label = r_.labels.find(marker.id); label != r_.labels.end())
        marker.name = label->second;
    // inst gives the ranges and the gain; smpl the note where there is no inst.
    if (r_.fromInst || r_.fromSmpl)
      layout.metadata.instrument = r_.fromInst ? r_.fromInst : r_.fromSmpl;
    // Comes after all INFO lists were read, so ID3 only fills the keys they left unset, wherever
    // the tag stood in the file.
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
    static constexpr std::array<FourCC, 6> Interpreted = {{FourCC("LIST"), FourCC("cue "),
                                                           FourCC("smpl"), FourCC("inst"),
                                                           FourCC("id3 "), FourCC("ID3 ")}};
    return metadata.chunks.size() >= MostKeptChunks &&
           std::find(Interpreted.begin(), Interpreted.end(), id) == Interpreted.end();
  }

  const FileView& file_;
  Reading r_;
  std::vector<std::uint8_t> bodyStore_;
  // Chunks passed over in take() and those keepChunk turns away add up here, for one message in
  // finish().
  std::uint64_t leftOut_ = 0;
  bool stopped_ = false;  // a stream's samples, or bytes that could not be read, were reached
};

}  // namespace

std::unique_ptr<ChunkMetadataReader> wavMetadataReader(const FileView& file, StreamLayout& layout) {
  return std::make_unique<WavMetadataReader>(file, layout);
}

namespace {

void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  storeLE32(&out[out.size() - 4], v);
}
// The array type admits only literals of four letters and their NUL, so an id of the wrong length
// does not compile.
void appendId(std::vector<std::uint8_t>& out, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}
// RIFF text: NUL-terminated.
std::vector<std::uint8_t> zText(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace

// Returns the entries that the model does not hold, as whole chunks without the list's type in
// front. The walk and the choice of entries have to stay in step with readList: an entry chosen by
// both would be doubled, one chosen by neither lost.
std::vector<std::uint8_t> wavListUninterpreted(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  ByteReader in(body);
  const FourCC type = in.fourCC();
  if (!in.ok()) return out;
  while (in.has(ChunkHeaderSize)) {
    const FourCC id = in.fourCC();
    const std::uint32_t size = in.le32();
    const std::span<const std::uint8_t> bytes =
        in.span(std::min<std::size_t>(size, in.remaining()));
    if (size % 2 != 0 && in.remaining() > 0) in.skip(1);
    bool read = type == FourCC("adtl") && id == FourCC("labl");
    if (type == FourCC("INFO"))
      read = id == FourCC("ICMT") || std::any_of(InfoFields.begin(), InfoFields.end(),
                                                 [&](const InfoField& f) { return f.id == id; });
    if (read) continue;
    // FourCC holds four bytes with no terminator, so a terminated copy is made for the chunk's
    // name.
    const char name[5] = {static_cast<char>(id.bytes[0]), static_cast<char>(id.bytes[1]),
                          static_cast<char>(id.bytes[2]), static_cast<char>(id.bytes[3]), 0};
    appendChunk(out, name, bytes, false);
  }
  return out;
}

std::vector<std::uint8_t> wavMetadataChunks(const WriteLayout& layout, bool before) {
  std::vector<std::uint8_t> out;
  // Exactly one value of before yields chunks for a given layout: true when the length is unknown,
  // false when it is known. A caller may therefore ask at both places without writing them twice.
  if (!layout.metadata || before != layout.lengthUnknown) return out;
  const Metadata& metadata = *layout.metadata;

  std::vector<std::uint8_t> info;
  appendId(info, "INFO");
  for (const InfoField& field : InfoFields) {
    if (!metadata.has(field.key)) continue;
    const char id[5] = {static_cast<char>(field.id.bytes[0]), static_cast<char>(field.id.bytes[1]),
                        static_cast<char>(field.id.bytes[2]), static_cast<char>(field.id.bytes[3]),
                        0};
    appendChunk(info, id, zText(metadata.get(field.key)), false);
  }
  for (const TimedComment& comment : metadata.comments)
    appendChunk(info, "ICMT", zText(comment.text), false);
  // Four bytes are the list type alone; a list without entries is not written.
  if (info.size() > 4) appendChunk(out, "LIST", info, false);

  if (!metadata.markers.empty()) {
    std::vector<std::uint8_t> cue;
    std::vector<std::uint8_t> adtl;
    appendId(adtl, "adtl");
    appendLE32(cue, static_cast<std::uint32_t>(metadata.markers.size()));
    for (const Marker& marker : metadata.markers) {
      // Capped, not wrapped: frame 4294967301 would otherwise be written as 5.
      const auto frame =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(marker.frame, 0xFFFFFFFFu));
      appendLE32(cue, marker.id);
      appendLE32(cue, frame);  // the position in the playlist: the frame, as writers give it
      appendId(cue, "data");
      appendLE32(cue, 0);  // the data chunk's start and the block's, of an uncompressed file
      appendLE32(cue, 0);
      appendLE32(cue, frame);
      if (marker.name.empty()) continue;
      std::vector<std::uint8_t> label;
      appendLE32(label, marker.id);
      const std::vector<std::uint8_t> name = zText(marker.name);
      label.insert(label.end(), name.begin(), name.end());
      appendChunk(adtl, "labl", label, false);
    }
    appendChunk(out, "cue ", cue, false);
    if (adtl.size() > 4) appendChunk(out, "LIST", adtl, false);
  }

  // Loops alone also need a smpl chunk, which then takes its note from a default Instrument. The
  // inst chunk is written only when the model really has an instrument.
  if (metadata.instrument || !metadata.loops.empty()) {
    const Instrument inst = metadata.instrument.value_or(Instrument{});
    std::vector<std::uint8_t> smpl;
    appendLE32(smpl, 0);  // manufacturer
    appendLE32(smpl, 0);  // product
    // The sample period in nanoseconds, cut to a whole number: 44100 gives 22675. A rate of 0 is
    // written as 0 instead of being divided by.
    appendLE32(smpl, layout.sampleRate ? static_cast<std::uint32_t>(1e9 / layout.sampleRate) : 0);
    // A detune below the note is a fraction above the note below it.
    int note = std::clamp(inst.baseNote, 0, 127);
    int cents = std::clamp(inst.detune, -50, 50);
    // Undoes the step in readSmpl: note 60 with -30 cents becomes note 59 with 70. At note 0 there
    // is no lower note, so the negative cents stay and are written as 0 below.
    if (cents < 0 && note > 0) {
      --note;
      cents += 100;
    }
    appendLE32(smpl, static_cast<std::uint32_t>(note));
    appendLE32(smpl, static_cast<std::uint32_t>(std::max(cents, 0) * 4294967296.0 / 100.0));
    appendLE32(smpl, 0);  // SMPTE format
    appendLE32(smpl, 0);  // SMPTE offset
    appendLE32(smpl, static_cast<std::uint32_t>(metadata.loops.size()));
    appendLE32(smpl, 0);  // no sampler data
    std::uint32_t id = 0;
    // Mirrors the field order and the end of readSmpl: an exclusive end of 100 is written as 99,
    // and an end of 0 stays 0 instead of wrapping.
    for (const Loop& loop : metadata.loops) {
      appendLE32(smpl, id++);
      appendLE32(smpl, loopTypeOf(loop.mode));
      appendLE32(smpl,
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(loop.start, 0xFFFFFFFFu)));
      // The last frame played, one before the loop's end.
      appendLE32(smpl, static_cast<std::uint32_t>(
                           std::min<std::uint64_t>(loop.end > 0 ? loop.end - 1 : 0, 0xFFFFFFFFu)));
      appendLE32(smpl, 0);
      appendLE32(smpl, loop.count);
    }
    appendChunk(out, "smpl", smpl, false);
    if (metadata.instrument) {
      // The cast through int8_t stores negative values in two's complement, as signedByte expects
      // them: -50 becomes 0xCE.
      auto byte = [](int v, int lo, int hi) {
        return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(v, lo, hi)));
      };
      const std::vector<std::uint8_t> body = {
          byte(inst.baseNote, 0, 127),    byte(inst.detune, -50, 50),
          byte(inst.gain, -64, 64),       byte(inst.lowNote, 0, 127),
          byte(inst.highNote, 0, 127),    byte(inst.lowVelocity, 0, 127),
          byte(inst.highVelocity, 0, 127)};
      appendChunk(out, "inst", body, false);
    }
  }
  if (metadata.chunkFamily == "wav")
    for (const KeptChunk& chunk : metadata.chunks)
      if (chunk.id.size() == 4) appendChunk(out, chunk.id.c_str(), chunk.bytes, false);
  return out;
}

// Names for removal only the chunk groups whose part of the model changed. The new chunks are
// built from target.metadata, not from next, so the caller must have set it to match.
MetadataRewrite wavRewrite(const Metadata& old, const Metadata& next, const WriteLayout& target) {
  MetadataRewrite out;
  out.bigEndian = false;
  out.keepsListEntries = true;
  auto remove = [&](bool changed, std::initializer_list<const char*> keys) {
    if (changed) out.remove.insert(out.remove.end(), keys.begin(), keys.end());
  };
  bool anyText = old.comments != next.comments;
  for (TextKey key : TextKeys) anyText = anyText || textChanged(old, next, key);
  // Text keys and comments share the one INFO list, so a change in either replaces the whole list.
  remove(anyText, {"LISTINFO"});
  remove(old.markers != next.markers, {"cue ", "LISTadtl"});
  // Both chunks carry the note and detune, so they are replaced together; changing one alone would
  // leave them in disagreement.
  remove(old.loops != next.loops || old.instrument != next.instrument, {"smpl", "inst"});
  out.chunks = wavMetadataChunks(target, false);
  return out;
}

}  // namespace audioprocs::codec

// 8SVX and 16SV metadata: the voice of VHDR (its repeat part a forward sustain loop), ATAK and
// RLSE envelopes, NAME, AUTH, "(c) " and ANNO read into the model and written back; every other
// chunk that is no part of the samples' layout is kept as its bytes.
#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "formats/IffLayout.h"
#include "formats/MetaChunks.h"
#include "formats/svx/SvxLayout.h"

namespace audioprocs::codec {

namespace {

using iff::ChunkHeaderSize;
using iff::FormPrefixSize;
constexpr std::uint32_t VhdrFieldsSize = 20;
constexpr std::uint32_t EnvelopePointSize = 6;
constexpr std::array<FourCC, 3> LayoutChunks = {{svx::IdVhdr, svx::IdBody, svx::IdChan}};

std::vector<EnvelopePoint> envelopeOf(std::span<const std::uint8_t> body) {
  std::vector<EnvelopePoint> points;
  ByteReader in(body);
  while (in.has(EnvelopePointSize)) {
    EnvelopePoint point;
    point.duration = in.be16();
    point.volume = in.be32();
    points.push_back(point);
  }
  return points;
}

}  // namespace

namespace {

class SvxMetadataReader final : public ChunkMetadataReader {
 public:
  SvxMetadataReader(const FileView& file, StreamLayout& layout)
      : file_(file), layout_(layout), label_(layout.format->label) {
    layout.metadata.chunkFamily = "8svx";
  }

  void take(const ChunkEntry& chunk) override {
    if (stopped_) return;
    Metadata& metadata = layout_.metadata;
    const FourCC id = chunk.id;
    const std::uint32_t size = chunk.sizeWord;
    // A stream read as it comes is not read past its samples.
    if (id == FourCC(svx::IdBody) && file_.size == Unknown) {
      stopped_ = true;
      return;
    }
    const bool layoutChunk =
        std::find(LayoutChunks.begin(), LayoutChunks.end(), id) != LayoutChunks.end();
    if ((layoutChunk && id != FourCC(svx::IdVhdr)) || size > LargestKeptChunk) {
      if (!layoutChunk)
        warn(label_ + "'s " + id.text() + " chunk of " + std::to_string(size) +
             " bytes is too large to keep; it is left out");
      return;
    }
    // Past what a file keeps, a chunk that would only be counted is counted unread.
    if (!chunk.cutShort && onlyCounted(id)) {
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
    if (id == FourCC(svx::IdVhdr)) {
      if (!haveVoice_ && bytes.size() >= VhdrFieldsSize) {
        ByteReader vhdr(bytes);
        voice_.oneShotHiSamples = vhdr.be32();
        voice_.repeatHiSamples = vhdr.be32();
        voice_.samplesPerHiCycle = vhdr.be32();
        vhdr.be16();  // the rate
        voice_.octaves = vhdr.u8();
        vhdr.u8();  // the compression
        voice_.volume = vhdr.be32();
        haveVoice_ = true;
      }
    } else if (id == FourCC("NAME")) {
      if (first(id)) metadata.set(TextKey::Title, decodeText(bytes));
    } else if (id == FourCC("AUTH")) {
      if (first(id)) metadata.set(TextKey::Artist, decodeText(bytes));
    } else if (id == FourCC("(c) ")) {
      if (first(id)) metadata.set(TextKey::Copyright, decodeText(bytes));
    } else if (id == FourCC("ANNO")) {
      if (metadata.comments.size() < MostKeptChunks)
        metadata.comments.push_back(TimedComment{decodeText(bytes), 0, 0});
      else
        ++leftOut_;
    } else if (id == FourCC("ATAK")) {
      if (first(id)) voice_.attack = envelopeOf(bytes);
    } else if (id == FourCC("RLSE")) {
      if (first(id)) voice_.release = envelopeOf(bytes);
    } else {
      // Whether it follows the samples is known once the walk is done (finish).
      keepChunk(metadata, id, bytes, chunk.header, false, leftOut_);
    }
  }

  void finish() override {
    Metadata& metadata = layout_.metadata;
    const std::uint64_t dataEnd = layout_.dataOffset + layout_.dataBytes;
    for (KeptChunk& kept : metadata.chunks) kept.afterData = kept.offset >= dataEnd;
    sayChunksLeftOut(label_, leftOut_, layout_);
    if (!haveVoice_) return;
    // The repeat part of the first octave plays over and over after the one-shot part.
    if (voice_.repeatHiSamples > 0) {
      const std::uint64_t start = voice_.oneShotHiSamples;
      const std::uint64_t end = start + voice_.repeatHiSamples;
      if (layout_.frames != Unknown && end > layout_.frames)
        warn(label_ + "'s VHDR repeat part runs to frame " + std::to_string(end) + ", past the " +
             std::to_string(layout_.frames) + " frames of the samples");
      metadata.loops.push_back(Loop{LoopKind::Sustain, LoopMode::Forward, start, end, 0});
    }
    // A voice of one octave at full volume that plays once says nothing beyond its samples.
    const bool plain = voice_.repeatHiSamples == 0 && voice_.octaves == 1 &&
                       voice_.volume == 0x10000 && voice_.samplesPerHiCycle == 0 &&
                       voice_.attack.empty() && voice_.release.empty();
    if (!plain) metadata.voice = std::move(voice_);
  }

 private:
  // A chunk that the file's kept comments or chunks have no room for: read, it would only be
  // counted in leftOut_ (interpreted chunks and ID3 tags are read whatever is kept).
  bool onlyCounted(FourCC id) const {
    const Metadata& metadata = layout_.metadata;
    if (id == FourCC("ANNO")) return metadata.comments.size() >= MostKeptChunks;
    static constexpr std::array<FourCC, 7> Interpreted = {
        {FourCC("VHDR"), FourCC("NAME"), FourCC("AUTH"), FourCC("(c) "), FourCC("ANNO"),
         FourCC("ATAK"), FourCC("RLSE")}};
    return metadata.chunks.size() >= MostKeptChunks &&
           std::find(Interpreted.begin(), Interpreted.end(), id) == Interpreted.end();
  }

  void warn(std::string text) { layout_.metadataWarnings.push_back(std::move(text)); }
  // The first chunk of an ID that may be there once; a later one is said and stepped over.
  bool first(FourCC id) {
    if (seen_[id.text()]++ == 0) return true;
    warn(label_ + "'s " + id.text() + " chunk is there twice; the first is read");
    return false;
  }

  const FileView& file_;
  StreamLayout& layout_;
  std::string label_;
  std::map<std::string, unsigned> seen_;
  std::vector<std::uint8_t> bodyStore_;
  Voice voice_;
  bool haveVoice_ = false;
  std::uint64_t leftOut_ = 0;
  bool stopped_ = false;  // a stream's samples, or bytes that could not be read, were reached
};

}  // namespace

std::unique_ptr<ChunkMetadataReader> svxMetadataReader(const FileView& file, StreamLayout& layout) {
  return std::make_unique<SvxMetadataReader>(file, layout);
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
std::vector<std::uint8_t> envelopeBytes(const std::vector<EnvelopePoint>& points) {
  std::vector<std::uint8_t> out;
  for (const EnvelopePoint& point : points) {
    appendBE16(out, point.duration);
    appendBE32(out, point.volume);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> svxMetadataChunks(const WriteLayout& layout, bool before) {
  std::vector<std::uint8_t> out;
  if (!layout.metadata || before != layout.lengthUnknown) return out;
  const Metadata& metadata = *layout.metadata;
  auto text = [&](const char* id, TextKey key) {
    if (!metadata.has(key)) return;
    const std::string value = metadata.get(key);
    appendChunk(out, id, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}, true);
  };
  text("NAME", TextKey::Title);
  text("AUTH", TextKey::Artist);
  text("(c) ", TextKey::Copyright);
  for (const TimedComment& comment : metadata.comments)
    appendChunk(out, "ANNO",
                {reinterpret_cast<const std::uint8_t*>(comment.text.data()), comment.text.size()},
                true);
  if (metadata.voice && !metadata.voice->attack.empty())
    appendChunk(out, "ATAK", envelopeBytes(metadata.voice->attack), true);
  if (metadata.voice && !metadata.voice->release.empty())
    appendChunk(out, "RLSE", envelopeBytes(metadata.voice->release), true);
  if (metadata.chunkFamily == "8svx")
    for (const KeptChunk& chunk : metadata.chunks)
      if (chunk.id.size() == 4) appendChunk(out, chunk.id.c_str(), chunk.bytes, true);
  return out;
}

MetadataRewrite svxRewrite(const Metadata& old, const Metadata& next, const WriteLayout& target) {
  MetadataRewrite out;
  auto remove = [&](bool changed, const char* key) {
    if (changed) out.remove.emplace_back(key);
  };
  remove(textChanged(old, next, TextKey::Title), "NAME");
  remove(textChanged(old, next, TextKey::Artist), "AUTH");
  remove(textChanged(old, next, TextKey::Copyright), "(c) ");
  remove(old.comments != next.comments, "ANNO");
  out.chunks = svxMetadataChunks(target, false);
  if (old.loops != next.loops) {
    // The repeat part is the voice header's: its one-shot and repeat counts.
    std::uint32_t repeat = 0;
    for (const Loop& loop : next.loops) repeat = static_cast<std::uint32_t>(loop.end - loop.start);
    const auto frames = static_cast<std::uint32_t>(target.frames);
    std::vector<std::uint8_t> counts(8);
    storeBE32(counts.data(), frames - repeat);
    storeBE32(counts.data() + 4, repeat);
    out.patches.push_back({svx::IdVhdr, svx::VhdrOneShot, std::move(counts)});
  }
  return out;
}

}  // namespace audioprocs::codec

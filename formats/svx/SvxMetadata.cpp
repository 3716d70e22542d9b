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

void readSvxMetadata(const FileView& file, StreamLayout& layout) {
  Metadata& metadata = layout.metadata;
  metadata.chunkFamily = "8svx";
  const std::string label = layout.format->label;
  auto warn = [&layout](std::string text) { layout.metadataWarnings.push_back(std::move(text)); };
  std::map<std::string, unsigned> seen;
  auto first = [&](FourCC id) {
    if (seen[id.text()]++ == 0) return true;
    warn(label + "'s " + id.text() + " chunk is there twice; the first is read");
    return false;
  };
  std::vector<std::uint8_t> store;
  std::vector<std::uint8_t> bodyStore;
  const std::uint64_t dataEnd = layout.dataOffset + layout.dataBytes;
  Voice voice;
  bool haveVoice = false;
  std::uint64_t leftOut = 0;
  for (std::uint64_t position = FormPrefixSize;;) {
    if (file.size != Unknown && (position > file.size || file.size - position < ChunkHeaderSize))
      break;
    ByteReader header = file.at(position, ChunkHeaderSize, store);
    const FourCC id = header.fourCC();
    const std::uint32_t size = header.be32();
    if (!header.ok()) break;
    const std::uint64_t body = position + ChunkHeaderSize;
    const std::uint64_t next = body + size + (size & 1u);
    // A stream read as it comes is not read past its samples.
    if (id == FourCC(svx::IdBody) && file.size == Unknown) break;
    const bool layoutChunk =
        std::find(LayoutChunks.begin(), LayoutChunks.end(), id) != LayoutChunks.end();
    if ((layoutChunk && id != FourCC(svx::IdVhdr)) || size > LargestKeptChunk) {
      if (!layoutChunk)
        warn(label + "'s " + id.text() + " chunk of " + std::to_string(size) +
             " bytes is too large to keep; it is left out");
      position = next;
      continue;
    }
    std::uint32_t held = size;
    if (file.size != Unknown && body + size > file.size)
      held = static_cast<std::uint32_t>(file.size - std::min(file.size, body));
    ByteReader reader = file.at(body, held, bodyStore);
    const std::span<const std::uint8_t> bytes = reader.span(held);
    if (!reader.ok()) break;
    if (id == FourCC(svx::IdVhdr)) {
      if (!haveVoice && bytes.size() >= VhdrFieldsSize) {
        ByteReader vhdr(bytes);
        voice.oneShotHiSamples = vhdr.be32();
        voice.repeatHiSamples = vhdr.be32();
        voice.samplesPerHiCycle = vhdr.be32();
        vhdr.be16();  // the rate
        voice.octaves = vhdr.u8();
        vhdr.u8();  // the compression
        voice.volume = vhdr.be32();
        haveVoice = true;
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
        ++leftOut;
    } else if (id == FourCC("ATAK")) {
      if (first(id)) voice.attack = envelopeOf(bytes);
    } else if (id == FourCC("RLSE")) {
      if (first(id)) voice.release = envelopeOf(bytes);
    } else {
      keepChunk(metadata, id, bytes, position, position >= dataEnd, leftOut);
    }
    position = next;
  }
  sayChunksLeftOut(label, leftOut, layout);
  if (!haveVoice) return;
  // The repeat part of the first octave plays over and over after the one-shot part.
  if (voice.repeatHiSamples > 0) {
    const std::uint64_t start = voice.oneShotHiSamples;
    const std::uint64_t end = start + voice.repeatHiSamples;
    if (layout.frames != Unknown && end > layout.frames)
      warn(label + "'s VHDR repeat part runs to frame " + std::to_string(end) + ", past the " +
           std::to_string(layout.frames) + " frames of the samples");
    metadata.loops.push_back(Loop{LoopKind::Sustain, LoopMode::Forward, start, end, 0});
  }
  // A voice of one octave at full volume that plays once says nothing beyond its samples.
  const bool plain = voice.repeatHiSamples == 0 && voice.octaves == 1 && voice.volume == 0x10000 &&
                     voice.samplesPerHiCycle == 0 && voice.attack.empty() && voice.release.empty();
  if (!plain) metadata.voice = std::move(voice);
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

}  // namespace audioprocs::codec

// What a file says besides its samples changed where it lies: the chunks of the fields that change
// written again by the family's own writer, every other chunk and the samples left as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "app/Failures.h"
#include "app/Replacement.h"
#include "app/TopChunks.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"
#include "formats/Codec.h"
#include "formats/Codecs.h"
#include "formats/MetaChunks.h"
#include "formats/au/AuLayout.h"
#include "formats/svx/SvxLayout.h"

namespace audioprocs::app {

namespace {

using codec::ByteReader;
using codec::FourCC;

// The most that is read up front to recognise the format; a shorter file is read whole, and the
// parser fetches what lies further on through FileView's readAt.
constexpr std::size_t HeadBytes = std::size_t{64} * 1024;
// Both spellings count as ID3: clearing takes such chunks out, and id3Conflict() looks into them.
constexpr std::array<FourCC, 2> Id3Ids = {"ID3 ", "id3 "};

// errno is read as the default argument at the moment of the call, so call this straight after the
// call that failed, before another can change errno.
Failure systemFailure(ErrorCode code, const std::string& what, int error = errno) {
  return Failure{code, what + ": " + systemMessage(error)};
}

// The formats whose files hold what has: "AIFF, AIFF-C and WAV".
template <typename Has>
std::string holders(Has has) {
  std::vector<std::string> names;
  for (const FormatDescriptor& format : Formats)
    if (format.encodings != 0 && has(metadataHolds(format))) names.emplace_back(format.label);
  // The last name is joined with " and " and those between with ", "; a single name stands alone,
  // and no names give an empty text.
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

std::string frameText(std::uint64_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// A chunk of the bytes a family's writer gives, by its key (as TopChunks' keyOf()).
struct Written {
  std::string key;
  std::vector<std::uint8_t> bytes;  // whole: ID, size, body, pad byte
};

std::vector<Written> splitChunks(const std::vector<std::uint8_t>& bytes, bool bigEndian) {
  std::vector<Written> out;
  ByteReader in(bytes);
  while (in.has(HeaderBytes)) {
    // Worked out before the header is read, so that the copy below takes in the ID and size as
    // well as the body.
    const std::size_t start = bytes.size() - in.remaining();
    const FourCC id = in.fourCC();
    const std::uint32_t size = bigEndian ? in.be32() : in.le32();
    const std::span<const std::uint8_t> body = in.span(size);
    // A chunk that cannot be read whole ends the walk, and the chunks before it are still
    // returned.
    if (!in.ok()) break;
    // Bodies are padded to an even length: a size of 5 takes 8 + 5 + 1 = 14 bytes. A missing pad
    // byte at the very end is let pass.
    if (size % 2 != 0 && in.remaining() > 0) in.skip(1);
    Written chunk;
    chunk.key = id.text();
    // The type joins the ID, so that a LIST of type INFO gets the key "LISTINFO" and is told apart
    // from "LISTadtl".
    if ((id == FourCC("LIST") || id == FourCC("APPL")) && body.size() >= 4)
      chunk.key.append(reinterpret_cast<const char*>(body.data()), 4);
    chunk.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                       bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - in.remaining()));
    out.push_back(std::move(chunk));
  }
  return out;
}

// What parse() learns of the file: the codec that claimed it, its layout with the metadata it
// holds now, and its length in bytes, which later steps use as the bound for walking and copying.
struct Parsed {
  const codec::Codec* row = nullptr;
  codec::StreamLayout layout;
  std::uint64_t size = 0;
};

Result<Parsed> parse(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemFailure(ErrOpen, "cannot look at it");
  // The size from fstat and reads at arbitrary offsets are both relied on below, and a pipe or
  // device offers neither dependably.
  if (!S_ISREG(st.st_mode)) return Failure{ErrOpen, "is not a regular file"};
  Parsed parsed;
  parsed.size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(parsed.size, HeadBytes)));
  if (!preadAll(fd, head.data(), head.size(), 0)) return systemFailure(ErrIo, "cannot read it");
  parsed.row = codec::codecByContent(head, name);
  // A headerless format is refused along with unknown content, since it has no place for metadata.
  if (!parsed.row || !parsed.row->format || parsed.row->format->headerless)
    return Failure{ErrUnrecognised,
                   "no format whose metadata is changed (" + holders([](const MetadataHolds& h) {
                     return h.textKeys != 0;
                   }) + ") begins so"};
  codec::FileView view;
  view.head = head;
  view.size = parsed.size;
  view.path = name;
  // The descriptor is captured by value and not owned, so the view may be read from only while the
  // caller keeps fd open.
  view.readAt = [fd](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    return preadAll(fd, into, count, offset);
  };
  Result<codec::StreamLayout> layout = parsed.row->parse(view);
  if (!layout) {
    const Failure& why = layout.failure();
    return Failure{claimedRefusalCode(why), why.message};
  }
  parsed.layout = std::move(*layout);
  return parsed;
}

// The file's metadata after the change, before it is checked against the format.
Metadata changed(const Metadata& old, const TagChange& change) {
  // Clearing comes first and the new values after it, so one change can empty the metadata and
  // fill in a few fields. Of the kept chunks, clearing drops only the ID3 ones.
  Metadata next = old;
  if (change.clear) {
    next.text = {};
    next.comments.clear();
    next.markers.clear();
    next.loops.clear();
    next.instrument.reset();
    std::erase_if(next.chunks, [](const KeptChunk& chunk) {
      return std::any_of(Id3Ids.begin(), Id3Ids.end(),
                         [&](const FourCC& id) { return chunk.id == id.text(); });
    });
  }
  for (const auto& [key, value] : change.sets) next.set(key, value);
  if (change.markers) next.markers = *change.markers;
  if (change.loops) next.loops = *change.loops;
  // An optional within an optional: the outer one says whether the instrument changes at all, and
  // an empty inner one takes it out.
  if (change.instrument) next.instrument = *change.instrument;
  // Markers without an ID, or whose ID another has, get the lowest free ones.
  std::set<std::uint32_t> taken;
  // The first pass only reserves: the first marker with an ID keeps it, and later ones with the
  // same ID are set to 0. Numbering in this pass could hand out an ID that a marker further on
  // already has.
  for (Marker& marker : next.markers)
    if (marker.id == 0 || !taken.insert(marker.id).second) marker.id = 0;
  // IDs 2, 0, 2, 1 leave the first pass as 2, 0, 0, 1 with 1 and 2 taken, and become 2, 3, 4, 1
  // here.
  std::uint32_t free = 1;
  for (Marker& marker : next.markers) {
    if (marker.id != 0) continue;
    while (taken.count(free)) ++free;
    marker.id = free;
    taken.insert(free);
  }
  return next;
}

// Why a field taken out cannot be: an ID3 chunk kept as it is also gives it, and would bring it
// back; empty when none is.
std::string id3Conflict(const Metadata& old, const Metadata& next, const TagChange& change) {
  // With clear set there is no conflict, because the ID3 chunks are taken out too.
  if (!change.clear)
    for (const KeptChunk& chunk : old.chunks) {
      if (std::none_of(Id3Ids.begin(), Id3Ids.end(),
                       [&](const FourCC& id) { return chunk.id == id.text(); }))
        continue;
      std::array<std::string, TextKeyCount> fields{};
      // A chunk that does not read as ID3 gives no field that could come back.
      if (!codec::readId3(chunk.bytes, fields)) continue;
      // Only a field that was there and is now gone counts; one given a new value is not refused
      // here.
      for (TextKey key : TextKeys)
        if (old.has(key) && !next.has(key) && !fields[static_cast<std::size_t>(key)].empty())
          return std::string("its ") + textKeyName(key) + " is also in its '" + chunk.id +
                 "' chunk, which is kept as it is (clearing all metadata takes that chunk out)";
    }
  return {};
}

// An AU file's header again with its new annotation, the samples (and whatever follows them)
// copied, beside it and renamed over it.
Result<void> reannotate(int fd, const std::string& path, const Parsed& parsed,
                        const codec::WriteLayout& target) {
  const codec::StreamLayout& layout = parsed.layout;
  // The header again with its new annotation, the samples (and whatever follows them) copied.
  std::vector<std::uint8_t> annotation = codec::auAnnotation(target);
  // An annotation of no bytes is written as four zero bytes, so the samples start four bytes past
  // the fixed header words.
  if (annotation.empty()) annotation.assign(4, 0);
  std::vector<std::uint8_t> header(au::HeaderWordsSize);
  if (!preadAll(fd, header.data(), header.size(), 0)) return systemFailure(ErrIo, "cannot read it");
  // Summed before the annotation is inserted, as header.size() grows with it. Of the old header
  // words only the data offset is changed.
  const std::uint64_t offset = header.size() + annotation.size();
  codec::storeBE32(&header[au::OffsetDataOffset], static_cast<std::uint32_t>(offset));
  header.insert(header.end(), annotation.begin(), annotation.end());
  // Renaming over a symbolic link would replace the link itself, so the file it leads to is found
  // first.
  Result<std::string> resolved = resolveLinks(path);
  if (!resolved) return resolved.takeFailure();
  Result<Replacement> made = Replacement::create(*resolved);
  if (!made) return made.takeFailure();
  // Everything from the old data offset to the end of the file: with 1000 bytes and an offset of
  // 28, 972. The min keeps an offset past the end from wrapping the unsigned difference; it gives
  // 0.
  const std::uint64_t rest = parsed.size - std::min(parsed.size, layout.dataOffset);
  if (!pwriteAll(made->fd(), header.data(), header.size(), 0) ||
      !copyBytes(fd, layout.dataOffset, made->fd(), offset, rest))
    return systemFailure(ErrIo, "cannot write the new file");
  // Reached only once the header and the samples are written in full, so a failure before this
  // leaves the file at path as it was.
  if (Result<void> ok = made->commit(fd); !ok) return ok.takeFailure();
  return {};
}

// A WAV LIST written again keeps the entries of the old one that nobody here reads.
Result<void> keepListEntries(int fd, std::uint64_t fileSize, const std::set<std::string>& touched,
                             std::vector<Written>& chunks) {
  Result<TopChunks> walked = walkTopChunks(fd, fileSize);
  if (!walked) return walked.takeFailure();
  // Each kind is the ID and the list type run together, as in the keys of splitChunks(); kind + 4
  // below is the type alone. A kind that is not touched stays in the file and needs no merging.
  for (const char* kind : {"LISTINFO", "LISTadtl"}) {
    if (!touched.count(kind)) continue;
    std::vector<std::uint8_t> kept;
    for (const TopChunk& chunk : walked->chunks) {
      if (!matches(chunk, kind) || chunk.size < 4) continue;
      std::vector<std::uint8_t> body(chunk.size);
      if (!preadAll(fd, body.data(), body.size(), chunk.body()))
        return systemFailure(ErrIo, "cannot read it");
      const std::vector<std::uint8_t> entries = codec::wavListUninterpreted(body);
      // Entries from several lists of one kind are gathered here and end up in a single LIST.
      kept.insert(kept.end(), entries.begin(), entries.end());
    }
    if (kept.empty()) continue;
    auto list = std::find_if(chunks.begin(), chunks.end(),
                             [&](const Written& chunk) { return chunk.key == kind; });
    // Starts as a list with only its type, for the case where the writer gave no such chunk but
    // the old one has entries to keep.
    std::vector<std::uint8_t> body(kind + 4, kind + 8);
    if (list != chunks.end()) {
      // The body's length is taken from the size field and not from bytes.size(), so that a pad
      // byte does not end up in the middle of the merged list.
      const std::uint32_t size = codec::loadLE32(list->bytes.data() + 4);
      body.assign(list->bytes.begin() + HeaderBytes,
                  list->bytes.begin() + static_cast<std::ptrdiff_t>(HeaderBytes + size));
    }
    body.insert(body.end(), kept.begin(), kept.end());
    Written merged{kind, {}};
    codec::appendChunk(merged.bytes, "LIST", body, false);
    if (list != chunks.end())
      *list = std::move(merged);
    else
      chunks.push_back(std::move(merged));
  }
  return {};
}

}  // namespace

// Gives the first reason found, or an empty string. Taking something out is not refused for want
// of support: empty text values, marker lists and loop lists skip those checks.
std::string tagRefusal(const FormatDescriptor& format, std::uint64_t frames, const Metadata& now,
                       const TagChange& change) {
  const MetadataHolds holds = metadataHolds(format);
  const std::string label = format.label;
  for (const auto& [key, value] : change.sets)
    if (!value.empty() && !(holds.textKeys & textKeyBit(key))) {
      const TextKey k = key;
      return label + " holds no " + textKeyName(key) + " field (" +
             holders([k](const MetadataHolds& h) { return (h.textKeys & textKeyBit(k)) != 0; }) +
             " hold it)";
    }
  if (change.markers && !change.markers->empty()) {
    if (!holds.markers)
      return label + " holds no markers (" +
             holders([](const MetadataHolds& h) { return h.markers; }) + " hold them)";
    // A marker may stand just after the last sample: with 100 frames, 100 is accepted and 101
    // refused.
    for (const Marker& marker : *change.markers)
      if (marker.frame > frames)
        return "a marker at frame " + std::to_string(marker.frame) + " lies past the end (" +
               frameText(frames) + ")";
  }
  if (change.loops && !change.loops->empty()) {
    if (!holds.loops && !holds.firstLoop)
      return label + " holds no loops (" +
             holders([](const MetadataHolds& h) { return h.loops || h.firstLoop; }) + " hold them)";
    std::size_t sustain = 0;
    std::size_t release = 0;
    for (const Loop& loop : *change.loops) {
      // The end may equal the frame count, but a loop must span at least one frame.
      if (loop.start >= loop.end || loop.end > frames)
        return "a loop from frame " + std::to_string(loop.start) + " to " +
               std::to_string(loop.end) + " is no part of the samples (" + frameText(frames) + ")";
      ++(loop.kind == LoopKind::Sustain ? sustain : release);
    }
    // Here the format has firstLoop alone, which can express one loop shape only, so anything else
    // is refused instead of being altered.
    if (!holds.loops) {
      const Loop& loop = change.loops->front();
      if (change.loops->size() > 1 || loop.kind != LoopKind::Sustain ||
          loop.mode != LoopMode::Forward || loop.end != frames)
        return label + " holds one forward sustain loop that runs to the end of the samples " +
               "(frame " + std::to_string(frames) + "); " +
               holders([](const MetadataHolds& h) { return h.loops; }) + " hold any loop";
      if (now.voice && now.voice->octaves != 1)
        return "the voice of " + std::to_string(now.voice->octaves) +
               " octaves repeats a part of each; its loop is not changed";
    } else if ((sustain > 1 || release > 1) && !holds.manyLoops) {
      return label + " holds one sustain and one release loop (" +
             holders([](const MetadataHolds& h) { return h.manyLoops; }) + " hold any number)";
    }
  }
  if (change.instrument && *change.instrument && !holds.instrument)
    return label + " holds no instrument (" +
           holders([](const MetadataHolds& h) { return h.instrument; }) + " hold one)";
  if (change.instrument && *change.instrument) {
    const Instrument& i = **change.instrument;
    if (i.baseNote < 0 || i.baseNote > 127) return "a base note is a MIDI note, 0 to 127";
  }
  return {};
}

Result<TagOutcome> tagFile(const std::string& path, const TagChange& change) {
  // Opened for reading only: new content goes through reannotate() or spliceChunks(), both of
  // which are handed the path.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return systemFailure(ErrOpen, "cannot open it");
  Result<Parsed> parsed = parse(fd.get(), path);
  if (!parsed) return parsed.takeFailure();
  const codec::StreamLayout& layout = parsed->layout;
  const FormatDescriptor& format = *layout.format;
  const Metadata& old = layout.metadata;
  // Refusals come before anything is written, so a refused change leaves the file untouched.
  if (std::string why = tagRefusal(format, layout.frames, old, change); !why.empty())
    return Failure{ErrUnsupported, why};
  Metadata next = changed(old, change);

  // A field taken out that an ID3 chunk also gives would come back from it.
  if (std::string why = id3Conflict(old, next, change); !why.empty())
    return Failure{ErrUnsupported, why};

  TagOutcome outcome;
  outcome.metadata = next;
  Metadata written = next;
  written.chunks.clear();  // the chunks kept as bytes stay where they are
  codec::WriteLayout target;
  target.format = layout.format;
  target.samples = layout.samples;
  target.sampleRate = layout.sampleRate;
  target.frames = layout.frames;
  target.dataBytes = layout.dataBytes;
  // A pointer to the local copy, which must live until the last use of target, in reannotate()
  // below.
  target.metadata = &written;
  if (!format.codec || !format.codec->rewriteMetadata)
    return Failure{ErrUnsupported, std::string(format.label) + " keeps no metadata"};
  codec::MetadataRewrite rewrite = format.codec->rewriteMetadata(old, next, target);

  // For metadata that sits in the header there are no chunks to splice: either nothing changes and
  // nothing is written, or the file is built anew.
  if (rewrite.inHeader) {
    if (!rewrite.headerChanged) {
      outcome.way = SpliceWay::Unchanged;
      return outcome;
    }
    if (Result<void> ok = reannotate(fd.get(), path, *parsed, target); !ok) return ok.takeFailure();
    outcome.way = SpliceWay::Rebuilt;
    return outcome;
  }
  // The keys of the chunks to take out. It also decides which of the writer's chunks go in, so a
  // chunk missing from it is neither removed nor added.
  std::set<std::string> touched(rewrite.remove.begin(), rewrite.remove.end());
  if (change.clear)
    for (const KeptChunk& chunk : old.chunks)
      if (std::any_of(Id3Ids.begin(), Id3Ids.end(),
                      [&](const FourCC& id) { return chunk.id == id.text(); }))
        touched.insert(chunk.id);

  std::vector<Written> chunks = splitChunks(rewrite.chunks, rewrite.bigEndian);
  // The writer may also give chunks whose fields did not change. Those are still in the file, and
  // appending them would leave two of each.
  std::erase_if(chunks, [&](const Written& chunk) { return !touched.count(chunk.key); });
  if (rewrite.keepsListEntries) {
    if (Result<void> ok = keepListEntries(fd.get(), parsed->size, touched, chunks); !ok)
      return ok.takeFailure();
  }
  ChunkSplice splice;
  // A touched key with no new chunk to match is simply removed, which is how a field disappears.
  splice.remove.assign(touched.begin(), touched.end());
  for (Written& chunk : chunks) splice.append.push_back(std::move(chunk.bytes));
  std::vector<ChunkPatch> patches;
  for (codec::MetadataRewrite::Patch& patch : rewrite.patches)
    patches.push_back({std::move(patch.chunk), patch.at, std::move(patch.bytes)});
  // Closed before spliceChunks(), which works from the path; whatever is needed through this
  // descriptor has to be read above.
  fd.reset();
  Result<SpliceWay> way = spliceChunks(path, splice, patches);
  if (!way) return way.takeFailure();
  outcome.way = *way;
  return outcome;
}

}  // namespace audioprocs::app

// The pieces of a repaired file, and the chunk walk of damaged IFF and RIFF files with its repair.
#include "formats/Repair.h"

#include <algorithm>

namespace audioprocs::codec {

namespace {

// The container's ID, its size word and its form type, 4 bytes each; the first chunk starts right
// after them.
constexpr std::uint64_t ContainerPrefixSize = 12;
// A chunk's ID and size word. The container opens with the same two fields and its size counts
// from behind them, so this is also what is taken off a file position to get a container size.
constexpr std::uint64_t ChunkHeaderSize = 8;
// The largest chunk a family reads whole to patch a field of.
constexpr std::uint64_t MostRewrittenBytes = 1 << 20;
// Writers that cannot go back to fill in a size (on a pipe) put a value this large or larger.
constexpr std::uint32_t PlaceholderSize = 0x7F000000;

std::uint32_t word(ByteReader& reader, bool bigEndian) {
  return bigEndian ? reader.be32() : reader.le32();
}

void storeWord(std::uint8_t* at, std::uint32_t value, bool bigEndian) {
  if (bigEndian)
    storeBE32(at, value);
  else
    storeLE32(at, value);
}

std::string quoted(FourCC id) {
  std::string text = "'";
  text += id.text();
  text += '\'';
  return text;
}

}  // namespace

void RepairPlan::add(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  Piece piece;
  piece.bytes = std::move(bytes);
  pieces.push_back(std::move(piece));
}

void RepairPlan::copy(std::uint64_t from, std::uint64_t length) {
  if (length == 0) return;
  Piece piece;
  piece.from = from;
  piece.length = length;
  pieces.push_back(std::move(piece));
}

// A piece whose from is Unknown counts by the bytes it holds, any other by the length of the file
// range it copies. planChunks takes the container's size from this sum.
std::uint64_t RepairPlan::size() const {
  std::uint64_t total = 0;
  for (const Piece& piece : pieces)
    total += piece.from == Unknown ? piece.bytes.size() : piece.length;
  return total;
}

// Only records the text of a change; the bytes come from add and copy. A container size going from
// 0 to 1234 reads "FORM size 0 → 1234 bytes".
void RepairPlan::fix(const std::string& field, std::uint64_t from, std::uint64_t to,
                     const std::string& unit) {
  std::string text = field;
  text += ' ';
  text += std::to_string(from);
  text += " \u2192 ";
  text += std::to_string(to);
  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  fixes.push_back(std::move(text));
}

// A rate given in the options counts only where the file's own is damaged; an intact rate is kept
// whatever the options say.
Result<std::uint32_t> repairedRate(const StreamLayout& layout, const RepairOptions& options) {
  if (layout.rateDamage.empty()) return layout.sampleRate;
  if (options.rate != 0) return options.rate;
  return Failure{ErrDamaged, layout.rateDamage + " (give the rate the samples were recorded at)"};
}

// Gives the chunk with its 8 header bytes but without a pad byte, the shape planChunks expects
// back from rules.rewrite. Empty means it could not be had: it runs to the end, is too large, or
// could not be read. runsToEnd is tested first because bytes may then be Unknown.
std::vector<std::uint8_t> chunkBytes(const FileView& file, const ChunkEntry& chunk) {
  if (chunk.runsToEnd || chunk.bytes > MostRewrittenBytes) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ChunkHeaderSize + chunk.bytes));
  if (!file.readAt(chunk.header, bytes.data(), bytes.size())) return {};
  return bytes;
}

// A space counts as printable, so an ID such as 'fmt ' passes, while one holding a NUL or a byte
// of 0x7F or above does not.
bool isChunkId(FourCC id) {
  return std::all_of(std::begin(id.bytes), std::end(id.bytes),
                     [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// With no chunks, end is 12 and this gives 4, the form type alone. It means nothing while end is
// Unknown, so callers check sized first.
std::uint64_t ChunkList::formSizeTaken() const {
  return end - ChunkHeaderSize;
}

// walked counts on past MostListed while the list stops growing, so memory stays bounded; partial
// then marks the list as only the first chunks.
void ChunkList::add(const ChunkEntry& chunk) {
  ++walked;
  if (chunks.size() < MostListed)
    chunks.push_back(chunk);
  else
    partial = true;
}

// The pointers lead into chunks, so they hold only until that list is changed or goes away.
std::vector<const ChunkEntry*> ChunkList::all(FourCC id) const {
  std::vector<const ChunkEntry*> found;
  for (const ChunkEntry& chunk : chunks)
    if (chunk.id == id) found.push_back(&chunk);
  return found;
}

// Walks from chunk to chunk by their sizes, not stopping at the container's declared end. visit
// gets every chunk passed, also those beyond MostListed and a last one cut short, which the list
// itself lacks. list.end moves only past whole chunks, so whatever stops the walk is left over as
// trailing.
ChunkList listChunks(const FileView& file, bool bigEndian,
                     const std::function<bool(ChunkEntry&)>& runsToEnd,
                     const std::function<void(const ChunkEntry&)>& visit) {
  ChunkList list;
  list.sized = file.size != Unknown;
  std::vector<std::uint8_t> store;
  ByteReader prefix = file.at(4, 4, store);
  list.formSize = word(prefix, bigEndian);
  // Added in 64 bits, since a declared size near the top of its 32 bits would wrap to a small end.
  const std::uint64_t formEnd = ChunkHeaderSize + std::uint64_t{list.formSize};
  std::uint64_t position = ContainerPrefixSize;
  list.end = position;
  // The bytes at a position, in place where the view holds them (the walk's usual case), else
  // copied into store; null where they are not there.
  auto bytesAt = [&](std::uint64_t at, std::size_t count) -> const std::uint8_t* {
    if (const std::uint8_t* held = file.bytesAt(at, count)) return held;
    ByteReader copied = file.at(at, count, store);
    return copied.ok() ? store.data() : nullptr;
  };
  auto idAt = [&](std::uint64_t at) {
    const std::uint8_t* id = bytesAt(at, 4);
    return id != nullptr && isChunkId(FourCC::at(id));
  };
  for (;;) {
    // The position is compared first so that the subtraction cannot wrap. Passing this also means
    // that at least 8 bytes remain, which keeps present below from going negative.
    if (list.sized && (position >= file.size || file.size - position < ChunkHeaderSize)) break;
    // header may point into store, which idAt fills again, so the ID and size are taken from it
    // before the pad byte is looked for.
    const std::uint8_t* header = bytesAt(position, ChunkHeaderSize);
    if (header == nullptr) break;
    ChunkEntry chunk;
    chunk.id = FourCC::at(header);
    chunk.sizeWord = bigEndian ? loadBE32(header + 4) : loadLE32(header + 4);
    // Inside the FORM any ID is a chunk's; past its declared end only a printable one is.
    if (position >= formEnd && !isChunkId(chunk.id)) break;
    chunk.header = position;
    chunk.body = position + ChunkHeaderSize;
    chunk.bytes = chunk.sizeWord;
    const std::uint64_t present = list.sized ? file.size - chunk.body : Unknown;
    // Asked before the cut-short test: a size word too large for the file would otherwise end the
    // walk as a cut chunk, and the samples would never be listed.
    if (runsToEnd(chunk)) {
      chunk.runsToEnd = true;
      chunk.bytes = present;
      list.add(chunk);
      if (visit) visit(chunk);
      list.end = list.sized ? file.size : Unknown;
      return list;
    }
    if (list.sized && chunk.bytes > present) {
      // Cut short: what is left is no chunk, though its readers may take what it holds.
      chunk.cutShort = true;
      chunk.bytes = present;
      if (visit) visit(chunk);
      break;
    }
    std::uint64_t next = chunk.body + chunk.bytes;
    // With a 5-byte body at 20, the next chunk should start at 26. If an ID reads at 25 and none
    // at 26, the pad is missing and the walk goes on at 25. Where both read as IDs, the pad is
    // taken to be there.
    if (chunk.bytes % 2 != 0) {
      // The file ends at the body's end, or the next chunk's ID starts there and not a byte on.
      chunk.padMissing = (list.sized && next == file.size) || (idAt(next) && !idAt(next + 1));
      if (!chunk.padMissing) next += 1;
    }
    list.add(chunk);
    if (visit) visit(chunk);
    position = next;
    list.end = list.sized ? std::min(position, file.size) : position;
  }
  if (list.sized && list.end < file.size) list.trailing = file.size - list.end;
  return list;
}

void sayChunkDamage(const ChunkList& list, const std::string& form, StreamLayout& layout) {
  // A list of only the first chunks says nothing of the container's size or what follows.
  if (!list.sized || list.partial) return;
  const std::uint64_t taken = list.formSizeTaken();
  // A container size that counts the absent last pad byte is accepted: one 5-byte chunk ends the
  // file at 25, so 17 bytes are taken, and a declared 18 passes as well as 17.
  const bool lastPadMissing =
      !list.chunks.empty() && list.chunks.back().padMissing && list.trailing == 0;
  // Samples that run to the end (written to a pipe, cut short) are said by the codec, and the
  // container's size with them.
  const bool toTheEnd = !list.chunks.empty() && list.chunks.back().runsToEnd;
  if (list.formSize != taken && !toTheEnd && !(lastPadMissing && list.formSize == taken + 1)) {
    std::string said = form + " declares " + std::to_string(list.formSize) +
                       " bytes where its chunks take " + std::to_string(taken);
    if (list.formSize == 0 || list.formSize >= PlaceholderSize)
      said += " (a size written on a pipe, not known then)";
    layout.warnings.push_back(said + "; the chunks are read as they lie");
    layout.damaged = true;
  }
  // Stops before the last chunk, because the warning names the chunk that follows.
  for (std::size_t i = 0; i + 1 < list.chunks.size(); ++i) {
    if (!list.chunks[i].padMissing) continue;
    layout.warnings.push_back("the " + quoted(list.chunks[i].id) + " chunk of " +
                              std::to_string(list.chunks[i].sizeWord) +
                              " bytes lacks its pad byte (the " + quoted(list.chunks[i + 1].id) +
                              " chunk follows at once); the chunks are read as they lie");
    layout.damaged = true;
  }
  if (list.trailing == 0) return;
  layout.warnings.push_back(std::to_string(list.trailing) +
                            " bytes after the last chunk are no chunk; they are not read");
  layout.damaged = true;
}

// Lays out the repaired file in order: container prefix, the kept chunks with their pad bytes,
// then any trailing bytes. The data chunk is recognised by the offset of its header, not its ID.
// After a failure, the plan may already hold pieces and must not be used.
Result<void> planChunks(const FileView& file, const ChunkList& list, const ChunkRepair& rules,
                        const RepairOptions& options, RepairPlan& plan) {
  std::vector<std::uint8_t> store;
  ByteReader type = file.at(8, 4, store);
  const std::span<const std::uint8_t> typeBytes = type.span(4);
  std::vector<std::uint8_t> prefix(ContainerPrefixSize, 0);
  std::copy_n(rules.container.bytes, 4, prefix.begin());
  if (type.ok()) std::copy(typeBytes.begin(), typeBytes.end(), prefix.begin() + 8);
  // An index rather than a pointer, because pieces grows and may move before the size is stored.
  // The prefix goes in with a zero size, known only once all chunks are laid out.
  const std::size_t prefixPiece = plan.pieces.size();
  plan.add(prefix);
  auto chunkHeader = [&rules](FourCC id, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(ChunkHeaderSize);
    std::copy_n(id.bytes, 4, bytes.begin());
    storeWord(&bytes[4], size, rules.bigEndian);
    return bytes;
  };
  if (std::none_of(list.chunks.begin(), list.chunks.end(),
                   [&rules](const ChunkEntry& chunk) { return chunk.header == rules.dataChunk; }))
    return Failure{ErrDamaged, "the chunks cannot be walked as far as the samples"};
  if (list.partial)
    return Failure{ErrDamaged, "the file holds more than " + std::to_string(MostListed) +
                                   " chunks; a repair writes every chunk it keeps"};
  std::uint64_t unnamed = 0;
  for (const ChunkEntry& chunk : list.chunks) {
    // drop is asked before anything else, of the data chunk too, and a chunk it claims leaves no
    // text in fixes here.
    if (rules.drop && rules.drop(chunk)) continue;
    // A chunk whose ID is no text is no chunk any reader knows: it goes.
    if (!isChunkId(chunk.id) && chunk.header != rules.dataChunk) {
      ++unnamed;
      continue;
    }
    if (chunk.header == rules.dataChunk) {
      // The chunk's own fields and the samples lie in the file, or nothing can be copied.
      if (rules.dataOffset < chunk.body || rules.dataOffset > file.size ||
          rules.dataBytes > file.size - rules.dataOffset)
        return Failure{ErrDamaged, "the samples of the " + quoted(chunk.id) +
                                       " chunk would begin past the end of the file (its "
                                       "fields name bytes that are not there)"};
      // The bytes before the samples are either given anew in dataFields or copied from the file.
      // With the body at 20, samples at 28 and 101 bytes of them, 8 are copied, the new size is
      // 109 and a pad byte follows.
      const bool ownFields = !rules.dataFields.empty();
      const std::uint64_t fields =
          ownFields ? rules.dataFields.size() : rules.dataOffset - chunk.body;
      if (!ownFields && !chunk.runsToEnd && fields > chunk.bytes)
        return Failure{ErrDamaged, "the fields of the " + quoted(chunk.id) +
                                       " chunk reach past the chunk's end"};
      const std::uint64_t size = fields + rules.dataBytes;
      plan.add(chunkHeader(chunk.id, static_cast<std::uint32_t>(size)));
      if (ownFields)
        plan.add(rules.dataFields);
      else
        plan.copy(chunk.body, fields);
      plan.copy(rules.dataOffset, rules.dataBytes);
      if (size % 2 != 0) plan.add({0});
      if (chunk.sizeWord != size)
        plan.fix(quoted(chunk.id) + " size", chunk.sizeWord, size, "bytes");
      // Mentioned only where the size stays as it was; otherwise the size's own entry covers the
      // change.
      if (chunk.padMissing && size == chunk.sizeWord)
        plan.fixes.push_back("pad byte after " + quoted(chunk.id) + " none \u2192 added");
      continue;
    }
    // An empty result means the chunk is copied unchanged. A rewritten one brings its own header,
    // whose size must match its body, and no pad byte, which is added below.
    std::vector<std::uint8_t> rewritten =
        rules.rewrite ? rules.rewrite(chunk) : std::vector<std::uint8_t>{};
    std::uint64_t body = chunk.bytes;
    if (!rewritten.empty()) {
      body = rewritten.size() - ChunkHeaderSize;
      plan.add(std::move(rewritten));
    } else {
      plan.add(chunkHeader(chunk.id, chunk.sizeWord));
      plan.copy(chunk.body, chunk.bytes);
    }
    if (body % 2 != 0) plan.add({0});
    if (chunk.padMissing)
      plan.fixes.push_back("pad byte after " + quoted(chunk.id) + " none \u2192 added");
  }
  if (unnamed > 0) plan.fix("chunks without a printable ID", unnamed, 0);
  // Taken before the trailing bytes are added, so that bytes kept after the container stay outside
  // its size.
  const std::uint64_t formSize = plan.size() - ChunkHeaderSize;
  if (formSize > MaxDataBytes)
    return Failure{ErrUnsupported, "the repaired file would hold more than its " + rules.form +
                                       " size counts (4 GiB)"};
  storeWord(&plan.pieces[prefixPiece].bytes[4],
            static_cast<std::uint32_t>(std::min<std::uint64_t>(formSize, MaxDataBytes)),
            rules.bigEndian);
  if (list.formSize != formSize) plan.fix(rules.form + " size", list.formSize, formSize, "bytes");
  if (list.trailing > 0) {
    // The trailing bytes run from list.end to the end of the file and include a chunk that was cut
    // short, header and all.
    if (options.keepTrailing)
      plan.copy(list.end, list.trailing);
    else
      plan.fix("bytes after the " + rules.form, list.trailing, 0);
  }
  return {};
}

}  // namespace audioprocs::codec

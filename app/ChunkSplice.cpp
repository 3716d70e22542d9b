// A chunked file's top-level chunks taken out and added, the samples' bytes left as they are:
// appended in place where a failure can only leave the old file, else rebuilt beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "app/Replacement.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"
#include "formats/ByteReader.h"

namespace audioprocs::app {

namespace {

using codec::ByteReader;
using codec::FourCC;
using codec::storeBE32;
using codec::storeLE32;

constexpr std::uint64_t PrefixBytes = 12;  // "FORM" or "RIFF", the size, the form type
constexpr std::uint64_t HeaderBytes = 8;   // a chunk's ID and size
constexpr std::uint64_t LargestContainer = 0xFFFFFFFFu;

// The chunks that hold the samples and their layout: never taken out.
constexpr std::array<FourCC, 7> StructuralIds = {"SSND", "COMM", "BODY", "VHDR",
                                                 "data", "fmt ", "CHAN"};

Failure systemFailure(const std::string& what, int error = errno) {
  return Failure{ErrIo, what + ": " + systemMessage(error)};
}

struct TopChunk {
  FourCC id;
  std::array<std::uint8_t, 4> kind{};  // the first four bytes of the body (zeros where shorter)
  std::uint64_t offset = 0;            // of its header
  std::uint64_t end = 0;               // past its pad byte
};

bool matches(const TopChunk& chunk, const std::string& key) {
  if (key.size() != 4 && key.size() != 8) return false;
  if (std::memcmp(chunk.id.bytes, key.data(), 4) != 0) return false;
  return key.size() == 4 || std::memcmp(chunk.kind.data(), key.data() + 4, 4) == 0;
}

struct Container {
  bool bigEndian = true;
  std::vector<TopChunk> chunks;
};

// Every top-level chunk, which must run exactly to the end of the file (an odd last chunk may lack
// its pad byte). Each step passes a chunk header at least, so the walk ends.
Result<Container> walk(int fd, std::uint64_t size) {
  std::array<std::uint8_t, PrefixBytes> prefix{};
  if (size < PrefixBytes || !preadAll(fd, prefix.data(), prefix.size(), 0))
    return Failure{ErrUnrecognised, "no IFF or RIFF file (too short)"};
  Container found;
  const FourCC magic = FourCC::at(prefix.data());
  if (magic == FourCC("RIFF"))
    found.bigEndian = false;
  else if (magic != FourCC("FORM"))
    return Failure{ErrUnsupported, "its chunks are changed only in IFF (FORM) and RIFF files"};
  std::uint64_t at = PrefixBytes;
  while (at < size) {
    std::array<std::uint8_t, HeaderBytes + 4> header{};
    const std::uint64_t have = std::min<std::uint64_t>(header.size(), size - at);
    if (have < HeaderBytes || !preadAll(fd, header.data(), static_cast<std::size_t>(have), at))
      return Failure{ErrDamaged,
                     "bytes after its last chunk are no chunk: it is left as it is "
                     "(repair it first)"};
    ByteReader fields(std::span<const std::uint8_t>(header.data(), HeaderBytes));
    TopChunk chunk;
    chunk.id = fields.fourCC();
    const std::uint32_t bodySize = found.bigEndian ? fields.be32() : fields.le32();
    std::copy_n(header.begin() + HeaderBytes, 4, chunk.kind.begin());
    chunk.offset = at;
    chunk.end = at + HeaderBytes + bodySize + (bodySize & 1u);
    if (chunk.end > size + 1 || (chunk.end == size + 1 && (bodySize & 1u) == 0))
      return Failure{ErrDamaged, "its chunk '" + chunk.id.text() +
                                     "' runs past the end of the file: it is left as it is "
                                     "(repair it first)"};
    chunk.end = std::min(chunk.end, size);
    found.chunks.push_back(chunk);
    at = chunk.end;
  }
  return found;
}

void storeSize(std::uint8_t* at, std::uint64_t value, bool bigEndian) {
  if (bigEndian)
    storeBE32(at, static_cast<std::uint32_t>(value));
  else
    storeLE32(at, static_cast<std::uint32_t>(value));
}

}  // namespace

Result<SpliceWay> spliceChunks(const std::string& path, const ChunkSplice& change) {
  for (const std::string& key : change.remove) {
    for (const FourCC& id : StructuralIds)
      if (key.size() >= 4 && std::memcmp(id.bytes, key.data(), 4) == 0)
        return Failure{ErrArgument, "the chunk '" + id.text() + "' holds the samples' layout"};
  }
  Result<std::string> target = resolveLinks(path);
  if (!target) return target.takeFailure();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return Failure{ErrOpen, "cannot open it for writing: " + systemMessage(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Failure{ErrOpen, "is not a regular file"};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Result<Container> walked = walk(fd.get(), size);
  if (!walked) return walked.takeFailure();
  const Container& container = *walked;

  std::vector<bool> removed(container.chunks.size(), false);
  std::size_t removedCount = 0;
  for (std::size_t i = 0; i < container.chunks.size(); ++i)
    for (const std::string& key : change.remove)
      if (matches(container.chunks[i], key)) {
        removed[i] = true;
        ++removedCount;
        break;
      }
  std::uint64_t added = 0;
  for (const std::vector<std::uint8_t>& chunk : change.append) added += chunk.size();
  if (removedCount == 0 && added == 0) return SpliceWay::Unchanged;

  std::uint64_t kept = PrefixBytes;
  for (std::size_t i = 0; i < container.chunks.size(); ++i)
    if (!removed[i]) kept += container.chunks[i].end - container.chunks[i].offset;
  if (kept + added - HeaderBytes > LargestContainer)
    return Failure{ErrUnsupported,
                   "the file would hold more than 4 GiB, which its sizes cannot say"};
  std::array<std::uint8_t, 4> sizeField{};
  storeSize(sizeField.data(), kept + added - HeaderBytes, container.bigEndian);

  // Only chunks at the end taken out, or only chunks added: in place.
  std::size_t firstRemoved = container.chunks.size();
  for (std::size_t i = 0; i < container.chunks.size(); ++i)
    if (removed[i]) {
      firstRemoved = i;
      break;
    }
  const bool tailOnly = std::all_of(removed.begin() + static_cast<std::ptrdiff_t>(firstRemoved),
                                    removed.end(), [](bool r) { return r; });
  const bool lastComplete = container.chunks.empty() || container.chunks.back().end == size;
  if (removedCount > 0 && added == 0 && tailOnly) {
    // The size first: the file then says only what it keeps, whatever follows is past its end.
    if (!pwriteAll(fd.get(), sizeField.data(), sizeField.size(), 4))
      return systemFailure("cannot write its size");
    if (::ftruncate(fd.get(), static_cast<off_t>(kept)) != 0) {
      const int error = errno;
      storeSize(sizeField.data(), size - HeaderBytes, container.bigEndian);
      (void)pwriteAll(fd.get(), sizeField.data(), sizeField.size(), 4);
      return systemFailure("cannot cut it short", error);
    }
    return SpliceWay::InPlace;
  }
  if (removedCount == 0 && lastComplete && (size & 1u) == 0) {
    // The new chunks past the end first, then the size that takes them in; a failure cuts the file
    // back to what it was.
    std::uint64_t at = size;
    for (const std::vector<std::uint8_t>& chunk : change.append) {
      if (!pwriteAll(fd.get(), chunk.data(), chunk.size(), at)) {
        const int error = errno;
        (void)::ftruncate(fd.get(), static_cast<off_t>(size));
        return systemFailure("cannot add its chunks", error);
      }
      at += chunk.size();
    }
    if (::fdatasync(fd.get()) != 0 || !pwriteAll(fd.get(), sizeField.data(), sizeField.size(), 4)) {
      const int error = errno;
      (void)::ftruncate(fd.get(), static_cast<off_t>(size));
      return systemFailure("cannot add its chunks", error);
    }
    return SpliceWay::InPlace;
  }

  // Rebuilt beside it: the prefix, every chunk kept (runs of them copied at once), the new ones.
  Result<Replacement> made = Replacement::create(*target);
  if (!made) return made.takeFailure();
  Replacement& next = *made;
  std::array<std::uint8_t, PrefixBytes> prefix{};
  if (!preadAll(fd.get(), prefix.data(), prefix.size(), 0)) return systemFailure("cannot read it");
  std::copy(sizeField.begin(), sizeField.end(), prefix.begin() + 4);
  if (!pwriteAll(next.fd(), prefix.data(), prefix.size(), 0))
    return systemFailure("cannot write the new file");
  std::uint64_t at = PrefixBytes;
  std::size_t i = 0;
  while (i < container.chunks.size()) {
    if (removed[i]) {
      ++i;
      continue;
    }
    const std::uint64_t from = container.chunks[i].offset;
    std::uint64_t to = container.chunks[i].end;
    while (i + 1 < container.chunks.size() && !removed[i + 1]) to = container.chunks[++i].end;
    ++i;
    if (!copyBytes(fd.get(), from, next.fd(), at, to - from))
      return systemFailure("cannot write the new file");
    at += to - from;
  }
  if (at & 1u) {
    // An odd last chunk of the old file without its pad byte gets one before what follows.
    const std::uint8_t zero = 0;
    if (!change.append.empty() && !pwriteAll(next.fd(), &zero, 1, at))
      return systemFailure("cannot write the new file");
    if (!change.append.empty()) ++at;
  }
  for (const std::vector<std::uint8_t>& chunk : change.append) {
    if (!pwriteAll(next.fd(), chunk.data(), chunk.size(), at))
      return systemFailure("cannot write the new file");
    at += chunk.size();
  }
  storeSize(sizeField.data(), at - HeaderBytes, container.bigEndian);
  if (!pwriteAll(next.fd(), sizeField.data(), sizeField.size(), 4))
    return systemFailure("cannot write the new file");
  if (Result<void> ok = next.commit(fd.get()); !ok) return ok.takeFailure();
  return SpliceWay::Rebuilt;
}

}  // namespace audioprocs::app

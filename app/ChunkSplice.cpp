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
#include "app/TopChunks.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"
#include "formats/ByteReader.h"

namespace audioprocs::app {

namespace {

using codec::FourCC;
using codec::storeBE32;
using codec::storeLE32;

constexpr std::uint64_t LargestContainer = 0xFFFFFFFFu;

// The chunks that hold the samples and their layout: never taken out.
constexpr std::array<FourCC, 7> StructuralIds = {"SSND", "COMM", "BODY", "VHDR",
                                                 "data", "fmt ", "CHAN"};

Failure systemFailure(const std::string& what, int error = errno) {
  return Failure{ErrIo, what + ": " + systemMessage(error)};
}

void storeSize(std::uint8_t* at, std::uint64_t value, bool bigEndian) {
  if (bigEndian)
    storeBE32(at, static_cast<std::uint32_t>(value));
  else
    storeLE32(at, static_cast<std::uint32_t>(value));
}

// Rebuilt beside it: the prefix, every chunk kept (runs of them copied at once), the new ones;
// the patches written where their chunks now lie, the size last; then renamed over it.
Result<SpliceWay> rebuildBeside(int fd, const std::string& target, const TopChunks& container,
                                const std::vector<bool>& removed,
                                const std::vector<std::size_t>& patched,
                                std::span<const ChunkPatch> patches, const ChunkSplice& change,
                                std::array<std::uint8_t, 4> sizeField) {
  Result<Replacement> made = Replacement::create(target);
  if (!made) return made.takeFailure();
  Replacement& next = *made;
  std::array<std::uint8_t, PrefixBytes> prefix{};
  if (!preadAll(fd, prefix.data(), prefix.size(), 0)) return systemFailure("cannot read it");
  std::copy(sizeField.begin(), sizeField.end(), prefix.begin() + 4);
  if (!pwriteAll(next.fd(), prefix.data(), prefix.size(), 0))
    return systemFailure("cannot write the new file");
  std::uint64_t at = PrefixBytes;
  std::vector<std::uint64_t> placed(container.chunks.size(),
                                    0);  // each chunk kept, in the new file
  std::size_t i = 0;
  while (i < container.chunks.size()) {
    if (removed[i]) {
      ++i;
      continue;
    }
    const std::uint64_t from = container.chunks[i].offset;
    placed[i] = at;
    std::uint64_t to = container.chunks[i].end;
    while (i + 1 < container.chunks.size() && !removed[i + 1]) {
      ++i;
      placed[i] = at + (container.chunks[i].offset - from);
      to = container.chunks[i].end;
    }
    ++i;
    if (!copyBytes(fd, from, next.fd(), at, to - from))
      return systemFailure("cannot write the new file");
    at += to - from;
  }
  for (std::size_t p = 0; p < patched.size(); ++p) {
    const ChunkPatch& patch = patches[p];
    if (!pwriteAll(next.fd(), patch.bytes.data(), patch.bytes.size(),
                   placed[patched[p]] + HeaderBytes + patch.at))
      return systemFailure("cannot write the new file");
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
  if (Result<void> ok = next.commit(fd); !ok) return ok.takeFailure();
  return SpliceWay::Rebuilt;
}

}  // namespace

Result<SpliceWay> spliceChunks(const std::string& path, const ChunkSplice& change,
                               std::span<const ChunkPatch> patches) {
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
  Result<TopChunks> walked = walkTopChunks(fd.get(), size);
  if (!walked) return walked.takeFailure();
  const TopChunks& container = *walked;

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
  // Each patch: the chunk it lies in (kept) and its place in the file.
  std::vector<std::size_t> patched;
  for (const ChunkPatch& patch : patches) {
    std::size_t found = container.chunks.size();
    for (std::size_t i = 0; i < container.chunks.size() && found == container.chunks.size(); ++i)
      if (matches(container.chunks[i], patch.id)) found = i;
    if (found == container.chunks.size() || removed[found])
      return Failure{ErrArgument, "it has no chunk '" + patch.id + "' to change"};
    if (patch.at + patch.bytes.size() > container.chunks[found].size)
      return Failure{ErrArgument, "its chunk '" + patch.id + "' is too short for the change"};
    patched.push_back(found);
  }
  if (removedCount == 0 && added == 0 && patched.empty()) return SpliceWay::Unchanged;
  if (removedCount == 0 && added == 0 && patched.size() == 1) {
    // A few bytes within one sector of the disk are written whole or not at all.
    constexpr std::uint64_t Sector = 512;
    const ChunkPatch& patch = patches.front();
    const std::uint64_t at = container.chunks[patched.front()].body() + patch.at;
    if (!patch.bytes.empty() && at / Sector == (at + patch.bytes.size() - 1) / Sector) {
      if (!pwriteAll(fd.get(), patch.bytes.data(), patch.bytes.size(), at) ||
          ::fdatasync(fd.get()) != 0)
        return systemFailure("cannot change its chunk '" + patch.id + "'");
      return SpliceWay::InPlace;
    }
  }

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
  if (removedCount > 0 && added == 0 && tailOnly && patched.empty()) {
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
  if (removedCount == 0 && patched.empty() && lastComplete && (size & 1u) == 0) {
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

  return rebuildBeside(fd.get(), *target, container, removed, patched, patches, change, sizeField);
}

}  // namespace audioprocs::app

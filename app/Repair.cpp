// The repair of damaged headers: planned by the family's codec from its parse, written as a new
// header with the samples copied unchanged, into a file that replaces its name in one rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "app/Diagnosis.h"
#include "app/Failures.h"
#include "app/Replacement.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"
#include "formats/Codecs.h"
#include "formats/Repair.h"

namespace audioprocs::app {

namespace {

// The bytes read to tell the family and to parse the header; the rest comes through readAt.
constexpr std::size_t HeadBytes = std::size_t{64} * 1024;

Failure systemFailure(ErrorCode code, const std::string& what, int error) {
  return Failure{code, what + ": " + systemMessage(error)};
}

}  // namespace

struct RepairJob::Impl {
  UniqueFd source;
  std::uint64_t size = 0;
  codec::RepairPlan plan;
};

Result<RepairJob> RepairJob::plan(const std::string& path, const RepairSettings& settings) {
  auto impl = std::make_shared<Impl>();
  impl->source.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!impl->source.valid()) return systemFailure(ErrOpen, "cannot open it", errno);
  const int fd = impl->source.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemFailure(ErrOpen, "cannot look at it", errno);
  if (!S_ISREG(st.st_mode)) return Failure{ErrOpen, "not a regular file: only a file is repaired"};
  impl->size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(impl->size, HeadBytes)));
  if (!preadAll(fd, head.data(), head.size(), 0))
    return systemFailure(ErrIo, "cannot read it", errno == 0 ? EIO : errno);

  codec::FileView view;
  view.head = head;
  view.size = impl->size;
  view.path = path;
  view.readAt = [fd](std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    return preadAll(fd, into, count, offset);
  };
  const codec::Codec* row = codec::codecByContent(head, path);
  if (!row || !row->plan)
    return Failure{ErrUnrecognised,
                   row ? std::string("a ") + row->format->label + " file has no header to repair"
                       : "not a file of a format with a header (" +
                             std::string("AIFF, AIFF-C, AU, WAV, 8SVX, 16SV)")};
  Result<codec::StreamLayout> layout = row->parse(view);
  if (!layout) return Failure{headerRefusalCode(layout.failure()), layout.failure().message};
  codec::RepairOptions options;
  options.keepTrailing = settings.keepTrailing;
  options.rate = settings.inputRate;
  // A damaged rate gets the rate given, else the common rate its field holds sign-extended.
  if (options.rate == 0 && !layout->rateDamage.empty())
    options.rate = signExtendedRate(layout->sampleRate);
  Result<codec::RepairPlan> plan = row->plan(view, options);
  if (!plan) return Failure{headerRefusalCode(plan.failure()), plan.failure().message};
  impl->plan = std::move(*plan);
  // A sound file is copied as it is.
  if (impl->plan.fixes.empty()) {
    impl->plan.pieces.clear();
    impl->plan.copy(0, impl->size);
  }
  RepairJob job;
  job.impl_ = std::move(impl);
  return job;
}

const std::vector<std::string>& RepairJob::fixes() const {
  return impl_->plan.fixes;
}

std::uint64_t RepairJob::bytes() const {
  return impl_->plan.size();
}

Result<void> RepairJob::writeTo(int fd) const {
  std::uint64_t at = 0;
  for (const codec::Piece& piece : impl_->plan.pieces) {
    if (piece.from == codec::Unknown) {
      if (!pwriteAll(fd, piece.bytes.data(), piece.bytes.size(), at))
        return systemFailure(ErrIo, "cannot write the repaired file", errno);
      at += piece.bytes.size();
      continue;
    }
    if (!copyBytes(impl_->source.get(), piece.from, fd, at, piece.length))
      return systemFailure(ErrIo, "cannot write the repaired file", errno);
    at += piece.length;
  }
  if (::ftruncate(fd, static_cast<off_t>(at)) != 0 && errno != EINVAL)
    return systemFailure(ErrIo, "cannot write the repaired file", errno);
  return {};
}

Result<void> RepairJob::writeFile(const std::string& out) const {
  // A link stands for the file it leads to: that file is replaced and the link stays.
  struct stat link {};
  const bool named = ::lstat(out.c_str(), &link) == 0;
  Result<std::string> target = named ? resolveLinks(out) : Result<std::string>(out);
  if (!target) return target.takeFailure();
  // The file replaced gives the new one its owner and mode; a new name takes the mode of the file
  // repaired, as a copy does.
  UniqueFd replaced(::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (replaced.valid() && (::fstat(replaced.get(), &st) != 0 || !S_ISREG(st.st_mode)))
    return Failure{ErrOpen, out + " is not a regular file"};
  Result<Replacement> made = Replacement::create(*target);
  if (!made) return made.takeFailure();
  if (Result<void> written = writeTo(made->fd()); !written) return written;
  return made->commit(replaced.valid() ? replaced.get() : impl_->source.get());
}

}  // namespace audioprocs::app

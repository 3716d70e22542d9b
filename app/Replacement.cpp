// Replacing a file in one rename, and copying its bytes by the system.
#include "app/Replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "audioprocs/AudioStream.h"
#include "audioprocs/FileIo.h"

namespace audioprocs::app {

namespace {

// The default argument reads errno at the call; the loops that run out of tries pass their own
// code instead.
Failure systemFailure(ErrorCode code, const std::string& what, int error = errno) {
  return Failure{code, what + ": " + systemMessage(error)};
}

// The most one copy_file_range call is asked for.
constexpr std::uint64_t CopyStep = std::uint64_t{1} << 30;

std::string randomName() {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  // sizeof counts the closing NUL: 63 less 2 makes 61 the last index of the 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof Alphabet - 2);
  std::string name = ".audioprocs-";
  for (int i = 0; i < 6; ++i) name += Alphabet[pick(random)];
  return name;
}

}  // namespace

// A short read moves all three values on: if 60 of 100 bytes come, the next call asks for 40 at
// offset + 60. A count of 0 succeeds without a call.
bool preadAll(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // pread sets no errno at the end of the file, and callers build their message from it.
      if (got == 0) errno = EIO;
      return false;
    }
    into += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool pwriteAll(int fd, const std::uint8_t* from, std::size_t count, std::uint64_t offset) {
  while (count > 0) {
    const ssize_t put = ::pwrite(fd, from, count, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    from += put;
    count -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

Result<std::string> resolveLinks(std::string path) {
  // The bound ends a circle of links, such as a to b to a, which then fails with ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return systemFailure(ErrOpen, "cannot look at " + path);
    if (!S_ISLNK(st.st_mode)) return path;
    std::array<char, 4096> text{};
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= text.size())
      return systemFailure(ErrOpen, "cannot read the link " + path);
    std::string next(text.data(), static_cast<std::size_t>(n));
    // A relative link counts from the folder that holds it, not from the working directory: /a/b
    // leading to c gives /a/c.
    if (next.front() != '/') {
      const std::filesystem::path at(path);
      std::string joined = at.has_parent_path() ? at.parent_path().string() : std::string(".");
      joined += '/';
      joined += next;
      next = std::move(joined);
    }
    path = std::move(next);
  }
  return systemFailure(ErrOpen, "cannot follow " + path, ELOOP);
}

bool copyBytes(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset,
               std::uint64_t count) {
  auto in = static_cast<off_t>(fromOffset);
  auto out = static_cast<off_t>(toOffset);
  while (count > 0) {
    const auto step = static_cast<std::size_t>(std::min(count, CopyStep));
    // The call advances in and out itself, so the buffered loop below can take over in mid-copy
    // with both offsets and count still right.
    const ssize_t moved = ::copy_file_range(from, &in, to, &out, step, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
      break;  // the file systems cannot: copied through a buffer below
    if (moved < 0) return false;
    // Without this exit a source shorter than count would keep the loop running forever, as count
    // would no longer fall.
    if (moved == 0) {
      errno = EIO;  // the source ended early
      return false;
    }
    count -= static_cast<std::uint64_t>(moved);
  }
  if (count == 0) return true;
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(count, std::uint64_t{1} << 20)));
  while (count > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
    if (!preadAll(from, buffer.data(), step, static_cast<std::uint64_t>(in))) return false;
    if (!pwriteAll(to, buffer.data(), step, static_cast<std::uint64_t>(out))) return false;
    in += static_cast<off_t>(step);
    out += static_cast<off_t>(step);
    count -= step;
  }
  return true;
}

// The new file is made in the target's own folder because a rename cannot cross file systems.
Result<Replacement> Replacement::create(const std::string& target) {
  Replacement made;
  const std::filesystem::path at(target);
  const std::string dir = at.has_parent_path() ? at.parent_path().string() : std::string(".");
  made.folder_.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!made.folder_.valid()) return systemFailure(ErrOpen, "cannot open the folder " + dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = randomName();
    made.file_.reset(
        ::openat(made.folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (made.file_.valid()) {
      made.name_ = std::move(name);
      made.target_ = target;
      return made;
    }
    // Only a name already taken is worth another try; other errors would come again.
    if (errno != EEXIST) return systemFailure(ErrOpen, "cannot create a file in " + dir);
  }
  return systemFailure(ErrOpen, "cannot create a file in " + dir, EEXIST);
}

// Emptying the names of other leaves its destructor nothing to unlink, so the file has one owner.
Replacement::Replacement(Replacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      name_(std::exchange(other.name_, {})),
      target_(std::exchange(other.target_, {})) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed before its name is overwritten, or it would stay in the
    // folder. The self check above keeps an object from deleting its own file.
    discard();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    name_ = std::exchange(other.name_, {});
    target_ = std::exchange(other.target_, {});
  }
  return *this;
}

// An early return leaves file_ and name_ set, so the destructor still removes the new file and the
// target stays as it was.
Result<void> Replacement::commit(int like) {
  const int fd = file_.get();
  struct stat st {};
  if (::fstat(like, &st) != 0) return systemFailure(ErrIo, "cannot look at the file replaced");
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    // Only a privileged process gives a file away; a member of the group may set the group.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  // Working on the descriptor, this is not cut by the umask: a mode of 04755 becomes 0755.
  if (::fchmod(fd, st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) != 0)
    return systemFailure(ErrIo, "cannot set the mode of the new file");
  // The flush comes before the rename, or a crash could leave the target's name on contents that
  // never reached the disk.
  if (::fsync(fd) != 0) return systemFailure(ErrIo, "cannot flush the new file");
  // The old name is looked up in the open folder, but a relative target_ in the working directory,
  // which must not change after create().
  if (::renameat(folder_.get(), name_.c_str(), AT_FDCWD, target_.c_str()) != 0)
    return systemFailure(ErrIo, "cannot put the new file in place");
  // The new name now belongs to the target; with file_ closed, discard() returns at once.
  file_.reset();
  name_.clear();
  return {};
}

// A valid file_ marks a file not yet committed, so a second call does nothing.
void Replacement::discard() {
  if (!file_.valid()) return;
  file_.reset();
  if (!name_.empty()) ::unlinkat(folder_.get(), name_.c_str(), 0);
  name_.clear();
}

}  // namespace audioprocs::app

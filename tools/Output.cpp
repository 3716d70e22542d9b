// Nothing is lost: OUT changes in one rename, or not at all.
#include "tools/Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "tools/FdIo.h"

namespace audioprocs::tool {

namespace {

Failure systemFailure(const std::string& what, int code = errno) {
  return Failure::withMessage(what.empty() ? systemMessage(code)
                                           : what + ": " + systemMessage(code));
}

// The mask can only be read by setting it: read once, so that threads of a batch never see the
// process's mask at 0 for a moment.
mode_t creationMode() {
  static const mode_t mask = [] {
    const mode_t found = ::umask(0);
    ::umask(found);
    return found;
  }();
  return 0666 & ~mask;
}

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::string directoryOf(const std::string& path) {
  std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// Where a chain of symbolic links starting at path ends: a name that is not a link, which need
// not exist.
Result<std::string> followLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return systemFailure("");
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::vector<char> text(4096);
    ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return systemFailure("cannot read the link");
    if (static_cast<std::size_t>(n) >= text.size())
      return Failure::withMessage("the link's text is too long");
    std::string next(text.data(), static_cast<std::size_t>(n));
    if (next.front() == '/') {
      path = std::move(next);
      continue;
    }
    path = directoryOf(path);
    path += '/';
    path += next;
  }
  return systemFailure("", ELOOP);
}

// The temporary name has a fixed length, so that it fits wherever OUT's own name does.
constexpr const char* TemporaryPrefix = ".audioprocs-";
constexpr const char* SpoolPrefix = "audioprocs-spool-";
constexpr std::size_t RandomCharacters = 6;
constexpr int NameTries = 100;

std::string randomCharacters() {
  static constexpr char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof Alphabet - 2);
  std::string text(RandomCharacters, ' ');
  for (char& c : text) c = Alphabet[pick(random)];
  return text;
}

}  // namespace

// ---- TemporaryFile -------------------------------------------------------------------------

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      name_(std::exchange(other.name_, {})),
      path_(std::exchange(other.path_, {})),
      openPath_(std::exchange(other.openPath_, {})),
      pending_(std::move(other.pending_)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    remove();
    pending_ = std::move(other.pending_);
    directory_ = std::move(other.directory_);
    name_ = std::exchange(other.name_, {});
    path_ = std::exchange(other.path_, {});
    openPath_ = std::exchange(other.openPath_, {});
  }
  return *this;
}

Result<TemporaryFile> TemporaryFile::create(const std::string& directory, const std::string& prefix,
                                            UniqueFd& fd) {
  TemporaryFile file;
  file.directory_.reset(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!file.directory_.valid()) return systemFailure("");
  // A signal between creating the file and noting it down would leave it behind.
  FileCreation creation;
  if (!creation.allowed()) return systemFailure("", EINTR);
  for (int attempt = 0; attempt < NameTries; ++attempt) {
    std::string name = prefix + randomCharacters();
    fd.reset(::openat(file.directory(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return systemFailure("");
    }
    file.pending_ = PendingPath(file.directory(), name);
    file.path_ = directory;
    file.path_ += '/';
    file.path_ += name;
    file.openPath_ = file.path_.size() < PATH_MAX
                         ? file.path_
                         : "/proc/self/fd/" + std::to_string(file.directory()) + "/" + name;
    file.name_ = std::move(name);
    return file;
  }
  return systemFailure("", EEXIST);
}

void TemporaryFile::keep() {
  pending_.done();
  path_.clear();
  openPath_.clear();
  name_.clear();
  directory_.reset();
}

void TemporaryFile::remove() {
  if (path_.empty()) return;
  ::unlinkat(directory(), name_.c_str(), 0);
  keep();
}

// ---- Output --------------------------------------------------------------------------------

int Output::fd() const {
  return isStandardOutput() ? STDOUT_FILENO : file_.get();
}

std::string Output::writeName() const {
  std::string outName = isStandardOutput() ? std::string("standard output") : out_;
  if (!spool_) return outName;
  return "the spool file " + temp_.path() + " (for " + outName + ")";
}

std::string streamOutputProblem(const std::string& output, bool force, bool sync) {
  if (output != "-") return {};
  if (force) return "-f replaces an OUT file that exists; standard output is a stream";
  if (sync) return "--sync flushes OUT to the disk; standard output is a stream";
  return {};
}

Result<Output> Output::prepare(const std::string& out, bool force, Use use, bool sync) {
  Output output;
  output.out_ = out;
  output.target_ = out;
  output.force_ = force;
  output.sync_ = sync;

  bool direct = out == "-";
  struct stat st {};
  bool exists = false;
  if (!direct) {
    exists = ::stat(out.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return systemFailure("");
    if (exists && S_ISDIR(st.st_mode)) return Failure::withMessage("is a directory");
    // A pipe, a terminal, a socket or a device such as /dev/null takes the bytes as they come;
    // renaming a file over it would only take its name away.
    direct = exists && !S_ISREG(st.st_mode);
  }
  if (direct) {
    if (!output.isStandardOutput()) {
      output.file_.reset(::open(out.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
      if (!output.file_.valid()) return systemFailure("");
    }
    output.writePath_ = out;
    if (use == Use::Descriptor) return output;
    // The module gets a spool file; the bytes go to OUT once it is complete.
    const std::string dir = temporaryDirectory();
    UniqueFd spoolFd;
    auto spool = TemporaryFile::create(dir, SpoolPrefix, spoolFd);
    if (!spool)
      return Failure::withMessage("cannot create a spool file in " + dir + ": " +
                                  spool.failure().message);
    output.temp_ = std::move(*spool);
    output.spool_ = true;
    output.writePath_ = output.temp_.openPath();
    return output;
  }

  struct stat link {};
  if (::lstat(out.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // The link stays; the file it leads to is the one replaced (or, with force, created).
    if (!exists && !force)
      return Failure::withMessage(
          "is a symbolic link to a file that does not exist (use --force to create it)");
    auto target = followLinks(out);
    if (!target) return target.takeFailure();
    output.target_ = std::move(*target);
  }
  if (exists && !force) return Failure::withMessage("already exists (use --force to overwrite)");

  const std::string dir = directoryOf(output.target_);
  UniqueFd fd;
  auto temp = TemporaryFile::create(dir, TemporaryPrefix, fd);
  if (!temp)
    return Failure::withMessage("cannot create a file in " + dir + ": " + temp.failure().message);
  output.temp_ = std::move(*temp);
  output.writePath_ = output.temp_.openPath();
  // The new file gets the permissions of the one it replaces, less set-user-ID and set-group-ID
  // (they were granted to the old content), or the usual mode of a new file, when it is
  // complete: a read-only mode now would keep the module from opening it for writing.
  output.replaces_ = exists;
  if (exists) {
    output.mode_ = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
    output.owner_ = std::pair{st.st_uid, st.st_gid};
  } else {
    output.mode_ = creationMode();
  }
  if (use == Use::Descriptor) output.file_ = std::move(fd);
  return output;
}

Result<void> Output::copySpool() {
  UniqueFd spool(::openat(temp_.directory(), temp_.name().c_str(), O_RDONLY | O_CLOEXEC));
  if (!spool.valid()) return systemFailure("cannot read the spool file " + temp_.path());
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer;
  for (;;) {
    long n = readUpTo(spool.get(), buffer.data(), buffer.size());
    if (n < 0) return systemFailure("cannot read the spool file " + temp_.path());
    if (n == 0) return {};
    if (!writeAll(fd(), buffer.data(), static_cast<std::size_t>(n))) return systemFailure("");
  }
}

// Gives the temporary file OUT's name. flushed: its bytes are on the disk, so it may replace a
// file; otherwise a file found under OUT now (one made since prepare() looked) is replaced only
// once the bytes have been flushed after all.
Result<void> Output::install(bool flushed) {
  const int folder = temp_.directory();
  const char* from = temp_.name().c_str();
  const char* to = target_.c_str();
  const bool replace = force_ && flushed;
  int moved = replace ? ::renameat(folder, from, AT_FDCWD, to)
                      : ::renameat2(folder, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (moved != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    moved = ::linkat(folder, from, AT_FDCWD, to, 0);
    if (moved == 0) {
      temp_.remove();
      return {};
    }
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      // Nor hard links (a FAT file system): a rename after a look is the best it allows.
      struct stat st {};
      if (::lstat(to, &st) == 0)
        errno = EEXIST;
      else
        moved = ::renameat(folder, from, AT_FDCWD, to);
    }
  }
  if (moved != 0 && errno == EEXIST && force_ && !flushed) {
    UniqueFd sync(::openat(folder, from, O_RDONLY | O_CLOEXEC));
    if (!sync.valid() || ::fsync(sync.get()) != 0)
      return systemFailure("cannot flush " + temp_.path());
    moved = ::renameat(folder, from, AT_FDCWD, to);
  }
  if (moved != 0) {
    if (errno == EEXIST) return Failure::withMessage("already exists (use --force to overwrite)");
    return systemFailure("");
  }
  temp_.keep();
  return {};
}

Result<void> Output::commit() {
  if (spool_) {
    Result<void> copied = copySpool();
    temp_.remove();
    if (!copied) return copied;
    if (file_.valid() && ::close(file_.release()) != 0) return systemFailure("");
    return {};
  }
  if (temp_.empty()) {
    if (file_.valid() && ::close(file_.release()) != 0) return systemFailure("");
    return {};
  }
  // A replaced file's bytes reach the disk before the name does, so a crash leaves the old OUT
  // or the new one.
  const bool flush = flushes();
  UniqueFd sync = std::move(file_);
  if (!sync.valid())
    sync.reset(::openat(temp_.directory(), temp_.name().c_str(), O_RDONLY | O_CLOEXEC));
  Result<void> done;
  if (!sync.valid()) {
    done = systemFailure("cannot flush " + temp_.path());
  } else {
    if (owner_ && (owner_->first != ::geteuid() || owner_->second != ::getegid())) {
      // Only a privileged process gives a file away; a member of the group may set the group.
      if (::fchown(sync.get(), owner_->first, owner_->second) != 0)
        (void)::fchown(sync.get(), static_cast<uid_t>(-1), owner_->second);
    }
    if (::fchmod(sync.get(), mode_) != 0)
      done = systemFailure("cannot set the mode of " + temp_.path());
    else if (flush && ::fsync(sync.get()) != 0)
      done = systemFailure("cannot flush " + temp_.path());
    else if (::close(sync.release()) != 0)
      done = systemFailure("");
  }
  if (done) done = install(flush);
  if (!done) temp_.remove();
  return done;
}

}  // namespace audioprocs::tool

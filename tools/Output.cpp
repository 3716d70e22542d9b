// Nothing is lost: OUT changes in one rename, or not at all.
#include "tools/Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/FdIo.h"

namespace audioprocs::tool {

namespace {

// The temporary file the process would leave behind if a signal ended it now. Written only
// outside signal handlers, read only inside them.
char pendingTemp[4096];
volatile std::sig_atomic_t havePendingTemp = 0;

void setPendingTemp(const std::string& path) {
  havePendingTemp = 0;
  if (path.size() >= sizeof pendingTemp) return;
  std::memcpy(pendingTemp, path.c_str(), path.size() + 1);
  havePendingTemp = 1;
}

extern "C" void removePendingTemp(int signal) {
  if (havePendingTemp) ::unlink(pendingTemp);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

mode_t creationMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Makes an empty file from a mkstemp pattern; the descriptor, or -1 with errno set.
int makeTemporary(const std::string& pattern, std::string& path) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) path = name.data();
  return fd;
}

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

void installInterruptCleanup() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removePendingTemp);
}

std::optional<Output> Output::prepare(const std::string& out, bool force, Use use,
                                      std::string& error) {
  Output output;
  output.out_ = out;
  output.force_ = force;

  bool direct = out == "-";
  struct stat st {};
  bool exists = false;
  if (!direct) {
    exists = ::stat(out.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      error = "is a directory";
      return std::nullopt;
    }
    // A pipe, a terminal or a device such as /dev/null takes the bytes as they come.
    direct = exists && !S_ISREG(st.st_mode);
  }
  if (direct) {
    if (out == "-") {
      output.fd_ = STDOUT_FILENO;
    } else {
      output.fd_ = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
      if (output.fd_ < 0) {
        error = systemMessage(errno);
        return std::nullopt;
      }
      output.ownsFd_ = true;
    }
    output.writePath_ = out;
    if (use == Use::Descriptor) return output;
    // The module gets a spool file; the bytes go to OUT once it is complete.
    std::string dir = temporaryDirectory();
    int fd = makeTemporary(dir + "/audioprocs-spool-XXXXXX", output.temp_);
    if (fd < 0) {
      error = "cannot create a spool file in " + dir + ": " + systemMessage(errno);
      return std::nullopt;
    }
    ::close(fd);
    output.spool_ = true;
    output.writePath_ = output.temp_;
    setPendingTemp(output.temp_);
    return output;
  }
  if (exists && !force) {
    error = "already exists (use --force to overwrite)";
    return std::nullopt;
  }

  std::filesystem::path target(out);
  std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  int fd =
      makeTemporary(dir + "/." + target.filename().string() + ".audioprocs-XXXXXX", output.temp_);
  if (fd < 0) {
    error = "cannot create a file in " + dir + ": " + systemMessage(errno);
    return std::nullopt;
  }
  output.writePath_ = output.temp_;
  setPendingTemp(output.temp_);
  // The new file gets the mode of the one it replaces, or the usual mode of a new file, when it
  // is complete: a read-only mode now would keep the module from opening it for writing.
  output.mode_ = exists ? (st.st_mode & 07777) : creationMode();
  if (use == Use::Descriptor) {
    output.fd_ = fd;
    output.ownsFd_ = true;
  } else {
    ::close(fd);
  }
  return output;
}

Output::Output(Output&& other) noexcept
    : out_(std::move(other.out_)),
      writePath_(std::move(other.writePath_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      ownsFd_(other.ownsFd_),
      force_(other.force_),
      mode_(other.mode_),
      spool_(other.spool_) {
  other.temp_.clear();
  other.fd_ = -1;
  other.ownsFd_ = false;
  other.spool_ = false;
}

Output::~Output() {
  discard();
}

void Output::discard() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ownsFd_ = false;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
    havePendingTemp = 0;
  }
}

bool Output::commit(std::string& error) {
  if (spool_) {
    int spool = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (spool < 0) {
      error = "cannot read the spool file " + temp_ + ": " + systemMessage(errno);
      discard();
      return false;
    }
    std::array<std::uint8_t, std::size_t{64} * 1024> buffer;
    bool ok = true;
    for (;;) {
      long n = readUpTo(spool, buffer.data(), buffer.size());
      if (n < 0) {
        error = "cannot read the spool file " + temp_ + ": " + systemMessage(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      if (!writeAll(fd_, buffer.data(), static_cast<std::size_t>(n))) {
        error = systemMessage(errno);
        ok = false;
        break;
      }
    }
    ::close(spool);
    if (ok && ownsFd_ && ::close(fd_) != 0) {
      error = systemMessage(errno);
      ok = false;
    }
    if (ownsFd_) fd_ = -1;
    ownsFd_ = false;
    discard();
    return ok;
  }
  if (temp_.empty()) {
    if (ownsFd_ && fd_ >= 0 && ::close(fd_) != 0) {
      fd_ = -1;
      ownsFd_ = false;
      error = systemMessage(errno);
      return false;
    }
    fd_ = -1;
    ownsFd_ = false;
    return true;
  }
  // The bytes reach the disk before the name does, so a crash leaves the old OUT or the new one.
  int syncFd = fd_ >= 0 ? fd_ : ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (syncFd >= 0 && ::fchmod(syncFd, mode_) != 0) {
    error = "cannot set the mode of " + temp_ + ": " + systemMessage(errno);
    if (syncFd != fd_) ::close(syncFd);
    discard();
    return false;
  }
  if (syncFd < 0 || ::fsync(syncFd) != 0) {
    error = "cannot flush " + temp_ + ": " + systemMessage(errno);
    if (syncFd >= 0 && syncFd != fd_) ::close(syncFd);
    discard();
    return false;
  }
  int closed = ::close(syncFd);
  if (syncFd == fd_) {
    fd_ = -1;
    ownsFd_ = false;
  }
  if (closed != 0) {
    error = systemMessage(errno);
    discard();
    return false;
  }
  int moved = force_
                  ? ::rename(temp_.c_str(), out_.c_str())
                  : ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, out_.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && !force_ && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    moved = ::link(temp_.c_str(), out_.c_str());
    if (moved == 0) ::unlink(temp_.c_str());
  }
  if (moved != 0) {
    error = errno == EEXIST ? "already exists (use --force to overwrite)" : systemMessage(errno);
    discard();
    return false;
  }
  temp_.clear();
  havePendingTemp = 0;
  return true;
}

}  // namespace audioprocs::tool

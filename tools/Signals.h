// What the tool created and has not finished yet is removed however the process ends, short of
// SIGKILL: a fixed table of paths that a signal handler unlinks before the signal takes its
// default course.
#pragma once

#include <signal.h>

#include <string>

namespace audioprocs::tool {

// Ignores SIGPIPE and SIGXFSZ, so that a write to a closed pipe or past the file size limit fails
// with EPIPE or EFBIG and is reported like any other failure. Every other signal that ends the
// process removes the pending paths, then ends it as it would have. A signal ignored when the
// process started (nohup) stays ignored.
void installSignalCleanup();

// A path the process would leave behind if it ended now: name, relative to the folder open as
// directory (AT_FDCWD: the working directory), which must stay open while the path is pending.
// Removing it is the handler's job until the owner calls done() or the PendingPath is destroyed.
// Made only inside a FileCreation, on the thread that created the file.
class PendingPath {
 public:
  PendingPath() = default;
  PendingPath(int directory, const std::string& name);
  PendingPath(PendingPath&& other) noexcept;
  PendingPath& operator=(PendingPath&& other) noexcept;
  PendingPath(const PendingPath&) = delete;
  PendingPath& operator=(const PendingPath&) = delete;
  ~PendingPath() { done(); }

  // The path no longer needs removing (it was renamed, or has been unlinked).
  void done();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// Held while a file that must not outlive the process is created and registered as pending. The
// cleanup signals are blocked on this thread meanwhile, and a handler running on another thread
// waits until every creation in progress has registered its file before it removes the pending
// ones: the mask holds per thread only, and without the wait a worker of a batch could create a
// file just after the handler looked. A creation may span the first open of the file by its name
// (a writer that opens it with O_CREAT would make it again once removed). allowed() is false
// once a handler has started: the process is ending, and nothing is to be created. Creations nest.
class FileCreation {
 public:
  FileCreation();
  ~FileCreation();
  FileCreation(const FileCreation&) = delete;
  FileCreation& operator=(const FileCreation&) = delete;

  bool allowed() const { return allowed_; }

 private:
  sigset_t saved_;
  bool allowed_ = false;
};

}  // namespace audioprocs::tool

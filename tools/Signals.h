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

// A path the process would leave behind if it ended now. Removing it is the handler's job until
// the owner calls done() or the PendingPath is destroyed.
class PendingPath {
 public:
  PendingPath() = default;
  explicit PendingPath(const std::string& path);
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

// Keeps the cleanup signals blocked while in scope: a file created and registered inside it is
// never seen by a handler half-made.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace audioprocs::tool

// Where decode and encode put their result: a temporary file beside OUT that replaces OUT only
// when everything succeeded, or, for "-" and for an OUT that is not a regular file, OUT itself.
// A module writes by path and goes back to the start of the file for its header, which a pipe
// does not allow: for those outputs it writes a spool file that commit() copies to OUT.
#pragma once

#include <optional>
#include <string>

namespace audioprocs::tool {

class Output {
 public:
  enum class Use {
    Descriptor,  // the tool writes through fd()
    Path,        // the module opens writePath() itself: a seekable regular file
  };

  // Prepares OUT. Fails (error set) when OUT exists as a regular file and force is off, when it
  // is a directory, or when no temporary file can be made beside it.
  static std::optional<Output> prepare(const std::string& out, bool force, Use use,
                                       std::string& error);

  Output(Output&& other) noexcept;
  Output& operator=(Output&&) = delete;
  Output(const Output&) = delete;
  ~Output();  // removes the temporary file unless commit() succeeded

  int fd() const { return fd_; }
  // The name to report in messages: OUT as the user gave it.
  const std::string& name() const { return out_; }
  // The path that receives the bytes: the temporary file, or (Use::Descriptor) OUT itself when
  // written directly, or (Use::Path) the spool file when OUT is written directly.
  const std::string& writePath() const { return writePath_; }
  bool direct() const { return temp_.empty() || spool_; }
  bool isStandardOutput() const { return out_ == "-"; }

  // Flushes the bytes to storage and moves the temporary file over OUT (or copies the spool file
  // to OUT). false with error set on failure; the temporary file is removed then, and an OUT
  // that is a regular file is as it was.
  bool commit(std::string& error);

 private:
  Output() = default;
  void discard();

  std::string out_;
  std::string writePath_;
  std::string temp_;  // empty when writing directly
  int fd_ = -1;
  bool ownsFd_ = false;
  bool force_ = false;
  unsigned mode_ = 0644;  // of the finished file
  bool spool_ = false;    // temp_ is a spool file in the temporary directory, copied to fd_
};

// Removes the pending temporary file when SIGINT, SIGTERM or SIGHUP ends the process.
void installInterruptCleanup();

}  // namespace audioprocs::tool

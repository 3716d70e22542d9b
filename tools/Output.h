// Where decode and encode put their result: a temporary file beside OUT that replaces OUT only
// when everything succeeded, or, for "-" and for an OUT that is a device, a pipe or a socket,
// OUT itself. An OUT that is a symbolic link stands for the file it leads to: that file is
// replaced and the link stays. A module writes by path and goes back to the start of the file
// for its header, which a pipe does not allow: for those outputs it writes a spool file that
// commit() copies to OUT.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "audioprocs/Result.h"
#include "tools/Signals.h"

namespace audioprocs::tool {

// Why -f or --sync does not apply to OUT: standard output ("-") is a stream, which nothing
// replaces or flushes; empty when they apply or are not given.
std::string streamOutputProblem(const std::string& output, bool force, bool sync);

// A file of the tool's own that is removed when it goes out of scope, or when a signal ends the
// process, unless keep() was called (it has been renamed into place).
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  ~TemporaryFile() { remove(); }

  // Creates an empty file in the folder directory, named prefix and six random characters. The
  // file is made, renamed and removed relative to the folder, held open, so that it can be
  // wherever a name of that folder fits, however long the folder's own path.
  static Result<TemporaryFile> create(const std::string& directory, const std::string& prefix,
                                      UniqueFd& fd);

  // The folder and the name in it, for messages: may be longer than a path can be.
  const std::string& path() const { return path_; }
  // A path that opens the file: path(), or through the folder's descriptor where path() is
  // longer than the system takes.
  const std::string& openPath() const { return openPath_; }
  int directory() const { return directory_.get(); }
  const std::string& name() const { return name_; }
  bool empty() const { return path_.empty(); }
  void keep();
  void remove();

 private:
  UniqueFd directory_;
  std::string name_;
  std::string path_;
  std::string openPath_;
  PendingPath pending_;  // destroyed before directory_ closes
};

class Output {
 public:
  enum class Use {
    Descriptor,  // the tool writes through fd()
    Path,        // the module opens writePath() itself: a seekable regular file
  };

  // Prepares OUT. Fails when OUT (or the file its links lead to) exists as a regular file and
  // force is off, when it is a dangling link and force is off, when it is a directory, or when
  // no temporary file can be made beside it. sync: flush the new file to the disk before it gets
  // its name even where it replaces nothing.
  static Result<Output> prepare(const std::string& out, bool force, Use use, bool sync = false);

  Output(Output&& other) noexcept = default;
  Output& operator=(Output&&) = delete;
  Output(const Output&) = delete;
  ~Output() = default;  // the temporary file goes unless commit() succeeded

  int fd() const;
  // The name to report in messages: OUT as the user gave it.
  const std::string& name() const { return out_; }
  // The name to report when writing writePath() fails: OUT ("standard output" for "-"), or
  // the spool file, since it is its file system that filled, not OUT.
  std::string writeName() const;
  // The path that receives the bytes: the temporary file, or (Use::Descriptor) OUT itself when
  // written directly, or (Use::Path) the spool file when OUT is written directly.
  const std::string& writePath() const { return writePath_; }
  bool direct() const { return temp_.empty() || spool_; }
  // Whether writePath() is a file made for this output (beside OUT, or the spool file).
  bool temporary() const { return !temp_.empty(); }
  bool isStandardOutput() const { return out_ == "-"; }
  // Whether commit() flushes the temporary file to the disk before its rename: when it replaces
  // a file (a crash must leave the old file or the new one, never half of one) or when asked
  // to. A new name is given without a flush, as a copy makes it: a crash can lose only the new
  // file then, never something that was there.
  bool flushes() const { return !temp_.empty() && !spool_ && (sync_ || replaces_); }

  // Moves the temporary file over OUT, flushed first where flushes() says so or where a file took
  // OUT's name meanwhile (or copies the spool file to OUT). On failure the temporary file is
  // removed, and an OUT that is a regular file is as it was.
  Result<void> commit();

 private:
  Output() = default;
  Result<void> copySpool();
  Result<void> install(bool flushed);

  std::string out_;
  std::string target_;  // the name that is replaced: OUT, or where its links lead
  std::string writePath_;
  TemporaryFile temp_;  // empty when writing directly
  UniqueFd file_;       // the temporary file or OUT, for Use::Descriptor; empty for "-"
  bool force_ = false;
  bool spool_ = false;     // temp_ is a spool file in the temporary directory, copied to file_
  bool sync_ = false;      // flush even a new file (--sync)
  bool replaces_ = false;  // OUT (or where its links lead) was a file when prepared
  mode_t mode_ = 0644;     // of the finished file
  std::optional<std::pair<uid_t, gid_t>> owner_;  // of the file replaced
};

}  // namespace audioprocs::tool

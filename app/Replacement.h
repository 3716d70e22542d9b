// A new file beside an existing one that takes its place in one rename, and byte ranges copied
// between files by the system: the ways a file is changed without half of it ever being left.
#pragma once

#include <cstdint>
#include <string>

#include "audioprocs/Result.h"

namespace audioprocs::app {

// Where a chain of symbolic links starting at path ends: the file that a replacement replaces
// (the links stay and lead to the new file).
Result<std::string> resolveLinks(std::string path);

// count bytes at offset read whole into into (pread, again after a signal); false on failure or
// an end of the file first (errno set: EIO where the file ended).
bool preadAll(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset);

// count bytes written whole at offset (pwrite, again after a signal); false on failure (errno
// set: EIO where the system wrote nothing and said no error).
bool pwriteAll(int fd, const std::uint8_t* from, std::size_t count, std::uint64_t offset);

// count bytes from fromOffset in one file to toOffset in another, by copy_file_range (no bytes
// through this process; a reflink or a server-side copy where the file system has them), else by
// reads and writes. False on failure (errno set; EIO where the source ended first).
bool copyBytes(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset,
               std::uint64_t count);

// A file made in the folder of target, named .audioprocs- and six random characters, open for
// reading and writing; removed when it goes out of scope unless commit() put it in place.
class Replacement {
 public:
  // target: a path whose links are resolved (resolveLinks).
  static Result<Replacement> create(const std::string& target);
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { discard(); }

  int fd() const { return file_.get(); }
  bool active() const { return file_.valid(); }
  // Gives the new file the owner (where this process may) and the mode (less set-user-ID and
  // set-group-ID) of like, a descriptor of the file it replaces, flushes it to the disk and renames
  // it over the target: a crash leaves the old file or the new one.
  Result<void> commit(int like);
  // Removes the new file (nothing once committed).
  void discard();

 private:
  Replacement() = default;
  UniqueFd folder_;
  UniqueFd file_;
  std::string name_;
  std::string target_;
};

}  // namespace audioprocs::app

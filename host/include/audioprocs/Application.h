// The application's view of the host: load a handler module, open files through its handlers,
// move samples, exchange headers, read each file's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "audioprocs/EntryPoint.h"
#include "audioprocs/HostErrors.h"
#include "audioprocs/HostIOProc.h"
#include "audioprocs/HostServices.h"
#include "audioprocs/Result.h"

namespace audioprocs {

// An entry point that the application lists for a module, with the environment variable that
// enables writing through it. The host knows no format: the entries come from the application
// (the library's are audioprocs::moduleEntries(), audioprocs/Formats.h).
struct EntryDescription {
  std::string name;
  std::string writeSwitch;
};

// What a handler's object says of itself.
struct HandlerInfo {
  std::string entryName;
  std::string writeSwitch;
  std::uint32_t fourCC = 0;
  std::string extension;
  std::uint32_t capabilities = 0;
  std::uint32_t firstId = 0;
  std::uint32_t secondId = 0;

  bool writable() const { return (capabilities & CapWrite) != 0; }
  std::string fourCCText() const;  // "SND " as four characters
};

enum class AccessMode { Read, ReadWrite, Create };

// A file to open: a path, or an in-memory file.
struct FileSource {
  std::string path;
  std::shared_ptr<MemoryFile> memory;

  static FileSource file(std::string path) { return {std::move(path), nullptr}; }
  static FileSource inMemory(std::shared_ptr<MemoryFile> memory) { return {{}, std::move(memory)}; }
  std::string name() const { return memory ? std::string("<memory>") : path; }
};

class AudioFile;

// A loaded module and the handlers it offers.
//
// Lifetime: the Module object may be destroyed while files opened through it are still open.
// Each AudioFile shares ownership of the module's loaded state (the library, its entry points,
// what the handlers say of themselves), so the module stays attached and mapped until the last of
// its open files is destroyed; only then does the last load of it detach. An AudioFile may thus
// outlive the Module it came from and be read, written, sought and closed as before.
//
// Handler indices run from 0 to handlerCount() - 1. An index out of range never reads out of
// bounds and never throws: each accessor answers it with its empty value (send -1, entryPoint
// null, identifies false, open null with failure filled in, handler an empty HandlerInfo with
// no entry name and no capabilities).
class Module {
 public:
  // Loads a module by path, resolves its init/term entry and the listed entry points by name and
  // attaches it (flag 0). A module that another live load has attached is not attached again.
  // Null with failure filled in when the module cannot be used, among others when attach fails.
  static std::unique_ptr<Module> load(const std::string& path, Failure& failure,
                                      const std::vector<EntryDescription>& entries);
  // Entry points linked into the program itself (no loading, no init/term).
  struct LinkedEntry {
    EntryDescription description;
    AudioprocsEntryPoint entry = nullptr;
  };
  static std::unique_ptr<Module> fromEntryPoints(std::vector<LinkedEntry> entries);

  // Gives up this handle on the module; the last owner (this or an open file) unloads it, and
  // the last load of a module detaches it (non-zero flag).
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  std::size_t handlerCount() const;
  // What each handler says of itself; asking builds the entry points' objects.
  const HandlerInfo& handler(std::size_t index) const;
  std::optional<std::size_t> findHandler(std::uint32_t fourCC) const;
  std::optional<std::size_t> findHandlerByEntry(const std::string& entryName) const;

  // A raw message to a handler's entry point.
  std::int32_t send(std::size_t handler, HostIoInfo* info, std::uint16_t message,
                    std::intptr_t param1, std::intptr_t param2) const;
  AudioprocsEntryPoint entryPoint(std::size_t handler) const;

  // The handler's identify: true when the file is in its format.
  bool identifies(std::size_t handler, const FileSource& source) const;
  // Asks each handler in turn; the first that recognises the file.
  std::optional<std::size_t> identify(const FileSource& source) const;
  // Opens a file through a handler. Writing needs the handler's write capability. The file
  // keeps the module loaded for as long as it exists.
  std::unique_ptr<AudioFile> open(std::size_t handler, const FileSource& source, AccessMode mode,
                                  Failure& failure) const;

 private:
  friend class AudioFile;
  struct Loaded;  // the library, its entry points, the handlers' descriptions
  explicit Module(std::shared_ptr<Loaded> loaded);

  std::shared_ptr<Loaded> loaded_;
};

// One open file. Closed by close() or, at the latest, by the destructor. It keeps the module it
// was opened through loaded (see Module), so it may outlive the Module object.
class AudioFile {
 public:
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  std::int32_t read(void* buffer, std::int32_t count);
  // The buffer is converted in place on its way out.
  std::int32_t write(void* buffer, std::int32_t count);
  std::int32_t seek(std::int32_t offset, std::int32_t origin);
  std::int32_t getHeader(void* buffer, std::int32_t size);
  std::int32_t setHeader(const void* header);  // exactly 40 bytes are taken
  std::int32_t queryHeaderLength();
  std::int32_t close(std::uint32_t flags = 0);
  std::int32_t send(std::uint16_t message, std::intptr_t param1, std::intptr_t param2);

  // Typed forms for a 40-byte header record.
  template <class Record>
  std::int32_t getHeader(Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) == 40);
    return getHeader(&record, static_cast<std::int32_t>(sizeof(Record)));
  }
  template <class Record>
  std::int32_t setHeader(const Record& record) {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) == 40);
    return setHeader(static_cast<const void*>(&record));
  }

  // The code recorded by the last call on this file (0 if none).
  std::int32_t lastError() const;
  // The system error (errno) of the last failed read, write or seek of the underlying file, as
  // ENOSPC for a full disk; 0 if none. Kept after close.
  int systemError() const;
  bool isOpen() const { return open_; }
  const HandlerInfo& handler() const;
  HostIoInfo* info() { return &info_; }

 private:
  friend class Module;
  AudioFile(std::shared_ptr<const Module::Loaded> module, std::size_t handler)
      : module_(std::move(module)), handlerIndex_(handler) {}

  std::shared_ptr<const Module::Loaded> module_;
  std::size_t handlerIndex_;
  HostIoInfo info_{};
  bool open_ = false;
  std::int32_t closedError_ = 0;
  int closedSystemError_ = 0;
};

}  // namespace audioprocs

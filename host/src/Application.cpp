// The loader and the application API over the framework.
#include "audioprocs/Application.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace audioprocs {

// Takes the lowest byte as the first character, the order in which hostStringToFourCC packs them,
// so 0x20766157 reads back as "Wav " with its trailing blank kept.
std::string HandlerInfo::fourCCText() const {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((fourCC >> (8 * i)) & 0xFF);
  return text;
}

const char* describeError(std::int32_t code) {
  switch (code) {
    case ErrNone:
      return "no error";
    case ErrCannotWrite:
      return "the file took fewer bytes than were written";
    case ErrBadHeaderSize:
      return "the header buffer is shorter than 40 bytes";
    case ErrNoMemory:
      return "out of memory";
    case ErrSeekRange:
      return "position before the first sample";
    case ErrFormatNotWritable:
      return "the format cannot store samples described by this header";
    case ErrNotOffered:
      return "operation not supported";
    case ErrNoSuchFile:
      return "no such open file";
    case ErrCannotOpen:
      return "the file cannot be opened";
    case ErrWriteNotEnabled:
      return "writing is not enabled for this format";
    case ErrNoHandler:
      return "no handler object could be made";
    default:
      return "unknown error";
  }
}

namespace {

// A process attaches a module once, however often it is loaded: later loads of a module that is
// still attached share that attach, and the last unload detaches it. Attaching again would read the
// write switches again and change them under the loads that are already using the module.
std::mutex attachMutex;
// Guarded by attachMutex. dlopen gives the same handle for a module that is already loaded, so the
// handle identifies the module and the count tells how many Loaded objects share its attach.
std::vector<std::pair<void*, std::size_t>> attachedModules;  // library handle, loads using it

// The caller must hold attachMutex for as long as it uses the result: the pointer leads into the
// vector, and a later emplace_back or erase can move the elements.
std::size_t* attachCount(void* library) {
  for (auto& [handle, count] : attachedModules)
    if (handle == library) return &count;
  return nullptr;
}

}  // namespace

// What a Module and the files opened through it share: the last of them to go unloads it.
struct Module::Loaded {
  Loaded() = default;
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded();

  void describeHandlers() const;
  // Null for an index out of range.
  const HandlerInfo* handler(std::size_t index) const;
  std::int32_t send(std::size_t handler, HostIoInfo* info, std::uint16_t message,
                    std::intptr_t param1, std::intptr_t param2) const;

  // Stays null until load has attached the module, and for good when the entry points were handed
  // over directly; the destructor then has nothing to detach or close.
  void* library = nullptr;
  AudioprocsInitTerm initTerm = nullptr;
  std::vector<LinkedEntry> entries;
  // Filled in the order of entries, so one index serves both vectors. It does not change once
  // described is set, which keeps references handed out to callers valid.
  mutable std::vector<HandlerInfo> handlers;
  mutable bool described = false;
  mutable std::mutex describeMutex;
};

Module::Loaded::~Loaded() {
  if (!library) return;
  {
    // The lock covers both the count and the detach call, so a load on another thread cannot find
    // the module half detached.
    std::lock_guard lock(attachMutex);
    std::size_t* count = attachCount(library);
    if (count && --*count == 0) {
      // The second argument selects the direction: 1 detaches here, 0 attaches in load.
      initTerm(reinterpret_cast<std::uintptr_t>(library), 1);
      std::erase_if(attachedModules, [&](const auto& entry) { return entry.first == library; });
    }
  }
  ::dlclose(library);
}

// Asks each entry point about itself on first use and keeps the answers. The mutex makes a second
// thread wait until the list is complete instead of reading it half filled.
void Module::Loaded::describeHandlers() const {
  std::lock_guard lock(describeMutex);
  if (described) return;
  for (const auto& linked : entries) {
    HandlerInfo info;
    info.entryName = linked.description.name;
    info.writeSwitch = linked.description.writeSwitch;
    // A zeroed info has file id 0, which names no open file, so the queries concern the handler
    // itself.
    HostIoInfo scratch{};
    info.fourCC = static_cast<std::uint32_t>(linked.entry(&scratch, MsgQueryFourCC, 0, 0));
    info.capabilities =
        static_cast<std::uint32_t>(linked.entry(&scratch, MsgQueryCapabilities, 0, 0));
    std::uint32_t ids[2] = {};
    linked.entry(&scratch, MsgQueryIdentifiers, reinterpret_cast<std::intptr_t>(ids), 0);
    info.firstId = ids[0];
    info.secondId = ids[1];
    char extension[64] = {};
    // The framework cuts its answer to the size given and terminates it, so an extension longer
    // than 63 characters arrives shortened.
    linked.entry(&scratch, MsgQueryExtension, reinterpret_cast<std::intptr_t>(extension),
                 sizeof extension);
    info.extension = extension;
    handlers.push_back(std::move(info));
  }
  described = true;
}

const HandlerInfo* Module::Loaded::handler(std::size_t index) const {
  if (index >= entries.size()) return nullptr;
  describeHandlers();
  return &handlers[index];
}

std::int32_t Module::Loaded::send(std::size_t handler, HostIoInfo* info, std::uint16_t message,
                                  std::intptr_t param1, std::intptr_t param2) const {
  if (handler >= entries.size()) return -1;
  return entries[handler].entry(info, message, param1, param2);
}

Module::Module(std::shared_ptr<Loaded> loaded) : loaded_(std::move(loaded)) {}

// Resolves everything before attaching: the library, then its init entry, then each listed entry
// point, so a missing symbol is reported without this load having called initTerm. These failures
// return null with failure.message set.
std::unique_ptr<Module> Module::load(const std::string& path, Failure& failure,
                                     const std::vector<EntryDescription>& entries) {
  failure = {};
  // The entry points' objects live until the process ends, so the module stays mapped after its
  // detach: unloading would leave their storage unreachable.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    const char* why = ::dlerror();
    failure.message = "cannot load module " + path + ": " + (why ? why : "unknown reason");
    return nullptr;
  }
  auto initTerm = reinterpret_cast<AudioprocsInitTerm>(::dlsym(library, InitTermName));
  if (!initTerm) {
    ::dlclose(library);
    failure.message = "module " + path + " has no " + InitTermName + " entry";
    return nullptr;
  }
  // Its library field is still null, so if a step below fails, destroying this object does nothing
  // to the library; that is why each failure path calls dlclose itself.
  auto loaded = std::make_shared<Loaded>();
  for (const auto& description : entries) {
    auto entry = reinterpret_cast<AudioprocsEntryPoint>(::dlsym(library, description.name.c_str()));
    if (!entry) {
      ::dlclose(library);
      failure.message = "module " + path + " does not export " + description.name;
      return nullptr;
    }
    loaded->entries.push_back({description, entry});
  }
  {
    std::lock_guard lock(attachMutex);
    if (std::size_t* count = attachCount(library)) {
      // Already attached by an earlier load: joining it means counting one more user and not
      // calling initTerm.
      ++*count;
    } else if (initTerm(reinterpret_cast<std::uintptr_t>(library), 0) == 0) {
      ::dlclose(library);
      failure.message = "module " + path + " refused to attach: its " + InitTermName +
                        " entry returned 0 (the module could not initialise)";
      return nullptr;
    } else {
      attachedModules.emplace_back(library, 1);
    }
  }
  // From here the object owns the handle and its share of the attach, and its destructor gives
  // both back.
  loaded->library = library;
  loaded->initTerm = initTerm;
  return std::unique_ptr<Module>(new Module(std::move(loaded)));
}

std::unique_ptr<Module> Module::fromEntryPoints(std::vector<LinkedEntry> entries) {
  auto loaded = std::make_shared<Loaded>();
  loaded->entries = std::move(entries);
  return std::unique_ptr<Module>(new Module(std::move(loaded)));
}

Module::~Module() = default;

std::size_t Module::handlerCount() const {
  return loaded_->entries.size();
}

const HandlerInfo& Module::handler(std::size_t index) const {
  // A bad index yields this empty description, since a reference cannot be null.
  static const HandlerInfo none{};
  const HandlerInfo* info = loaded_->handler(index);
  return info ? *info : none;
}

AudioprocsEntryPoint Module::entryPoint(std::size_t handler) const {
  return handler < loaded_->entries.size() ? loaded_->entries[handler].entry : nullptr;
}

// Goes in index order, so of several handlers with the same code the first one wins. The
// descriptions are fetched from the entry points if no earlier call has done so.
std::optional<std::size_t> Module::findHandler(std::uint32_t fourCC) const {
  for (std::size_t i = 0; i < handlerCount(); ++i)
    if (handler(i).fourCC == fourCC) return i;
  return std::nullopt;
}

std::optional<std::size_t> Module::findHandlerByEntry(const std::string& entryName) const {
  for (std::size_t i = 0; i < handlerCount(); ++i)
    if (loaded_->entries[i].description.name == entryName) return i;
  return std::nullopt;
}

std::int32_t Module::send(std::size_t handler, HostIoInfo* info, std::uint16_t message,
                          std::intptr_t param1, std::intptr_t param2) const {
  return loaded_->send(handler, info, message, param1, param2);
}

namespace {
// The request borrows the path's characters, so source has to outlive it. With memory present the
// path is left out.
OpenRequest requestFor(const FileSource& source, std::uint32_t mode) {
  OpenRequest request;
  request.path = source.memory ? nullptr : source.path.c_str();
  request.memory = source.memory;
  request.mode = mode;
  return request;
}

// The system's words for an error, as the rest of a message: "no such file or directory".
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
}  // namespace

// Sends the handler a read-only request; an answer other than 0, as for a source that cannot be
// opened, counts as not recognised.
bool Module::identifies(std::size_t handler, const FileSource& source) const {
  if (handler >= handlerCount()) return false;
  OpenRequest request = requestFor(source, 0);
  HostIoInfo info{};
  return send(handler, &info, MsgIdentify, reinterpret_cast<std::intptr_t>(&request), 0) == 0;
}

std::optional<std::size_t> Module::identify(const FileSource& source) const {
  for (std::size_t i = 0; i < handlerCount(); ++i)
    if (identifies(i, source)) return i;
  return std::nullopt;
}

std::unique_ptr<AudioFile> Module::open(std::size_t handler, const FileSource& source,
                                        AccessMode mode, Failure& failure) const {
  failure = {};
  if (handler >= handlerCount()) {
    failure.code = ErrNoHandler;
    failure.message = "no handler " + std::to_string(handler) + " in this module (it has " +
                      std::to_string(handlerCount()) + ")";
    return nullptr;
  }
  const HandlerInfo& info = this->handler(handler);
  std::uint32_t modeBits = mode == AccessMode::Create      ? OpenCreate
                           : mode == AccessMode::ReadWrite ? OpenReadWrite
                                                           : 0;
  // Refused before MsgOpen is sent, since opening with Create empties an existing file.
  if (modeBits != 0 && !info.writable()) {
    failure.code = ErrWriteNotEnabled;
    failure.message =
        "writing through " + info.entryName + " is not enabled (set " + info.writeSwitch + "=YES)";
    return nullptr;
  }
  std::unique_ptr<AudioFile> file(new AudioFile(loaded_, handler));
  OpenRequest request = requestFor(source, modeBits);
  std::int32_t result =
      send(handler, &file->info_, MsgOpen, reinterpret_cast<std::intptr_t>(&request), 0);
  if (result != 0) {
    // A failed open leaves file id 0, so both values come from records of the calling thread. They
    // must be read before this thread sends another message, which could replace them.
    failure.code = hostLastError(&file->info_);
    const int cause = hostSystemError(&file->info_);
    // The cases go from the most specific cause to the least. A missing path gives "cannot open",
    // the source's name and ": no such file or directory"; a handler that turns the file down with
    // neither an error code nor a system error ends in the last case.
    if (failure.code == ErrCannotOpen) {
      failure.message = "cannot open " + source.name();
      if (cause != 0) failure.message += std::string(": ") + lowerFirst(std::strerror(cause));
    } else if (failure.code != 0) {
      failure.message = std::string(describeError(failure.code));
    } else if (cause != 0 && modeBits != 0) {
      // A new file whose header could not be written (a full disk, a size limit): the system's
      // reason, not a refusal of the file.
      failure.message = lowerFirst(std::strerror(cause));
    } else {
      failure.message = "not a file that " + info.entryName + " can open";
    }
    return nullptr;
  }
  // Set only after success, so a file dropped on the failure path above sends no MsgClose from its
  // destructor.
  file->open_ = true;
  return file;
}

AudioFile::~AudioFile() {
  if (open_) close(0);
}

std::int32_t AudioFile::send(std::uint16_t message, std::intptr_t param1, std::intptr_t param2) {
  return module_->send(handlerIndex_, &info_, message, param1, param2);
}

const HandlerInfo& AudioFile::handler() const {
  return *module_->handler(handlerIndex_);
}

std::int32_t AudioFile::read(void* buffer, std::int32_t count) {
  return send(MsgRead, reinterpret_cast<std::intptr_t>(buffer), count);
}
std::int32_t AudioFile::write(void* buffer, std::int32_t count) {
  return send(MsgWrite, reinterpret_cast<std::intptr_t>(buffer), count);
}
std::int32_t AudioFile::seek(std::int32_t offset, std::int32_t origin) {
  return send(MsgSeek, offset, origin);
}
std::int32_t AudioFile::getHeader(void* buffer, std::int32_t size) {
  return send(MsgGetHeader, reinterpret_cast<std::intptr_t>(buffer), size);
}
std::int32_t AudioFile::setHeader(const void* header) {
  return send(MsgSetHeader, reinterpret_cast<std::intptr_t>(header), 0);
}
std::int32_t AudioFile::queryHeaderLength() {
  return send(MsgQueryHeaderLength, 0, 0);
}

std::int32_t AudioFile::close(std::uint32_t flags) {
  if (!open_) return -1;
  // Read before MsgClose, which releases the slot and the file that hold this value.
  closedSystemError_ = hostSystemError(&info_);
  std::int32_t result = send(MsgClose, static_cast<std::intptr_t>(flags), 0);
  open_ = false;
  // The slot is gone by now, but its last error was copied to the calling thread's record, where
  // hostLastError finds it because the id no longer matches a slot.
  closedError_ = hostLastError(&info_);
  // Id 0 names no file, so a read or write sent after this fails with ErrNoSuchFile.
  info_.fileId = 0;
  return result;
}

std::int32_t AudioFile::lastError() const {
  return open_ ? hostLastError(&info_) : closedError_;
}

int AudioFile::systemError() const {
  return open_ ? hostSystemError(&info_) : closedSystemError_;
}

}  // namespace audioprocs

// The framework: handler base class, message dispatch and the table of open files.
#include "audioprocs/HostIOProc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "audioprocs/HostErrors.h"
#include "audioprocs/testing/FrameworkStats.h"

namespace audioprocs {
namespace {

// An open file: the entry object that opened it, the per-file object its messages go to, the
// underlying file and the error recorded by the file's last message.
struct OpenSlot {
  // Kept after release, so that the next acquire can raise the generation held in its upper bits.
  std::uint32_t id = 0;
  bool inUse = false;
  HostIOProc* owner = nullptr;
  HostIOProc* object = nullptr;
  HostFile* file = nullptr;
  std::uint32_t mode = 0;
  std::atomic<std::int32_t> error{0};
};

// A file id holds the slot's index + 1 in its low 20 bits and a generation above, so that a stale
// id of a closed file names no file even after its slot is reused.
constexpr std::uint32_t IndexBits = 20;
constexpr std::uint32_t IndexMask = (1u << IndexBits) - 1;

// Hands out the slots for open files under one mutex. The slots sit behind unique_ptr, so an
// OpenSlot pointer stays good when the vector grows, and released slots are kept for reuse rather
// than freed.
class FileTable {
 public:
  OpenSlot* acquire() {
    std::lock_guard lock(mutex_);
    std::size_t index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      // The index + 1 has to fit in 20 bits: the last slot has index 1048574 and low bits 1048575,
      // and after it the table is full.
      if (slots_.size() >= IndexMask) return nullptr;
      index = slots_.size();
      slots_.push_back(std::make_unique<OpenSlot>());
    }
    OpenSlot& slot = *slots_[index];
    // The generation has 12 bits and wraps to 0 after 4095. The first file in slot 0 gets id
    // 0x100001 and the next one there 0x200001. The low bits are at least 1, so an id is never 0,
    // which stands for no file.
    std::uint32_t generation = ((slot.id >> IndexBits) + 1) & ((1u << (32 - IndexBits)) - 1);
    slot.id = (generation << IndexBits) | static_cast<std::uint32_t>(index + 1);
    slot.inUse = true;
    slot.error = 0;
    ++open_;
    return &slot;
  }

  void release(OpenSlot* slot) {
    std::lock_guard lock(mutex_);
    slot->inUse = false;
    slot->owner = slot->object = nullptr;
    slot->file = nullptr;
    free_.push_back((slot->id & IndexMask) - 1);
    --open_;
  }

  OpenSlot* find(std::uint32_t id) {
    if (id == 0) return nullptr;
    std::lock_guard lock(mutex_);
    // Low bits of 0 wrap to 4294967295 here, which the range test below turns away.
    std::size_t index = (id & IndexMask) - 1;
    if (index >= slots_.size()) return nullptr;
    OpenSlot* slot = slots_[index].get();
    return slot->inUse && slot->id == id ? slot : nullptr;
  }

  std::size_t openCount() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<OpenSlot>> slots_;
  std::vector<std::size_t> free_;
  std::size_t open_ = 0;
};

FileTable& table() {
  static FileTable files;
  return files;
}

// Holds the error of messages that name no open file, and of a failed open or a finished close,
// whose slot is gone by the time the caller asks.
thread_local std::int32_t threadLastError = 0;
// The system error of the storage of the calling thread's last failed open (a header that could
// not be written to a full disk, say).
thread_local std::int32_t threadOpenSystemError = 0;

std::atomic<std::uint64_t> built{0};
std::atomic<std::uint64_t> destroyed{0};
std::atomic<std::uint64_t> handlesSet{0};

OpenSlot* slotOf(const HostIoInfo* info) {
  return info ? table().find(info->fileId) : nullptr;
}

// These messages need an open file. Others, such as rename or delete, can go to the entry object
// itself.
bool isFileMessage(std::uint16_t message) {
  switch (message) {
    case MsgClose:
    case MsgRead:
    case MsgWrite:
    case MsgSeek:
    case MsgGetHeader:
    case MsgSetHeader:
      return true;
    default:
      return false;
  }
}

// Lists messages whose param2 is a number. Rename must stay out, because its param2 is a pointer
// that need not fit in 32 bits.
bool takesWordParameters(std::uint16_t message) {
  switch (message) {
    case MsgRead:
    case MsgWrite:
    case MsgSeek:
    case MsgGetHeader:
    case MsgGetFormatName:
      return true;
    default:
      return false;
  }
}

bool fitsInt32(std::intptr_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

StorageMode storageModeFor(std::uint32_t mode) {
  if (mode & OpenCreate) return StorageMode::Create;
  if (mode & OpenReadWrite) return StorageMode::ReadWrite;
  return StorageMode::Read;
}

// Memory takes precedence over a path. Only a path open reports through error, and a request with
// neither gives null.
HostFile* openStorage(const OpenRequest& request, std::uint32_t mode, int* error = nullptr) {
  if (request.memory) return hostOpenMemory(request.memory, storageModeFor(mode));
  if (request.path) return hostOpenPath(request.path, storageModeFor(mode), error);
  return nullptr;
}

}  // namespace

HostIOProc::HostIOProc(const HandlerIdentity& identity) : identity_(identity) {
  ++built;
}

HostIOProc::~HostIOProc() {
  ++destroyed;
}

void HostIOProc::setModuleHandle(std::uintptr_t handle) {
  moduleHandle_ = handle;
  ++handlesSet;
}

void HostIOProc::reportError(HostIoInfo* info, std::int32_t code) {
  if (OpenSlot* slot = slotOf(info)) {
    slot->error = code;
    return;
  }
  threadLastError = code;
}

std::uint32_t HostIOProc::queryOpenMode(HostIoInfo* info) {
  OpenSlot* slot = slotOf(info);
  return slot ? slot->mode : 0;
}

// Runs one message in stages: opening, identifying and the framework's own queries are answered at
// once; otherwise the file id is looked up and the message goes to that file's object, or to this
// one when no file is named. The last error is cleared first, so what hostLastError gives
// afterwards belongs to this message.
std::int32_t HostIOProc::handleMessage(HostIoInfo* info, std::uint16_t message,
                                       std::intptr_t param1, std::intptr_t param2) {
  threadLastError = 0;
  switch (message) {
    case MsgOpen:
      return openFile(info, reinterpret_cast<const OpenRequest*>(param1));
    case MsgIdentify:
      return identifyFile(reinterpret_cast<const OpenRequest*>(param1));
    case MsgQueryFourCC:
    case MsgQueryCapabilities:
    case MsgQueryExtension:
    case MsgQueryIdentifiers:
      return answerFrameworkMessage(message, param1, param2);
    default:
      break;
  }

  OpenSlot* slot = slotOf(info);
  if (slot) slot->error = 0;
  if (!slot && isFileMessage(message)) {
    reportError(info, ErrNoSuchFile);
    return -1;
  }
  HostIOProc& target = slot ? *slot->object : *this;
  // Counts, sizes, offsets and origins are 32-bit: a parameter beyond that range is refused
  // rather than cut down to its low bits.
  bool wordsFit = fitsInt32(param2) && (message != MsgSeek || fitsInt32(param1));
  // A count of 0x100000004 would otherwise be cut down to 4. The refusal is a plain -1 with no
  // error code recorded.
  if (takesWordParameters(message) && !wordsFit) return -1;
  auto param1Int = static_cast<std::int32_t>(param1);
  auto param2Int = static_cast<std::int32_t>(param2);

  switch (message) {
    case MsgRead:
      return target.read(info, reinterpret_cast<void*>(param1), param2Int);
    case MsgWrite:
      return target.write(info, reinterpret_cast<void*>(param1), param2Int);
    case MsgSeek:
      return target.seek(info, param1Int, param2Int);
    case MsgGetHeader:
      return target.getHeader(info, reinterpret_cast<void*>(param1), param2Int);
    case MsgSetHeader:
      return target.setHeader(info, reinterpret_cast<const void*>(param1));
    case MsgQueryHeaderLength:
      return target.queryHeaderLength();
    case MsgRename:
      return target.rename(info, reinterpret_cast<const char*>(param1),
                           reinterpret_cast<const char*>(param2));
    case MsgDelete:
      return target.remove(info, reinterpret_cast<const char*>(param1));
    case MsgGetFormatName:
      return target.getFormatName(info, reinterpret_cast<char*>(param1), param2Int);
    case MsgQueryFormatInfo:
      return target.queryFormatInfo(info);
    case MsgClose: {
      // The handler goes first, while the file is still open, so that it can still write through
      // it. The slot cannot be null here, because isFileMessage covers MsgClose.
      std::int32_t result = target.close(info, static_cast<std::uint32_t>(param1));
      // The handler's close may have closed the file already; one that does not, such as the
      // default, still gets its file closed. The result returned is the handler's alone.
      if (!hostIsClosed(slot->file)) hostClose(slot->file, static_cast<std::uint32_t>(param1));
      HostIOProc* owner = slot->owner;
      owner->destroyInstance(slot->object);
      hostReleaseFile(slot->file);
      // Copied before the release: afterwards the caller's id matches no slot, and hostLastError
      // reads the thread's record.
      threadLastError = slot->error;
      table().release(slot);
      return result;
    }
    default:
      return target.unsupportedOperation(info, message);
  }
}

std::int32_t HostIOProc::openFile(HostIoInfo* info, const OpenRequest* request) {
  if (!info || !request) return -1;
  // Cleared first, so that errors reported before a slot exists go to the thread's record and not
  // to another file that info still named.
  info->fileId = 0;
  std::uint32_t mode = request->mode & (OpenCreate | OpenReadWrite);
  // Checked before the storage is opened, because opening with Create empties an existing file.
  if (mode != 0 && (identity_.capabilities & CapWrite) == 0) {
    reportError(info, ErrWriteNotEnabled);
    return -1;
  }
  int storageError = 0;
  HostFile* file = openStorage(*request, mode, &storageError);
  // Stored on success too, so a system error from an earlier open does not linger.
  threadOpenSystemError = storageError;
  if (!file) {
    reportError(info, ErrCannotOpen);
    return -1;
  }
  HostIOProc* object = createInstance();
  if (!object) {
    hostReleaseFile(file);
    reportError(info, ErrNoHandler);
    return -1;
  }
  OpenSlot* slot = table().acquire();
  if (!slot) {
    destroyInstance(object);
    hostReleaseFile(file);
    reportError(info, ErrNoHandler);
    return -1;
  }
  // The slot must be filled and its id published before the handler's open runs, since that call
  // may use queryOpenMode or reportError with this info.
  slot->owner = this;
  slot->object = object;
  slot->file = file;
  slot->mode = mode;
  info->fileId = slot->id;

  std::int32_t result = object->open(info, file);
  if (result == 0) return 0;

  // The error and the system error are read out before the slot is released and the file deleted.
  // They move to the thread's records because the caller's info ends up with id 0.
  std::int32_t error = slot->error;
  threadOpenSystemError = hostGetLastError(file);
  destroyInstance(object);
  hostReleaseFile(file);
  table().release(slot);
  info->fileId = 0;
  threadLastError = error;
  return result;
}

std::int32_t HostIOProc::identifyFile(const OpenRequest* request) {
  if (!request) return -1;
  HostFile* file = openStorage(*request, 0);
  if (!file) {
    threadLastError = ErrCannotOpen;
    return -1;
  }
  // Id 0 sends an error the handler reports to the thread's record, as no slot is taken for an
  // identification.
  HostIoInfo scratch{};
  std::int32_t result = identify(&scratch, file);
  hostReleaseFile(file);
  return result;
}

std::int32_t HostIOProc::answerFrameworkMessage(std::uint16_t message, std::intptr_t param1,
                                                std::intptr_t param2) {
  switch (message) {
    case MsgQueryFourCC:
      return static_cast<std::int32_t>(identity_.fourCC);
    case MsgQueryCapabilities:
      return static_cast<std::int32_t>(identity_.capabilities);
    case MsgQueryIdentifiers:
      if (auto* ids = reinterpret_cast<std::uint32_t*>(param1)) {
        ids[0] = identity_.firstId;
        ids[1] = identity_.secondId;
      }
      return static_cast<std::int32_t>(identity_.firstId);
    case MsgQueryExtension: {
      const char* text = identity_.extension ? identity_.extension : "";
      auto length = static_cast<std::int32_t>(std::strlen(text));
      auto* buffer = reinterpret_cast<char*>(param1);
      if (buffer && param2 > 0) {
        // Leaves room for the terminator. "wav" into a 3-byte buffer stores "wa" and returns 3,
        // the full length, so a caller can detect the cut; a null buffer asks for the length only.
        auto n = std::min<std::intptr_t>(length, param2 - 1);
        std::memcpy(buffer, text, static_cast<std::size_t>(n));
        buffer[n] = '\0';
      }
      return length;
    }
    default:
      return -1;
  }
}

// The framework's defaults for what a handler does not offer.
std::int32_t HostIOProc::getFormatName(HostIoInfo* info, char*, std::int32_t) {
  return unsupportedOperation(info, MsgGetFormatName);
}
std::int32_t HostIOProc::rename(HostIoInfo* info, const char*, const char*) {
  return unsupportedOperation(info, MsgRename);
}
std::int32_t HostIOProc::getHeader(HostIoInfo* info, void*, std::int32_t) {
  return unsupportedOperation(info, MsgGetHeader);
}
std::int32_t HostIOProc::remove(HostIoInfo* info, const char*) {
  return unsupportedOperation(info, MsgDelete);
}
std::int32_t HostIOProc::identify(HostIoInfo* info, HostFile*) {
  return unsupportedOperation(info, MsgIdentify);
}
std::int32_t HostIOProc::queryFormatInfo(HostIoInfo* info) {
  return unsupportedOperation(info, MsgQueryFormatInfo);
}
std::int32_t HostIOProc::open(HostIoInfo* info, HostFile*) {
  return unsupportedOperation(info, MsgOpen);
}
std::int32_t HostIOProc::queryHeaderLength() {
  // No info comes with this call, so the refusal is only returned and not recorded.
  return ErrNotOffered;
}
std::int32_t HostIOProc::read(HostIoInfo* info, void*, std::int32_t) {
  return unsupportedOperation(info, MsgRead);
}
std::int32_t HostIOProc::seek(HostIoInfo* info, std::int32_t, std::int32_t) {
  return unsupportedOperation(info, MsgSeek);
}
std::int32_t HostIOProc::setHeader(HostIoInfo* info, const void*) {
  return unsupportedOperation(info, MsgSetHeader);
}
std::int32_t HostIOProc::unsupportedOperation(HostIoInfo* info, std::uint16_t) {
  reportError(info, ErrNotOffered);
  return ErrNotOffered;
}
std::int32_t HostIOProc::write(HostIoInfo* info, void*, std::int32_t) {
  return unsupportedOperation(info, MsgWrite);
}
std::int32_t HostIOProc::close(HostIoInfo* info, std::uint32_t) {
  return unsupportedOperation(info, MsgClose);
}

std::int32_t hostLastError(const HostIoInfo* info) {
  if (OpenSlot* slot = slotOf(info)) return slot->error;
  return threadLastError;
}

std::int32_t hostSystemError(const HostIoInfo* info) {
  OpenSlot* slot = slotOf(info);
  if (slot && slot->file) return hostGetLastError(slot->file);
  // An id that is not 0 but names no open file gives 0; the thread's record serves an info whose
  // id openFile has cleared.
  return info && info->fileId == 0 ? threadOpenSystemError : 0;
}

std::size_t hostOpenFileCount() {
  return table().openCount();
}

FrameworkStats frameworkStats() {
  return {built.load(), destroyed.load(), handlesSet.load()};
}

}  // namespace audioprocs

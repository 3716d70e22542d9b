// The host's I/O-procedure framework: the base class of every handler, its messages and dispatch.
#pragma once

#include <cstdint>
#include <memory>

#include "audioprocs/HostServices.h"

namespace audioprocs {

// The host's per-file information block. Handlers read only the first word, which names the open
// file in the framework's table; a one-word copy of the block therefore reaches the same file.
struct HostIoInfo {
  std::uint32_t fileId = 0;  // 0: no open file
  std::uint32_t reserved[3] = {};
};

// Message numbers. Parameters are pointer-sized; results are signed 32-bit. A count, size, offset
// or origin must fit in 32 signed bits, or the message fails with -1.
enum HostMessage : std::uint16_t {
  MsgOpen = 1,               // p1: const OpenRequest*; on success info->fileId names the file
  MsgClose = 2,              // p1: flags, passed to the file service
  MsgRead = 3,               // p1: buffer, p2: count
  MsgWrite = 4,              // p1: buffer (converted in place), p2: count
  MsgSeek = 5,               // p1: offset, p2: origin
  MsgIdentify = 6,           // p1: const OpenRequest* of the file to look at
  MsgGetHeader = 7,          // p1: buffer, p2: its size in bytes
  MsgSetHeader = 8,          // p1: the 40-byte audio header
  MsgQueryHeaderLength = 9,  //
  MsgRename = 10,            // p1: const char* old path, p2: const char* new path
  MsgDelete = 11,            // p1: const char* path
  MsgGetFormatName = 12,     // p1: char buffer, p2: its size
  MsgQueryFormatInfo = 13,   //

  // Answered by the framework itself from the object's construction values.
  MsgQueryFourCC = 0x100,        // result: the four-character code
  MsgQueryCapabilities = 0x101,  // result: the capability flags
  MsgQueryExtension = 0x102,     // p1: char buffer, p2: its size; result: length of the text
  MsgQueryIdentifiers = 0x103,   // p1: std::uint32_t[2] out (may be null); result: first id
};

// Capability flags of a handler object.
inline constexpr std::uint32_t CapRead = 0x01;       // files can be read
inline constexpr std::uint32_t CapWrite = 0x02;      // files can be created and written
inline constexpr std::uint32_t CapTranslate = 0x40;  // data is translated to the host's form

// Bits of the open mode that queryOpenMode reports.
inline constexpr std::uint32_t OpenCreate = 0x01;     // a new file is being written
inline constexpr std::uint32_t OpenReadWrite = 0x02;  // an existing file, opened for writing too

// What MsgOpen and MsgIdentify open: a real file by path, or an in-memory file.
struct OpenRequest {
  const char* path = nullptr;
  std::shared_ptr<MemoryFile> memory;
  std::uint32_t mode = 0;  // OpenCreate / OpenReadWrite; 0 reads
};

// Who a handler object is: what the framework answers for it, and what it may do.
struct HandlerIdentity {
  std::uint32_t fourCC = 0;    // the four-character code
  const char* extension = "";  // three letters, no dot, static text
  std::uint32_t firstId = 0;
  std::uint32_t secondId = 0;
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
  std::uint32_t capabilities = 0;  // CapRead, CapWrite, CapTranslate
};

// Base class of every handler. One object per entry point lives for the process; the framework
// takes one more from createInstance for each open file and gives it back with destroyInstance.
class HostIOProc {
 public:
  explicit HostIOProc(const HandlerIdentity& identity);
  HostIOProc(const HostIOProc&) = delete;
  HostIOProc& operator=(const HostIOProc&) = delete;

  // Framework operations: no handler of the system overrides them.
  virtual std::int32_t getFormatName(HostIoInfo* info, char* buffer, std::int32_t size);

  virtual HostIOProc* createInstance() = 0;
  virtual void destroyInstance(HostIOProc* object) = 0;
  virtual ~HostIOProc();

  // Routes a message: file messages to the file's own object, framework messages answered here,
  // anything else to unsupportedOperation. It holds a slot of its own; no handler overrides it.
  virtual std::int32_t handleMessage(HostIoInfo* info, std::uint16_t message, std::intptr_t param1,
                                     std::intptr_t param2);

  virtual std::int32_t rename(HostIoInfo* info, const char* from, const char* to);
  virtual std::int32_t getHeader(HostIoInfo* info, void* buffer, std::int32_t size);
  virtual std::int32_t remove(HostIoInfo* info, const char* path);
  virtual std::int32_t identify(HostIoInfo* info, HostFile* file);
  virtual std::int32_t queryFormatInfo(HostIoInfo* info);
  virtual std::int32_t open(HostIoInfo* info, HostFile* file);
  virtual std::int32_t queryHeaderLength();
  virtual std::int32_t read(HostIoInfo* info, void* buffer, std::int32_t count);
  virtual std::int32_t seek(HostIoInfo* info, std::int32_t offset, std::int32_t origin);
  virtual std::int32_t setHeader(HostIoInfo* info, const void* header);
  virtual std::int32_t unsupportedOperation(HostIoInfo* info, std::uint16_t message);
  virtual std::int32_t write(HostIoInfo* info, void* buffer, std::int32_t count);
  virtual std::int32_t close(HostIoInfo* info, std::uint32_t flags);

  // Records code as the current operation's error on the file that info's first word names (or,
  // when it names none, as the calling thread's last error).
  static void reportError(HostIoInfo* info, std::int32_t code);
  // The open mode of the file that info names; bit 0 (OpenCreate) means a new file.
  static std::uint32_t queryOpenMode(HostIoInfo* info);
  void setModuleHandle(std::uintptr_t handle);

  const HandlerIdentity& identity() const { return identity_; }
  std::uint32_t firstId() const { return identity_.firstId; }
  std::uint32_t secondId() const { return identity_.secondId; }
  std::uint32_t fourCC() const { return identity_.fourCC; }
  std::uint32_t value1() const { return identity_.value1; }
  std::uint32_t value2() const { return identity_.value2; }
  std::uint32_t capabilities() const { return identity_.capabilities; }
  const char* extension() const { return identity_.extension; }
  std::uintptr_t moduleHandle() const { return moduleHandle_; }

 private:
  std::int32_t openFile(HostIoInfo* info, const OpenRequest* request);
  std::int32_t identifyFile(const OpenRequest* request);
  std::int32_t answerFrameworkMessage(std::uint16_t message, std::intptr_t param1,
                                      std::intptr_t param2);

  HandlerIdentity identity_;
  std::uintptr_t moduleHandle_ = 0;
};

// The error recorded by the last message on the file that info names (0 if none), or, when the
// file is gone (a failed open, a close), the calling thread's last recorded error.
std::int32_t hostLastError(const HostIoInfo* info);
// The system error (errno) of the last failed read, write or seek of the underlying file of the
// open file that info names; after a failed open (info names no file), that of the storage the
// calling thread's last failed open used; 0 if none.
std::int32_t hostSystemError(const HostIoInfo* info);
// Number of files open in the framework's table (for tests: nothing is left behind).
std::size_t hostOpenFileCount();

}  // namespace audioprocs

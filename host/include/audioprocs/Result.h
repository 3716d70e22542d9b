// One way to fail above the module: a value or a Failure, and a file descriptor owned by RAII.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include <unistd.h>

namespace audioprocs {

// The one set of failure codes of the library, its codecs and its C API; the numbers are the C
// API's AP_ERR_* values. A file of no known kind (ErrUnrecognised) is apart from a file of a known
// family in a variant that is not read (ErrUnsupported). The host layer's own codes (HostErrors.h)
// reach these through the library's one translation of them, never as they are.
enum ErrorCode : std::int32_t {
  ErrArgument = -1,       // a null pointer, a negative count, an unknown name or value
  ErrHandle = -2,         // no handle
  ErrMode = -3,           // a read on a file open for writing, a write on one for reading
  ErrOpen = -4,           // the file cannot be opened or created
  ErrUnrecognised = -5,   // not a file of any family known here
  ErrUnsupported = -6,    // a file of a known family in a variant that is not read or written
  ErrWriteDisabled = -7,  // writing the format is not enabled
  ErrModule = -8,         // the handler module was not found or cannot be used
  ErrIo = -9,             // reading or writing the underlying file failed
  ErrSeek = -10,          // a position outside the samples, or a file that cannot seek
  ErrDamaged = -11,       // a header field that cannot be right
  ErrMemory = -12,        // memory or temporary space ran out
  ErrHandler = -13,       // the module's handler reported a failure
};

// What a person can do about a failure, as data beside its sentence: each face of the library
// (the tool, the C API, the Python package) words it in its own terms. Values of 0 (or an empty
// encoding) are not known: the remedy then names them as what the person fills in.
struct Remedy {
  enum class Kind : std::uint8_t {
    None,
    RawLayout,      // read the bytes as headerless samples of this rate, channels and encoding
    InputRate,      // read the file as if its header said this rate
    TallerPicture,  // a picture too low for its channels: taller, one channel, or one spectrum
    EarlierStart,   // a picture's start past the end of the file: the option named leads
    ModulePath,     // no handler module where it was looked for: name the module's file
  };
  Kind kind = Kind::None;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;  // of the layout; of the picture's rows
  std::string encoding;        // the library's name of it ("mulaw")
  bool spectrogram = false;    // the picture has spectrograms, which can be drawn as one
};

// Why something failed: a recorded code (0 if none) and a sentence for a person, lower-case,
// without the file's name (the caller puts that in front). Above the host layer the code is an
// ErrorCode; the host layer's own calls (Module::load, Module::open) record the host's code.
struct Failure {
  std::int32_t code = 0;
  std::string message;
  // Where there is one, the message ends with the tool's wording of it ("; --raw-in ..."), which
  // withoutRemedy (the library's AudioStream.h) takes off for the other faces.
  Remedy remedy{};

  static Failure withMessage(std::string message) { return {0, std::move(message)}; }
  // message followed by ": " and the system's words for errnoValue.
  static Failure fromErrno(std::string message, int errnoValue = errno) {
    return {0, std::move(message) + ": " + std::strerror(errnoValue)};
  }
};

// A value of T, or the Failure that stopped it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Failure& failure() const { return std::get<1>(state_); }
  Failure&& takeFailure() { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Failure> state_;
};

// Success without a value, or a Failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), failure_(std::move(failure)) {}  // NOLINT: implicit

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Failure& failure() const { return failure_; }
  Failure&& takeFailure() { return std::move(failure_); }

 private:
  bool failed_ = false;
  Failure failure_;
};

// Owns one file descriptor and closes it once. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting what close() said: a write that failed late (NFS, a full disk) shows
  // here.
  Result<void> close() {
    if (fd_ < 0) return {};
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return Failure::fromErrno("close failed");
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace audioprocs

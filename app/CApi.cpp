// The C API over the application library: handles that own a stream, codes and sentences for
// every failure, nothing thrown across the boundary.
#include "audioprocs/audioprocs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/CApiHooks.h"
#include "app/Samples.h"
#include "audioprocs/AudioStream.h"

#ifndef AUDIOPROCS_VERSION
// Used when the build does not define the macro. It must be a string literal, since ap_version
// hands it out as a pointer that outlives the call.
#define AUDIOPROCS_VERSION "0.0.0"
#endif

using namespace audioprocs;
using namespace audioprocs::app;

// The handle behind the C API. The open functions set one of in, out and edit, and the calls tell
// the mode of the handle by which of them is set. The strings live here so that the pointers given
// to the caller stay good while the handle does.
struct ap_file {
  std::unique_ptr<InputStream> in;
  std::unique_ptr<OutputStream> out;
  std::unique_ptr<EditStream> edit;
  bool memoryTarget = false;
  int lastError = AP_OK;
  std::string lastMessage;
  std::string warnings;
  std::string name;
  std::array<std::string, TextKeyCount> texts;  // what ap_get_string returned, per key
  // An edit handle opened by name: that name, where the metadata set on it is written at close,
  // and the metadata as it was and as it is set.
  std::string editPath;
  std::optional<Metadata> editBefore;
  std::optional<Metadata> editAfter;
};

namespace {

// The failure of the calling thread's last open.
thread_local int openError = AP_OK;
// Kept per thread because a failed open returns no handle that could carry its error, and opens on
// two threads must not overwrite each other's.
thread_local std::string openMessage;
// What can be done about the thread's last failed open or ap_view, and its sentence without that.
thread_local Remedy openRemedy;
thread_local std::string openProblem;

std::string withName(const std::string& name, const std::string& message) {
  return name.empty() ? message : name + ": " + message;
}

// Records a failed open and returns null, so that a caller can return its result directly. It also
// clears the remedy, so one that belongs to this failure has to be kept after this call, as
// openInput does.
ap_file* openFailed(int code, std::string message) {
  openError = code;
  openMessage = std::move(message);
  capi::keepRemedy({}, {});
  return nullptr;
}

// Records the failure in the handle and gives the code back, so that a call can fail in one return
// statement. The code stays until the next failure; a later success does not clear it.
int failOn(ap_file* file, int code, const std::string& message) {
  file->lastError = code;
  file->lastMessage = withName(file->name, message);
  return code;
}

int failOn(ap_file* file, const Failure& failure) {
  return failOn(file, capi::codeOf(failure), failure.message);
}

// Taking the field as an array reference makes sizeof the size of the whole field. The zero fill
// and the copy of at most one byte less leave a terminator even when the text is cut.
template <std::size_t N>
void copyName(char (&field)[N], const char* text) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, text, sizeof field - 1);
}

// Bits of a stored sample of the encoding; 0 for packets of no whole number of bits a sample.
int32_t storedBits(Encoding encoding) {
  switch (encoding) {
    case Encoding::Pcm8:
    case Encoding::MuLaw:
    case Encoding::ALaw:
      return 8;
    case Encoding::Pcm16:
      return 16;
    case Encoding::Pcm24:
      return 24;
    case Encoding::Pcm32:
    case Encoding::Float32:
      return 32;
    case Encoding::Float64:
      return 64;
    case Encoding::Ima4:
    case Encoding::ImaAdpcm:
    case Encoding::MsAdpcm:
    case Encoding::G721:
      return 4;
    case Encoding::G723_24:
      return 3;
    case Encoding::G723_40:
      return 5;
    case Encoding::Gsm:
      return 0;
  }
  // Reached only by a value that is none of the enumerators; the switch has no default.
  return 0;
}

// Describes a stream opened for reading or editing. A null info is allowed, so the open functions
// pass the caller's pointer on without a test.
void fillInfo(const StreamInfo& s, ap_info* info) {
  if (!info) return;
  *info = ap_info{};
  copyName(info->format, s.format->name);
  copyName(info->encoding, encodingName(s.encoding));
  info->channels = s.channels;
  // The header's word as it stands, also when it holds no usable rate: the warnings say that.
  info->samplerate = static_cast<int64_t>(s.sampleRate);
  // The exact rate is a floating-point value for rates that a whole number cannot hold; where the
  // stream has none above 0, the whole rate is given.
  info->exact_rate = s.exactRate > 0 ? s.exactRate : static_cast<double>(s.sampleRate);
  info->bits_per_sample = s.bitsPerSample;
  info->delivered_bits = s.bitsPerSample;
  info->stored_bits = storedBits(s.encoding);
  // An unknown length becomes -1, and the same test reports the stream as not seekable below. A
  // length of 0 is a known one and counts as seekable.
  info->frames = s.frames == UnknownLength ? -1 : static_cast<int64_t>(s.frames);
  info->big_endian = s.bigEndian ? 1 : 0;
  info->seekable = s.frames == UnknownLength ? 0 : 1;
}

// A flag added to the API has to be added here as well, or flagProblem refuses it as unknown in
// each call that checks its flags.
constexpr int KnownFlags =
    AP_OPEN_VIA_MODULE | AP_OPEN_BIG_ENDIAN | AP_OPEN_LITTLE_ENDIAN | AP_OPEN_SIGNED_8;
constexpr int RawFlags = AP_OPEN_BIG_ENDIAN | AP_OPEN_SIGNED_8;

// Why flags do not fit a call (allowed: the bits that call takes); empty when they do.
std::string flagProblem(int flags, int allowed) {
  // The tests run from the general to the particular: bits no call knows, then two byte orders at
  // once, then bits this call does not take. The message for unknown bits names only those, as one
  // decimal number.
  if (flags & ~KnownFlags) return "unknown open flags " + std::to_string(flags & ~KnownFlags);
  if ((flags & AP_OPEN_BIG_ENDIAN) && (flags & AP_OPEN_LITTLE_ENDIAN))
    return "big-endian and little-endian samples contradict each other";
  if (flags & ~allowed) {
    // Picks the sentence by the refused bits alone. AP_OPEN_SIGNED_8 given to ap_open_read_with,
    // which allows only AP_OPEN_VIA_MODULE, leaves a raw bit over and so gets the raw samples
    // message.
    if (flags & ~allowed & RawFlags)
      return "the byte order and signedness flags are for raw samples only";
    if (flags & ~allowed & AP_OPEN_LITTLE_ENDIAN) return "the little-endian flag is for writing";
    return "open flags that this call does not take";
  }
  return {};
}

// Only the module flag is carried into the options. Byte order and signedness go through
// rawLayout, and the raw opens set the kind again after this call.
OpenOptions optionsOf(int flags) {
  OpenOptions options;
  options.viaModule = (flags & AP_OPEN_VIA_MODULE) != 0;
  if (options.viaModule) options.kind = InputKind::Module;
  return options;
}

// Runs an open; anything thrown (memory) becomes a code.
// What messages call a virtual source.
constexpr const char* VirtualName = "<virtual>";

// The bytes of a virtual source pulled through its read function, each pull filled unless the
// source ends; how many remain when it says its size and position.
InputSource virtualSource(const ap_virtual_io& io, void* user) {
  // Captures the function table by value, so the caller's ap_virtual_io need not outlive the open.
  // The user pointer is kept as it is, and what it points to has to last as long as the source is
  // read.
  PullBytes pull = [io, user](std::uint8_t* buffer, std::size_t count) -> long {
    std::size_t done = 0;
    while (done < count) {
      const auto asked = static_cast<std::int64_t>(count - done);
      const std::int64_t got = io.read(buffer + done, asked, user);
      // A count above what was asked for cannot be believed, so it fails like a negative one.
      // errno is set because a caller's function need not set it, and an old value could otherwise
      // be reported.
      if (got < 0 || got > asked) {
        errno = EIO;
        return -1;
      }
      // A return of 0 is the end of the source; a short but positive count only leads to another
      // call. Asked for 100 bytes and given 60, the loop asks for the other 40.
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  };
  std::optional<std::uint64_t> remaining;
  if (io.get_size) {
    const std::int64_t size = io.get_size(user);
    // The position comes from tell, else from a seek of 0 from the current place, else it is -1
    // and the remaining count stays unset. A size of 100 at position 40 leaves 60; a position
    // outside the size is disregarded.
    const std::int64_t at = io.tell ? io.tell(user) : io.seek ? io.seek(0, SEEK_CUR, user) : -1;
    if (size >= 0 && at >= 0 && at <= size) remaining = static_cast<std::uint64_t>(size - at);
  }
  return InputSource::pulled(std::move(pull), remaining, VirtualName);
}

// Runs an open and turns exceptions into a recorded error, since none may pass into C code. A
// handle clears the thread's last error. A null result leaves what the open itself recorded,
// remedy included, so these guards can be nested.
template <class Open>
ap_file* guardedOpen(const std::string& name, Open&& open) {
  try {
    ap_file* file = open();
    if (file) {
      openError = AP_OK;
      openMessage.clear();
      capi::keepRemedy({}, {});
    }
    return file;
  } catch (const std::bad_alloc&) {
    return openFailed(AP_ERR_MEMORY, withName(name, "out of memory"));
  } catch (const std::exception& e) {
    // Anything but a lack of memory is put down to the handler, with the exception's own words as
    // the message.
    return openFailed(AP_ERR_HANDLER, withName(name, e.what()));
  }
}

// The counterpart of guardedOpen for calls on an open handle: the error goes into the handle, not
// the thread. The result type is that of the call, so the same guard serves calls that return int
// and those that return int64_t.
template <class Call>
auto guarded(ap_file* file, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return failOn(file, AP_ERR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return failOn(file, AP_ERR_HANDLER, e.what());
  }
}

ap_file* openInput(InputSource source, const OpenOptions& options, ap_info* info) {
  // Copied out first, because the source is moved into InputStream::open and its name is still
  // needed for messages and for the handle.
  const std::string name = source.name;
  return guardedOpen(name, [&]() -> ap_file* {
    Result<std::unique_ptr<InputStream>> stream = InputStream::open(std::move(source), options);
    if (!stream) {
      const Failure& failure = stream.failure();
      // The message holds the failure with its remedy in the words of the C API. The remedy and
      // the sentence without it are kept apart for ap_error_remedy, and only after openFailed,
      // which would clear them.
      openFailed(capi::codeOf(failure),
                 withName(name, capi::sentenceOf(failure, capi::Call::Open)));
      capi::keepRemedy(failure.remedy, withName(name, withoutRemedy(failure)));
      return nullptr;
    }
    auto* file = new ap_file;
    file->in = std::move(*stream);
    file->name = name;
    // The warnings are joined once, one to a line, so that ap_warnings can return a pointer into
    // the handle without building anything.
    for (const std::string& warning : file->in->info().warnings) {
      if (!file->warnings.empty()) file->warnings += '\n';
      file->warnings += warning;
    }
    fillInfo(file->in->info(), info);
    return file;
  });
}

// Checks and packs the layout of headerless samples; nothing comes back when a value is missing or
// out of range, and the callers then report RawLayoutProblem. The tests come before the casts,
// because 65536 channels would become 0 in 16 bits.
std::optional<RawLayout> rawLayout(int32_t samplerate, int32_t channels, const char* encoding,
                                   int flags = 0) {
  if (samplerate <= 0 || channels <= 0 || channels > 0xFFFF || !encoding) return std::nullopt;
  std::optional<Encoding> e = encodingByName(encoding);
  if (!e) return std::nullopt;
  RawLayout layout{static_cast<std::uint32_t>(samplerate), static_cast<std::uint16_t>(channels),
                   *e};
  layout.bigEndian = (flags & AP_OPEN_BIG_ENDIAN) != 0;
  // Unsigned is what 8-bit samples are without the flag, so the flag is stored inverted.
  layout.unsigned8 = (flags & AP_OPEN_SIGNED_8) == 0;
  return layout;
}

const char* const RawLayoutProblem =
    "raw samples need a rate above 0, 1 to 65535 channels and an encoding the library knows";

// A count of frames whose bytes an address range can hold (sampleBytes a channel); a larger one
// can only be a mistake, and would overflow the size of a buffer.
bool countOk(int64_t frames, std::uint32_t channels, unsigned sampleBytes) {
  // At least one channel is counted, so the division below cannot be by 0. Two channels of 2 bytes
  // make 4 bytes a frame, and the limit is then a quarter of the largest ptrdiff_t. Dividing the
  // limit avoids multiplying frames, which could overflow.
  const auto perFrame = static_cast<int64_t>(std::max<std::uint32_t>(channels, 1)) * sampleBytes;
  return frames >= 0 && frames <= std::numeric_limits<std::ptrdiff_t>::max() / perFrame;
}
// Expects a count that countOk has passed: a negative one would turn into a huge unsigned number.
// The cap at a sixteenth of the size_t range keeps the narrowing from wrapping where size_t has 32
// bits.
std::size_t countOf(int64_t frames) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(frames), std::numeric_limits<std::size_t>::max() / 16));
}

using EditRead = Result<std::size_t> (*)(EditStream&, void*, std::size_t);
using EditWrite = Result<void> (*)(EditStream&, const void*, std::size_t);

// The body shared by the ap_readf functions, which differ in the sample type and in the stream
// method they pass. It returns the frames read, which may be fewer than asked for, or an error
// code. sampleBytes serves only the limit on the count; the lambdas the callers pass capture
// nothing, so they convert to plain function pointers.
int64_t readWith(ap_file* file, void* buffer, int64_t frames, unsigned sampleBytes,
                 Result<std::size_t> (*read)(InputStream&, void*, std::size_t), EditRead editRead) {
  // Without a handle there is nowhere to record a message, so only the code is returned. The other
  // calls on a handle do the same.
  if (!file) return AP_ERR_HANDLE;
  return guarded(file, [&]() -> int64_t {
    // An edit handle both reads and writes, so it is served before the test that refuses a handle
    // opened for writing.
    if (file->edit) {
      if (frames < 0) return failOn(file, AP_ERR_ARGUMENT, "a negative number of frames");
      if (!countOk(frames, file->edit->info().channels, sampleBytes))
        return failOn(file, AP_ERR_ARGUMENT, "more frames than a buffer can hold");
      Result<std::size_t> got = editRead(*file->edit, buffer, countOf(frames));
      if (!got) return failOn(file, got.failure());
      return static_cast<int64_t>(*got);
    }
    if (!file->in) return failOn(file, AP_ERR_MODE, "the file is open for writing, not reading");
    if (frames < 0) return failOn(file, AP_ERR_ARGUMENT, "a negative number of frames");
    if (!countOk(frames, file->in->info().channels, sampleBytes))
      return failOn(file, AP_ERR_ARGUMENT, "more frames than a buffer can hold");
    // A null buffer is accepted for 0 frames, where nothing would be stored.
    if (!buffer && frames > 0) return failOn(file, AP_ERR_ARGUMENT, "no buffer");
    Result<std::size_t> got = read(*file->in, buffer, countOf(frames));
    if (!got) return failOn(file, got.failure());
    return static_cast<int64_t>(*got);
  });
}

// The writing twin of readWith. On success it returns the count it was given, not one reported by
// the stream: the stream methods tell only success or failure.
int64_t writeWith(ap_file* file, const void* buffer, int64_t frames, unsigned sampleBytes,
                  Result<void> (*write)(OutputStream&, const void*, std::size_t),
                  EditWrite editWrite) {
  if (!file) return AP_ERR_HANDLE;
  return guarded(file, [&]() -> int64_t {
    if (file->edit) {
      if (frames < 0) return failOn(file, AP_ERR_ARGUMENT, "a negative number of frames");
      if (!countOk(frames, file->edit->info().channels, sampleBytes))
        return failOn(file, AP_ERR_ARGUMENT, "more frames than a buffer can hold");
      Result<void> done = editWrite(*file->edit, buffer, countOf(frames));
      if (!done) return failOn(file, done.failure());
      return frames;
    }
    if (!file->out) return failOn(file, AP_ERR_MODE, "the file is open for reading, not writing");
    if (frames < 0) return failOn(file, AP_ERR_ARGUMENT, "a negative number of frames");
    // The limit is reckoned with the channels of the caller's buffer, which is what the frames are
    // laid out in, and not with the channels of the file.
    if (!countOk(frames, file->out->inputChannels(), sampleBytes))
      return failOn(file, AP_ERR_ARGUMENT, "more frames than a buffer can hold");
    if (!buffer && frames > 0) return failOn(file, AP_ERR_ARGUMENT, "no buffer");
    Result<void> done = write(*file->out, buffer, countOf(frames));
    if (!done) return failOn(file, done.failure());
    return frames;
  });
}

// What ap_write_frames takes for a file's encoding: mu-law is given as the 16-bit samples that
// the library compresses, the PCM encodings as stored.
unsigned writtenBits(Encoding encoding) {
  return encoding == Encoding::Pcm8 ? 8 : 16;
}

// The one place where output handles are made, for files and memory. It settles the format, then
// the encoding, then the numbers, and only a complete plan reaches OutputStream::create. The path
// is null for memory; here it serves the messages and the guess from the extension, while the
// target says where the bytes go.
ap_file* openOutput(const OutputTarget& target, const char* path, const char* format,
                    const char* encoding, int32_t channels, int32_t samplerate, int flags,
                    const capi::PlanAdjustment& adjust = {}) {
  const std::string name = path ? path : "<memory>";
  return guardedOpen(name, [&]() -> ap_file* {
    if (std::string problem =
            flagProblem(flags, AP_OPEN_VIA_MODULE | AP_OPEN_LITTLE_ENDIAN | AP_OPEN_BIG_ENDIAN);
        !problem.empty())
      return openFailed(AP_ERR_ARGUMENT, withName(name, problem));
    const FormatDescriptor* f = nullptr;
    // A named format wins over the extension of the path. Without a path there is nothing to guess
    // from, so f becomes null and the open is refused.
    if (format) {
      f = formatByName(format);
      if (!f)
        return openFailed(AP_ERR_ARGUMENT,
                          withName(name, std::string("no format named ") + format));
    } else {
      f = path ? formatByExtension(path) : nullptr;
      if (!f)
        return openFailed(AP_ERR_ARGUMENT,
                          withName(name,
                                   "the name's extension names no format the library writes; "
                                   "give the format"));
    }
    std::optional<Encoding> e;
    if (encoding) {
      e = encodingByName(encoding);
      if (!e)
        return openFailed(AP_ERR_ARGUMENT,
                          withName(name, std::string("no encoding named ") + encoding));
    } else {
      // With no encoding named, 16-bit PCM is taken if the format's set of encodings has it, and
      // 8-bit PCM otherwise.
      e = (f->encodings & EncodingPcm16) ? Encoding::Pcm16 : Encoding::Pcm8;
    }
    // Checked before the cast to 16 bits below, which would make 65537 channels into 1.
    if (channels <= 0 || channels > 0xFFFF)
      return openFailed(AP_ERR_ARGUMENT, withName(name, "the channels are 1 to 65535"));
    if (samplerate < 0)
      return openFailed(AP_ERR_ARGUMENT, withName(name, "a negative sample rate"));
    OutputPlan plan;
    plan.format = f;
    plan.encoding = e;
    plan.inputChannels = static_cast<std::uint16_t>(channels);
    // The same function gives the sample width in ap_writef_raw, so the plan and the later writes
    // agree on the width of raw input.
    plan.inputBits = static_cast<std::uint16_t>(writtenBits(*e));
    plan.sampleRate = static_cast<std::uint32_t>(samplerate);
    plan.viaModule = (flags & AP_OPEN_VIA_MODULE) != 0;
    plan.littleEndian = (flags & AP_OPEN_LITTLE_ENDIAN) != 0;
    // Raw samples are written little-endian, as they are read, unless big-endian is asked for.
    const bool headerless = f && f->headerless;
    // For a headerless format this replaces the value set from the little-endian flag: no flag
    // gives little-endian, AP_OPEN_BIG_ENDIAN gives big-endian. With any other format the
    // big-endian flag is refused next.
    if (headerless) plan.littleEndian = (flags & AP_OPEN_BIG_ENDIAN) == 0;
    if ((flags & AP_OPEN_BIG_ENDIAN) && !headerless)
      return openFailed(
          AP_ERR_ARGUMENT,
          withName(name, "the big-endian flag is for raw samples; the format sets the order"));
    // The hook sees the finished plan and may change it or refuse it. It runs before the stream is
    // created, so a refusal comes before the target is opened. An empty hook, the default, is
    // skipped.
    if (adjust)
      if (std::optional<Failure> refused = adjust(plan))
        return openFailed(capi::codeOf(*refused), withName(name, refused->message));
    Result<std::unique_ptr<OutputStream>> stream = OutputStream::create(target, plan);
    if (!stream)
      return openFailed(capi::codeOf(stream.failure()), withName(name, stream.failure().message));
    auto* file = new ap_file;
    file->out = std::move(*stream);
    file->name = name;
    // Remembered because ap_close_memory hands out bytes only for a handle of this kind.
    file->memoryTarget = target.kind == OutputTarget::Kind::Memory;
    return file;
  });
}

// What differs between the metadata an edit handle opened with and what was set on it: the text
// fields, markers, loops and instrument set anew.
TagChange changeBetween(const Metadata& before, const Metadata& after) {
  TagChange change;
  for (TextKey key : TextKeys)
    if (after.get(key) != before.get(key)) change.sets.emplace_back(key, after.get(key));
  if (after.markers != before.markers) change.markers = after.markers;
  if (after.loops != before.loops) change.loops = after.loops;
  if (after.instrument != before.instrument) change.instrument = after.instrument;
  return change;
}

// The metadata set on an edit handle written into its file, once its samples and header are.
Result<void> writeEditMetadata(const ap_file& file) {
  // setMetadataOf fills editBefore before it fills editAfter, so the first test also covers
  // reading editBefore. Metadata set back to what it was needs no write.
  if (!file.editAfter || *file.editAfter == *file.editBefore) return {};
  Result<TagOutcome> done =
      tagFile(file.editPath, changeBetween(*file.editBefore, *file.editAfter));
  if (!done) return done.takeFailure();
  return {};
}

// Finishes the stream but leaves the handle alive, since ap_close_memory still takes the bytes
// from it. The callers delete it.
int closeFile(ap_file* file) {
  int code = AP_OK;
  try {
    if (file->in) {
      if (Result<void> done = file->in->close(); !done) code = capi::codeOf(done.failure());
    } else if (file->edit) {
      Result<void> done = file->edit->close();
      // The metadata is written only after the edit stream has closed without a failure; a failed
      // close keeps its own error and leaves the tags alone.
      if (done) done = writeEditMetadata(*file);
      if (!done) {
        code = capi::codeOf(done.failure());
        file->lastError = code;
        file->lastMessage = withName(file->name, done.failure().message);
      }
    } else if (file->out) {
      if (Result<void> done = file->out->finish(); !done) code = capi::codeOf(done.failure());
    }
  } catch (const std::exception&) {
    // No exception may leave here, as ap_close calls this without a guard of its own.
    code = AP_ERR_MEMORY;
  }
  return code;
}

}  // namespace

extern "C" {

const char* ap_version(void) {
  return AUDIOPROCS_VERSION;
}

// Returns string literals, so the text needs no release and stays valid. A code not listed gets
// the last sentence and not null, which lets callers print the result untested.
const char* ap_strerror(int code) {
  switch (code) {
    case AP_OK:
      return "success";
    case AP_ERR_ARGUMENT:
      return "an argument is missing or out of range";
    case AP_ERR_HANDLE:
      return "no file handle";
    case AP_ERR_MODE:
      return "the file is not open for that";
    case AP_ERR_OPEN:
      return "the file cannot be opened or created";
    case AP_ERR_UNRECOGNISED:
      return "no handler reads the file";
    case AP_ERR_UNSUPPORTED:
      return "the format cannot hold these samples";
    case AP_ERR_WRITE_DISABLED:
      return "writing the format is not enabled";
    case AP_ERR_MODULE:
      return "the handler module was not found or cannot be used";
    case AP_ERR_IO:
      return "reading or writing the file failed";
    case AP_ERR_SEEK:
      return "the position is outside the samples, or the file cannot seek";
    case AP_ERR_DAMAGED:
      return "a header field holds a value that cannot be right";
    case AP_ERR_MEMORY:
      return "out of memory or temporary space";
    case AP_ERR_HANDLER:
      return "the format's handler reported a failure";
    default:
      return "unknown error code";
  }
}

// Reports its failures through the same per-thread error as the opens, because there is no handle.
// After a failure ap_open_error_message gives the sentence.
int ap_load_module(const char* path) {
  try {
    if (!path) {
      openFailed(AP_ERR_ARGUMENT, "no module path given");
      return AP_ERR_ARGUMENT;
    }
    // Naming the path and loading are separate steps, each with its own failure. openFailed has
    // stored the code by the time it is returned from openError.
    if (Result<void> named = useModulePath(path); !named) {
      openFailed(capi::codeOf(named.failure()), named.failure().message);
      return openError;
    }
    Result<const Module*> module = loadedModule();
    if (!module) {
      openFailed(capi::codeOf(module.failure()), module.failure().message);
      return openError;
    }
    openError = AP_OK;
    openMessage.clear();
    capi::keepRemedy({}, {});
    return AP_OK;
  } catch (const std::exception&) {
    openFailed(AP_ERR_MEMORY, "out of memory");
    return AP_ERR_MEMORY;
  }
}

const char* ap_module_path(void) {
  return loadedModulePathText();
}

int ap_format_count(void) {
  return static_cast<int>(Formats.size());
}

// An index outside the table gives null, so a caller can also walk the formats until null appears.
// The names come from the static table and are not to be freed.
const char* ap_format_name(int index) {
  return index >= 0 && index < ap_format_count() ? Formats[static_cast<std::size_t>(index)].name
                                                 : nullptr;
}

const char* ap_format_extension(int index) {
  return index >= 0 && index < ap_format_count()
             ? Formats[static_cast<std::size_t>(index)].fileExtension
             : nullptr;
}

const char* ap_format_description(int index) {
  return index >= 0 && index < ap_format_count()
             ? Formats[static_cast<std::size_t>(index)].description
             : nullptr;
}

// Answers 1 or 0, or an error code when the question cannot be answered, so the result is not to
// be used as a plain truth value.
int ap_format_writable(int index) {
  if (index < 0 || index >= ap_format_count()) return AP_ERR_ARGUMENT;
  try {
    const FormatDescriptor& format = Formats[static_cast<std::size_t>(index)];
    // A format that lives in the module can be judged only with the module loaded. A failure to
    // load gives its code instead of 0, which would read as a format that cannot be written.
    if (format.inModule()) {
      Result<const Module*> module = loadedModule();
      if (!module) return capi::codeOf(module.failure());
    }
    return formatWritable(format) ? 1 : 0;
  } catch (const std::exception&) {
    return AP_ERR_MEMORY;
  }
}

// The index returned is the one the other ap_format functions take. As 0 is a valid index, a
// missing name gives an error code.
int ap_format_find(const char* name) {
  if (!name) return AP_ERR_ARGUMENT;
  const FormatDescriptor* format = formatByName(name);
  return format ? static_cast<int>(formatIndex(*format)) : AP_ERR_ARGUMENT;
}

int ap_format_for_path(const char* path) {
  if (!path) return AP_ERR_ARGUMENT;
  const FormatDescriptor* format = formatByExtension(path);
  return format ? static_cast<int>(formatIndex(*format)) : AP_ERR_ARGUMENT;
}

int ap_encoding_count(void) {
  return static_cast<int>(EncodingCount);
}

const char* ap_encoding_name(int index) {
  return index >= 0 && index < ap_encoding_count() ? EncodingNames[static_cast<std::size_t>(index)]
                                                   : nullptr;
}

// Tests the encoding's bit in the format's set. This says what the format can store, not whether
// writing it is enabled, which ap_format_writable tells.
int ap_format_stores(int index, const char* encoding) {
  if (index < 0 || index >= ap_format_count() || !encoding) return AP_ERR_ARGUMENT;
  std::optional<Encoding> e = encodingByName(encoding);
  if (!e) return AP_ERR_ARGUMENT;
  return (Formats[static_cast<std::size_t>(index)].encodings & encodingBit(*e)) ? 1 : 0;
}

// The calls without flags pass 0 to their _with forms, so checks and messages are kept in one
// place.
ap_file* ap_open_read(const char* path, ap_info* info) {
  return ap_open_read_with(path, 0, info);
}

ap_file* ap_open_fd(int fd, ap_info* info) {
  return ap_open_fd_with(fd, 0, info);
}

ap_file* ap_open_memory(const void* data, size_t size, ap_info* info) {
  return ap_open_memory_with(data, size, 0, info);
}

ap_file* ap_open_raw(const char* path, int32_t samplerate, int32_t channels, const char* encoding,
                     ap_info* info) {
  return ap_open_raw_with(path, samplerate, channels, encoding, 0, info);
}

ap_file* ap_open_raw_memory(const void* data, size_t size, int32_t samplerate, int32_t channels,
                            const char* encoding, ap_info* info) {
  return ap_open_raw_memory_with(data, size, samplerate, channels, encoding, 0, info);
}

ap_file* ap_open_read_with(const char* path, int flags, ap_info* info) {
  // The checks ahead of openInput record their own error, so each failing open leaves a code and a
  // sentence behind.
  if (!path) return openFailed(AP_ERR_ARGUMENT, "no path given");
  if (std::string problem = flagProblem(flags, AP_OPEN_VIA_MODULE); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName(path, problem));
  return openInput(InputSource::file(path), optionsOf(flags), info);
}

ap_file* ap_open_fd_with(int fd, int flags, ap_info* info) {
  if (fd < 0) return openFailed(AP_ERR_ARGUMENT, "no descriptor given");
  // The name stands in for a path in messages; descriptor 0 is called standard input, any other by
  // its number.
  const std::string name = fd == 0 ? "standard input" : "descriptor " + std::to_string(fd);
  if (std::string problem = flagProblem(flags, AP_OPEN_VIA_MODULE); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName(name, problem));
  return openInput(InputSource::descriptor(fd, name), optionsOf(flags), info);
}

ap_file* ap_open_memory_with(const void* data, size_t size, int flags, ap_info* info) {
  // Null data with a size of 0 is accepted as an empty input, and the vector built below is then
  // empty.
  if (!data && size > 0) return openFailed(AP_ERR_ARGUMENT, "no data given");
  if (std::string problem = flagProblem(flags, AP_OPEN_VIA_MODULE); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName("<memory>", problem));
  // The copy into the vector can run out of memory before openInput sets up its own guard, hence
  // the outer one. Because the bytes are copied, the caller may release data as soon as the open
  // returns.
  return guardedOpen("<memory>", [&] {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return openInput(InputSource::memory(std::vector<std::uint8_t>(bytes, bytes + size)),
                     optionsOf(flags), info);
  });
}

ap_file* ap_open_raw_with(const char* path, int32_t samplerate, int32_t channels,
                          const char* encoding, int flags, ap_info* info) {
  if (!path) return openFailed(AP_ERR_ARGUMENT, "no path given");
  if (std::string problem = flagProblem(flags, AP_OPEN_VIA_MODULE | RawFlags); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName(path, problem));
  std::optional<RawLayout> layout = rawLayout(samplerate, channels, encoding, flags);
  if (!layout) return openFailed(AP_ERR_ARGUMENT, withName(path, RawLayoutProblem));
  // The order matters: optionsOf sets the kind to Module when that flag is given, and the raw kind
  // has to replace it. The viaModule option itself stays set.
  OpenOptions options = optionsOf(flags);
  options.kind = InputKind::Raw;
  options.raw = *layout;
  return openInput(InputSource::file(path), options, info);
}

ap_file* ap_open_raw_memory_with(const void* data, size_t size, int32_t samplerate,
                                 int32_t channels, const char* encoding, int flags, ap_info* info) {
  if (!data && size > 0) return openFailed(AP_ERR_ARGUMENT, "no data given");
  if (std::string problem = flagProblem(flags, AP_OPEN_VIA_MODULE | RawFlags); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName("<memory>", problem));
  std::optional<RawLayout> layout = rawLayout(samplerate, channels, encoding, flags);
  if (!layout) return openFailed(AP_ERR_ARGUMENT, withName("<memory>", RawLayoutProblem));
  OpenOptions options = optionsOf(flags);
  options.kind = InputKind::Raw;
  options.raw = *layout;
  // Guarded here for the copy of the caller's bytes, as in ap_open_memory_with.
  return guardedOpen("<memory>", [&] {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return openInput(InputSource::memory(std::vector<std::uint8_t>(bytes, bytes + size)), options,
                     info);
  });
}

ap_file* ap_open_virtual(const ap_virtual_io* io, void* user, int flags, ap_info* info) {
  // Only the read function is required. virtualSource tests the others before it calls them, and
  // without them the remaining length is just unknown.
  if (!io || !io->read) return openFailed(AP_ERR_ARGUMENT, "no read function given");
  if (std::string problem = flagProblem(flags, AP_OPEN_VIA_MODULE); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName(VirtualName, problem));
  // The caller's size and position functions run while the source is being built, so that step is
  // inside the guard as well.
  return guardedOpen(VirtualName,
                     [&] { return openInput(virtualSource(*io, user), optionsOf(flags), info); });
}

ap_file* ap_open_raw_virtual(const ap_virtual_io* io, void* user, int32_t samplerate,
                             int32_t channels, const char* encoding, int flags, ap_info* info) {
  if (!io || !io->read) return openFailed(AP_ERR_ARGUMENT, "no read function given");
  if (std::string problem = flagProblem(flags, AP_OPEN_VIA_MODULE | RawFlags); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName(VirtualName, problem));
  std::optional<RawLayout> layout = rawLayout(samplerate, channels, encoding, flags);
  if (!layout) return openFailed(AP_ERR_ARGUMENT, withName(VirtualName, RawLayoutProblem));
  OpenOptions options = optionsOf(flags);
  options.kind = InputKind::Raw;
  options.raw = *layout;
  return guardedOpen(VirtualName,
                     [&] { return openInput(virtualSource(*io, user), options, info); });
}

// A rate of 0 is passed on as the input rate of the settings, which ap_repair_at_rate also accepts
// from its own callers.
int ap_repair(const char* path, const char* out, int flags, ap_repair_callback report) {
  return ap_repair_at_rate(path, out, flags, 0, report);
}

int ap_repair_at_rate(const char* path, const char* out, int flags, int32_t samplerate,
                      ap_repair_callback report) {
  const bool inPlace = (flags & AP_REPAIR_IN_PLACE) != 0;
  const bool dryRun = (flags & AP_REPAIR_DRY_RUN) != 0;
  constexpr int Known = AP_REPAIR_IN_PLACE | AP_REPAIR_DRY_RUN | AP_REPAIR_KEEP_TRAILING;
  // Exactly one destination has to be chosen: out or in place. Only a dry run may have neither,
  // and a dry run with out given is accepted but writes nothing.
  if (!path || (flags & ~Known) != 0 || samplerate < 0 || (out && inPlace) ||
      (!out && !inPlace && !dryRun)) {
    openFailed(AP_ERR_ARGUMENT,
               "ap_repair takes a path, and out or AP_REPAIR_IN_PLACE (or AP_REPAIR_DRY_RUN)");
    return AP_ERR_ARGUMENT;
  }
  try {
    app::RepairSettings settings;
    settings.inputRate = static_cast<std::uint32_t>(samplerate);
    settings.keepTrailing = (flags & AP_REPAIR_KEEP_TRAILING) != 0;
    // Planning comes first and yields the list of fixes; the writing below is a separate step, so
    // a dry run can report the same fixes and stop there.
    Result<app::RepairJob> job = app::RepairJob::plan(path, settings);
    if (!job) {
      openFailed(capi::codeOf(job.failure()),
                 withName(path, "cannot repair: " + job.failure().message));
      return openError;
    }
    // The fixes are reported before anything is written, so they are heard even if the write then
    // fails. The text belongs to the job, and a callback that wants to keep it has to copy it.
    if (report)
      for (const std::string& fix : job->fixes()) report(fix.c_str());
    // A given out is written even when there is nothing to fix, so the caller finds a file there.
    // In place, an empty list of fixes leaves the file untouched.
    const bool write = !dryRun && (out || !job->fixes().empty());
    if (write) {
      const std::string target = out ? out : path;
      if (Result<void> written = job->writeFile(target); !written) {
        openFailed(capi::codeOf(written.failure()), withName(target, written.failure().message));
        return openError;
      }
    }
  } catch (const std::bad_alloc&) {
    openFailed(AP_ERR_MEMORY, withName(path, "out of memory"));
    return AP_ERR_MEMORY;
  }
  openError = AP_OK;
  openMessage.clear();
  capi::keepRemedy({}, {});
  return AP_OK;
}

// Speaks for the calling thread only, so it has to be asked on the thread that made the open,
// before another open there replaces it.
int ap_open_error(void) {
  return openError;
}

// Each of the four pointers may be null when its value is not wanted. The two strings belong to
// the thread's stored remedy and stay good until the next call on this thread that stores or
// clears one.
int ap_error_remedy(int32_t* samplerate, int32_t* channels, const char** encoding,
                    const char** problem) {
  // The stored numbers are unsigned and the API's are signed: 4000000000 is given as 2147483647
  // instead of turning negative.
  const auto clamped = [](std::uint32_t value) {
    return static_cast<int32_t>(std::min<std::uint32_t>(value, INT32_MAX));
  };
  if (samplerate) *samplerate = clamped(openRemedy.rate);
  if (channels) *channels = clamped(openRemedy.channels);
  if (encoding) *encoding = openRemedy.encoding.c_str();
  if (problem) *problem = openProblem.c_str();
  switch (openRemedy.kind) {
    case Remedy::Kind::None:
      return AP_REMEDY_NONE;
    case Remedy::Kind::RawLayout:
      return AP_REMEDY_RAW;
    case Remedy::Kind::InputRate:
      return AP_REMEDY_RATE;
    case Remedy::Kind::TallerPicture:
      return AP_REMEDY_HEIGHT;
    case Remedy::Kind::EarlierStart:
      return AP_REMEDY_START;
    case Remedy::Kind::ModulePath:
      return AP_REMEDY_MODULE;
  }
  return AP_REMEDY_NONE;
}

const char* ap_open_error_message(void) {
  return openMessage.c_str();
}

// The handle is const, so a failure is only returned and not recorded in it. A handle that neither
// reads nor edits is taken to be a writing one, whose out is dereferenced without a test.
int ap_get_info(const ap_file* file, ap_info* info) {
  if (!file) return AP_ERR_HANDLE;
  if (!info) return AP_ERR_ARGUMENT;
  if (file->in) {
    fillInfo(file->in->info(), info);
    return AP_OK;
  }
  if (file->edit) {
    fillInfo(file->edit->info(), info);
    return AP_OK;
  }
  *info = ap_info{};
  const OutputStream& out = *file->out;
  copyName(info->format, out.format().name);
  copyName(info->encoding, encodingName(out.encoding()));
  info->channels = out.channels();
  info->samplerate = static_cast<int64_t>(out.sampleRate());
  info->exact_rate = static_cast<double>(out.sampleRate());
  // An output stream has no StreamInfo, so the fields are gathered one by one. The bits are those
  // the host side works with for this encoding; stored_bits has the size in the file.
  info->bits_per_sample = static_cast<int32_t>(hostBits(out.encoding()));
  info->delivered_bits = info->bits_per_sample;
  info->stored_bits = storedBits(out.encoding());
  // Counts the frames written so far, so it grows between calls. The seekable field stays 0 from
  // the clearing above, in line with ap_seek_frames, which refuses such a handle.
  info->frames = static_cast<int64_t>(out.framesWritten());
  return AP_OK;
}

// Gives an empty string both for no handle and for no warnings. The warnings are those gathered
// when the handle was opened for reading or editing.
const char* ap_warnings(const ap_file* file) {
  return file ? file->warnings.c_str() : "";
}

// The 2 is the number of bytes a sample that readWith reckons with when it limits the count. The
// typed reads below pass the size of their own sample type.
int64_t ap_readf_raw(ap_file* file, void* buffer, int64_t frames) {
  return readWith(
      file, buffer, frames, 2,
      [](InputStream& in, void* b, std::size_t n) { return in.readFrames(b, n); },
      [](EditStream& e, void* b, std::size_t n) { return e.readFrames(b, n); });
}

int64_t ap_read_frames(ap_file* file, void* buffer, int64_t frames) {
  return ap_readf_raw(file, buffer, frames);
}

int64_t ap_readf_short(ap_file* file, int16_t* buffer, int64_t frames) {
  return readWith(
      file, buffer, frames, 2,
      [](InputStream& in, void* b, std::size_t n) {
        return in.readShort(static_cast<std::int16_t*>(b), n);
      },
      [](EditStream& e, void* b, std::size_t n) {
        return e.readShort(static_cast<std::int16_t*>(b), n);
      });
}

int64_t ap_readf_int(ap_file* file, int32_t* buffer, int64_t frames) {
  return readWith(
      file, buffer, frames, 4,
      [](InputStream& in, void* b, std::size_t n) {
        return in.readInt(static_cast<std::int32_t*>(b), n);
      },
      [](EditStream& e, void* b, std::size_t n) {
        return e.readInt(static_cast<std::int32_t*>(b), n);
      });
}

int64_t ap_readf_float(ap_file* file, float* buffer, int64_t frames) {
  return readWith(
      file, buffer, frames, 4,
      [](InputStream& in, void* b, std::size_t n) {
        return in.readFloat(static_cast<float*>(b), n);
      },
      [](EditStream& e, void* b, std::size_t n) { return e.readFloat(static_cast<float*>(b), n); });
}

int64_t ap_readf_double(ap_file* file, double* buffer, int64_t frames) {
  return readWith(
      file, buffer, frames, 8,
      [](InputStream& in, void* b, std::size_t n) {
        return in.readDouble(static_cast<double*>(b), n);
      },
      [](EditStream& e, void* b, std::size_t n) {
        return e.readDouble(static_cast<double*>(b), n);
      });
}

// Returns the new position in frames, or an error code. The frame and whence go to the stream
// unchecked here; a place it cannot reach comes back as its failure.
int64_t ap_seek_frames(ap_file* file, int64_t frame, int whence) {
  if (!file) return AP_ERR_HANDLE;
  return guarded(file, [&]() -> int64_t {
    if (file->edit) {
      Result<std::uint64_t> at = file->edit->seekFrame(frame, whence);
      if (!at) return failOn(file, at.failure());
      return static_cast<int64_t>(*at);
    }
    if (!file->in) return failOn(file, AP_ERR_MODE, "a file open for writing does not seek");
    Result<std::uint64_t> at = file->in->seekFrame(frame, whence);
    if (!at) return failOn(file, at.failure());
    return static_cast<int64_t>(*at);
  });
}

ap_file* ap_open_write(const char* path, const char* format, const char* encoding, int32_t channels,
                       int32_t samplerate) {
  return ap_open_write_with(path, format, encoding, channels, samplerate, 0);
}

ap_file* ap_open_write_memory(const char* format, const char* encoding, int32_t channels,
                              int32_t samplerate) {
  return ap_open_write_memory_with(format, encoding, channels, samplerate, 0);
}

ap_file* ap_open_write_with(const char* path, const char* format, const char* encoding,
                            int32_t channels, int32_t samplerate, int flags) {
  if (!path) return openFailed(AP_ERR_ARGUMENT, "no path given");
  return openOutput(OutputTarget::file(path), path, format, encoding, channels, samplerate, flags);
}

ap_file* ap_open_write_memory_with(const char* format, const char* encoding, int32_t channels,
                                   int32_t samplerate, int flags) {
  // Memory has no file name whose extension could tell the format, so it has to be named, unlike
  // in ap_open_write_with.
  if (!format)
    return openFailed(AP_ERR_ARGUMENT, "<memory>: a file in memory needs its format named");
  return openOutput(OutputTarget::memory(), nullptr, format, encoding, channels, samplerate, flags);
}

// For a buffer whose channels differ from the file's. writeWith asks the stream for its input
// channels at each write, so the limit on the count follows the stream's present setting.
int ap_set_input_channels(ap_file* file, int32_t input_channels) {
  if (!file) return AP_ERR_HANDLE;
  return guarded(file, [&]() -> int {
    if (!file->out) return failOn(file, AP_ERR_MODE, "the file is open for reading, not writing");
    if (input_channels <= 0 || input_channels > 0xFFFF)
      return failOn(file, AP_ERR_ARGUMENT, "the channels are 1 to 65535");
    Result<void> done = file->out->setInputChannels(static_cast<std::uint16_t>(input_channels));
    if (!done) return failOn(file, done.failure());
    return AP_OK;
  });
}

int64_t ap_writef_raw(ap_file* file, const void* buffer, int64_t frames) {
  return writeWith(
      file, buffer, frames, 2,
      [](OutputStream& out, const void* b, std::size_t n) {
        // The width of the caller's samples follows from the file's encoding, 8 bits for Pcm8 and
        // 16 for the rest, since the untyped buffer does not say it.
        return out.write(b, n, writtenBits(out.encoding()));
      },
      [](EditStream& e, const void* b, std::size_t n) { return e.writeFrames(b, n); });
}

int64_t ap_write_frames(ap_file* file, const void* buffer, int64_t frames) {
  return ap_writef_raw(file, buffer, frames);
}

int64_t ap_writef_short(ap_file* file, const int16_t* buffer, int64_t frames) {
  return writeWith(
      file, buffer, frames, 2,
      [](OutputStream& out, const void* b, std::size_t n) {
        return out.writeShort(static_cast<const std::int16_t*>(b), n);
      },
      [](EditStream& e, const void* b, std::size_t n) {
        return e.writeShort(static_cast<const std::int16_t*>(b), n);
      });
}

// The typed writes take the same path and differ only in the element size given for the limit and
// the stream method called. The casts only restore the type that the shared signature had to drop.
int64_t ap_writef_int(ap_file* file, const int32_t* buffer, int64_t frames) {
  return writeWith(
      file, buffer, frames, 4,
      [](OutputStream& out, const void* b, std::size_t n) {
        return out.writeInt(static_cast<const std::int32_t*>(b), n);
      },
      [](EditStream& e, const void* b, std::size_t n) {
        return e.writeInt(static_cast<const std::int32_t*>(b), n);
      });
}

int64_t ap_writef_float(ap_file* file, const float* buffer, int64_t frames) {
  return writeWith(
      file, buffer, frames, 4,
      [](OutputStream& out, const void* b, std::size_t n) {
        return out.writeFloat(static_cast<const float*>(b), n);
      },
      [](EditStream& e, const void* b, std::size_t n) {
        return e.writeFloat(static_cast<const float*>(b), n);
      });
}

int64_t ap_writef_double(ap_file* file, const double* buffer, int64_t frames) {
  return writeWith(
      file, buffer, frames, 8,
      [](OutputStream& out, const void* b, std::size_t n) {
        return out.writeDouble(static_cast<const double*>(b), n);
      },
      [](EditStream& e, const void* b, std::size_t n) {
        return e.writeDouble(static_cast<const double*>(b), n);
      });
}

// Gives the code of the latest failure on the handle, also after calls that went well, so it tells
// something only right after a call has failed.
int ap_last_error(const ap_file* file) {
  return file ? file->lastError : AP_ERR_HANDLE;
}

// The pointer leads into the handle: the next failure may replace the text, and closing the handle
// ends it.
const char* ap_last_message(const ap_file* file) {
  return file ? file->lastMessage.c_str() : "no file handle";
}

// Null is accepted, as with free. The handle is deleted even when closing fails, so the returned
// code is the caller's only news of the failure.
int ap_close(ap_file* file) {
  if (!file) return AP_OK;
  const int code = closeFile(file);
  delete file;
  return code;
}

// Closes the handle and gives its bytes in a block for ap_free. Except for null, the handle is
// gone afterwards whatever the result, so it must not be closed again.
int ap_close_memory(ap_file* file, void** data, size_t* size) {
  // Cleared first, so that on any failure the caller holds null and 0 and may pass the pointer to
  // ap_free regardless.
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!file) return AP_ERR_HANDLE;
  // A missing pointer is reported ahead of a wrong kind of handle. Both still close the handle,
  // which keeps the rule that this call consumes it.
  if (!data || !size || !file->memoryTarget) {
    ap_close(file);
    return !data || !size ? AP_ERR_ARGUMENT : AP_ERR_MODE;
  }
  int code = closeFile(file);
  if (code == AP_OK) {
    try {
      // Works only because closeFile has finished the stream without deleting it.
      std::vector<std::uint8_t> bytes = file->out->takeBytes();
      // malloc may return null for 0 bytes, which could not be told from a lack of memory, so an
      // empty file still gets a block of one byte. The size is reported as 0.
      void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
      if (!copy) {
        code = AP_ERR_MEMORY;
      } else {
        if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
        *data = copy;
        *size = bytes.size();
      }
    } catch (const std::exception&) {
      code = AP_ERR_MEMORY;
    }
  }
  delete file;
  return code;
}

// Blocks from ap_close_memory have to come back here and not go to the caller's own free, which
// may belong to another C runtime.
void ap_free(void* data) {
  std::free(data);
}
// Opens a file for reading and writing in place. No flags are allowed for now: each known one is
// refused with the reason flagProblem gives, and an unknown one with its number.
ap_file* ap_open_edit(const char* path, int flags, ap_info* info) {
  if (!path) return openFailed(AP_ERR_ARGUMENT, "no path given");
  if (std::string problem = flagProblem(flags, 0); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName(path, problem));
  return guardedOpen(path, [&]() -> ap_file* {
    Result<std::unique_ptr<EditStream>> stream = EditStream::open(path);
    if (!stream)
      return openFailed(capi::codeOf(stream.failure()), withName(path, stream.failure().message));
    auto* file = new ap_file;
    file->edit = std::move(*stream);
    file->name = path;
    // Set only in this open. It is what allows metadata to be set, because the tags are written
    // through the path after the stream has closed.
    file->editPath = path;
    for (const std::string& warning : file->edit->info().warnings) {
      if (!file->warnings.empty()) file->warnings += '\n';
      file->warnings += warning;
    }
    fillInfo(file->edit->info(), info);
    return file;
  });
}
// Like ap_open_edit but on a descriptor. The name made here is only for messages; editPath stays
// empty, and setMetadataOf refuses such a handle for that reason.
ap_file* ap_open_edit_fd(int fd, int flags, ap_info* info) {
  if (fd < 0) return openFailed(AP_ERR_ARGUMENT, "no descriptor given");
  const std::string name = "descriptor " + std::to_string(fd);
  if (std::string problem = flagProblem(flags, 0); !problem.empty())
    return openFailed(AP_ERR_ARGUMENT, withName(name, problem));
  return guardedOpen(name, [&]() -> ap_file* {
    Result<std::unique_ptr<EditStream>> stream = EditStream::openDescriptor(fd, name);
    if (!stream)
      return openFailed(capi::codeOf(stream.failure()), withName(name, stream.failure().message));
    auto* file = new ap_file;
    file->edit = std::move(*stream);
    file->name = name;
    for (const std::string& warning : file->edit->info().warnings) {
      if (!file->warnings.empty()) file->warnings += '\n';
      file->warnings += warning;
    }
    fillInfo(file->edit->info(), info);
    return file;
  });
}
// Only an edit handle can be cut. The count is tested for a negative value before the cast, which
// would make -1 the largest unsigned number.
int ap_truncate_frames(ap_file* file, int64_t frames) {
  if (!file) return AP_ERR_HANDLE;
  return guarded(file, [&]() -> int {
    if (!file->edit) return failOn(file, AP_ERR_MODE, "only a file open with ap_open_edit is cut");
    if (frames < 0) return failOn(file, AP_ERR_ARGUMENT, "a negative number of frames");
    Result<void> done = file->edit->truncate(static_cast<std::uint64_t>(frames));
    if (!done) return failOn(file, done.failure());
    return AP_OK;
  });
}
// A handle that is not for editing counts as success without doing anything, so a caller may sync
// whatever handle it has. For a file being written this means that nothing is flushed here.
int ap_sync(ap_file* file) {
  if (!file) return AP_ERR_HANDLE;
  return guarded(file, [&]() -> int {
    if (!file->edit) return AP_OK;
    Result<void> done = file->edit->sync();
    if (!done) return failOn(file, done.failure());
    return AP_OK;
  });
}

}  // extern "C"

namespace audioprocs::app::capi {

// openInput is local to this file; this gives the other parts of the C API the same open, with the
// same error record and handle.
ap_file* openInputWith(InputSource source, const OpenOptions& options, ap_info* info) {
  return openInput(std::move(source), options, info);
}

// Passes no flags, so byte order and module use stay at their defaults unless the adjust hook
// changes the plan.
ap_file* openOutputWith(const OutputTarget& target, const char* path, const char* format,
                        const char* encoding, int32_t channels, int32_t samplerate,
                        const PlanAdjustment& adjust) {
  return openOutput(target, path, format, encoding, channels, samplerate, 0, adjust);
}

// Puts a remedy into the terms of the C API, naming the function or option to use. The call
// decides the wording only for a rate, because ap_view takes it as an option and an open takes it
// as an argument.
std::string remedyWords(const Remedy& remedy, Call call) {
  // A known rate is printed as a number and an unknown one as the parameter's name: 8000 gives
  // ap_open_read_at_rate(path, 8000, info), and 0 gives ap_open_read_at_rate(path, samplerate,
  // info).
  const std::string rate = remedy.rate ? std::to_string(remedy.rate) : "samplerate";
  switch (remedy.kind) {
    case Remedy::Kind::None:
      return {};
    case Remedy::Kind::RawLayout:
      // A call that can be copied as it stands needs all three values; if one is missing, the
      // general form is shown instead.
      if (remedy.rate == 0 || remedy.channels == 0 || remedy.encoding.empty())
        return "headerless samples are read with ap_open_raw(path, samplerate, channels, "
               "encoding, info)";
      return "ap_open_raw(path, " + rate + ", " + std::to_string(remedy.channels) + ", \"" +
             remedy.encoding + "\", info) reads it";
    case Remedy::Kind::InputRate: {
      std::string words = call == Call::View ? "input_rate " + rate + " in ap_view_options"
                                             : "ap_open_read_at_rate(path, " + rate + ", info)";
      return words +
             (remedy.rate ? " reads it at that rate" : " reads it at the rate it should have");
    }
    case Remedy::Kind::TallerPicture:
      return std::string("raise ap_view_options.height, draw one with .channel") +
             (remedy.spectrogram ? ", or one spectrogram with .mix" : "");
    case Remedy::Kind::EarlierStart:
      return "ap_view_options.start";
    case Remedy::Kind::ModulePath:
      return "name it with ap_load_module(path) or AUDIOPROCS_MODULE";
  }
  return {};
}

// Joins the failure and its remedy into one sentence. Some remedies lead and the problem follows;
// the others come after it, with the joining words remedyJoint chooses. Without a remedy the
// message is used unchanged.
std::string sentenceOf(const Failure& failure, Call call) {
  const std::string words = remedyWords(failure.remedy, call);
  if (words.empty()) return failure.message;
  if (remedyLeads(failure.remedy)) return words + " " + withoutRemedy(failure);
  return withoutRemedy(failure) + remedyJoint(failure.remedy) + words;
}

// Replaces both thread-local values together, so that the problem belongs to the remedy it stands
// beside. Two empty values clear them. Strings handed out earlier by ap_error_remedy are not to be
// used after this.
void keepRemedy(Remedy remedy, std::string problem) {
  openRemedy = std::move(remedy);
  openProblem = std::move(problem);
}

ap_file* failOpen(int code, std::string message) {
  return openFailed(code, std::move(message));
}

// For an edit handle, metadata that was set but not yet written comes before what the file held at
// the open, so a caller reads back what it set. The pointer leads into the handle or its stream
// and must not outlive them.
const Metadata* metadataOf(const ap_file* file) {
  if (!file) return nullptr;
  if (file->in) return &file->in->info().metadata;
  if (file->edit) return file->editAfter ? &*file->editAfter : &file->edit->info().metadata;
  return &file->out->metadata();
}

// On an edit handle the metadata is only checked and kept; closeFile writes it. On a writing
// handle it goes to the stream at once, and a reading handle is refused.
int setMetadataOf(ap_file* file, const Metadata& metadata) {
  if (!file) return AP_ERR_HANDLE;
  if (file->edit) {
    if (file->editPath.empty())
      return failOn(
          file, AP_ERR_MODE,
          "metadata is written into a file opened for editing by its name (ap_open_edit)");
    // Each call is compared with the metadata from before the first one, not with the last set. A
    // title changed from A to B and then back to A therefore ends as no change, and nothing is
    // written at close.
    const Metadata& before = file->editBefore ? *file->editBefore : file->edit->info().metadata;
    TagChange texts;
    // Only the changed texts are put to the refusal test; markers, loops and instrument are left
    // out of it. Asking now lets the caller hear of a refusal here instead of at the close.
    texts.sets = changeBetween(before, metadata).sets;
    if (std::string refusal =
            tagRefusal(*file->edit->info().format, file->edit->info().frames, before, texts);
        !refusal.empty())
      return failOn(file, AP_ERR_UNSUPPORTED, refusal);
    // Stored only once the refusal test has passed, so a refused call leaves earlier metadata in
    // force. When editBefore is already set, before refers to it and there is nothing to store.
    if (!file->editBefore) file->editBefore = before;
    file->editAfter = metadata;
    return AP_OK;
  }
  if (!file->out) return failOn(file, AP_ERR_MODE, "metadata is set on a file open for writing");
  if (Result<void> ok = file->out->setMetadata(metadata); !ok) return failOn(file, ok.failure());
  return AP_OK;
}

int failOnFile(ap_file* file, int code, const std::string& message) {
  return failOn(file, code, message);
}

// Keeps a text in the handle so that a plain pointer can be returned. Each slot has its own
// string, so asking for one key leaves the pointers of the others good; asking for the same key
// again replaces its text. A slot out of range makes at() throw, so callers need a guard.
const char* keepText(ap_file* file, std::size_t slot, std::string text) {
  file->texts.at(slot) = std::move(text);
  return file->texts[slot].c_str();
}

}  // namespace audioprocs::app::capi

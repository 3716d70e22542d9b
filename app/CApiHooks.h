// The C API's opens with the options and plans its own functions leave at their defaults, for the
// C API's other files (CApiRate.cpp): one place that makes handles and records failed opens.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audioprocs/AudioStream.h"
#include "audioprocs/audioprocs.h"

namespace audioprocs::app::capi {

// The C codes are the library's own (audioprocs/Result.h), number for number.
static_assert(int{AP_ERR_ARGUMENT} == int{ErrArgument});
static_assert(int{AP_ERR_HANDLE} == int{ErrHandle});
static_assert(int{AP_ERR_MODE} == int{ErrMode});
static_assert(int{AP_ERR_OPEN} == int{ErrOpen});
static_assert(int{AP_ERR_UNRECOGNISED} == int{ErrUnrecognised});
static_assert(int{AP_ERR_UNSUPPORTED} == int{ErrUnsupported});
static_assert(int{AP_ERR_WRITE_DISABLED} == int{ErrWriteDisabled});
static_assert(int{AP_ERR_MODULE} == int{ErrModule});
static_assert(int{AP_ERR_IO} == int{ErrIo});
static_assert(int{AP_ERR_SEEK} == int{ErrSeek});
static_assert(int{AP_ERR_DAMAGED} == int{ErrDamaged});
static_assert(int{AP_ERR_MEMORY} == int{ErrMemory});
static_assert(int{AP_ERR_HANDLER} == int{ErrHandler});

// The C API's code for a failure: its own code, or AP_ERR_HANDLER for a failure that names none.
inline int codeOf(const Failure& failure) {
  return failure.code < 0 && failure.code >= ErrHandler ? failure.code : AP_ERR_HANDLER;
}

// Completes a plan before the file is created; a failure refuses the open with its sentence.
using PlanAdjustment = std::function<std::optional<Failure>(OutputPlan&)>;

// As ap_open_read and its kin, with options.
ap_file* openInputWith(InputSource source, const OpenOptions& options, ap_info* info);
// As ap_open_write (path) or ap_open_write_memory (path NULL, a memory target), the plan adjusted.
ap_file* openOutputWith(const OutputTarget& target, const char* path, const char* format,
                        const char* encoding, int32_t channels, int32_t samplerate,
                        const PlanAdjustment& adjust);
// Where a remedy is said: after a failed open, or after ap_view (whose input rate is an option).
enum class Call : std::uint8_t { Open, View };
// The C API's words for a remedy, in its calls ("ap_open_raw(path, 8000, 1, \"mulaw\", info) reads
// it"); empty for none.
std::string remedyWords(const Remedy& remedy, Call call);
// The failure's sentence with its remedy in the C API's words instead of the tool's.
std::string sentenceOf(const Failure& failure, Call call);
// Keeps the thread's last remedy and the sentence without it (ap_error_remedy).
void keepRemedy(Remedy remedy, std::string problem);
// Records a failed open (ap_open_error, ap_open_error_message) and returns NULL.
ap_file* failOpen(int code, std::string message);

// The metadata of an open file: what a reader or an edit handle read, what a writer will write;
// null for a null handle.
const Metadata* metadataOf(const ap_file* file);
// Replaces the metadata of a file open for writing (AP_ERR_MODE for any other); AP_OK, or the
// failure's code, recorded on the handle.
int setMetadataOf(ap_file* file, const Metadata& metadata);
// Records a failure on the handle (ap_last_error, ap_last_message) and returns its code.
int failOnFile(ap_file* file, int code, const std::string& message);
// Text that stays valid until the handle is closed or the same slot is kept again.
const char* keepText(ap_file* file, std::size_t slot, std::string text);

}  // namespace audioprocs::app::capi

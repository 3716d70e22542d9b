// Error codes that an operation records for the host application, apart from its result.
#pragma once

#include <cstdint>

namespace audioprocs {

// Codes recorded by the audio handlers.
inline constexpr std::int32_t ErrNone = 0;
inline constexpr std::int32_t ErrCannotWrite = 6502;        // a write stored fewer bytes than asked
inline constexpr std::int32_t ErrBadHeaderSize = 6510;      // header buffer shorter than 40 bytes
inline constexpr std::int32_t ErrNoMemory = 6534;           // no storage for a per-file record
inline constexpr std::int32_t ErrSeekRange = 6538;          // seek target before the first sample
inline constexpr std::int32_t ErrFormatNotWritable = 6539;  // writer refuses the header
inline constexpr std::int32_t ErrNotOffered = -2;           // operation not offered

// Codes recorded by the framework itself.
inline constexpr std::int32_t ErrNoSuchFile = 7001;       // message names no open file
inline constexpr std::int32_t ErrCannotOpen = 7002;       // the underlying file cannot be opened
inline constexpr std::int32_t ErrWriteNotEnabled = 7003;  // handler lacks the write capability
inline constexpr std::int32_t ErrNoHandler = 7004;        // no handler object could be built

// A short text for a code, for messages shown to a person.
const char* describeError(std::int32_t code);

}  // namespace audioprocs

// Whole reads and writes on file descriptors, retried across interruptions and partial transfers,
// and the system's words for an error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audioprocs::app {

// Reads up to count bytes, fewer only at the end of the input; -1 on a read error (errno set).
long readUpTo(int fd, std::uint8_t* buffer, std::size_t count);

// Writes all count bytes; false on an error (errno set).
bool writeAll(int fd, const std::uint8_t* buffer, std::size_t count);

// The system's text for an errno value, starting lower-case as messages do.
std::string systemMessage(int code);

}  // namespace audioprocs::app

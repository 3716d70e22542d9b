// A read or write may move fewer bytes than asked (pipes, signals); these loops finish the job.
#include "audioprocs/FileIo.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace audioprocs::app {

// Returns the bytes read, fewer than count only at the end of the input, or -1 with errno set;
// bytes read before an error are not reported.
long readUpTo(int fd, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

bool writeAll(int fd, const std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Without this return a write that moves nothing would loop forever; EIO gives the caller a
    // reason to report.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string systemMessage(int code) {
  std::string text = std::strerror(code);
  // tolower() is undefined for negative char values, hence the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace audioprocs::app

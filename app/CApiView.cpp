// The C API's picture: ap_view over the library's drawing, with the output safety of a file that
// appears whole or not at all.
#include "audioprocs/audioprocs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "audioprocs/AudioStream.h"
#include "audioprocs/View.h"

using namespace audioprocs;
using namespace audioprocs::app;

namespace {

int codeOf(const Failure& failure) {
  return failure.code < 0 && failure.code >= AP_ERR_HANDLER ? failure.code : AP_ERR_HANDLER;
}

int fail(int code, const std::string& sentence, char* message, std::size_t size) {
  if (message && size > 0) {
    const std::size_t length = std::min(sentence.size(), size - 1);
    std::memcpy(message, sentence.data(), length);
    message[length] = '\0';
  }
  return code;
}

// The temporary file beside the picture, removed unless it was renamed into place.
class Temporary {
 public:
  ~Temporary() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool create(const std::string& beside) {
    std::string pattern = beside + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    ::close(fd);
    path_ = pattern;
    return true;
  }
  const std::string& path() const { return path_; }
  void kept() { path_.clear(); }

 private:
  std::string path_;
};

int view(const char* path, const char* picture, const ap_view_options* given, char* message,
         std::size_t size) {
  if (!path || !picture)
    return fail(AP_ERR_ARGUMENT, "ap_view needs a file and a picture", message, size);
  const auto format = pictureFormatForPath(picture);
  if (!format)
    return fail(
        AP_ERR_ARGUMENT,
        std::string(picture) + ": cannot tell the picture's format from the name; use .png or .svg",
        message, size);
  ap_view_options options{};
  if (given) options = *given;
  PictureOptions picked;
  if (options.width != 0) picked.width = options.width;
  if (options.height != 0) picked.height = options.height;
  if (options.parts != 0) {
    picked.waveform = (options.parts & AP_VIEW_WAVEFORM) != 0;
    picked.spectrogram = (options.parts & AP_VIEW_SPECTROGRAM) != 0;
  }
  picked.start = options.start;
  if (options.duration != 0) picked.duration = options.duration;
  if (options.channel < 0)
    return fail(AP_ERR_ARGUMENT, "channels are counted from 1", message, size);
  if (options.channel > 0) picked.channel = static_cast<unsigned>(options.channel);
  picked.logFrequency = options.log_frequency != 0;
  picked.mixSpectrogram = options.mix != 0;
  if (auto problem = checkPictureOptions(picked))
    return fail(AP_ERR_ARGUMENT, *problem, message, size);

  struct stat existing {};
  if (!options.replace && ::stat(picture, &existing) == 0)
    return fail(AP_ERR_OPEN,
                std::string(picture) + ": the picture exists (set replace to replace it)", message,
                size);

  if (options.input_rate < 0)
    return fail(AP_ERR_ARGUMENT, "the input rate is 1 to 2147483647 Hz", message, size);
  OpenOptions open;
  open.sampleRate = static_cast<std::uint32_t>(options.input_rate);
  auto opened = InputStream::open(InputSource::file(path), open);
  if (!opened)
    return fail(codeOf(opened.failure()), std::string(path) + ": " + opened.failure().message,
                message, size);
  Temporary temporary;
  if (!temporary.create(picture))
    return fail(AP_ERR_OPEN,
                std::string(picture) + ": cannot make a file beside it: " + std::strerror(errno),
                message, size);
  if (auto drawn = drawPicture(**opened, temporary.path(), *format, picked); !drawn) {
    const std::string subject = drawn.failure().code == ErrIo ? picture : path;
    return fail(codeOf(drawn.failure()), subject + ": " + drawn.failure().message, message, size);
  }
  // A picture is read by people and programs other than the one that drew it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary.path().c_str(), 0666 & ~mask);
  if (::rename(temporary.path().c_str(), picture) != 0)
    return fail(AP_ERR_IO,
                std::string(picture) + ": cannot put the picture in place: " + std::strerror(errno),
                message, size);
  temporary.kept();
  return fail(AP_OK, "", message, size);
}

}  // namespace

int ap_view(const char* path, const char* picture, const ap_view_options* options, char* message,
            size_t message_size) {
  try {
    return view(path, picture, options, message, message_size);
  } catch (const std::bad_alloc&) {
    return fail(AP_ERR_MEMORY, "out of memory", message, message_size);
  } catch (const std::exception& e) {
    return fail(AP_ERR_HANDLER, e.what(), message, message_size);
  }
}

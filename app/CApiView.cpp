// The C API's picture: ap_view over the library's drawing, with the output safety of a file that
// appears whole or not at all.
#include "audioprocs/audioprocs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <random>
#include <string>

#include "app/CApiHooks.h"
#include "audioprocs/AudioStream.h"
#include "audioprocs/View.h"

using namespace audioprocs;
using namespace audioprocs::app;

namespace {

int fail(int code, const std::string& sentence, char* message, std::size_t size) {
  if (message && size > 0) {
    const std::size_t length = std::min(sentence.size(), size - 1);
    std::memcpy(message, sentence.data(), length);
    message[length] = '\0';
  }
  return code;
}

// The file a picture's name leads to through its symbolic links (a relative link from its own
// folder): the links stay, and what they lead to is the file replaced.
std::string followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4095) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (target.front() == '/' || slash == std::string::npos) {
      path = std::move(target);
      continue;
    }
    path.resize(slash + 1);
    path += target;
  }
  return path;
}

// The temporary file beside the picture, of a name of fixed length (so that it fits wherever the
// picture's own name does), removed unless it was renamed into place. It is made with the mode
// of a new file (0666, less the umask as the system applies it), without reading the umask.
class Temporary {
 public:
  ~Temporary() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bool create(const std::string& beside) {
    const std::size_t slash = beside.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : beside.substr(0, slash + 1);
    constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = folder + ".audioprocs-";
      for (int i = 0; i < 6; ++i) name += Letters[random() % (sizeof Letters - 1)];
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      ::close(fd);
      path_ = name;
      return true;
    }
    errno = EEXIST;
    return false;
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

  const std::string target = followLinks(picture);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!options.replace && exists)
    return fail(AP_ERR_OPEN,
                std::string(picture) + ": the picture exists (set replace to replace it)", message,
                size);
  if (!options.replace && target != picture)
    return fail(AP_ERR_OPEN,
                std::string(picture) +
                    ": is a symbolic link to a file that does not exist (set replace to create it)",
                message, size);
  if (exists && S_ISDIR(existing.st_mode))
    return fail(AP_ERR_OPEN, std::string(picture) + ": is a directory", message, size);

  if (options.input_rate < 0)
    return fail(AP_ERR_ARGUMENT, "the input rate is 1 to 2147483647 Hz", message, size);
  OpenOptions open;
  open.sampleRate = static_cast<std::uint32_t>(options.input_rate);
  auto opened = InputStream::open(InputSource::file(path), open);
  if (!opened) {
    const Failure& failure = opened.failure();
    capi::keepRemedy(failure.remedy, std::string(path) + ": " + withoutRemedy(failure));
    return fail(capi::codeOf(failure),
                std::string(path) + ": " + capi::sentenceOf(failure, capi::Call::View), message,
                size);
  }
  Temporary temporary;
  if (!temporary.create(target))
    return fail(AP_ERR_OPEN,
                std::string(picture) + ": cannot make a file beside it: " + std::strerror(errno),
                message, size);
  if (auto drawn = drawPicture(**opened, temporary.path(), *format, picked); !drawn) {
    const Failure& failure = drawn.failure();
    const std::string subject = failure.code == ErrIo ? picture : path;
    capi::keepRemedy(failure.remedy, subject + ": " + withoutRemedy(failure));
    return fail(capi::codeOf(failure), subject + ": " + capi::sentenceOf(failure, capi::Call::View),
                message, size);
  }
  // A replaced picture keeps its mode (less set-user-ID and set-group-ID, granted to the old
  // content); a new one has the mode it was made with.
  if (exists)
    ::chmod(temporary.path().c_str(), existing.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID});
  if (::rename(temporary.path().c_str(), target.c_str()) != 0)
    return fail(AP_ERR_IO,
                std::string(picture) + ": cannot put the picture in place: " + std::strerror(errno),
                message, size);
  temporary.kept();
  return fail(AP_OK, "", message, size);
}

}  // namespace

int ap_view(const char* path, const char* picture, const ap_view_options* options, char* message,
            size_t message_size) {
  capi::keepRemedy({}, {});
  try {
    return view(path, picture, options, message, message_size);
  } catch (const std::bad_alloc&) {
    return fail(AP_ERR_MEMORY, "out of memory", message, message_size);
  } catch (const std::exception& e) {
    return fail(AP_ERR_HANDLER, e.what(), message, message_size);
  }
}

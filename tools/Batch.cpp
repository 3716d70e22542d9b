// The files of a batch are done on worker threads that each take the next input; their messages and
// the progress line share standard error under one lock, so a line is never split.
#include "tools/Batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "tools/FdIo.h"

namespace audioprocs::tool {

namespace {

namespace fs = std::filesystem;

constexpr auto RedrawEvery = std::chrono::milliseconds(100);

// The one progress line of a batch, on a terminal only, and every line a conversion reports.
class BatchReport final : public ConvertReport {
 public:
  BatchReport(std::string directory, std::size_t total, bool line, const BatchWords& words)
      : directory_(std::move(directory)), total_(total), line_(line), words_(words) {}

  void failure(std::string_view subject, std::string_view cause) override {
    std::lock_guard lock(mutex_);
    clear();
    reportFailure(subject, cause);
    draw();
  }
  void note(std::string_view subject, std::string_view text) override { failure(subject, text); }

  void finished(bool ok) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (!ok) ++failed_;
    const auto now = std::chrono::steady_clock::now();
    if (done_ < total_ && now < nextDraw_) return;
    nextDraw_ = now + RedrawEvery;
    clear();
    draw();
  }
  void end() {
    std::lock_guard lock(mutex_);
    clear();
    line_ = false;
  }
  std::size_t failed() const { return failed_; }

 private:
  void draw() {
    if (!line_) return;
    std::fprintf(stderr, "audioprocs: %s into %s: %zu of %zu files", words_.doing,
                 directory_.c_str(), done_, total_);
    if (failed_ > 0) std::fprintf(stderr, ", %zu failed", failed_);
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }

  std::mutex mutex_;
  std::string directory_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool line_;
  BatchWords words_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point nextDraw_{};
};

}  // namespace

std::string batchOutputPath(const std::string& directory, const std::string& input,
                            const FormatDescriptor& format) {
  return (fs::path(directory) / fs::path(input).stem()).string() + format.fileExtension;
}

std::string batchOutputPath(const std::string& directory, const std::string& input,
                            const std::string& extension) {
  if (extension.empty()) return (fs::path(directory) / fs::path(input).filename()).string();
  return (fs::path(directory) / fs::path(input).stem()).string() + extension;
}

namespace {

// "1 file" / "3 files".
std::string filesText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The folder a batch writes into, made when it does not exist; false once the failure has been
// reported in the tool's words.
bool prepareFolder(const std::string& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    reportFailure(directory, "not a folder");
    return false;
  }
  if (errno != ENOENT) {
    reportFailure(directory, systemMessage(errno));
    return false;
  }
  struct stat link {};
  if (::lstat(directory.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    reportFailure(directory,
                  "a symbolic link to a folder that does not exist (make that folder, or name "
                  "another with -d)");
    return false;
  }
  if (::mkdir(directory.c_str(), 0777) == 0) return true;
  const int cause = errno;
  std::string message = "cannot make the folder: " + systemMessage(cause);
  if (cause == ENOENT)
    message += " (the folder it goes in does not exist: make it first, or name another with -d)";
  reportFailure(directory, message);
  return false;
}

}  // namespace

int runBatch(const ConvertSettings& settings, const std::vector<std::string>& inputs,
             const std::string& directory, unsigned jobs) {
  const FormatDescriptor& format = *settings.format;
  return runBatchTasks(
      inputs, directory, format.fileExtension, jobs, settings.quiet, settings.verbose, BatchWords{},
      [&](const std::string& input, const std::string& output, ConvertReport& report) {
        return convertFile(settings, format, input, output, report, false);
      },
      settings.force);
}

int runBatchTasks(const std::vector<std::string>& inputs, const std::string& directory,
                  const std::string& extension, unsigned jobs, bool quiet, bool verbose,
                  const BatchWords& words, const BatchTask& task, bool replace) {
  // An input is known by its file: in/f1.au and ./in/f1.au are one file, done once. A folder
  // among the inputs is refused by name while the files are done. Two files with one stem
  // would write one output twice, the later silently winning: neither is written.
  std::vector<std::string> targets(inputs.size());
  std::vector<std::size_t> order, folders;
  std::map<std::pair<dev_t, ino_t>, std::size_t> files;
  std::map<std::string, std::size_t> outputs;
  bool clash = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    struct stat st {};
    const bool known = ::stat(input.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      folders.push_back(i);
      continue;
    }
    if (known && !files.emplace(std::pair{st.st_dev, st.st_ino}, i).second) continue;
    std::string target = batchOutputPath(directory, input, extension);
    auto [at, added] = outputs.emplace(target, i);
    if (!added) {
      if (inputs[at->second] == input) continue;  // a name that is no file, given twice
      reportFailure(target, "both " + inputs[at->second] + " and " + input +
                                " would be written here; " + words.verb +
                                " them into different folders");
      clash = true;
      continue;
    }
    targets[i] = std::move(target);
    order.push_back(i);
  }
  if (clash) return ExitUsage;
  if (!prepareFolder(directory)) return ExitFailure;

  const std::size_t total = order.size() + folders.size();
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(
      std::min<std::size_t>({jobs, MaxJobs, std::max<std::size_t>(order.size(), 1)}));
  const bool line = !quiet && ::isatty(STDERR_FILENO) == 1;
  BatchReport report(directory, total, line, words);
  for (std::size_t i : folders) {
    report.failure(inputs[i], "a folder (a batch " + std::string(words.verb) +
                                  "s the files it is given: for those in it, " +
                                  (fs::path(inputs[i]) / "*").string() + ")");
    report.finished(false);
  }

  std::atomic<std::size_t> next{0}, skipped{0};
  auto work = [&] {
    for (;;) {
      const std::size_t at = next.fetch_add(1);
      if (at >= order.size()) return;
      const std::size_t i = order[at];
      // An output from an earlier run stays unless replaced: counted, and named under -v.
      struct stat st {};
      if (!replace && ::stat(targets[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ++skipped;
        if (verbose) report.note(targets[i], "exists; skipped");
        report.finished(true);
        continue;
      }
      int status = ExitFailure;
      // Anything thrown ends this file only; what it wrote is removed on the way out.
      try {
        status = task(inputs[i], targets[i], report);
      } catch (const std::exception& e) {
        report.failure(inputs[i], e.what());
      }
      report.finished(status == ExitSuccess);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  report.end();

  const std::size_t failed = report.failed();
  const std::size_t left = skipped.load();
  const std::size_t done = total - failed - left;
  if (left > 0)
    reportFailure(std::to_string(left) + " of " + filesText(total) +
                  " skipped: " + (left == 1 ? "it exists" : "they exist") + " in " + directory +
                  " (--force replaces " + (left == 1 ? "it" : "them") +
                  (verbose     ? ")"
                   : left == 1 ? "; -v names it)"
                               : "; -v names them)"));
  if (failed > 0) {
    reportFailure(std::to_string(failed) + " of " + filesText(total) + " failed, " +
                  std::to_string(done) + " " + words.done + " into " + directory);
    return ExitFailure;
  }
  if (left > 0) return ExitFailure;
  if (line || verbose)
    reportFailure(std::string(words.did) + " " + filesText(done) + " into " + directory);
  return ExitSuccess;
}

}  // namespace audioprocs::tool

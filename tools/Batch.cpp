// The files of a batch are done on worker threads that each take the next input; their messages and
// the progress line share standard error under one lock, so a line is never split.
#include "tools/Batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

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
  return (fs::path(directory) / fs::path(input).stem()).string() + extension;
}

int runBatch(const ConvertSettings& settings, const std::vector<std::string>& inputs,
             const std::string& directory, unsigned jobs) {
  const FormatDescriptor& format = *settings.format;
  return runBatchTasks(inputs, directory, format.fileExtension, jobs, settings.quiet,
                       settings.verbose, BatchWords{},
                       [&](const std::string& input, const std::string& output, ConvertReport& report) {
                         return convertFile(settings, format, input, output, report, false);
                       });
}

int runBatchTasks(const std::vector<std::string>& inputs, const std::string& directory,
                  const std::string& extension, unsigned jobs, bool quiet, bool verbose,
                  const BatchWords& words, const BatchTask& task) {
  // Two inputs with one stem would write one file twice: the later would silently win.
  std::map<std::string, const std::string*> outputs;
  std::vector<std::string> targets;
  bool clash = false;
  for (const std::string& input : inputs) {
    std::string target = batchOutputPath(directory, input, extension);
    auto [at, added] = outputs.emplace(target, &input);
    if (!added && *at->second != input) {
      reportFailure(target, "both " + *at->second + " and " + input +
                                " would be written here; " + words.verb +
                                " them into different folders");
      clash = true;
    }
    targets.push_back(std::move(target));
  }
  if (clash) return ExitUsage;

  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    if (fs::exists(directory, error)) {
      reportFailure(directory, "not a folder");
      return ExitFailure;
    }
    if (!fs::create_directory(directory, error)) {
      reportFailure(directory, "cannot make the folder: " + error.message());
      return ExitFailure;
    }
  }

  // The same input named twice is converted once.
  std::vector<std::size_t> order;
  std::map<std::string, bool> seen;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (seen.emplace(targets[i], true).second) order.push_back(i);

  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>({jobs, MaxJobs, order.size()}));
  const bool line = !quiet && ::isatty(STDERR_FILENO) == 1;
  BatchReport report(directory, order.size(), line, words);

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t at = next.fetch_add(1);
      if (at >= order.size()) return;
      const std::size_t i = order[at];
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
  const std::size_t converted = order.size() - failed;
  if (failed > 0) {
    reportFailure(std::to_string(failed) + " of " + std::to_string(order.size()) +
                  (order.size() == 1 ? " file" : " files") + " failed, " + std::to_string(converted) +
                  " " + words.done + " into " + directory);
    return ExitFailure;
  }
  if (line || verbose)
    reportFailure(std::string(words.did) + " " + std::to_string(converted) + (converted == 1 ? " file" : " files") +
                  " into " + directory);
  return ExitSuccess;
}

}  // namespace audioprocs::tool

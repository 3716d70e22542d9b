// audioprocs repair: each file's header made to say what the file holds, the samples copied as
// they are, into OUT, into a folder, or over the file itself; one line per file says what changed.
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "audioprocs/AudioStream.h"
#include "tools/Batch.h"
#include "tools/Commands.h"
#include "tools/Output.h"

namespace audioprocs::tool {

namespace {

using Json = nlohmann::ordered_json;

// What became of one file, for its line or its JSON object.
struct Outcome {
  std::string file;
  std::vector<std::string> fixes;
  std::string written;  // the file written; empty: none
  std::string error;    // why it could not be repaired; empty: it was, or is sound
};

// Collects one Outcome per file. Without JSON a successful file's line goes out as soon as it is
// added, while a failure is only stored, since repairOne has already sent it to the ConvertReport.
// With JSON nothing is printed until print().
class Results {
 public:
  explicit Results(bool json) : json_(json) {}
  void add(Outcome outcome) {
    // Held over the printing as well as the append, so that lines from files repaired at the same
    // time do not mix.
    std::lock_guard lock(mutex_);
    if (!json_ && outcome.error.empty()) {
      std::string line = outcome.file + ": ";
      if (outcome.fixes.empty()) line += "nothing to repair";
      for (std::size_t i = 0; i < outcome.fixes.size(); ++i)
        line += (i ? "; " : "") + outcome.fixes[i];
      // A file repaired in place has written equal to file and gets no suffix.
      if (!outcome.written.empty() && outcome.written != outcome.file)
        line += " (written to " + outcome.written + ")";
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
    // The move comes last because the line above is built from outcome.
    outcomes_.push_back(std::move(outcome));
  }
  // Reads outcomes_ without the lock, so it must run after the last add(). The array follows the
  // order of the add() calls, which in a batch may differ from the command line's.
  void print() {
    if (!json_) return;
    Json all = Json::array();
    for (const Outcome& o : outcomes_) {
      Json one;
      one["path"] = o.file;
      if (!o.error.empty()) {
        one["error"] = o.error;
      } else {
        one["fixes"] = o.fixes;
        // null marks a success that wrote nothing: a dry run, or a sound file left in place.
        one["written"] = o.written.empty() ? Json(nullptr) : Json(o.written);
      }
      all.push_back(std::move(one));
    }
    std::printf("%s\n", all.dump(2).c_str());
  }

 private:
  std::mutex mutex_;
  bool json_;
  std::vector<Outcome> outcomes_;
};

// Repairs input into output (empty: nothing is written, as for --dry-run or a sound file in
// place). ExitSuccess, or ExitFailure once reported.
int repairOne(const RepairOptions& options, const std::string& input, const std::string& output,
              ConvertReport& report, Results& results) {
  app::RepairSettings settings;
  settings.inputRate = options.inputRate;
  settings.keepTrailing = options.keepTrailing;
  Outcome outcome;
  outcome.file = input;
  // Planning comes before Output::prepare, so an input that fails here leaves its output
  // untouched.
  Result<app::RepairJob> job = app::RepairJob::plan(input, settings);
  if (!job) {
    outcome.error = "cannot repair: " + job.failure().message;
    report.failure(input, outcome.error);
    results.add(std::move(outcome));
    return ExitFailure;
  }
  outcome.fixes = job->fixes();
  // A sound file stays as it is in place; -o and -d write a copy of it.
  const bool write =
      !options.dryRun && !output.empty() && !(options.inPlace && outcome.fixes.empty());
  if (write) {
    // In place, the output is the input itself and already exists, so replacing it is allowed
    // without -f, which checkRepairOptions refuses beside --in-place.
    Result<Output> out =
        Output::prepare(output, options.force || options.inPlace, Output::Use::Descriptor, false);
    if (!out) {
      outcome.error = out.failure().message;
      report.failure(output == "-" ? "standard output" : output, outcome.error);
      results.add(std::move(outcome));
      return ExitFailure;
    }
    Result<void> written = job->writeTo(out->fd());
    // The output is committed only once the samples are written; a failure of either step takes
    // the one error path below.
    if (written) written = out->commit();
    if (!written) {
      outcome.error = written.failure().message;
      report.failure(out->writeName(), outcome.error);
      results.add(std::move(outcome));
      return ExitFailure;
    }
    outcome.written = output;
  }
  results.add(std::move(outcome));
  return ExitSuccess;
}

// Used when files are handled one after another: notes and failures both become plain lines on
// standard error.
class LineReport final : public ConvertReport {
 public:
  void failure(std::string_view subject, std::string_view cause) override {
    reportFailure(subject, cause);
  }
  void note(std::string_view subject, std::string_view text) override {
    reportFailure(subject, text);
  }
};

}  // namespace

// Stops at the first problem, reported in one line. It also turns jobsText into options.jobs, so
// -j has its effect only if this runs before runRepair.
int checkRepairOptions(RepairOptions& options) {
  const int targets = (options.output.empty() ? 0 : 1) + (options.directory.empty() ? 0 : 1) +
                      (options.inPlace ? 1 : 0);
  auto usage = [](const std::string& why) {
    reportFailure(why + " (see audioprocs repair --help)");
    return ExitUsage;
  };
  if (targets > 1) return usage("-o, -d and --in-place each say where the repair goes: give one");
  if (options.force && options.inPlace)
    return usage(
        "-f replaces an OUT, or files in DIR, that exist; --in-place writes the file itself");
  if (targets == 0 && !options.dryRun)
    return usage(
        "say where the repaired files go: -o OUT, -d DIR or --in-place (--dry-run "
        "only says what would be fixed)");
  // runRepair passes the same OUT for each file, so a second file would be aimed at the first
  // one's result.
  if (!options.output.empty() && options.files.size() != 1)
    return usage("-o names the one repaired file: for several, -d DIR or --in-place");
  if (!options.jobsText.empty()) {
    if (options.directory.empty()) return usage("-j runs a batch at once: it needs -d DIR");
    char* end = nullptr;
    const unsigned long jobs = std::strtoul(options.jobsText.c_str(), &end, 10);
    // "4x" leaves end on the x, and "-1" wraps to the largest unsigned long; the range is checked
    // before the value is narrowed to unsigned.
    if (*end != '\0' || jobs < 1 || jobs > MaxJobs)
      return usage("-j takes 1 to " + std::to_string(MaxJobs) + ", not " + options.jobsText);
    options.jobs = static_cast<unsigned>(jobs);
  }
  return ExitSuccess;
}

int runRepair(const RepairOptions& options) {
  Results results(options.json);
  int status = ExitSuccess;
  // A dry run with -d takes the plain loop instead, where options.output is empty and no batch is
  // started.
  if (!options.directory.empty() && !options.dryRun) {
    BatchWords words{"repair", "repairing", "repaired", "repaired"};
    status = runBatchTasks(
        options.files, options.directory, "", options.jobs, options.json, false, words,
        [&](const std::string& input, const std::string& output, ConvertReport& report) {
          return repairOne(options, input, output, report, results);
        },
        options.force);
  } else {
    LineReport report;
    for (const std::string& file : options.files) {
      const std::string output = options.inPlace ? file : options.output;
      // A failure is remembered but does not stop the files after it.
      if (repairOne(options, file, output, report, results) != ExitSuccess) status = ExitFailure;
    }
  }
  results.print();
  return status;
}

}  // namespace audioprocs::tool

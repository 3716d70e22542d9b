// The tool's commands, each run with its parsed options once the module is loaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Convert.h"
#include "Session.h"
#include "View.h"

namespace audioprocs::tool {

struct FormatsOptions {
  bool json = false;
};
int runFormats(const Module& module, const FormatsOptions& options);

struct InfoOptions {
  bool json = false;
  bool viaModule = false;  // --via module
  std::vector<std::string> files;
};
int runInfo(const InfoOptions& options);

struct DecodeOptions {
  bool raw = false;
  bool force = false;
  bool sync = false;  // flush a new OUT to the disk too
  std::string output;
  std::string input;
};
// Refuses (ExitUsage, reported) an OUT whose extension names another format than decode writes.
int checkDecodeOptions(const DecodeOptions& options);
int runDecode(const DecodeOptions& options);

struct EncodeOptions {
  const FormatDescriptor* format = nullptr;  // null: from the output's extension
  std::optional<app::Encoding> encoding;     // none: from the input's sample size
  bool bits8 = false;                        // --bits 8
  bool mono = false;
  bool force = false;
  bool sync = false;  // flush a new OUT to the disk too
  std::string output;
  std::string input;
};
// Checks what the options alone decide (the format, encodings it cannot store); a usage error is
// reported and ExitUsage returned. Otherwise ExitSuccess, with options.format filled in.
int checkEncodeOptions(EncodeOptions& options);
int runEncode(const EncodeOptions& options);

struct ConvertOptions {
  // As given on the command line:
  std::string to;                  // --to
  std::string encoding;            // --encoding
  std::string rawIn;               // --raw-in RATE,CHANNELS,ENCODING
  int bits = 0;                    // --bits
  std::string endian;              // --endian
  std::string via;                 // --via
  std::uint32_t rate = 0;          // --rate: resample to this many Hz
  std::uint32_t inputRate = 0;     // --input-rate: read IN as this many Hz
  std::string quality;             // --quality
  unsigned channels = 0;           // --channels
  std::string mix;                 // --mix: rows of gains
  std::vector<std::string> sets;   // --set KEY=VALUE
  std::string directory;           // -d: a batch into this folder
  std::string jobsText;            // -j as given
  unsigned jobs = 0;               // -j: conversions at once in a batch; 0: one for each core
  std::vector<std::string> files;  // IN OUT, or a batch's IN...
  // Filled in by checkConvertOptions:
  ConvertSettings settings;
};
// Checks what the command line alone decides (the formats, the encodings they store, the raw
// layout, the files named); a usage error is reported and ExitUsage returned.
int checkConvertOptions(ConvertOptions& options);
int runConvert(const ConvertOptions& options);

struct RepairOptions {
  std::string output;              // -o OUT
  std::string directory;           // -d DIR
  bool inPlace = false;            // --in-place
  bool dryRun = false;             // --dry-run: say the fixes, write nothing
  std::uint32_t inputRate = 0;     // --input-rate: what a damaged rate field gets
  bool keepTrailing = false;       // --keep-trailing
  bool force = false;              // -f: replace an OUT that exists
  bool json = false;               // --json
  std::string jobsText;            // -j as given
  unsigned jobs = 0;               // -j: repairs at once in a batch; 0: one for each core
  std::vector<std::string> files;  // FILE...
};
// Checks what the command line alone decides (where the repairs go); a usage error is reported
// and ExitUsage returned.
int checkRepairOptions(RepairOptions& options);
int runRepair(const RepairOptions& options);

struct TagOptions {
  std::vector<std::string> sets;     // --set KEY=VALUE
  std::vector<std::string> unsets;   // --unset KEY
  std::vector<std::string> markers;  // --marker FRAME[:NAME]
  std::string loop;                  // --loop START-END[:MODE]
  std::optional<int> baseNote;       // --base-note N
  bool clear = false;                // --clear
  bool json = false;                 // --json
  std::string file;                  // FILE
};
// Shows the metadata of FILE, or changes it where the options say a change.
int runTag(const TagOptions& options);

}  // namespace audioprocs::tool
